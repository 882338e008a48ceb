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
#include "rotas/agendador.h"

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

// A send as the screens list it.
struct Envio {
  Uuid ID;
  std::optional<Uuid> DocumentID;
  std::optional<int> Modelo;
  std::optional<int64_t> Numero;
  std::string Tipo, Para, Assunto, Status;
  int Tentativas = 0;
  std::optional<std::string> Erro, Usuario;
  tempo::Instante CriadoEm{};
  std::optional<tempo::Instante> EnviadoEm;
};
nlohmann::json ParaJSON(const Envio& e);

// A note as the mail needs it (fiscal_documents).
struct NotaParaEnviar {
  Uuid ID;
  int Modelo = 0;
  int64_t Numero = 0;
  int Serie = 0;
  std::string Chave, Ambiente, Status, XML;
};

// The text an interrupted automatic send is left with.
inline constexpr std::string_view kEnvioInterrompido =
    "Envio interrompido: confira em Enviados no Gmail antes de reenviar.";

// The access key in blocks of four separated by blanks.
std::string chaveFormatada(std::string_view chave);
// The first address of NFe/infNFe/dest/email below the root, trimmed; "" when unreadable.
std::string emailDoDestinatario(std::string_view xml);

// True for an http address on this computer with an explicit port above zero.
bool retornoLocal(std::string_view endereco);

class Service : public std::enable_shared_from_this<Service> {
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

  // ---- invoice mail queue ----
  // The printed invoice of a note, drawn by the fiscal module (wired by the composition root);
  // without it a note's mail fails.
  using PdfDaNota = std::function<std::string(const Context&, const NotaParaEnviar&)>;
  Service& ComPdfDaNota(PdfDaNota f) {
    pdfDaNota_ = std::move(f);
    return *this;
  }
  // Limit of one automatic send with the recording of its outcome (a stop of the worker waits
  // that long at most); a claim older than three times this belongs to a process that died.
  Service& ComLimiteDoEnvio(Clock::duration d) {
    limiteDoEnvio_ = d;
    return *this;
  }
  // The worker (the service must be owned by a shared_ptr): off without Google settings, without the vault key or with
  // intervalo <= 0.
  void Iniciar(rotas::Agendador& agendador, Clock::duration intervalo,
               Clock::duration primeira = std::chrono::seconds(10));
  // One pass of the worker.
  void ProcessarNotas(const Context& ctx);
  std::vector<Envio> EnviarNota(const Context& ctx, const Uuid& notaID, std::string_view para);
  std::vector<Envio> EnviosDaNota(const Context& ctx, const Uuid& notaID) const;
  std::vector<Envio> Envios(const Context& ctx, int limite) const;

  Mensagem mensagemDaNota(const Context& ctx, const std::string& para, const Uuid& companyID,
                          const NotaParaEnviar& nota) const;

 private:
  struct NaFila {
    Uuid id, companyID;
    int tentativas = 0;
    bool ligado = false;
    std::string status;
    NotaParaEnviar nota;
  };
  void enfileirar(const Context& ctx);
  void encerrarInterrompidos(const Context& ctx);
  std::vector<NaFila> filaDeNotas(const Context& ctx);
  void enviarDaFila(const Context& ctx, const NaFila& f);
  void ignorar(const Context& ctx, const NaFila& f, const std::string& motivo);
  std::optional<NotaParaEnviar> nota(const Context& ctx, const Uuid& companyID, const Uuid& id) const;
  std::vector<Envio> listarEnvios(const Context& ctx, const std::optional<Uuid>& nota, int limite) const;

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
                                     const std::string& para, const std::string& assunto,
                                     const std::optional<Uuid>& documento = std::nullopt);
  void concluirEnvio(const Context& ctx, const std::optional<Uuid>& id, std::exception_ptr falha);
  void EnviarRegistrado(const Context& ctx, const Uuid& companyID, const std::string& tipo, Mensagem m,
                        const std::optional<Uuid>& documento = std::nullopt);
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
  PdfDaNota pdfDaNota_;
  Clock::duration limiteDoEnvio_ = std::chrono::seconds(30);
  std::mutex passe_;  // passes never overlap
};

}  // namespace tivra::email
