/*
 * Applies the rules for product categories on top of the repository. Each operation first obtains
 * the caller's identity and takes the company from it, never from the request. Writes run inside a
 * transaction whose context is passed to the repository calls, while parent ids are parsed and
 * looked up before it opens.
 */
#include "categorias/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"

namespace tivra::categorias {
namespace {

// Ties the message to the `parent_id` field. Being noreturn, it lets callers dereference the
// parsed id right after the check.
[[noreturn]] void FalhaNoPai(const std::string& mensagem) {
  throw apperr::ValidationFields({{"parent_id", mensagem}});
}

}  // namespace

std::pair<std::vector<Categoria>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Overwrites whatever company the filter carried, which keeps the listing within the caller's
  // own.
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

std::vector<Categoria> Service::Arvore(const Context& ctx, bool somenteAtivas) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->Arvore(ctx, id->CompanyID, somenteAtivas);
}

Categoria Service::BuscarPorID(const Context& ctx, const Uuid& categoria) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, categoria, id->CompanyID);
}

Categoria Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Categoria c;
  c.CompanyID = id->CompanyID;
  c.Nome = brasil::Normalizar(req.Nome);
  c.Descricao = brasil::Texto(req.Descricao);
  // An omitted `ativo` means active; an explicit false is kept.
  c.Ativo = req.Ativo.value_or(true);
  c.SubstituicaoTributaria = req.SubstituicaoTributaria;
  if (!req.ParentID.empty()) {
    auto pai = Uuid::Parse(req.ParentID);
    if (!pai) FalhaNoPai("Identificador inválido");
    try {
      repo_->BuscarPorID(ctx, *pai, id->CompanyID);
    } catch (...) {
      FalhaNoPai("Categoria pai não encontrada");
    }
    c.ParentID = pai;
  }
  // The repository writes the new id and timestamps into `c` through the reference, so the record
  // returned below is complete.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Criar(tx, c); });
  return c;
}

Categoria Service::Atualizar(const Context& ctx, const Uuid& categoria, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Outer empty: parent not mentioned. Inner empty: move to the top level. For example,
  // `"parent_id": ""` gives an outer value with nothing inside.
  std::optional<std::optional<Uuid>> pai;
  if (req.ParentID) {
    if (req.ParentID->empty()) {
      pai = std::optional<Uuid>();
    } else {
      auto u = Uuid::Parse(*req.ParentID);
      if (!u) FalhaNoPai("Identificador inválido");
      if (*u == categoria) FalhaNoPai("Uma categoria não pode ser pai de si mesma");
      try {
        repo_->BuscarPorID(ctx, *u, id->CompanyID);
      } catch (...) {
        FalhaNoPai("Categoria pai não encontrada");
      }
      pai = u;
    }
  }
  // The lock has to come before the descendant test. If A moves under B while B moves under A, the
  // second transaction waits and then sees the first move. A move to the top level cannot form a
  // loop and skips both.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    if (pai && *pai) {
      repo_->TravarArvore(tx, id->CompanyID);
      if (repo_->EhDescendente(tx, categoria, **pai))
        FalhaNoPai("A categoria pai informada é uma subcategoria desta categoria");
    }
    repo_->Atualizar(tx, categoria, id->CompanyID, req, pai);
  });
  // Read again after the write so that the answer carries the stored values, including those the
  // request left out.
  return repo_->BuscarPorID(ctx, categoria, id->CompanyID);
}

void Service::Excluir(const Context& ctx, const Uuid& categoria) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // Visibility first: another company's category is not found rather than "in use".
    if (!repo_->Travar(tx, categoria, id->CompanyID))
      throw apperr::NotFound("CATEGORY_NOT_FOUND", "Categoria não encontrada");
    // Counted only after the row is locked and known to belong to the company.
    auto n = repo_->Contar(tx, categoria);
    if (n.Filhas > 0)
      throw apperr::Conflict("CATEGORY_HAS_CHILDREN", "Não é possível excluir uma categoria que possui subcategorias");
    if (n.Produtos > 0)
      throw apperr::Conflict("CATEGORY_IN_USE", "Não é possível excluir uma categoria vinculada a produtos");
    if (!repo_->Excluir(tx, categoria, id->CompanyID))
      throw apperr::NotFound("CATEGORY_NOT_FOUND", "Categoria não encontrada");
  });
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::categorias
