/*
 * Applies the rules for cash registers, the sessions opened on them and the movements of money
 * inside a session, leaving storage to the repository. Supplies, withdrawals and outside callers
 * go through RegistrarMovimento, which locks the session and inserts in one step, while opening
 * and closing hold their locks already and use Registrar. A movement that either path fails to
 * write for its balance ends in RecusarSaldo, which picks the answer. Opening and closing write
 * their audit event and load the session with its summary once the transaction block has finished
 * without throwing.
 */
#include "caixa/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"

namespace tivra::caixa {
namespace {

// Turns text that normalizes to nothing into nullopt, so an optional field holds no value instead
// of an empty string. NovoMovimento relies on this: its callers pass "" for a form, reason or
// document type that does not apply.
std::optional<std::string> Texto(std::string_view t) {
  auto n = brasil::Normalizar(t);
  if (n.empty()) return std::nullopt;
  return n;
}

// Builds a validation error tied to one request field. It only returns the error, so the caller
// has to throw it.
apperr::Error Campo(const std::string& campo, const std::string& msg) {
  return apperr::ValidationFields({{campo, msg}});
}

}  // namespace

std::pair<std::vector<Caixa>, int64_t> Service::ListarCaixas(const Context& ctx, FiltroCaixas f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Overwrites whatever company the filter came with, so the listing stays in the caller's own.
  f.CompanyID = id->CompanyID;
  return repo_->ListarCaixas(ctx, f);
}

Caixa Service::BuscarCaixa(const Context& ctx, const Uuid& cid) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarCaixa(ctx, id->CompanyID, cid);
}

Caixa Service::CriarCaixa(const Context& ctx, const CriarCaixaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // A branch in the request wins over the user's own. With neither, the request is refused before
  // a transaction starts.
  std::optional<Uuid> filial = req.BranchID ? req.BranchID : id->BranchID;
  if (!filial) throw Campo("branch_id", "Informe a filial: o usuário não está vinculado a uma");
  Caixa c;
  c.CompanyID = id->CompanyID;
  c.BranchID = *filial;
  c.Codigo = brasil::Normalizar(req.Codigo);
  c.Nome = brasil::Normalizar(req.Nome);
  if (req.Descricao) c.Descricao = Texto(*req.Descricao);
  c.Ativo = req.Ativo.value_or(true);
  // The throw leaves the block before the insert, so a refused branch creates no register.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    if (!repo_->FilialViva(tx, id->CompanyID, *filial))
      throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
    repo_->CriarCaixa(tx, c);
  });
  // c.ID is not assigned in this method: the read depends on the insert having filled it in.
  return repo_->BuscarCaixa(ctx, id->CompanyID, c.ID);
}

Caixa Service::AtualizarCaixa(const Context& ctx, const Uuid& cid, const AtualizarCaixaRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->AtualizarCaixa(tx, id->CompanyID, cid, req); });
  return repo_->BuscarCaixa(ctx, id->CompanyID, cid);
}

void Service::ExcluirCaixa(const Context& ctx, const Uuid& cid) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) { repo_->ExcluirCaixa(c, id->CompanyID, cid); });
}

std::pair<std::vector<Sessao>, int64_t> Service::ListarSessoes(const Context& ctx, FiltroSessoes f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // An empty status means no filter. Other values must match exactly, so "aberta" in lower case is
  // refused.
  if (!f.Status.empty() && f.Status != "ABERTA" && f.Status != "FECHADA")
    throw apperr::Validation("INVALID_STATUS", "Situação de sessão inválida");
  f.CompanyID = id->CompanyID;
  return repo_->ListarSessoes(ctx, f);
}

// Needs a session already loaded, as it uses both its ID and its ValorAbertura. The opening amount
// is copied from the session over whatever the repository's summary holds in that field.
void Service::MontarResumo(const Context& ctx, Sessao& s) const {
  auto r = repo_->ResumoSessao(ctx, s.ID);
  r.ValorAbertura = s.ValorAbertura;
  s.Resumo = std::move(r);
}

Sessao Service::BuscarSessao(const Context& ctx, const Uuid& sid) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto s = repo_->BuscarSessao(ctx, id->CompanyID, sid);
  // The summary query receives only the session id, so the lookup above, which carries the
  // company, has to come first.
  MontarResumo(ctx, s);
  return s;
}

