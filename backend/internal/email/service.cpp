/*
 * Links a shop's Gmail account and sends the shop's mail through it. Linking takes two calls:
 * IniciarConexao stores a short-lived pending login under a random state, and Conectar uses that
 * entry up, trades the code for tokens and saves the refresh token encrypted. EnviarTeste and
 * EnviarPDF send through EnviarRegistrado, which writes a log row, calls Enviar and closes the row
 * with the outcome. Pending logins and access tokens are held in two in-memory maps guarded by
 * mu_. When Google refuses the stored access, the account is marked RECONECTAR and sending stops
 * until it is linked again.
 */
#include "email/service.h"

#include <sys/random.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"

namespace tivra::email {

namespace {

// Situacao reads these columns by position, so a change of order here needs the same change there.
constexpr std::string_view kSituacao =
    "SELECT email, situacao, ultimo_erro, enviar_nfe_cliente, conectada_em FROM email_contas WHERE company_id = $1";
// Linking again replaces the account but keeps the shop's preference.
constexpr std::string_view kGravarConta =
    "INSERT INTO email_contas (company_id, email, refresh_token, conectada_por) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (company_id) DO UPDATE SET provedor = 'GMAIL', email = EXCLUDED.email, "
    "refresh_token = EXCLUDED.refresh_token, conectada_por = EXCLUDED.conectada_por, situacao = 'ATIVA', "
    "ultimo_erro = NULL, conectada_em = NOW(), updated_at = NOW()";
constexpr std::string_view kAlterar =
    "UPDATE email_contas SET enviar_nfe_cliente = $2, updated_at = NOW() WHERE company_id = $1";
// Returns what it deletes, so Desconectar still has the token to revoke once the row is gone.
constexpr std::string_view kApagar = "DELETE FROM email_contas WHERE company_id = $1 RETURNING email, refresh_token";
constexpr std::string_view kContaParaEnvio =
    "SELECT email, situacao, refresh_token FROM email_contas WHERE company_id = $1";
constexpr std::string_view kReconectar =
    "UPDATE email_contas SET situacao = 'RECONECTAR', ultimo_erro = $2, updated_at = NOW() WHERE company_id = $1";
constexpr std::string_view kNomeDaLoja = "SELECT nome_fantasia, razao_social FROM companies WHERE id = $1";
constexpr std::string_view kRegistrar =
    "INSERT INTO email_envios (company_id, tipo, para, assunto, user_id, document_id) VALUES ($1, $2, $3, $4, $5, "
    "$6) RETURNING id";
constexpr std::string_view kConcluirFalha =
    "UPDATE email_envios SET status = 'FALHOU', tentativas = tentativas + 1, erro = $2 WHERE id = $1";
constexpr std::string_view kConcluirSucesso =
    "UPDATE email_envios SET status = 'ENVIADO', tentativas = tentativas + 1, enviado_em = NOW(), erro = NULL "
    "WHERE id = $1";

constexpr std::chrono::minutes kValidadeLogin{10};

apperr::Error Indisponivel() {
  return apperr::Conflict("EMAIL_INDISPONIVEL",
                          "O envio por Gmail não está configurado neste servidor. Atualize o Tivra ou fale com o "
                          "suporte.");
}
apperr::Error SemConta() {
  return apperr::Conflict("EMAIL_SEM_CONTA",
                          "Nenhuma conta de e-mail ligada. Ligue a conta Gmail em Configurações > E-mail.");
}
apperr::Error Reconectar() {
  return apperr::Conflict("EMAIL_RECONECTAR",
                          "O Google não aceita mais o acesso à conta de e-mail. Ligue a conta de novo em "
                          "Configurações > E-mail.");
}

// 32 random bytes give 43 base64url characters, the shortest length PKCE allows for a verifier;
// the login state is made the same way. getrandom may deliver fewer bytes than asked, so the loop
// goes on from where it stopped.
std::string Aleatorio() {
  std::string b(32, '\0');
  size_t lido = 0;
  while (lido < b.size()) {
    ssize_t r = ::getrandom(b.data() + lido, b.size() - lido, 0);
    if (r > 0) lido += static_cast<size_t>(r);
  }
  return Base64URL(b);
}

std::string Aparado(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Stops the request with a field error before anything is recorded or sent; both EnviarTeste and
// EnviarPDF take their recipient from here.
std::string Para(std::string_view texto) {
  auto [endereco, ok] = ValidarEndereco(texto);
  if (!ok) throw apperr::ValidationFields({{"para", "E-mail inválido"}});
  return endereco;
}

using apperr::NoBanco;

}  // namespace

// Fields without a value are left out rather than sent as null, so a shop with no account yields
// just the three flags.
nlohmann::json ParaJSON(const Situacao& s) {
  nlohmann::json j = {
      {"disponivel", s.Disponivel}, {"conectada", s.Conectada}, {"enviar_nfe_cliente", s.EnviarNFeCliente}};
  if (!s.Email.empty()) j["email"] = s.Email;
  if (!s.SituacaoConta.empty()) j["situacao"] = s.SituacaoConta;
  if (s.UltimoErro) j["ultimo_erro"] = *s.UltimoErro;
  if (s.ConectadaEm) j["conectada_em"] = tempo::FormatarRFC3339Milli(*s.ConectadaEm);
  return j;
}

// Accepts just an http URL to this machine with an explicit port, because the login code comes
// back there. With [::1]:8080/x after the scheme, the authority is [::1]:8080, the host ::1 and
// the port 8080. The host is compared whole, so localhost.x fails.
bool retornoLocal(std::string_view u) {
  constexpr std::string_view esquema = "http://";
  if (u.substr(0, esquema.size()) != esquema) return false;
  u.remove_prefix(esquema.size());
  auto fim = u.find_first_of("/?#");
  std::string_view autoridade = u.substr(0, fim);
  // Text before an @ is user information, not the host, and could make a foreign host look local.
  if (autoridade.find('@') != std::string_view::npos) return false;
  std::string_view host, porta;
  if (!autoridade.empty() && autoridade.front() == '[') {
    auto f = autoridade.find(']');
    if (f == std::string_view::npos) return false;
    host = autoridade.substr(1, f - 1);
    auto resto = autoridade.substr(f + 1);
    if (resto.empty() || resto.front() != ':') return false;
    porta = resto.substr(1);
  } else {
    auto dp = autoridade.rfind(':');
    if (dp == std::string_view::npos) return false;
    host = autoridade.substr(0, dp);
    porta = autoridade.substr(dp + 1);
  }
  // At most five digits keeps n at 99999 or less, so it cannot overflow before the range check.
  if (porta.empty() || porta.size() > 5) return false;
  long n = 0;
  for (char c : porta) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n <= 0 || n > 65535) return false;
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

Service::Service(std::shared_ptr<database::DB> db, cofre::Cofre cofre, std::shared_ptr<const Google> google,
                 std::function<tempo::Instante()> relogio)
    : db_(std::move(db)), cofre_(std::move(cofre)), google_(std::move(google)), relogio_(std::move(relogio)) {}

bool Service::Disponivel() const {
  return google_ && google_->Configurado() && cofre_.Disponivel();
}

email::Situacao Service::Situacao(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  email::Situacao s;
  s.Disponivel = Disponivel();
  auto linha = NoBanco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kSituacao, {id->CompanyID}); });
  if (!linha) return s;
  s.Conectada = true;
  s.Email = linha->Get<std::string>(0);
  s.SituacaoConta = linha->Get<std::string>(1);
  s.UltimoErro = linha->Get<std::optional<std::string>>(2);
  s.EnviarNFeCliente = linha->Get<bool>(3);
  s.ConectadaEm = linha->Get<tempo::Instante>(4);
  return s;
}

