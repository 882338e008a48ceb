#pragma once
// The cloud settings, the connection of the shop to the cloud, and who may use the mobile
// app. Also the agent's source of the configuration saved on the screen.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auditoria/service.h"
#include "cofre/cofre.h"
#include "database/database.h"
#include "httpx/decode.h"
#include "nuvem/model.h"
#include "saida/cliente.h"

namespace tivra::nuvem {

// The app permission codes the shop accepts, in display order.
const std::vector<std::string>& PermissoesDoApp();

struct Status {
  bool Ligada = false;
  int64_t Pendentes = 0, Rejeitadas = 0;
  std::optional<tempo::Instante> UltimoEnvioEm, UltimoErroEm;
  std::optional<std::string> UltimoErro, EmpresaCodigo, EmpresaNome;
};
void to_json(nlohmann::json& j, const Status& s);

struct ConfigView {
  bool Configurada = false;
  std::string URL;
  bool TemChave = false, Ativo = false;
  std::optional<tempo::Instante> UpdatedAt;
  std::string Origem = "nenhuma";
};
void to_json(nlohmann::json& j, const ConfigView& c);

struct ConfigRequest {
  std::string URL, Chave;
  std::optional<bool> Ativo;
  static httpx::Campos<ConfigRequest> Campos() {
    return {{"url", &ConfigRequest::URL, "required,max=500"},
            {"chave", &ConfigRequest::Chave, "omitempty,max=500"},
            {"ativo", &ConfigRequest::Ativo}};
  }
};

struct ConectarRequest {
  std::string URL;
  bool NovoCodigo = false;
  static httpx::Campos<ConectarRequest> Campos() {
    return {{"url", &ConectarRequest::URL, "omitempty,max=500"}, {"novo_codigo", &ConectarRequest::NovoCodigo}};
  }
};

struct Conexao {
  std::string Codigo, Nome;
  bool Nova = false;
};
void to_json(nlohmann::json& j, const Conexao& c);

struct Acesso {
  Uuid UserID;
  std::string Nome, Username;
  std::vector<std::string> Permissoes;
  bool Ativo = false, Liberado = false;
};
void to_json(nlohmann::json& j, const Acesso& a);

struct HabilitarRequest {
  std::string Senha;
  std::vector<std::string> Permissoes;
  std::optional<bool> Ativo;
  static httpx::Campos<HabilitarRequest> Campos() {
    return {{"senha", &HabilitarRequest::Senha, "omitempty,max=72"},
            {"permissoes", &HabilitarRequest::Permissoes, "required,min=1,dive,required"},
            {"ativo", &HabilitarRequest::Ativo}};
  }
};

struct Ajustes {
  Config Env;                // the environment's URL and key (NUVEM_URL, NUVEM_CHAVE)
  std::string URLPadrao;     // NUVEM_URL_PADRAO: where a connection goes when nothing else says
  std::string Credencial;    // NUVEM_CREDENCIAL: the store credential, sent only to connect
  bool Producao = false;     // production accepts https addresses only
  std::string RaizesExtras;  // tests only
};

class Service {
 public:
  using FonteNome = std::function<std::string(const Context&)>;
  Service(std::shared_ptr<database::DB> db, Ajustes aj, cofre::Cofre cofre,
          std::shared_ptr<auditoria::Service> auditoria);

  void ComNomeLoja(FonteNome f) { nomeLoja_ = std::move(f); }

  Status LerStatus(const Context& ctx);
  ConfigView LerConfig(const Context& ctx);
  ConfigView SalvarConfig(const Context& ctx, const ConfigRequest& req);
  void RemoverConfig(const Context& ctx);
  Conexao Conectar(const Context& ctx, const ConectarRequest& req);
  std::vector<Acesso> Listar(const Context& ctx);
  Acesso Habilitar(const Context& ctx, const Uuid& usuario, const HabilitarRequest& req);
  void Remover(const Context& ctx, const Uuid& usuario);

  // The agent's source of the screen configuration.
  FonteConfig Fonte();
  ConfigSalva LerSalva(const Context& ctx);

 private:
  // With more than one live company the cloud's writes touch every company's data, so they
  // need the server-wide right.
  void ExigirDireitoDoServidor(const Context& ctx);
  std::string ValidarURL(std::string url) const;
  void EsquecerEmpresa(const Context& ctx);
  void Auditar(const Context& ctx, const std::string& descricao);
  nlohmann::json PedirConexao(const Context& ctx, const std::string& base, const std::string& nome, bool novo);
  void ReenviarTudo(const Context& ctx);

  std::shared_ptr<database::DB> db_;
  Ajustes aj_;
  cofre::Cofre cofre_;
  std::shared_ptr<auditoria::Service> auditoria_;
  FonteNome nomeLoja_;
  std::shared_ptr<saida::Cliente> http_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db, Ajustes aj, cofre::Cofre cofre,
                                     std::shared_ptr<auditoria::Service> auditoria);

}  // namespace tivra::nuvem
