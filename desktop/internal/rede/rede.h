#pragma once
// This computer's name and IPv4 addresses, best first, for telling the cash desks how
// to reach the server: the address of the outgoing route, then private ones, then the
// rest, virtual adapters and tunnels last.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tivra::rede {

struct IP {
  std::string endereco;   // dotted decimal
  std::string interface;  // adapter name
  bool principal = false;
  bool virtual_ = false;
  bool operator==(const IP&) const = default;
};

struct Enderecos {
  std::string nome;  // host name in upper case
  int porta = 8080;
  std::vector<IP> ips;  // JSON null when empty
};
void to_json(nlohmann::json& j, const IP& ip);
void to_json(nlohmann::json& j, const Enderecos& e);

// One address of one adapter, in the system's order.
struct EnderecoDeAdaptador {
  std::string interface;
  bool ativo = false;
  bool loopback = false;
  int familia = 0;                        // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};  // 4 bytes for AF_INET
};

// Where the facts come from; tests replace them so they touch no outside address.
struct Fontes {
  std::function<std::vector<EnderecoDeAdaptador>()> adaptadores;
  std::function<std::optional<std::string>()> ipDeSaida;  // the outgoing route's local address
  std::function<std::string()> nomeDaMaquina;
};
Fontes FontesDoSistema();

bool Virtual(std::string_view adaptador);
void Ordenar(std::vector<IP>& ips);
// The explicit port of the address, else 8080.
int PortaDoServidor(std::string_view servidor);
Enderecos Destes(std::string_view servidor, const Fontes& fontes);

}  // namespace tivra::rede