Inicio Service::IniciarConexao(const Context& ctx, std::string_view redirect, std::string_view conta) {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!Disponivel()) throw Indisponivel();
  if (!retornoLocal(redirect))
    throw apperr::ValidationFields(
        {{"redirect_uri", "O retorno do Google precisa ser neste computador (http://127.0.0.1:porta)"}});
  Inicio r;
  r.Estado = Aleatorio();
  std::string verificador = Aleatorio();
  {
    std::lock_guard lk(mu_);
    auto agora = Agora();
    // Expired logins are cleared when a new one starts, so abandoned attempts do not pile up.
    std::erase_if(pendentes_, [&](const auto& p) { return p.second.expira < agora; });
    // The verifier stays here until Conectar hands it to Trocar. Company and user are kept so that
    // only the one who began the login can finish it.
    pendentes_[r.Estado] = {verificador, std::string(redirect), id->CompanyID, id->UserID, agora + kValidadeLogin};
  }
  r.URL = google_->URLDeAutorizacao(redirect, r.Estado, verificador, Aparado(conta));
  return r;
}

email::Situacao Service::Conectar(const Context& ctx, std::string_view estado, std::string_view code) {
  auto id = authctx::ExigirIdentidade(ctx);
  std::optional<Pendente> p;
  {
    std::lock_guard lk(mu_);
    // A state serves once, whatever follows.
    if (auto it = pendentes_.find(std::string(estado)); it != pendentes_.end()) {
      p = std::move(it->second);
      pendentes_.erase(it);
    }
  }
  // The entry is already gone at this point, so a wrong user or a late return also uses the state
  // up and the login has to start over.
  if (!p || p->expira < Agora() || p->companyID != id->CompanyID || p->userID != id->UserID)
    throw apperr::Conflict("EMAIL_LOGIN_EXPIRADO",
                           "O login do Google expirou ou não foi iniciado aqui. Clique em Ligar conta Gmail de novo.");
  Autorizacao a;
  try {
    a = google_->Trocar(ctx, code, p->verificador, p->redirect);
  } catch (const ErroGoogle& e) {
    if (e.tipo == ErroGoogle::Tipo::SemPermissaoDeEnvio)
      throw apperr::Conflict("EMAIL_SEM_PERMISSAO",
                             "Na tela do Google, marque \"Enviar e-mail em seu nome\" — sem ela o Tivra não consegue "
                             "enviar. Tente de novo.");
    throw apperr::ExternalService("EMAIL_GOOGLE", std::string("Não deu para ligar a conta: ") + e.what(),
                                  std::current_exception());
  }
  std::string selado = cofre_.Cifrar(a.RefreshToken);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    db_->Q(tx).Exec(tx, kGravarConta, {id->CompanyID, a.Email, database::Bytes{selado}, id->UserID});
  });
  {
    std::lock_guard lk(mu_);
    // Cached only after the commit, so a failed write leaves no token for an account that was not
    // saved. The first send can then skip the renewal.
    acessos_[id->CompanyID] = {a.AccessToken, a.ExpiraEm};
  }
  Auditar(ctx, "EMAIL_CONECTADO", "Conta de e-mail ligada: " + a.Email);
  return Situacao(ctx);
}

