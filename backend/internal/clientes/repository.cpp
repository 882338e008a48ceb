/*
 * Reads and writes customers in PostgreSQL, with every statement limited to one company and to
 * rows not yet deleted. The selects share one column order, which a single function turns into a
 * Cliente by position. Failures of create and update are translated into answers the caller can
 * show, while those of the other methods become a general database error. Deleting only marks the
 * row, so it stays in the table but disappears from every query here.
 */
#include "clientes/repository.h"

#include "apperr/apperr.h"

namespace tivra::clientes {
namespace {

// Escanear reads these columns by position, 0 to 26, so a column added or moved here must change
// in both lookups below and in Escanear too. The WHERE and ORDER BY are appended later, hence the
// trailing space.
constexpr std::string_view kSelecionar =
    "SELECT id, company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, rg, inscricao_estadual, indicador_ie, "
    "inscricao_municipal, email, telefone, celular, data_nascimento::text, logradouro, numero, complemento, bairro, "
    "cidade, uf, cep, codigo_ibge, limite_credito, observacoes, ativo, created_at, updated_at "
    "FROM customers ";

// Runs with the same conditions as the list, so the total counts all matches and not just one
// page.
constexpr std::string_view kContar = "SELECT COUNT(*) FROM customers ";

constexpr std::string_view kBuscarPorID =
    "SELECT id, company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, rg, inscricao_estadual, indicador_ie, "
    "inscricao_municipal, email, telefone, celular, data_nascimento::text, logradouro, numero, complemento, bairro, "
    "cidade, uf, cep, codigo_ibge, limite_credito, observacoes, ativo, created_at, updated_at "
    "FROM customers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// An exact comparison: the document must arrive normalized as stored, without punctuation.
// Inactive customers are found too.
constexpr std::string_view kBuscarPorDocumento =
    "SELECT id, company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, rg, inscricao_estadual, indicador_ie, "
    "inscricao_municipal, email, telefone, celular, data_nascimento::text, logradouro, numero, complemento, bairro, "
    "cidade, uf, cep, codigo_ibge, limite_credito, observacoes, ativo, created_at, updated_at "
    "FROM customers WHERE cpf_cnpj = $1 AND company_id = $2 AND deleted_at IS NULL";

// The stored limit comes back too: the column rounds to two places.
constexpr std::string_view kCriar =
    "INSERT INTO customers (company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, rg, inscricao_estadual, "
    "indicador_ie, inscricao_municipal, email, telefone, celular, data_nascimento, logradouro, numero, complemento, "
    "bairro, cidade, uf, cep, codigo_ibge, limite_credito, observacoes, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, "
    "$23, $24) RETURNING id, limite_credito, created_at, updated_at";

constexpr std::string_view kAtualizar = "UPDATE customers SET ";
// $1 and $2 are fixed here, so the Setter's arguments must start with the id and the company, and
// its own columns must be numbered from $3.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// The deleted_at test makes a second delete match no row, which also keeps the first deletion
// time.
constexpr std::string_view kExcluir =
    "UPDATE customers SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Must equal the name in the database; otherwise a duplicate document is reported as a general
// database error instead of a conflict.
constexpr std::string_view kRestricaoDocumento = "customers_documento_unico";

apperr::Error NaoEncontrado() {
  return apperr::NotFound("CUSTOMER_NOT_FOUND", "Cliente não encontrado");
}

// Turns a failed write into the error to answer and never returns. Only the document constraint
// becomes the conflict; a unique violation under another name falls through to the general error.
// Callers pass std::current_exception(), so the call belongs inside a catch block.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e); c && *c == kRestricaoDocumento)
    throw apperr::Conflict("CUSTOMER_DOCUMENT_ALREADY_EXISTS", "Já existe um cliente com este CPF/CNPJ")
        .WithField("cpf_cnpj", "Documento já cadastrado");
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para o cliente");
  throw apperr::Database(e);
}

Cliente Escanear(const database::Linha& l) {
  Cliente c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.TipoPessoa = l.Get<std::string>(2);
  c.CPFCNPJ = l.Get<std::optional<std::string>>(3);
  c.Nome = l.Get<std::string>(4);
  c.NomeFantasia = l.Get<std::optional<std::string>>(5);
  c.RG = l.Get<std::optional<std::string>>(6);
  c.InscricaoEstadual = l.Get<std::optional<std::string>>(7);
  c.IndicadorIE = l.Get<int16_t>(8);
  c.InscricaoMunicipal = l.Get<std::optional<std::string>>(9);
  c.Email = l.Get<std::optional<std::string>>(10);
  c.Telefone = l.Get<std::optional<std::string>>(11);
  c.Celular = l.Get<std::optional<std::string>>(12);
  c.DataNascimento = l.Get<std::optional<std::string>>(13);
  // The address takes the eight columns 14 to 21, so the next read is at 22.
  c.Endereco = brasil::LerEndereco(l, 14);
  c.LimiteCredito = l.Get<Decimal>(22);
  c.Observacoes = l.Get<std::optional<std::string>>(23);
  c.Ativo = l.Get<bool>(24);
  c.CreatedAt = l.Get<tempo::Instante>(25);
  c.UpdatedAt = l.Get<tempo::Instante>(26);
  return c;
}

}  // namespace

