#include "fornecedores/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::fornecedores {
namespace {

constexpr std::string_view kTipoInvalido = "Tipo de pessoa deve ser PF, PJ ou ES";

void ValidarIndicador(int16_t indicador, apperr::Campos& campos) {
  if (!brasil::IndicadorIEValido(indicador)) campos["indicador_ie"] = "Indicador de IE deve ser 1, 2 ou 9";
}

// The delivery time of an update: a number of days from 0 to 365, or "" to clear it.
std::optional<int> LerPrazo(const nlohmann::json& v, apperr::Campos& campos) {
  if (v.is_string() && v.get<std::string>().empty()) return std::nullopt;
  if (!v.is_number_integer()) {
    campos["prazo_entrega_dias"] = "Tipo inválido, esperado int16";
    return std::nullopt;
  }
  auto n = v.get<int64_t>();
  if (n < 0) campos["prazo_entrega_dias"] = "Valor mínimo: 0";
  if (n > 365) campos["prazo_entrega_dias"] = "Valor máximo: 365";
  return static_cast<int>(n);
}

}  // namespace

std::pair<std::vector<Fornecedor>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  f.CompanyID = id->CompanyID;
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
  std::string tipo = brasil::TipoPessoaPadrao(req.TipoPessoa, "PJ");
  if (!brasil::TipoPessoaValido(tipo)) campos["tipo_pessoa"] = std::string(kTipoInvalido);
  std::string doc = brasil::ValidarDocumento(tipo, req.CPFCNPJ, campos);
  int16_t indicador = req.IndicadorIE.value_or(9);
  ValidarIndicador(indicador, campos);
  if (indicador == 1 && brasil::Normalizar(req.InscricaoEstadual).empty())
    campos["inscricao_estadual"] = "Inscrição estadual é obrigatória para contribuinte de ICMS";
  req.Endereco.Validar(campos);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Fornecedor f;
  f.CompanyID = id->CompanyID;
  f.TipoPessoa = tipo;
  if (!doc.empty()) f.CPFCNPJ = doc;
  f.Nome = brasil::Normalizar(req.Nome);
  f.NomeFantasia = brasil::Texto(req.NomeFantasia);
  f.InscricaoEstadual = brasil::Texto(req.InscricaoEstadual);
  f.IndicadorIE = indicador;
  f.InscricaoMunicipal = brasil::Texto(req.InscricaoMunicipal);
  f.Email = brasil::Texto(brasil::Minusculo(req.Email));
  f.Telefone = brasil::Digitos(req.Telefone);
  f.Celular = brasil::Digitos(req.Celular);
  f.Contato = brasil::Texto(req.Contato);
  f.Endereco = req.Endereco.Normalizar();
  f.PrazoEntregaDias = req.PrazoEntregaDias;
  f.Observacoes = brasil::Texto(req.Observacoes);
  f.Ativo = req.Ativo.value_or(true);

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Criar(tx, f); });
  return f;
}

Fornecedor Service::Atualizar(const Context& ctx, const Uuid& fornecedor, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Fornecedor atual = repo_->BuscarPorID(ctx, id->CompanyID, fornecedor);

  apperr::Campos campos;
  auto s = sqlx::NovoSetter(fornecedor, id->CompanyID);
  std::string tipo = atual.TipoPessoa;
  if (req.TipoPessoa) {
    tipo = brasil::TipoPessoaPadrao(*req.TipoPessoa, atual.TipoPessoa);
    if (!brasil::TipoPessoaValido(tipo)) campos["tipo_pessoa"] = std::string(kTipoInvalido);
    s.Set("tipo_pessoa", tipo);
  }
  if (req.CPFCNPJ) s.Set("cpf_cnpj", brasil::Documento(brasil::ValidarDocumento(tipo, *req.CPFCNPJ, campos)));
  if (req.Nome) s.Set("nome", brasil::Normalizar(*req.Nome));
  if (req.NomeFantasia) s.Set("nome_fantasia", brasil::Texto(*req.NomeFantasia));
  if (req.InscricaoEstadual) s.Set("inscricao_estadual", brasil::Texto(*req.InscricaoEstadual));
  if (req.IndicadorIE) {
    ValidarIndicador(*req.IndicadorIE, campos);
    s.Set("indicador_ie", static_cast<int>(*req.IndicadorIE));
  }
  if (req.InscricaoMunicipal) s.Set("inscricao_municipal", brasil::Texto(*req.InscricaoMunicipal));
  if (req.Email) s.Set("email", brasil::Texto(brasil::Minusculo(*req.Email)));
  if (req.Telefone) s.Set("telefone", brasil::Digitos(*req.Telefone));
  if (req.Celular) s.Set("celular", brasil::Digitos(*req.Celular));
  if (req.Contato) s.Set("contato", brasil::Texto(*req.Contato));
  if (req.PrazoEntregaDias) s.Set("prazo_entrega_dias", LerPrazo(*req.PrazoEntregaDias, campos));
  if (req.Observacoes) s.Set("observacoes", brasil::Texto(*req.Observacoes));
  if (req.Ativo) s.Set("ativo", *req.Ativo);
  req.Endereco.Validar(campos);
  req.Endereco.Aplicar(s);
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Atualizar(tx, s); });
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