email::Situacao Service::Alterar(const Context& ctx, std::optional<bool> enviar) {
  auto id = authctx::ExigirIdentidade(ctx);
  // Without a value nothing is written and the call just reports the current state. Zero affected
  // rows means that the shop has no account.
  if (enviar) {
    int64_t n = 0;
    database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
      n = db_->Q(tx).Exec(tx, kAlterar, {id->CompanyID, *enviar})->Afetadas();
    });
    if (n == 0) throw SemConta();
  }
  return Situacao(ctx);
}

// The row goes first and the grant is revoked afterwards, so a failure at Google cannot keep the
// account linked. A shop without an account returns quietly, with no audit entry.
void Service::Desconectar(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  std::optional<database::Linha> linha;
  database::InTxDoServico(*db_, ctx,
                          [&](const Context& tx) { linha = db_->Q(tx).QueryRowOpt(tx, kApagar, {id->CompanyID}); });
  if (!linha) return;
  std::string email = linha->Get<std::string>(0);
  auto selado = linha->Get<database::Bytes>(1).dados;
  {
    std::lock_guard lk(mu_);
    acessos_.erase(id->CompanyID);
  }
  try {
    auto token = cofre_.Decifrar(selado);
    // The revocation runs to its own limit even if the caller goes away.
    google_->Revogar(ctx.WithoutCancel(), token);
  } catch (...) {
    // A grant the vault cannot open is already useless to anyone.
  }
  Auditar(ctx, "EMAIL_DESCONECTADO", "Conta de e-mail desligada: " + email);
}