Sessao Service::SessaoAtual(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto s = repo_->BuscarSessaoAberta(ctx, id->CompanyID, id->UserID);
  MontarResumo(ctx, s);
  return s;
}

Sessao Service::SessaoAberta(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarSessaoAberta(ctx, id->CompanyID, id->UserID);
}

std::vector<Movimento> Service::ListarMovimentos(const Context& ctx, const Uuid& sid) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The result is dropped on purpose. This is the one step that matches the session to the
  // caller's company, since ListarMovimentos takes just the session id.
  repo_->BuscarSessao(ctx, id->CompanyID, sid);
  return repo_->ListarMovimentos(ctx, sid);
}

// Locks the register and then the user, confirms that the user has no open session, and inserts
// the session followed by its ABERTURA movement. The opening amount is thus the first link of the
// balance chain: opening with 100 records a movement of 100. Zero is accepted and still records
// one.
Sessao Service::AbrirSessao(const Context& ctx, const AbrirSessaoRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto abertura = Dinheiro(req.ValorAbertura);
  if (abertura.IsNegative()) throw Campo("valor_abertura", "O valor de abertura não pode ser negativo");
  Sessao s;
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // The register row lock keeps a concurrent delete out; the user row lock makes the
    // one-open-session-per-user check below exact (the partial unique index backs it).
    auto cx = repo_->TravarCaixa(c, id->CompanyID, req.CashRegisterID);
    if (!cx.Ativo) throw apperr::Conflict("CASH_REGISTER_INACTIVE", "Este caixa está inativo");
    repo_->TravarUsuario(c, id->UserID);
    // Here the failed lookup is the good case: CASH_SESSION_NOT_OPEN means the user has no session
    // and opening goes on. The conflict thrown inside the try reaches the same catch, but its code
    // differs, so it is rethrown like every other error.
    try {
      auto aberta = repo_->BuscarSessaoAberta(c, id->CompanyID, id->UserID);
      throw apperr::Conflict("CASH_SESSION_ALREADY_OPEN",
                             "Este usuário já possui a sessão " + aberta.ID.String() + " aberta");
    } catch (const apperr::Error& e) {
      if (e.code() != "CASH_SESSION_NOT_OPEN") throw;
    }
    s.CompanyID = id->CompanyID;
    // The branch comes from the locked register, not from the user, who may be linked to another
    // one or to none.
    s.BranchID = cx.BranchID;
    s.CashRegisterID = cx.ID;
    s.UserID = id->UserID;
    s.ValorAbertura = abertura;
    s.ObservacaoAbertura = req.Observacao;
    // The session goes in before the movement, which needs s.ID to refer to it.
    repo_->CriarSessao(c, s);
    Registrar(c, *id, "ABERTURA", "", abertura, s.ID, "Abertura de caixa", "", std::nullopt);
  });
  Auditar(ctx, "CASH_OPEN", s.ID, "Abertura com " + abertura.Fixed(2));
  return BuscarSessao(ctx, s.ID);
}

// Compares the money counted with the balance of the movements and stores both with their
// difference, counted minus expected. With 150 expected and 145 counted the difference is -5, a
// shortage; a surplus is positive.
Sessao Service::FecharSessao(const Context& ctx, const Uuid& sid, const FecharSessaoRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto contado = Dinheiro(req.ValorContado);
  if (contado.IsNegative()) throw Campo("valor_contado", "O valor contado não pode ser negativo");
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    auto s = repo_->TravarSessao(c, id->CompanyID, sid);
    // Checked under the lock: of two closings at the same time, the second waits, then finds the
    // session closed and gets the conflict.
    if (s.Status != "ABERTA")
      throw apperr::Conflict("CASH_SESSION_ALREADY_CLOSED", "Esta sessão de caixa já foi fechada");
    // Read while the session is locked, so no movement that takes the same lock can slip in
    // between this balance and the closing.
    auto esperado = repo_->SaldoAtual(c, sid);
    // Carries no money, as the counted amount goes to FecharSessao instead. It is written before
    // the status changes, while the session is still open.
    Registrar(c, *id, "FECHAMENTO", "", Decimal(), sid, "Fechamento de caixa", "", std::nullopt);
    repo_->FecharSessao(c, sid, contado, esperado, contado - esperado, id->UserID, req.Observacao);
  });
  Auditar(ctx, "CASH_CLOSE", sid, "Fechamento com " + contado.Fixed(2) + " contados");
  return BuscarSessao(ctx, sid);
}

