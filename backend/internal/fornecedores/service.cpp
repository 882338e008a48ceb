/*
 * Applies the supplier rules between the handlers and the repository. Every operation first
 * requires an identity in the context and uses its company, so a caller cannot choose another one.
 * Writes collect field errors, throw them together, and only then open a transaction through
 * InTxDoServico. When the context already carries a transaction, the write becomes part of it and
 * is undone with it.
 */
#include "fornecedores/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/pessoa.h"
#include "brasil/texto.h"

namespace tivra::fornecedores {
namespace {

// The delivery time of an update: a number of days from 0 to 365, or "" to clear it.
std::optional<int> LerPrazo(const nlohmann::json& v, apperr::Campos& campos) {
  // An empty optional is returned both for clearing and for a wrong type; the entry in campos
  // tells them apart.
  if (v.is_string() && v.get<std::string>().empty()) return std::nullopt;
  if (!v.is_number_integer()) {
    campos["prazo_entrega_dias"] = "Tipo inválido, esperado int16";
    return std::nullopt;
  }
  auto n = v.get<int64_t>();
  // Out-of-range values are recorded but still returned. With 366 the caller gets the number and
  // an error, and must check campos before writing.
  if (n < 0) campos["prazo_entrega_dias"] = "Valor mínimo: 0";
  if (n > 365) campos["prazo_entrega_dias"] = "Valor máximo: 365";
  return static_cast<int>(n);
}

}  // namespace

std::pair<std::vector<Fornecedor>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  f.CompanyID = id->CompanyID;
  // Documents are stored normalised, so "11.222.333/0001-81" has to become 11222333000181 to match
  // by equality.
  f.Documento = brasil::NormalizarDocumento(f.Documento);
  return repo_->Listar(ctx, f);
}

Fornecedor Service::BuscarPorID(const Context& ctx, const Uuid& fornecedor) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, id->CompanyID, fornecedor);
}

Fornecedor Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);

  apperr::Campos campos;
  auto pessoa = brasil::ValidarPessoa(req, "PJ", campos);
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Fornecedor f;
  f.CompanyID = id->CompanyID;
  brasil::PreencherPessoa(f, req, pessoa);
  f.Contato = brasil::Texto(req.Contato);
  f.PrazoEntregaDias = req.PrazoEntregaDias;
  f.Observacoes = brasil::Texto(req.Observacoes);
  f.Ativo = req.Ativo.value_or(true);

  // The repository fills the id and timestamps of f through the reference.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Criar(tx, f); });
  return f;
}

Fornecedor Service::Atualizar(const Context& ctx, const Uuid& fornecedor, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Gives an early 404 and supplies the current type and address, against which a partial request
  // is checked.
  Fornecedor atual = repo_->BuscarPorID(ctx, id->CompanyID, fornecedor);

  apperr::Campos campos;
  auto s = sqlx::NovoSetter(fornecedor, id->CompanyID);
  brasil::AtualizarPessoa(req, atual.TipoPessoa, s, campos);
  if (req.Contato) s.Set("contato", brasil::Texto(*req.Contato));
  // An absent field adds no assignment, while "" adds one that sets NULL.
  if (req.PrazoEntregaDias) s.Set("prazo_entrega_dias", LerPrazo(*req.PrazoEntregaDias, campos));
  if (req.Observacoes) s.Set("observacoes", brasil::Texto(*req.Observacoes));
  if (req.Ativo) s.Set("ativo", *req.Ativo);
  req.Endereco.Validar(campos);
  req.Endereco.AplicarComMunicipio(s, atual.Endereco);
  // Must come after the last validator and before the transaction, so that all field errors are
  // reported at once and no rejected value is written.
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Atualizar(tx, s); });
  // Read again because the request holds only the changed fields, while the response is the whole
  // record.
  return repo_->BuscarPorID(ctx, id->CompanyID, fornecedor);
}

void Service::Excluir(const Context& ctx, const Uuid& fornecedor) const {
  auto id = authctx::ExigirIdentidade(ctx);
  bool excluido = false;
  database::InTxDoServico(*db_, ctx,
                          [&](const Context& tx) { excluido = repo_->Excluir(tx, id->CompanyID, fornecedor); });
  if (!excluido) throw apperr::NotFound("SUPPLIER_NOT_FOUND", "Fornecedor não encontrado");
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::fornecedores