// Takes the cached token or renews it from the encrypted refresh token. The lock is not held
// during the call to Google, so one slow renewal does not hold up other shops; two sends at once
// may both renew, and the later result stays in the cache.
std::string Service::tokenDeAcesso(const Context& ctx, const Uuid& companyID, const std::string& selado) {
  {
    std::lock_guard lk(mu_);
    auto it = acessos_.find(companyID);
    // More than 60 seconds must be left, so that the token does not run out during the send: with
    // 45 seconds it is renewed, with 90 it is reused.
    if (it != acessos_.end() && it->second.expira > Agora() + std::chrono::seconds(60)) return it->second.token;
  }
  std::string refresh;
  try {
    refresh = cofre_.Decifrar(selado);
  } catch (const std::exception& e) {
    log_.Error("e-mail: o token guardado não decifra", {{"error", e.what()}});
    // Reported as refused access because the remedy is the same: Enviar catches it, marks the
    // account RECONECTAR and asks for a new link.
    throw ErroGoogle(ErroGoogle::Tipo::AcessoRecusado, "o Google recusou o acesso guardado");
  }
  auto [token, expira] = google_->Renovar(ctx, refresh);
  std::lock_guard lk(mu_);
  acessos_[companyID] = {token, expira};
  return token;
}

// m.Para must already be a checked address; m.De is overwritten with the linked account's address.
// Refused access changes the account's state, while any other Google error leaves it alone and
// becomes EMAIL_ENVIO, so a passing failure does not force a new link.
void Service::Enviar(const Context& ctx, const Uuid& companyID, Mensagem m) {
  if (!Disponivel()) throw Indisponivel();
  auto conta = NoBanco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kContaParaEnvio, {companyID}); });
  if (!conta) throw SemConta();
  // A refused account fails here without another call to Google; kGravarConta is what sets it back
  // to ATIVA.
  if (conta->Get<std::string>(1) == "RECONECTAR") throw Reconectar();
  if (m.DeNome.empty()) m.DeNome = nomeDaLoja(ctx, companyID);
  m.De = conta->Get<std::string>(0);
  try {
    auto token = tokenDeAcesso(ctx, companyID, conta->Get<database::Bytes>(2).dados);
    google_->Enviar(ctx, token, Montar(m));
  } catch (const ErroGoogle& e) {
    if (e.tipo != ErroGoogle::Tipo::AcessoRecusado)
      throw apperr::ExternalService("EMAIL_ENVIO", std::string("Não deu para enviar: ") + e.what(),
                                    std::current_exception());
    {
      std::lock_guard lk(mu_);
      acessos_.erase(companyID);
    }
    try {
      // Runs even if the caller has gone, and a failure is only logged, so the caller still gets
      // the reconnect error.
      db_->Q(ctx.WithoutCancel())
          .Exec(ctx.WithoutCancel(), kReconectar,
                {companyID, std::string("O Google não aceita mais o acesso guardado. Ligue a conta de novo.")});
    } catch (const std::exception& x) {
      log_.Error("e-mail: não deu para marcar a conta para reconectar", {{"error", x.what()}});
    }
    throw Reconectar().Wrap(std::current_exception());
  }
}

std::string Service::nomeDaLoja(const Context& ctx, const Uuid& companyID) const {
  auto linha = NoBanco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kNomeDaLoja, {companyID}); });
  if (linha) {
    // nome_fantasia comes first, then razao_social; NULL or blank moves on to the next, and a shop
    // with neither gets the fixed name below.
    for (int i = 0; i < 2; ++i) {
      auto v = Aparado(linha->Get<std::optional<std::string>>(i).value_or(""));
      if (!v.empty()) return v;
    }
  }
  return "Tivra PDV";
}

