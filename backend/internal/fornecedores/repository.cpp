/*
 * Runs the SQL of the suppliers table and turns rows into records. Reads share one column order,
 * which Escanear decodes by position; writes send bound parameters and report through returned
 * columns or the affected row count. Each statement goes through db_->Q(ctx), so the context
 * decides where it runs, and a service that passes its transaction's context keeps the write
 * inside it. Database failures are translated into apperr errors before they leave.
 */
#include "fornecedores/repository.h"

#include "apperr/apperr.h"

namespace tivra::fornecedores {
namespace {

// The column order is a contract with Escanear, which reads by index: adding or moving a column
// means changing kBuscarPorID and the indexes there too. The trailing space lets the conditions be
// appended.
constexpr std::string_view kSelecionar =
    "SELECT id, company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, inscricao_estadual, indicador_ie, "
    "inscricao_municipal, email, telefone, celular, contato, logradouro, numero, complemento, bairro, cidade, uf, "
    "cep, codigo_ibge, prazo_entrega_dias, observacoes, ativo, created_at, updated_at "
    "FROM suppliers ";

constexpr std::string_view kContar = "SELECT COUNT(*) FROM suppliers ";

constexpr std::string_view kBuscarPorID =
    "SELECT id, company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, inscricao_estadual, indicador_ie, "
    "inscricao_municipal, email, telefone, celular, contato, logradouro, numero, complemento, bairro, cidade, uf, "
    "cep, codigo_ibge, prazo_entrega_dias, observacoes, ativo, created_at, updated_at "
    "FROM suppliers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// The 23 placeholders follow the column list, and Repository::Criar passes its values in that same
// order. RETURNING brings back the values the database generated.
constexpr std::string_view kCriar =
    "INSERT INTO suppliers (company_id, tipo_pessoa, cpf_cnpj, nome, nome_fantasia, inscricao_estadual, "
    "indicador_ie, inscricao_municipal, email, telefone, celular, contato, logradouro, numero, complemento, bairro, "
    "cidade, uf, cep, codigo_ibge, prazo_entrega_dias, observacoes, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, "
    "$23) RETURNING id, created_at, updated_at";

constexpr std::string_view kAtualizar = "UPDATE suppliers SET ";
// $1 and $2 are taken by the id and the company, the two values the service hands to NovoSetter
// first, so the assignments must number theirs after them.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Keeps the row and only marks it. The deleted_at condition makes a second deletion match no row,
// so the first deletion time is never overwritten.
constexpr std::string_view kExcluir =
    "UPDATE suppliers SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Must equal the constraint's name in the database; otherwise a duplicate document would surface
// as a generic database error instead of a 409.
constexpr std::string_view kRestricaoDocumento = "suppliers_documento_unico";

apperr::Error NaoEncontrado() {
  return apperr::NotFound("SUPPLIER_NOT_FOUND", "Fornecedor não encontrado");
}

// Maps a failed write to what the client may learn: a duplicate document is a conflict on
// cpf_cnpj, a check violation is invalid data, and the rest, including other unique violations, is
// a database error. It never returns, so a catch block can end with it.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e); c && *c == kRestricaoDocumento)
    throw apperr::Conflict("SUPPLIER_DOCUMENT_ALREADY_EXISTS", "Já existe um fornecedor com este CPF/CNPJ")
        .WithField("cpf_cnpj", "Documento já cadastrado");
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para o fornecedor");
  throw apperr::Database(e);
}

Fornecedor Escanear(const database::Linha& l) {
  Fornecedor f;
  f.ID = l.Get<Uuid>(0);
  f.CompanyID = l.Get<Uuid>(1);
  f.TipoPessoa = l.Get<std::string>(2);
  f.CPFCNPJ = l.Get<std::optional<std::string>>(3);
  f.Nome = l.Get<std::string>(4);
  f.NomeFantasia = l.Get<std::optional<std::string>>(5);
  f.InscricaoEstadual = l.Get<std::optional<std::string>>(6);
  f.IndicadorIE = l.Get<int16_t>(7);
  f.InscricaoMunicipal = l.Get<std::optional<std::string>>(8);
  f.Email = l.Get<std::optional<std::string>>(9);
  f.Telefone = l.Get<std::optional<std::string>>(10);
  f.Celular = l.Get<std::optional<std::string>>(11);
  f.Contato = l.Get<std::optional<std::string>>(12);
  // The address fills eight columns, 13 (logradouro) to 20 (codigo_ibge), which is why the next
  // index is 21.
  f.Endereco = brasil::LerEndereco(l, 13);
  f.PrazoEntregaDias = l.Get<std::optional<int16_t>>(21);
  f.Observacoes = l.Get<std::optional<std::string>>(22);
  f.Ativo = l.Get<bool>(23);
  f.CreatedAt = l.Get<tempo::Instante>(24);
  f.UpdatedAt = l.Get<tempo::Instante>(25);
  return f;
}

}  // namespace

