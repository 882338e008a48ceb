/*
 * Serves the category and cost-centre operations, all confined to one company. A call first
 * obtains the caller's identity, which throws when there is none, and takes the company from it,
 * so no filter or request can choose another one. Writes run through InTxDoServico and use the
 * context it hands to the lambda, while reads use the caller's context directly. An update reads
 * the row again after its write, whereas a creation returns the object it passed to the
 * repository.
 */
#include <functional>
#include <unordered_map>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "financeiro/service.h"

namespace tivra::financeiro {
namespace {

// The match is exact and case-sensitive, and an empty string fails it, so a caller for whom the
// type is optional has to test for empty first.
bool TipoValido(const std::string& tipo) {
  return tipo == "RECEITA" || tipo == "DESPESA";
}

}  // namespace

std::pair<std::vector<Categoria>, int64_t> Service::ListarCategorias(const Context& ctx, FiltroCategorias f) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  if (!f.Tipo.empty() && !TipoValido(f.Tipo))
    throw apperr::Validation("INVALID_CATEGORY_TYPE", "O tipo deve ser RECEITA ou DESPESA");
  // Replaces whatever company arrived in the filter; f is a copy, so the caller's object stays as
  // it was.
  f.CompanyID = ident->CompanyID;
  return repo_->ListarCategorias(ctx, f);
}

// Reads the categories in one call and links them in memory by position. For rows A (no parent), B
// (under A) and C (under B), raizes is {0}, filhas[0] is {1} and filhas[1] is {2}, which yields A
// holding B holding C.
std::vector<Categoria> Service::ArvoreCategorias(const Context& ctx, bool soAtivas) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  auto todas = repo_->TodasCategorias(ctx, soAtivas, ident->CompanyID);
  // The index must be complete before the linking loop starts, because a child may come before its
  // parent in the read order.
  std::unordered_map<std::string, size_t> indice;
  for (size_t i = 0; i < todas.size(); ++i) indice[todas[i].ID.String()] = i;
  // Children of each category, in the read order; a category whose parent is not in the set
  // (an inactive parent when only active ones were asked for) is left out with its subtree.
  std::vector<std::vector<size_t>> filhas(todas.size());
  std::vector<size_t> raizes;
  for (size_t i = 0; i < todas.size(); ++i) {
    if (!todas[i].ParentID) {
      raizes.push_back(i);
    } else if (auto it = indice.find(todas[i].ParentID->String()); it != indice.end()) {
      filhas[it->second].push_back(i);
    }
  }
  // Held in a std::function so that the lambda can call itself. The recursion starts only from
  // parentless rows, so categories whose parents form a loop are never reached and cannot make it
  // endless.
  std::function<Categoria(size_t)> montar = [&](size_t i) {
    Categoria c = todas[i];
    for (size_t f : filhas[i]) c.Filhas.push_back(montar(f));
    return c;
  };
  std::vector<Categoria> out;
  out.reserve(raizes.size());
  for (size_t r : raizes) out.push_back(montar(r));
  return out;
}

Categoria Service::BuscarCategoria(const Context& ctx, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarCategoria(ctx, ident->CompanyID, id);
}

Categoria Service::CriarCategoria(const Context& ctx, const CriarCategoriaRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  if (!TipoValido(req.Tipo)) throw apperr::ValidationFields({{"tipo", "O tipo deve ser RECEITA ou DESPESA"}});
  Categoria c;
  c.CompanyID = ident->CompanyID;
  c.Nome = brasil::Normalizar(req.Nome);
  c.Tipo = req.Tipo;
  c.Descricao = brasil::Texto(req.Descricao);
  // Leaving the flag out creates an active category; only an explicit false creates an inactive
  // one.
  c.Ativo = req.Ativo.value_or(true);
  if (req.ParentID) {
    Categoria pai;
    try {
      pai = repo_->BuscarCategoria(ctx, ident->CompanyID, *req.ParentID);
    } catch (...) {
      throw apperr::ValidationFields({{"parent_id", "Categoria pai não encontrada"}});
    }
    // A subcategory shares its parent's type: DESPESA under a RECEITA parent is refused here,
    // before the write begins.
    if (pai.Tipo != req.Tipo)
      throw apperr::ValidationFields(
          {{"tipo", "A subcategoria precisa ter o mesmo tipo da categoria pai (" + pai.Tipo + ")"}});
    c.ParentID = pai.ID;
  }
  // c is captured by reference, so anything the repository fills in on it reaches the returned
  // value.
  database::InTxDoServico(*db_, ctx, [&](const Context& x) { repo_->CriarCategoria(x, c); });
  return c;
}

Categoria Service::AtualizarCategoria(const Context& ctx, const AtualizarCategoriaRequest& req, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx,
                          [&](const Context& x) { repo_->AtualizarCategoria(x, req, ident->CompanyID, id); });
  return repo_->BuscarCategoria(ctx, ident->CompanyID, id);
}

void Service::ExcluirCategoria(const Context& ctx, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& x) { repo_->ExcluirCategoria(x, ident->CompanyID, id); });
}

std::pair<std::vector<CentroCusto>, int64_t> Service::ListarCentros(const Context& ctx, FiltroCentros f) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  f.CompanyID = ident->CompanyID;
  return repo_->ListarCentros(ctx, f);
}

CentroCusto Service::BuscarCentro(const Context& ctx, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarCentro(ctx, ident->CompanyID, id);
}

// A cost centre has no type or parent to check, so the request's values are only cleaned and
// defaulted before the write.
CentroCusto Service::CriarCentro(const Context& ctx, const CriarCentroCustoRequest& req) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  CentroCusto c;
  c.CompanyID = ident->CompanyID;
  c.Codigo = brasil::Normalizar(req.Codigo);
  c.Nome = brasil::Normalizar(req.Nome);
  c.Descricao = brasil::Texto(req.Descricao);
  c.Ativo = req.Ativo.value_or(true);
  database::InTxDoServico(*db_, ctx, [&](const Context& x) { repo_->CriarCentro(x, c); });
  return c;
}

CentroCusto Service::AtualizarCentro(const Context& ctx, const AtualizarCentroCustoRequest& req, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& x) { repo_->AtualizarCentro(x, req, ident->CompanyID, id); });
  return repo_->BuscarCentro(ctx, ident->CompanyID, id);
}

void Service::ExcluirCentro(const Context& ctx, const Uuid& id) const {
  auto ident = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& x) { repo_->ExcluirCentro(x, ident->CompanyID, id); });
}

}  // namespace tivra::financeiro
