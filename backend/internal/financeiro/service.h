#pragma once
// Payables and receivables. Every operation takes the caller's identity from the context
// (401 without one) and works only in the caller's company. The wallet is "PAGAR" or
// "RECEBER" (422 INVALID_WALLET otherwise).
//
// GerarTitulos, CancelarTitulosDaOrigem and Baixar are also called by sales, purchases,
// standalone invoices and bank slips inside their own transaction (carried by the context):
// the titles are then written, cancelled or settled with the caller's document, and any
// error here makes the caller roll back.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "auditoria/service.h"
#include "database/database.h"
#include "financeiro/model.h"
#include "financeiro/repository.h"

namespace tivra::financeiro {

class Service {
 public:
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db)
      : repo_(std::move(repo)), db_(std::move(db)) {}
  // Settlement events are recorded only when an audit service is attached.
  void ComAuditoria(std::shared_ptr<auditoria::Service> a) { auditoria_ = std::move(a); }

  // ---- Titles
  // The title with its first 100 statement lines, oldest first.
  Titulo BuscarTitulo(const Context& ctx, std::string_view carteira, const Uuid& id) const;
  Titulo CriarTitulo(const Context& ctx, std::string_view carteira, const CriarTituloRequest& req) const;
  Titulo AtualizarTitulo(const Context& ctx, std::string_view carteira, const Uuid& id,
                         const AtualizarTituloRequest& req) const;
  // Instalments that divide the amount, or monthly repetitions of it, in one transaction.
  std::vector<Titulo> LancarContas(const Context& ctx, std::string_view carteira, const LancarContasRequest& req) const;
  // Inserts the lines worth more than zero in the context's transaction (opens none).
  std::vector<Titulo> GerarTitulos(const Context& ctx, std::string_view carteira,
                                   const std::vector<NovoTitulo>& linhas) const;

  // ---- Money
  // Locks the title; never touches a cash session.
  Titulo Baixar(const Context& ctx, std::string_view carteira, const Uuid& id, const BaixarRequest& req) const;
  Titulo EstornarPagamento(const Context& ctx, std::string_view carteira, const std::string& motivo,
                           const Uuid& tituloID, const Uuid& transacaoID) const;
  Titulo CancelarTitulo(const Context& ctx, std::string_view carteira, const std::string& motivo, const Uuid& id) const;
  // Cancels every unpaid title of the origin; refuses (409) when any has principal paid.
  // Runs in the caller's transaction, which must roll back on a refusal.
  void CancelarTitulosDaOrigem(const Context& ctx, std::string_view carteira, const std::string& motivo,
                               const Uuid& origemID) const;

  // ---- Reads
  std::pair<std::vector<Titulo>, int64_t> ListarTitulos(const Context& ctx, FiltroTitulos f) const;
  std::pair<std::vector<Transacao>, int64_t> ListarTransacoes(const Context& ctx, FiltroTransacoes f) const;
  // Restricted to the caller's branch when the identity has one.
  financeiro::Resumo Resumo(const Context& ctx) const;
  financeiro::TotaisDoExtrato TotaisDoExtrato(const Context& ctx, const std::optional<Data>& inicio,
                                              const std::optional<Data>& fim) const;

  // ---- Categories and cost centres
  std::pair<std::vector<Categoria>, int64_t> ListarCategorias(const Context& ctx, FiltroCategorias f) const;
  std::vector<Categoria> ArvoreCategorias(const Context& ctx, bool soAtivas) const;
  Categoria BuscarCategoria(const Context& ctx, const Uuid& id) const;
  Categoria CriarCategoria(const Context& ctx, const CriarCategoriaRequest& req) const;
  Categoria AtualizarCategoria(const Context& ctx, const AtualizarCategoriaRequest& req, const Uuid& id) const;
  void ExcluirCategoria(const Context& ctx, const Uuid& id) const;
  std::pair<std::vector<CentroCusto>, int64_t> ListarCentros(const Context& ctx, FiltroCentros f) const;
  CentroCusto BuscarCentro(const Context& ctx, const Uuid& id) const;
  CentroCusto CriarCentro(const Context& ctx, const CriarCentroCustoRequest& req) const;
  CentroCusto AtualizarCentro(const Context& ctx, const AtualizarCentroCustoRequest& req, const Uuid& id) const;
  void ExcluirCentro(const Context& ctx, const Uuid& id) const;

 private:
  Titulo Montar(const authctx::Identity& id, std::string_view carteira, const CriarTituloRequest& req,
                const std::string& mensagemValor) const;
  void Auditar(const Context& ctx, const std::string& acao, std::string_view carteira, const Uuid& titulo,
               const std::string& descricao) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<auditoria::Service> auditoria_;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db);

}  // namespace tivra::financeiro
