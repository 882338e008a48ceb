/*
 * Collects the host name, the server port and the IPv4 addresses of this machine and ranks them.
 * Destes pulls raw facts through the three callbacks of Fontes, filters the adapter entries, turns
 * them into text, marks each as principal or virtual and sorts the list by rank. The system-backed
 * callbacks sit in the unnamed namespace and report failure as an empty result, so a failed lookup
 * gives a shorter answer instead of an exception. No state is kept between calls.
 */
#include "rede/rede.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "configuracao/url.h"

namespace tivra::rede {

void to_json(nlohmann::json& j, const IP& ip) {
  j = nlohmann::json{
      {"endereco", ip.endereco}, {"interface", ip.interface}, {"principal", ip.principal}, {"virtual", ip.virtual_}};
}

void to_json(nlohmann::json& j, const Enderecos& e) {
  // ips starts as null and is replaced only when there is an address, because an empty vector
  // would serialize as [].
  j = nlohmann::json{{"nome", e.nome}, {"porta", e.porta}, {"ips", nullptr}};
  if (!e.ips.empty()) j["ips"] = e.ips;
}

namespace {

// Lowers ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// unchanged.
std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool Privado(const std::string& endereco) {
  in_addr a{};
  if (inet_pton(AF_INET, endereco.c_str(), &a) != 1) return false;
  uint32_t v = ntohl(a.s_addr);
  return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
}

int Posto(const IP& ip) {
  // Tested before virtual_ so that the outgoing route ranks first even when it runs over a VPN
  // adapter.
  if (ip.principal) return 0;
  if (ip.virtual_) return 3;
  return Privado(ip.endereco) ? 1 : 2;
}

std::vector<EnderecoDeAdaptador> AdaptadoresDoSistema() {
  std::vector<EnderecoDeAdaptador> r;
  ifaddrs* lista = nullptr;
  if (getifaddrs(&lista) != 0) return r;
  for (ifaddrs* i = lista; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, which the family check below would
    // dereference.
    if (!i->ifa_addr || !i->ifa_name) continue;
    EnderecoDeAdaptador e;
    e.interface = i->ifa_name;
    e.ativo = (i->ifa_flags & IFF_UP) != 0;
    e.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    e.familia = i->ifa_addr->sa_family;
    if (e.familia == AF_INET) {
      auto* s = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      // The bytes stay in network order, as inet_ntop expects them later.
      std::memcpy(e.bytes.data(), &s->sin_addr, 4);
    } else if (e.familia == AF_INET6) {
      auto* s = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      std::memcpy(e.bytes.data(), &s->sin6_addr, 16);
    } else {
      continue;
    }
    r.push_back(std::move(e));
  }
  freeifaddrs(lista);
  return r;
}

// Connecting a UDP socket sends nothing; it only makes the kernel pick the route.
std::optional<std::string> IpDeSaidaDoSistema() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &destino.sin_addr);
  std::optional<std::string> r;
  sockaddr_in local{};
  socklen_t n = sizeof local;
  // After connect, getsockname reads the local address the kernel chose. An all-zero address
  // counts as no answer.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&destino), sizeof destino) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) == 0 && local.sin_addr.s_addr != 0) {
    char texto[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, texto, sizeof texto)) r = texto;
  }
  ::close(fd);
  return r;
}

std::string NomeDoSistema() {
  char nome[256] = {};
  // Holding back the last byte of the zeroed buffer keeps the name terminated even if it is
  // truncated.
  if (gethostname(nome, sizeof nome - 1) != 0) return {};
  return nome;
}

}  // namespace

Fontes FontesDoSistema() {
  return Fontes{AdaptadoresDoSistema, IpDeSaidaDoSistema, NomeDoSistema};
}

bool Virtual(std::string_view adaptador) {
  static constexpr std::string_view kPalavras[] = {"vethernet", "virtualbox", "vmware", "hyper-v",
                                                   "wsl",       "docker",     "vpn",    "tailscale",
                                                   "zerotier",  "hamachi",    "radmin", "loopback"};
  // Linux names of bridges, tunnels and container or hypervisor links.
  static constexpr std::string_view kPrefixos[] = {"veth",  "virbr", "br-", "tun", "tap",    "wg", "vboxnet",
                                                   "vmnet", "zt",    "lxc", "lxd", "podman", "cni"};
  std::string nome = Minusculas(adaptador);
  for (auto p : kPalavras)
    if (nome.find(p) != std::string::npos) return true;
  for (auto p : kPrefixos)
    if (nome.starts_with(p)) return true;
  return false;
}

void Ordenar(std::vector<IP>& ips) {
  // The stable sort keeps the system's adapter order among addresses of equal rank.
  std::stable_sort(ips.begin(), ips.end(), [](const IP& a, const IP& b) { return Posto(a) < Posto(b); });
}

int PortaDoServidor(std::string_view servidor) {
  auto u = configuracao::AnalisarURL(configuracao::Aparar(servidor));
  if (!u || u->esquema.empty() || u->opaco) return 8080;
  std::string p = u->Porta();
  // At most nine digits keep std::stoi within the range of int; an explicit port 0 falls back to
  // 8080 below.
  if (p.empty() || p.size() > 9) return 8080;
  int v = std::stoi(p);
  return v > 0 ? v : 8080;
}

Enderecos Destes(std::string_view servidor, const Fontes& fontes) {
  Enderecos e;
  e.nome = fontes.nomeDaMaquina ? fontes.nomeDaMaquina() : std::string();
  for (char& c : e.nome)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  e.porta = PortaDoServidor(servidor);
  auto saida = fontes.ipDeSaida ? fontes.ipDeSaida() : std::nullopt;
  auto adaptadores = fontes.adaptadores ? fontes.adaptadores() : std::vector<EnderecoDeAdaptador>{};
  static constexpr unsigned char kMapeado[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  for (auto& a : adaptadores) {
    if (!a.ativo || a.loopback) continue;
    const unsigned char* v4 = nullptr;
    if (a.familia == AF_INET)
      v4 = a.bytes.data();
    else if (a.familia == AF_INET6 && std::memcmp(a.bytes.data(), kMapeado, 12) == 0)
      v4 = a.bytes.data() + 12;
    if (!v4 || (v4[0] == 169 && v4[1] == 254)) continue;
    char texto[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, v4, texto, sizeof texto);
    // The principal mark is a text comparison, so ipDeSaida must return plain dotted decimal for
    // it to match.
    IP ip{texto, a.interface, saida && *saida == texto, Virtual(a.interface)};
    e.ips.push_back(std::move(ip));
  }
  Ordenar(e.ips);
  return e;
}

}  // namespace tivra::rede
