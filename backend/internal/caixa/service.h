#pragma once
// Rules of the cash drawer. Every operation takes the caller's identity from the context
// (401 without one) and works only in the caller's company. Writing operations run in one
// read-committed transaction, joining the caller's one when the context carries it (the
// sales service always calls RegistrarMovimento that way).
//
// Lock order: a caller that also locks a sale locks it before the session; nothing here
// ever locks a sale.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auditoria/service.h"
#include "caixa/model.h"
#include "caixa/repository.h"
#include "database/database.h"

namespace tivra::caixa {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}
  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }
  // The largest supply or withdrawal taken in one movement (CAIXA_LIMITE_MOVIMENTO).
  void ComLimiteDeMovimento(Decimal limite) { limiteMovimento_ = limite; }

  std::pair<std::vector<Caixa>, int64_t> ListarCaixas(const Context& ctx, FiltroCaixas f) const;
  Caixa BuscarCaixa(const Context& ctx, const Uuid& id) const;
  Caixa CriarCaixa(const Context& ctx, const CriarCaixaRequest& req) const;
  Caixa AtualizarCaixa(const Context& ctx, const Uuid& id, const AtualizarCaixaRequest& req) const;
  void ExcluirCaixa(const Context& ctx, const Uuid& id) const;

  std::pair<std::vector<Sessao>, int64_t> ListarSessoes(const Context& ctx, FiltroSessoes f) const;
  // With its summary.
  Sessao BuscarSessao(const Context& ctx, const Uuid& id) const;
  // The caller's open session in any branch, with its summary; 404 CASH_SESSION_NOT_OPEN.
  Sessao SessaoAtual(const Context& ctx) const;
  // The same session without the summary (the sales service only needs where it is).
  Sessao SessaoAberta(const Context& ctx) const;
  std::vector<Movimento> ListarMovimentos(const Context& ctx, const Uuid& session) const;

  Sessao AbrirSessao(const Context& ctx, const AbrirSessaoRequest& req) const;
  Sessao FecharSessao(const Context& ctx, const Uuid& id, const FecharSessaoRequest& req) const;
  Movimento Suprimento(const Context& ctx, const Decimal& valor, const std::string& motivo, const Uuid& session) const;
  Movimento Sangria(const Context& ctx, const Decimal& valor, const std::string& motivo, const Uuid& session) const;
  // Locks the session (it must be open), then appends a movement chained on its balance;
  // 409 CASH_INSUFFICIENT_FUNDS when the balance would fall below zero.
  Movimento RegistrarMovimento(const Context& ctx, const std::string& tipo, const std::string& forma,
                               const Decimal& valor, const Uuid& session, const std::string& motivo,
                               const std::string& documentoTipo, const std::optional<Uuid>& documentoID) const;
  void RegistrarAberturaDeGaveta(const Context& ctx, const Uuid& session, const std::string& motivo) const;
  // Locks the session in the caller's transaction; 409 CASH_SESSION_NOT_OPEN when it is not open.
  void TravarSessaoAberta(const Context& ctx, const Uuid& session) const;
  // TravarSessaoAberta sent with the transaction's next statement, in its round trip: the
  // refusal fails that statement, which does not run.
  void AdiarTravaDaSessaoAberta(const Context& ctx, const Uuid& session) const;
  // RegistrarMovimento of a sale's money (valor > 0, type VENDA, form DINHEIRO, document the
  // sale) in a session the caller's transaction locked with TravarSessaoAberta (or
  // AdiarTravaDaSessaoAberta), written with the transaction's next statement or its commit in
  // the same round trip: a balance beyond its column fails there with the same answer. The
  // description is `prefixo` and the sale's series, a slash and number as its row holds them
  // then, so a number taken by a statement queued ahead of it needs no round trip of its own.
  void AdiarEntradaDaVenda(const Context& ctx, const Decimal& valor, const Uuid& session, const std::string& prefixo,
                           const Uuid& sale) const;

 private:
  Movimento Registrar(const Context& ctx, const authctx::Identity& id, const std::string& tipo,
                      const std::string& forma, const Decimal& valor, const Uuid& session, const std::string& motivo,
                      const std::string& documentoTipo, const std::optional<Uuid>& documentoID) const;
  Movimento NovoMovimento(const authctx::Identity& id, const std::string& tipo, const std::string& forma,
                          const Decimal& valor, const Uuid& session, const std::string& motivo,
                          const std::string& documentoTipo, const std::optional<Uuid>& documentoID) const;
  // The movement was refused by its balance: CASH_INSUFFICIENT_FUNDS below zero, the
  // column's limit above.
  [[noreturn]] void RecusarSaldo(const Context& ctx, const Movimento& m) const;
  Movimento MovimentoManual(const Context& ctx, const std::string& tipo, const Decimal& valor,
                            const std::string& motivo, const Uuid& session) const;
  void MontarResumo(const Context& ctx, Sessao& s) const;
  void Auditar(const Context& ctx, const std::string& acao, const Uuid& sessao, const std::string& descricao) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<auditoria::Service> auditoria_;
  Decimal limiteMovimento_{10'000'000};
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::caixa
