#pragma once
// Records of the cloud module: the sync configuration, the events sent, the app's commands
// and the store actions a command may run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"

namespace tivra::authctx {
struct Identity;
}

namespace tivra::nuvem {

using Json = nlohmann::ordered_json;

struct Config {
  std::string URL, Chave;
  Clock::duration Intervalo{};
  std::string Versao;
  bool Ligada() const { return !URL.empty() && !Chave.empty(); }
};

// The configuration saved on the settings screen. `decidida` false: nothing saved, the
// environment's stays in force; true with an empty URL and key: sending is switched off.
struct ConfigSalva {
  Config cfg;
  bool decidida = false;
};
using FonteConfig = std::function<ConfigSalva(const Context&)>;

// One queue row as read.
struct Pendencia {
  std::string Tipo;
  Uuid Chave;
  int64_t Versao = 0;
};

struct Evento {
  Uuid ID;
  std::string Tipo;
  std::string OcorridoEm;
  Json Dados;
};
Json ParaJson(const Evento& e);

// One command of the mobile app, as the cloud delivers it.
struct Comando {
  Uuid ID;
  std::string Tipo;
  Uuid ReferenciaID;
  nlohmann::json Dados;
  Uuid UsuarioOrigemID;
  std::string UsuarioNome;
};

struct MudancaPreco {
  std::optional<Decimal> PrecoVenda, Promocao;
  std::optional<tempo::Instante> PromocaoFim;
  bool Encerrar = false;
};

// The store actions a command may run, each as the asking user (the identity is in ctx).
struct Acoes {
  std::function<authctx::Identity(const Context&, const Uuid& usuario)> Identidade;
  std::function<void(const Context&, const Uuid& venda, const std::string& motivo)> CancelarVenda;
  std::function<void(const Context&, const Uuid& produto, const MudancaPreco&)> MudarPreco;
};

struct Resultado {
  bool ok = false;
  std::string mensagem;
};

}  // namespace tivra::nuvem
