#pragma once
// The only writer of cash_registers, cash_sessions and cash_movements. Every statement runs
// on the context's transaction, or the pool when there is none.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "caixa/model.h"
#include "database/database.h"

namespace tivra::caixa {

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  std::pair<std::vector<Caixa>, int64_t> ListarCaixas(const Context& ctx, const FiltroCaixas& f);
  Caixa BuscarCaixa(const Context& ctx, const Uuid& company, const Uuid& id);
  // The live register, locked against a concurrent delete or opening until the transaction ends.
  Caixa TravarCaixa(const Context& ctx, const Uuid& company, const Uuid& id);
  void CriarCaixa(const Context& ctx, Caixa& c);
  void AtualizarCaixa(const Context& ctx, const Uuid& company, const Uuid& id, const AtualizarCaixaRequest& req);
  // Locks the register, refuses while it has an open session, then soft-deletes it.
  void ExcluirCaixa(const Context& ctx, const Uuid& company, const Uuid& id);
  bool FilialViva(const Context& ctx, const Uuid& company, const Uuid& branch);

  std::pair<std::vector<Sessao>, int64_t> ListarSessoes(const Context& ctx, const FiltroSessoes& f);
  Sessao BuscarSessao(const Context& ctx, const Uuid& company, const Uuid& id);
  Sessao BuscarSessaoAberta(const Context& ctx, const Uuid& company, const Uuid& user);
  Sessao TravarSessao(const Context& ctx, const Uuid& company, const Uuid& id);
  // TravarSessao and, in the same round trip, InserirMovimentoEncadeado of `m` (company = m's)
  // when the session is open: the session, and whether the movement was written.
  std::pair<Sessao, bool> TravarSessaoEInserir(const Context& ctx, const Uuid& company, Movimento& m);
  // Serialises the openings of one user (a row lock that leaves foreign-key checks alone).
  void TravarUsuario(const Context& ctx, const Uuid& user);
  void CriarSessao(const Context& ctx, Sessao& s);
  void FecharSessao(const Context& ctx, const Uuid& id, const Decimal& contado, const Decimal& esperado,
                    const Decimal& diferenca, const Uuid& por, const std::optional<std::string>& observacao);

  Decimal SaldoAtual(const Context& ctx, const Uuid& session);
  // Inserts the movement chained on the session's latest balance in one statement (the
  // caller holds the session lock) and fills saldo_posterior; false, inserting nothing,
  // when the balance would fall below zero or reach 10^13, beyond NUMERIC(15, 2).
  bool InserirMovimentoEncadeado(const Context& ctx, Movimento& m);
  // TravarSessao queued the same way, failing that statement when the session is not found
  // in the company (CASH_SESSION_NOT_FOUND) or not open (CASH_SESSION_NOT_OPEN).
  void AdiarTravaDaSessaoAberta(const Context& ctx, const Uuid& company, const Uuid& session);
  // InserirMovimentoEncadeado of a sale's entry (valor > 0) queued for the transaction's next
  // statement or its commit (database Adiar); a balance beyond the column fails that statement.
  // The description is m.Motivo followed by the reference (series/number) of the sale
  // m.DocumentoID as its row holds it when the entry is written.
  void AdiarEntradaDaVenda(const Context& ctx, const Movimento& m);
  std::vector<Movimento> ListarMovimentos(const Context& ctx, const Uuid& session);
  // Valor abertura is left 0: the service fills it.
  caixa::Resumo ResumoSessao(const Context& ctx, const Uuid& session);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::caixa