// Callers give a positive amount and the sign is set here: 50 as SANGRIA is recorded as -50, as
// SUPRIMENTO as 50. The checks run on the converted amount, so a value that becomes zero in the
// conversion is refused. An amount equal to the limit passes.
Movimento Service::MovimentoManual(const Context& ctx, const std::string& tipo, const Decimal& valor,
                                   const std::string& motivo, const Uuid& session) const {
  auto v = Dinheiro(valor);
  if (v.Sign() <= 0) throw Campo("valor", "O valor deve ser maior que zero");
  // A typing slip of a few extra zeros must not become the drawer's balance.
  if (v > limiteMovimento_) throw Campo("valor", "Valor acima do limite permitido");
  return RegistrarMovimento(ctx, tipo, "", tipo == "SANGRIA" ? v.Neg() : v, session, motivo, "", std::nullopt);
}

Movimento Service::Suprimento(const Context& ctx, const Decimal& valor, const std::string& motivo,
                              const Uuid& session) const {
  // RegistrarMovimento asks for the identity too, but only after the amount checks. Asking here
  // makes a missing identity win over an invalid amount.
  authctx::ExigirIdentidade(ctx);
  return MovimentoManual(ctx, "SUPRIMENTO", valor, motivo, session);
}

Movimento Service::Sangria(const Context& ctx, const Decimal& valor, const std::string& motivo,
                           const Uuid& session) const {
  authctx::ExigirIdentidade(ctx);
  return MovimentoManual(ctx, "SANGRIA", valor, motivo, session);
}

// The row lock lasts until its transaction ends, so it protects later steps only when the context
// already carries the caller's transaction.
void Service::TravarSessaoAberta(const Context& ctx, const Uuid& session) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    if (repo_->TravarSessao(c, id->CompanyID, session).Status != "ABERTA")
      throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A sessão de caixa não está aberta");
  });
}

// Takes valor with its sign, negative for money leaving the drawer.
Movimento Service::RegistrarMovimento(const Context& ctx, const std::string& tipo, const std::string& forma,
                                      const Decimal& valor, const Uuid& session, const std::string& motivo,
                                      const std::string& documentoTipo, const std::optional<Uuid>& documentoID) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Movimento m;
  database::InTxDoServico(*db_, ctx, [&](const Context& c) {
    // Both ways out of this branch throw, so the code below sees only an empty or a valid form.
    // Empty is allowed because supplies and withdrawals have none.
    if (!forma.empty() && !FormaValida(forma)) {
      // Refused after the lock, as an open session is checked first.
      auto s = repo_->TravarSessao(c, id->CompanyID, session);
      if (s.Status != "ABERTA") throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A sessão de caixa não está aberta");
      throw apperr::Validation("INVALID_PAYMENT_METHOD", "Forma de pagamento inválida");
    }
    // The lock and the insert in one round trip: the insert runs once the lock is held and
    // writes nothing into a session that is not open.
    m = NovoMovimento(*id, tipo, forma, valor, session, motivo, documentoTipo, documentoID);
    auto [s, gravado] = repo_->TravarSessaoEInserir(c, id->CompanyID, m);
    // The status is tested before gravado, which is also false for a session that is not open.
    // Only past this line does it mean that the balance refused the movement.
    if (s.Status != "ABERTA") throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A sessão de caixa não está aberta");
    if (!gravado) RecusarSaldo(c, m);
  });
  return m;
}

// Opens no transaction of its own, unlike TravarSessaoAberta, so the context must carry the
// caller's.
void Service::AdiarTravaDaSessaoAberta(const Context& ctx, const Uuid& session) const {
  auto id = authctx::ExigirIdentidade(ctx);
  repo_->AdiarTravaDaSessaoAberta(ctx, id->CompanyID, session);
}