std::pair<std::vector<Fornecedor>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  // Live rows and the company are unconditional; the other conditions are added only for filters
  // that were given.
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.Add("company_id = $%d", f.CompanyID);
  if (f.Ativo) b.Add("ativo = $%d", *f.Ativo);
  if (!f.TipoPessoa.empty()) b.Add("tipo_pessoa = $%d", f.TipoPessoa);
  if (!f.UF.empty()) b.Add("uf = $%d", f.UF);
  if (!f.Documento.empty()) b.Add("cpf_cnpj = $%d", f.Documento);
  // One search text is matched against name, trade name and document. COALESCE turns a missing
  // trade name or document into empty text, so the comparison never meets a NULL.
  b.AddBusca(
      "(texto_busca(nome) LIKE $%d OR texto_busca(COALESCE(nome_fantasia, '')) LIKE $%d "
      "OR COALESCE(cpf_cnpj, '') LIKE $%d)",
      f.Busca);
  try {
    return sqlx::Pagina(
        ctx, db_->Q(ctx), b, kContar, kSelecionar,
        sqlx::Ordenacao(f.Sort, {"nome", "created_at", "updated_at"}, "", "nome") + " " + sqlx::Direcao(f.Order),
        f.Limit, f.Offset, Escanear);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Fornecedor Repository::BuscarPorID(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarPorID, {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try block: inside it, the catch-all would turn the 404 into a database
  // error. Atualizar does the same with its row count.
  if (!l) throw NaoEncontrado();
  return Escanear(*l);
}

void Repository::Criar(const Context& ctx, Fornecedor& f) {
  try {
    const auto& a = f.Endereco;
    std::optional<int> prazo;
    // Widened to int for binding, like IndicadorIE below; an empty optional stays empty and stores
    // NULL.
    if (f.PrazoEntregaDias) prazo = *f.PrazoEntregaDias;
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {f.CompanyID,
                                   f.TipoPessoa,
                                   f.CPFCNPJ,
                                   f.Nome,
                                   f.NomeFantasia,
                                   f.InscricaoEstadual,
                                   static_cast<int>(f.IndicadorIE),
                                   f.InscricaoMunicipal,
                                   f.Email,
                                   f.Telefone,
                                   f.Celular,
                                   f.Contato,
                                   a.Logradouro,
                                   a.Numero,
                                   a.Complemento,
                                   a.Bairro,
                                   a.Cidade,
                                   a.UF,
                                   a.CEP,
                                   a.CodigoIBGE,
                                   prazo,
                                   f.Observacoes,
                                   f.Ativo});
    // Completes the caller's record in place, which lets the service return it without reading it
    // again.
    f.ID = l.Get<Uuid>(0);
    f.CreatedAt = l.Get<tempo::Instante>(1);
    f.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

void Repository::Atualizar(const Context& ctx, const sqlx::Setter& s) {
  // Without assignments the statement would read "SET  WHERE", which is invalid SQL.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, std::string(kAtualizar) + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // No row matched: the supplier is missing, already deleted or belongs to another company, and
  // the caller cannot tell which.
  if (afetadas == 0) throw NaoEncontrado();
}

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

}  // namespace tivra::fornecedores