// Records the attempt before the send. A database error is logged and gives nullopt, which
// concluirEnvio takes as nothing to close, so a fault in the log does not stop the mail.
std::optional<Uuid> Service::registrarEnvio(const Context& ctx, const Uuid& companyID, const std::string& tipo,
                                            const std::string& para, const std::string& assunto,
                                            const std::optional<Uuid>& documento) {
  auto id = authctx::ExigirIdentidade(ctx);
  try {
    Uuid envio;
    db_->InTx(ctx, [&](const Context& tx) {
      envio = db_->Q(tx).QueryRow(tx, kRegistrar, {companyID, tipo, para, assunto, id->UserID, documento}).Get<Uuid>(0);
    });
    return envio;
  } catch (const std::exception& e) {
    log_.Error("e-mail: envio não registrado", {{"error", e.what()}});
    return std::nullopt;
  }
}

// Closes the row as sent when falha is null, as failed otherwise. It ignores the caller's
// cancellation, and database errors are logged rather than thrown: the mail may already be out,
// and inside EnviarRegistrado's catch a throw would replace the real error.
void Service::concluirEnvio(const Context& ctx, const std::optional<Uuid>& id, std::exception_ptr falha) {
  if (!id) return;
  auto c = ctx.WithoutCancel();
  try {
    if (!falha) {
      db_->InTx(c, [&](const Context& tx) { db_->Q(tx).Exec(tx, kConcluirSucesso, {*id}); });
      return;
    }
    // Kept for an exception that is not an apperr::Error; those have their own message stored
    // instead.
    std::string erro = "Erro interno do servidor";
    try {
      std::rethrow_exception(falha);
    } catch (const apperr::Error& e) {
      erro = e.message();
    } catch (...) {
    }
    db_->InTx(c, [&](const Context& tx) { db_->Q(tx).Exec(tx, kConcluirFalha, {*id, erro}); });
  } catch (const std::exception& e) {
    log_.Error("e-mail: resultado do envio não registrado", {{"envio", id->String()}, {"error", e.what()}});
  }
}

void Service::EnviarRegistrado(const Context& ctx, const Uuid& companyID, const std::string& tipo, Mensagem m,
                               const std::optional<Uuid>& documento) {
  // Reads Para and Assunto here, before m is moved into Enviar.
  auto envio = registrarEnvio(ctx, companyID, tipo, m.Para, m.Assunto, documento);
  try {
    Enviar(ctx, companyID, std::move(m));
  } catch (...) {
    concluirEnvio(ctx, envio, std::current_exception());
    throw;
  }
  concluirEnvio(ctx, envio, nullptr);
}

void Service::EnviarTeste(const Context& ctx, std::string_view para) {
  auto id = authctx::ExigirIdentidade(ctx);
  Mensagem m;
  m.Para = Para(para);
  m.Assunto = "Teste de e-mail do Tivra";
  m.Texto = "Este é um e-mail de teste enviado pelo Tivra PDV de " + nomeDaLoja(ctx, id->CompanyID) +
            ".\n\nSe ele chegou, a conta está ligada e os envios automáticos vão funcionar.\n";
  EnviarRegistrado(ctx, id->CompanyID, "TESTE", std::move(m));
}

void Service::EnviarPDF(const Context& ctx, std::string_view para, std::string_view assunto, std::string_view corpo,
                        std::string_view nomeArquivo, std::string_view pdf) {
  auto id = authctx::ExigirIdentidade(ctx);
  Mensagem m;
  m.Para = Para(para);
  auto loja = nomeDaLoja(ctx, id->CompanyID);
  // Set here since the name is already at hand, which saves Enviar a second query.
  m.DeNome = loja;
  m.Assunto = std::string(assunto) + " - " + loja;
  m.Texto = "Olá,\n\n" + std::string(corpo) + "\nEnviado pelo Tivra PDV de " + loja + ".\n";
  m.Anexos.push_back({std::string(nomeArquivo), "application/pdf", std::string(pdf)});
  EnviarRegistrado(ctx, id->CompanyID, "RELATORIO", std::move(m));
}

// Without an audit recorder the event is dropped and the operation goes on.
void Service::Auditar(const Context& ctx, const std::string& acao, const std::string& descricao) const {
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = acao;
  ev.Entidade = "email_contas";
  ev.Descricao = descricao;
  auditoria_->Registrar(ctx, ev);
}

}  // namespace tivra::email
