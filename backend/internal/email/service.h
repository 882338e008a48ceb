#pragma once
// The company's mail account: linking it with Google (pending logins in memory, the grant
// sealed by the vault), access tokens cached per company, sending a message through it and
// the send log. One instance is shared by requests and the mail worker.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auditoria/service.h"
#include "cofre/cofre.h"
#include "core/uuid.h"
#include "database/database.h"
#include "email/google.h"
#include "email/mime.h"
#include "logger/logger.h"

namespace tivra::email {

struct Situacao {
  bool Disponivel = false;
  bool Conectada = false;
  std::string Email;
  std::string SituacaoConta;
  std::optional<std::string> UltimoErro;
  bool EnviarNFeCliente = true;
  std::optional<tempo::Instante> ConectadaEm;
};
nlohmann::json ParaJSON(const Situacao& s);

struct Inicio {
  std::string URL;
  std::string Estado;
};

// True for an http address on this computer with an explicit port above zero.
bool retornoLocal(std::string_view endereco);

class Service {
 public:
  Service(std::shared_ptr<database::DB> db, cofre::Cofre cofre, std::shared_ptr<const Google> google,
          std::function<tempo::Instante()> relogio = nullptr);

  Service& ComAuditoria(std::shared_ptr<const auditoria::Service> a) {
    auditoria_ = std::move(a);
    return *this;
  }
  Service& ComLog(logger::Logger l) {
    log_ = std::move(l);
    return *this;
  }

  bool Disponivel() const;
  email::Situacao Situacao(const Context& ctx) const;
  Inicio IniciarConexao(const Context& ctx, std::string_view redirect, std::string_view conta);
  email::Situacao Conectar(const Context& ctx, std::string_view estado, std::string_view code);
  email::Situacao Alterar(const Context& ctx, std::optional<bool> enviarNFeCliente);
  void Desconectar(const Context& ctx);
  // Throw the send's application error.
  void EnviarTeste(const Context& ctx, std::string_view para);
  void EnviarPDF(const Context& ctx, std::string_view para, std::string_view assunto, std::string_view corpo,
                 std::string_view nomeArquivo, std::string_view pdf);
  // One message through the company's account; needs no identity.
  void Enviar(const Context& ctx, const Uuid& companyID, Mensagem m);

  std::string nomeDaLoja(const Context& ctx, const Uuid& companyID) const;

 private:
  struct Pendente {
    std::string verificador, redirect;
    Uuid companyID, userID;
    tempo::Instante expira;
  };
  struct Acesso {
    std::string token;
    tempo::Instante expira;
  };

  tempo::Instante Agora() const { return relogio_ ? relogio_() : tempo::Agora(); }
  std::string tokenDeAcesso(const Context& ctx, const Uuid& companyID, const std::string& selado);
  std::optional<Uuid> registrarEnvio(const Context& ctx, const Uuid& companyID, const std::string& tipo,
                                     const std::string& para, const std::string& assunto);
  void concluirEnvio(const Context& ctx, const std::optional<Uuid>& id, std::exception_ptr falha);
  void EnviarRegistrado(const Context& ctx, const Uuid& companyID, const std::string& tipo, Mensagem m);
  void Auditar(const Context& ctx, const std::string& acao, const std::string& descricao) const;

  std::shared_ptr<database::DB> db_;
  cofre::Cofre cofre_;
  std::shared_ptr<const Google> google_;
  std::function<tempo::Instante()> relogio_;
  std::shared_ptr<const auditoria::Service> auditoria_;
  logger::Logger log_;
  std::mutex mu_;
  std::map<std::string, Pendente> pendentes_;
  std::map<Uuid, Acesso> acessos_;
};

}  // namespace tivra::email
