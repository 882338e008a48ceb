/*
 * Ties every brand operation to the caller's company and runs the writes in transactions. The
 * company comes from the identity in the context rather than from the request's data, and is
 * handed down to the repository. Inside a transaction the repository is given tx, the context from
 * which it picks its connection.
 */
#include "marcas/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"

namespace tivra::marcas {

std::pair<std::vector<Marca>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Overwrites whatever company the filter came with, so a caller cannot list another company's
  // brands.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

Marca Service::BuscarPorID(const Context& ctx, const Uuid& marca) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, marca, id->CompanyID);
}

Marca Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Marca m;
  m.CompanyID = id->CompanyID;
  m.Nome = brasil::Normalizar(req.Nome);
  m.Descricao = brasil::Texto(req.Descricao);
  m.Ativo = req.Ativo.value_or(true);
  // m is captured by reference: the insert fills in its id and timestamps before it is returned.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Criar(tx, m); });
  return m;
}

Marca Service::Atualizar(const Context& ctx, const Uuid& marca, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Atualizar(tx, marca, id->CompanyID, req); });
  // The UPDATE returns no row, so the brand is read again to answer with its stored values.
  return repo_->BuscarPorID(ctx, marca, id->CompanyID);
}

void Service::Excluir(const Context& ctx, const Uuid& marca) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // Visibility first: another company's brand is not found rather than "in use".
    if (!repo_->Travar(tx, marca, id->CompanyID)) throw apperr::NotFound("BRAND_NOT_FOUND", "Marca não encontrada");
    // Counted only once the row is locked, so a second delete of the same brand waits instead of
    // running these checks alongside.
    if (repo_->ProdutosVinculados(tx, marca) > 0)
      throw apperr::Conflict("BRAND_IN_USE", "Não é possível excluir uma marca vinculada a produtos");
    if (!repo_->Excluir(tx, marca, id->CompanyID)) throw apperr::NotFound("BRAND_NOT_FOUND", "Marca não encontrada");
  });
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::marcas