// Returns one page of customers and the total of matches. Empty filters add no condition, and
// without Ativo both active and inactive customers are listed; the live-row and company conditions
// are always there.
std::pair<std::vector<Cliente>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  if (!f.TipoPessoa.empty()) b.Add("tipo_pessoa = $%d", f.TipoPessoa);
  if (!f.UF.empty()) b.Add("uf = $%d", f.UF);
  if (!f.Documento.empty()) b.Add("cpf_cnpj = $%d", f.Documento);
  // One search term serves all three placeholders. Both names go through texto_busca, while the
  // document is compared as stored.
  b.AddBusca(
      "(texto_busca(nome) LIKE $%d OR texto_busca(COALESCE(nome_fantasia, '')) LIKE $%d "
      "OR COALESCE(cpf_cnpj, '') LIKE $%d)",
      f.Busca);
  try {
    // A column name cannot be a bound parameter, so the sort is picked from this fixed list;
    // "cpf_cnpj", for example, gives nome.
    return sqlx::Pagina(
        ctx, db_->Q(ctx), b, kContar, kSelecionar,
        sqlx::Ordenacao(f.Sort, {"nome", "created_at", "updated_at"}, "", "nome") + " " + sqlx::Direcao(f.Order),
        f.Limit, f.Offset, Escanear);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Cliente Repository::BuscarPorID(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPorID, {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try: inside it, catch (...) would turn the 404 into a database error.
  if (!l) throw NaoEncontrado();
  return Escanear(*l);
}

Cliente Repository::BuscarPorDocumento(const Context& ctx, const Uuid& companyID, const std::string& documento) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPorDocumento, {documento, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw apperr::NotFound("CUSTOMER_NOT_FOUND", "Cliente não encontrado para o documento informado");
  return Escanear(*l);
}

// Inserts c and completes it with what the database decided; the ID and timestamps it came with
// are not used.
void Repository::Criar(const Context& ctx, Cliente& c) {
  try {
    const auto& a = c.Endereco;
    // The values follow the order of kCriar: $1 to $13 from the customer, $14 to $21 from the
    // address, $22 to $24 from the customer again.
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {c.CompanyID,
                                   c.TipoPessoa,
                                   c.CPFCNPJ,
                                   c.Nome,
                                   c.NomeFantasia,
                                   c.RG,
                                   c.InscricaoEstadual,
                                   static_cast<int>(c.IndicadorIE),
                                   c.InscricaoMunicipal,
                                   c.Email,
                                   c.Telefone,
                                   c.Celular,
                                   c.DataNascimento,
                                   a.Logradouro,
                                   a.Numero,
                                   a.Complemento,
                                   a.Bairro,
                                   a.Cidade,
                                   a.UF,
                                   a.CEP,
                                   a.CodigoIBGE,
                                   c.LimiteCredito,
                                   c.Observacoes,
                                   c.Ativo});
    c.ID = l.Get<Uuid>(0);
    // Takes the rounded value, so a limit of 1500.555 is answered as 1500.56, the same as a later
    // read.
    c.LimiteCredito = l.Get<Decimal>(1);
    c.CreatedAt = l.Get<tempo::Instante>(2);
    c.UpdatedAt = l.Get<tempo::Instante>(3);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

void Repository::Atualizar(const Context& ctx, const sqlx::Setter& s) {
  // With no columns the statement would read "SET  WHERE", which is not valid SQL.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, std::string(kAtualizar) + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // No row changed means the id is unknown, deleted or of another company; the three cases get the
  // same answer.
  if (afetadas == 0) throw NaoEncontrado();
}

// Returns false, without throwing, when no live customer of this company has the id, and leaves
// the answer to the caller.
bool Repository::Excluir(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  try {
    return db_->Q(ctx).Exec(ctx, kExcluir, {id, companyID})->Afetadas() > 0;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::clientes