void Service::AdiarEntradaDaVenda(const Context& ctx, const Decimal& valor, const Uuid& session,
                                  const std::string& prefixo, const Uuid& sale) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto m = NovoMovimento(*id, "VENDA", "DINHEIRO", valor, session, "", "VENDA", sale);
  // Set after NovoMovimento, which passes its reason through Texto and could change the prefix.
  m.Motivo = prefixo;  // as given: the reference follows it, space included
  // A balance never goes below zero, so an entry can only overflow it.
  if (m.Valor.Sign() <= 0) throw std::invalid_argument("AdiarEntradaDaVenda: o valor de uma entrada deve ser positivo");
  repo_->AdiarEntradaDaVenda(ctx, m);
}

// Fills the movement in memory without touching the database. It does not check the form, which
// callers validate first or pass as a constant.
Movimento Service::NovoMovimento(const authctx::Identity& id, const std::string& tipo, const std::string& forma,
                                 const Decimal& valor, const Uuid& session, const std::string& motivo,
                                 const std::string& documentoTipo, const std::optional<Uuid>& documentoID) const {
  Movimento m;
  m.CompanyID = id.CompanyID;
  m.SessionID = session;
  m.Tipo = tipo;
  m.FormaPagamento = Texto(forma);
  m.Valor = Dinheiro(valor);
  m.Motivo = Texto(motivo);
  m.DocumentoTipo = Texto(documentoTipo);
  m.DocumentoID = documentoID;
  m.UserID = id.UserID;
  return m;
}

// Reads the balance again to explain a refusal, so it must run under the same session lock as the
// failed insert. A balance of 30 and a movement of -50 give -20: insufficient funds, naming 30
// available and 50 requested. If the sum is not negative, only the upper limit can have refused
// it.
void Service::RecusarSaldo(const Context& ctx, const Movimento& m) const {
  auto saldo = repo_->SaldoAtual(ctx, m.SessionID);
  if (!(saldo + m.Valor).IsNegative()) throw apperr::AcimaDoLimite("valor", "Saldo do caixa");
  throw apperr::Conflict("CASH_INSUFFICIENT_FUNDS",
                         "Saldo insuficiente no caixa — disponível: " + saldo.Normalized().String() +
                             ", solicitado: " + m.Valor.Abs().Normalized().String());
}

// Runs in the caller's transaction and does not test the session status: AbrirSessao has just
// created the session and FecharSessao has checked it.
Movimento Service::Registrar(const Context& ctx, const authctx::Identity& id, const std::string& tipo,
                             const std::string& forma, const Decimal& valor, const Uuid& session,
                             const std::string& motivo, const std::string& documentoTipo,
                             const std::optional<Uuid>& documentoID) const {
  if (!forma.empty() && !FormaValida(forma))
    throw apperr::Validation("INVALID_PAYMENT_METHOD", "Forma de pagamento inválida");
  auto m = NovoMovimento(id, tipo, forma, valor, session, motivo, documentoTipo, documentoID);
  // Balance read and insert in one statement, under the session lock the caller holds; it
  // writes nothing when the new balance would be negative or beyond its column.
  if (!repo_->InserirMovimentoEncadeado(ctx, m)) RecusarSaldo(ctx, m);
  return m;
}

// Moves no money, so it adds no movement and leaves only an audit event on the session.
void Service::RegistrarAberturaDeGaveta(const Context& ctx, const Uuid& session, const std::string& motivo) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto s = repo_->BuscarSessao(ctx, id->CompanyID, session);
  if (s.Status != "ABERTA") throw apperr::Conflict("CASH_SESSION_NOT_OPEN", "A sessão de caixa não está aberta");
  Auditar(ctx, "CASH_DRAWER_OPEN", session, "Gaveta aberta sem venda: " + brasil::Normalizar(motivo));
}

void Service::Auditar(const Context& ctx, const std::string& acao, const Uuid& sessao,
                      const std::string& descricao) const {
  // Auditing is optional: until ComAuditoria supplies a service, events are silently dropped and
  // the operations work as usual.
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = acao;
  ev.Entidade = "cash_sessions";
  ev.EntityID = sessao;
  ev.Descricao = descricao;
  auditoria_->Registrar(ctx, ev);
}

// The result has no audit service and keeps the default movement limit until ComAuditoria and
// ComLimiteDeMovimento are called on it.
std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::caixa
