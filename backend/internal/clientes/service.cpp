/*
 * Carries out the customer operations: each one first gets the caller's identity, which supplies
 * the company id passed to the repository, so a company named by the caller is never used.
 * Creating and updating collect the field errors in one Campos map and throw them together before
 * a transaction opens. Writes run inside InTxDoServico, while reads call the repository directly.
 */
#include "clientes/service.h"

#include <charconv>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/documentos.h"
#include "brasil/pessoa.h"
#include "brasil/texto.h"

namespace tivra::clientes {
namespace {

constexpr std::string_view kFormatoData = "Data deve estar no formato AAAA-MM-DD";

// NUMERIC(15,2): thirteen integer digits at most once rounded to two places.
const Decimal kLimiteMaximo = Decimal::Parse("9999999999999.99");

// A birth date "AAAA-MM-DD", not after today (taken as midnight UTC); empty means none.
std::optional<std::string> LerData(std::string_view bruto, apperr::Campos& campos) {
  std::string texto = brasil::Normalizar(bruto);
  if (texto.empty()) return std::nullopt;
  // Requires n digits before calling from_chars, which would also take a minus sign. The size
  // check must run first, since this reads the text at fixed offsets.
  auto numero = [&](size_t ini, size_t n, int& out) {
    const char* p = texto.data() + ini;
    for (size_t i = 0; i < n; ++i)
      if (p[i] < '0' || p[i] > '9') return false;
    return std::from_chars(p, p + n, out).ptr == p + n;
  };
  int a = 0, m = 0, d = 0;
  if (texto.size() != 10 || texto[4] != '-' || texto[7] != '-' || !numero(0, 4, a) || !numero(5, 2, m) ||
      !numero(8, 2, d)) {
    campos["data_nascimento"] = std::string(kFormatoData);
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(a), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  // The digits can be well formed and still name no real day: 2023-02-29 stops here, 2024-02-29
  // passes.
  if (!ymd.ok()) {
    campos["data_nascimento"] = std::string(kFormatoData);
    return std::nullopt;
  }
  // Today's date passes because its midnight is not later than the current instant; tomorrow's
  // fails.
  if (std::chrono::sys_days(ymd) > tempo::Agora()) {
    campos["data_nascimento"] = "A data não pode ser futura";
    return std::nullopt;
  }
  return texto;
}

// The sign is tested on the raw value, so -0.001 is refused instead of rounding to zero. The
// maximum is tested after rounding: 9999999999999.991 still fits, 9999999999999.999 rounds up to
// fourteen integer digits and is refused.
void ValidarLimite(const Decimal& v, apperr::Campos& campos) {
  if (v.IsNegative())
    campos["limite_credito"] = "O limite de crédito não pode ser negativo";
  else if (v.Round(2) > kLimiteMaximo)
    campos["limite_credito"] = "Valor máximo: " + kLimiteMaximo.String();
}

}  // namespace

std::pair<std::vector<Cliente>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  f.CompanyID = id->CompanyID;
  f.Documento = brasil::NormalizarDocumento(f.Documento);
  return repo_->Listar(ctx, f);
}

Cliente Service::BuscarPorID(const Context& ctx, const Uuid& cliente) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarPorID(ctx, id->CompanyID, cliente);
}

Cliente Service::BuscarPorDocumento(const Context& ctx, std::string_view documento) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::string doc = brasil::NormalizarDocumento(documento);
  // The check runs on the normalised text, the same form the repository then searches for.
  if (!brasil::ValidarCPFouCNPJ(doc)) throw apperr::ValidationFields({{"cpf_cnpj", "CPF/CNPJ inválido"}});
  return repo_->BuscarPorDocumento(ctx, id->CompanyID, doc);
}

Cliente Service::Criar(const Context& ctx, const CriarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);

  apperr::Campos campos;
  auto pessoa = brasil::ValidarPessoa(req, "PF", campos);
  if (req.LimiteCredito) ValidarLimite(*req.LimiteCredito, campos);
  auto nascimento = LerData(req.DataNascimento, campos);
  req.Endereco.Validar(campos);
  // Thrown only after every check has run, so one answer names all the bad fields.
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  Cliente c;
  c.CompanyID = id->CompanyID;
  brasil::PreencherPessoa(c, req, pessoa);
  c.RG = brasil::Texto(req.RG);
  c.DataNascimento = nascimento;
  c.LimiteCredito = req.LimiteCredito.value_or(Decimal(0));
  c.Observacoes = brasil::Texto(req.Observacoes);
  c.Ativo = req.Ativo.value_or(true);

  // c is captured by reference and returned below, so whatever the repository fills in reaches the
  // caller.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Criar(tx, c); });
  return c;
}

Cliente Service::Atualizar(const Context& ctx, const Uuid& cliente, const AtualizarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The current row supplies the person type and address that the partial update is checked and
  // completed against.
  Cliente atual = repo_->BuscarPorID(ctx, id->CompanyID, cliente);

  apperr::Campos campos;
  auto s = sqlx::NovoSetter(cliente, id->CompanyID);
  brasil::AtualizarPessoa(req, atual.TipoPessoa, s, campos);
  if (req.RG) s.Set("rg", brasil::Texto(*req.RG));
  // Three cases: an absent field leaves the column out of the update, an empty text passes
  // nullopt, and a bad date also passes nullopt but records an error that stops the update below.
  if (req.DataNascimento) s.Set("data_nascimento", LerData(*req.DataNascimento, campos));
  if (req.LimiteCredito) {
    ValidarLimite(*req.LimiteCredito, campos);
    s.Set("limite_credito", *req.LimiteCredito);
  }
  if (req.Observacoes) s.Set("observacoes", brasil::Texto(*req.Observacoes));
  if (req.Ativo) s.Set("ativo", *req.Ativo);
  req.Endereco.Validar(campos);
  req.Endereco.AplicarComMunicipio(s, atual.Endereco);
  // The setter may already hold refused values here; throwing now discards it before anything is
  // written.
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));

  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->Atualizar(tx, s); });
  return repo_->BuscarPorID(ctx, id->CompanyID, cliente);
}

void Service::Excluir(const Context& ctx, const Uuid& cliente) const {
  auto id = authctx::ExigirIdentidade(ctx);
  bool excluido = false;
  // The result is carried out of the lambda and judged once the transaction call has returned.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { excluido = repo_->Excluir(tx, id->CompanyID, cliente); });
  if (!excluido) throw apperr::NotFound("CUSTOMER_NOT_FOUND", "Cliente não encontrado");
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(repo), std::move(db));
}

}  // namespace tivra::clientes
