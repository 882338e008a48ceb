/*
 * Holds the SQL of purchases and the mapping between rows and records. Methods run a constant or
 * assembled statement on db_->Q(ctx), read columns by position and turn database failures into
 * apperr errors through Banco, ComCheck or TraduzirErro. Status changes carry the expected status
 * in their WHERE clause, so zero affected rows means the purchase was not in the right state. No
 * transaction is opened here: Travar, the draft lock, the numbering and the replacement of
 * instalments rely on the caller running them inside one.
 */
#include "compras/repository.h"

#include "apperr/apperr.h"
#include "sqlx/sqlx.h"

namespace tivra::compras {
namespace {

// Column list and FROM shared by Listar and Buscar. EscanearCompra reads it by position, so the
// order here and the indexes there must change together. Supplier and user are LEFT JOINs because
// a purchase may have neither. The trailing space matters, since WHERE is appended directly.
constexpr std::string_view kColunasCompra =
    "p.id, p.company_id, p.branch_id, p.supplier_id, p.user_id, p.numero, p.numero_reservado, p.status, "
    "p.documento_numero, p.documento_serie, p.documento_chave, p.documento_emissao::text, p.subtotal, p.desconto, "
    "p.frete, p.seguro, p.outras_despesas, p.total, p.observacao, p.confirmada_em, p.cancelada_em, "
    "p.motivo_cancelamento, s.nome, b.nome, u.nome, p.created_at, p.updated_at "
    "FROM purchases p LEFT JOIN suppliers s ON s.id = p.supplier_id JOIN branches b ON b.id = p.branch_id "
    "LEFT JOIN users u ON u.id = p.user_id ";

// Uses the same alias p as the main query, so one set of filter conditions serves both the count
// and the page. Conditions may therefore refer only to p.
constexpr std::string_view kContar = "SELECT COUNT(*) FROM purchases p ";

// FOR UPDATE holds the row until the transaction ends, so a second request that wants to change
// the same purchase waits and then sees the committed status and totals.
constexpr std::string_view kTravar =
    "SELECT id, company_id, branch_id, supplier_id, numero, status, subtotal, desconto, frete, seguro, "
    "outras_despesas, total FROM purchases WHERE id = $1 AND company_id = $2 FOR UPDATE";

// Status and totals are not given, so they start at the column defaults; RETURNING brings back the
// status the database chose.
constexpr std::string_view kCriar =
    "INSERT INTO purchases (company_id, branch_id, supplier_id, user_id, documento_numero, documento_serie, "
    "documento_chave, documento_emissao, observacao) VALUES ($1, $2, $3, $4, $5, $6, $7, $8::date, $9) "
    "RETURNING id, status, created_at, updated_at";

// An advisory lock per user and branch, released when the transaction ends. A row lock would not
// do, because the draft may not exist yet. Two pairs with the same hash merely wait for each
// other.
constexpr std::string_view kTravaRascunho =
    "SELECT pg_advisory_xact_lock(hashtext('compra-rascunho:' || $1::text || ':' || $2::text))";

// A draft counts as reusable only while it is open and has no lines; the one updated last wins.
constexpr std::string_view kRascunho =
    "SELECT p.id FROM purchases p WHERE p.company_id = $1 AND p.branch_id = $2 AND p.user_id = $3 "
    "AND p.status = 'ABERTA' AND NOT EXISTS (SELECT 1 FROM purchase_items i WHERE i.purchase_id = p.id) "
    "ORDER BY p.updated_at DESC LIMIT 1";

constexpr std::string_view kAtualizarTotais = "UPDATE purchases SET subtotal = $2, total = $3 WHERE id = $1";

// The first use in a branch inserts 1, and later ones add 1 and return the result: 1, 2, 3. The
// updated row stays locked until the transaction ends, so concurrent confirmations in a branch
// queue up, and a rollback gives the number back.
constexpr std::string_view kProximoNumero =
    "INSERT INTO purchase_sequences (branch_id, ultimo_numero) VALUES ($1, 1) "
    "ON CONFLICT (branch_id) DO UPDATE SET ultimo_numero = purchase_sequences.ultimo_numero + 1 "
    "RETURNING ultimo_numero";

// The status test makes a second confirmation affect no row instead of assigning another number.
// The reserved number is cleared because numero takes over from it.
constexpr std::string_view kConfirmar =
    "UPDATE purchases SET status = 'CONFIRMADA', numero = $2, subtotal = $3, total = $4, confirmada_em = NOW(), "
    "numero_reservado = NULL WHERE id = $1 AND status = 'ABERTA'";

// The right-hand sides of an UPDATE see the row as it was, so numero_reservado receives the old
// numero even though the same statement sets numero to NULL: 57 and NULL become NULL and 57.
constexpr std::string_view kReabrir =
    "UPDATE purchases SET status = 'ABERTA', numero_reservado = numero, numero = NULL, confirmada_em = NULL "
    "WHERE id = $1 AND status = 'CONFIRMADA'";

constexpr std::string_view kNumeroReservado = "SELECT numero_reservado FROM purchases WHERE id = $1";

// Leaves numero as it is, so a cancelled purchase that had been confirmed keeps its number.
constexpr std::string_view kCancelar =
    "UPDATE purchases SET status = 'CANCELADA', cancelada_em = NOW(), cancelada_por = $2, motivo_cancelamento = $3 "
    "WHERE id = $1 AND status IN ('ABERTA', 'CONFIRMADA')";

constexpr std::string_view kListarItens =
    "SELECT id, purchase_id, product_id, sequencia, quantidade, custo_unitario, desconto, acrescimo, rateio, "
    "custo_total, custo_unitario_final, codigo, descricao, unidade, ncm, cfop, created_at "
    "FROM purchase_items WHERE purchase_id = $1 ORDER BY sequencia";

constexpr std::string_view kInserirItem =
    "INSERT INTO purchase_items (purchase_id, product_id, sequencia, quantidade, custo_unitario, desconto, acrescimo, "
    "custo_total, custo_unitario_final, codigo, descricao, unidade, ncm, cfop) "
    "VALUES ($1, $2, (SELECT COALESCE(MAX(sequencia), 0) + 1 FROM purchase_items WHERE purchase_id = $1), "
    "$3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id, sequencia, created_at";

// Also tests the purchase, so a line's id cannot be removed through another purchase. Note that
// the purchase is $1 and the line $2.
constexpr std::string_view kRemoverItem = "DELETE FROM purchase_items WHERE id = $2 AND purchase_id = $1";

constexpr std::string_view kAtualizarRateio =
    "UPDATE purchase_items SET rateio = $2, custo_total = $3, custo_unitario_final = $4 WHERE id = $1";

constexpr std::string_view kListarParcelas =
    "SELECT id, purchase_id, parcela, vencimento::text, valor, forma, observacao FROM purchase_payments "
    "WHERE purchase_id = $1 ORDER BY parcela";

constexpr std::string_view kApagarParcelas = "DELETE FROM purchase_payments WHERE purchase_id = $1";

constexpr std::string_view kInserirParcela =
    "INSERT INTO purchase_payments (purchase_id, parcela, vencimento, valor, forma, observacao) "
    "VALUES ($1, $2, $3::date, $4, $5, $6)";

constexpr std::string_view kBuscarProduto =
    "SELECT id, codigo, descricao, unidade, controla_estoque, margem_lucro, ncm, cfop_padrao FROM products "
    "WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

constexpr std::string_view kPrecoDoProduto = "SELECT preco_custo, preco_venda FROM products WHERE id = $1";

// The cost arrives with the precision of the calculation and is rounded to four places by the
// database: 12.345678 is stored as 12.3457.
constexpr std::string_view kAtualizarPrecoCusto =
    "UPDATE products SET preco_custo = ROUND($3::numeric, 4) WHERE id = $1 AND company_id = $2";

constexpr std::string_view kBuscarFornecedor =
    "SELECT 1 FROM suppliers WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

constexpr std::string_view kBuscarFilial =
    "SELECT 1 FROM branches WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// Cancelled purchases do not count, so an invoice can be entered again after its purchase was
// cancelled.
constexpr std::string_view kChaveJaLancada =
    "SELECT EXISTS (SELECT 1 FROM purchases WHERE company_id = $1 AND documento_chave = $2 AND status <> "
    "'CANCELADA')";

// The document is compared as plain text, so it must be passed in the same format the column uses.
constexpr std::string_view kFornecedorPorDocumento =
    "SELECT id, nome FROM suppliers WHERE company_id = $1 AND cpf_cnpj = $2 AND deleted_at IS NULL LIMIT 1";

// Filters by supplier and not by company, so the supplier must already be known to belong to the
// company. Unlike the barcode search, it does not test p.ativo.
constexpr std::string_view kBuscarVinculo =
    "SELECT p.id, p.codigo, p.descricao, p.unidade, p.controla_estoque, v.fator FROM supplier_products v "
    "JOIN products p ON p.id = v.product_id WHERE v.supplier_id = $1 AND v.codigo_fornecedor = $2 "
    "AND p.deleted_at IS NULL";

// A match on the product's own barcode or GTIN comes before one on its extra barcodes.
constexpr std::string_view kPorCodigoBarras =
    "SELECT id, codigo, descricao, unidade, controla_estoque, fator FROM ("
    " SELECT p.id, p.codigo, p.descricao, p.unidade, p.controla_estoque, 1::numeric AS fator, 0 AS ordem "
    " FROM products p WHERE p.company_id = $1 AND p.deleted_at IS NULL AND p.ativo "
    " AND (p.codigo_barras = $2 OR p.gtin = $2) "
    " UNION ALL "
    " SELECT p.id, p.codigo, p.descricao, p.unidade, p.controla_estoque, c.fator, 1 AS ordem "
    " FROM product_barcodes c JOIN products p ON p.id = c.product_id "
    " WHERE p.company_id = $1 AND p.deleted_at IS NULL AND p.ativo AND c.codigo = $2"
    ") x ORDER BY ordem LIMIT 1";

// UNION ALL keeps duplicates, so a branch with the company's own CNPJ makes it appear twice.
// Branches without one are skipped because the values are read as plain strings.
constexpr std::string_view kDocumentosDaEmpresa =
    "SELECT cnpj FROM companies WHERE id = $1 UNION ALL "
    "SELECT cnpj FROM branches WHERE company_id = $1 AND deleted_at IS NULL AND cnpj IS NOT NULL";

// A supplier code points to one product at a time: saving it again replaces the product and factor
// of the existing link instead of adding a second one.
constexpr std::string_view kSalvarVinculo =
    "INSERT INTO supplier_products (company_id, supplier_id, codigo_fornecedor, product_id, fator) "
    "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (supplier_id, codigo_fornecedor) "
    "DO UPDATE SET product_id = EXCLUDED.product_id, fator = EXCLUDED.fator";

apperr::Error NaoEncontrada() {
  return apperr::NotFound("PURCHASE_NOT_FOUND", "Compra não encontrada");
}

// Converts a failed write into the error the client sees. The constraint names must match those in
// the schema; a unique constraint not listed here falls through to the generic duplicate error. It
// never returns, so callers need nothing after it.
[[noreturn]] void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e)) {
    if (*c == "purchases_chave_unica")
      throw apperr::Conflict("PURCHASE_KEY_ALREADY_EXISTS", "Já existe uma compra com esta chave de acesso");
    if (*c == "purchases_documento_unico")
      throw apperr::Conflict("PURCHASE_DOCUMENT_ALREADY_EXISTS", "Esta nota já foi lançada para este fornecedor");
    throw apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado");
  }
  if (database::IsCheckViolation(e)) throw apperr::Validation("INVALID_DATA", "Dados inválidos para a compra");
  throw apperr::Database(e);
}

// Runs `fn`; a check violation becomes `seCheck`, anything else DATABASE_ERROR.
template <class F>
auto ComCheck(F&& fn, apperr::Error seCheck) {
  // The seCheck error is built on every call but thrown only for a check violation. An
  // apperr::Error raised inside fn passes unchanged, so its code is not hidden behind a database
  // error.
  try {
    return fn();
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    if (database::IsCheckViolation(std::current_exception())) throw seCheck;
    throw apperr::Database(std::current_exception());
  }
}

// Runs fn for statements where no constraint failure has a meaning of its own: apart from an
// apperr::Error, whatever is thrown becomes a database error. It returns what fn returns, which
// may be nothing.
template <class F>
auto Banco(F&& fn) {
  try {
    return fn();
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// The indexes follow kColunasCompra: 0 to 21 are purchase columns, 22 to 24 the names of supplier,
// branch and user, 25 and 26 the timestamps. Lines, instalments and TotalParcelas are left at
// their defaults.
Compra EscanearCompra(const database::Linha& l) {
  Compra c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.BranchID = l.Get<Uuid>(2);
  c.SupplierID = l.Get<std::optional<Uuid>>(3);
  c.UserID = l.Get<std::optional<Uuid>>(4);
  c.Numero = l.Get<std::optional<int64_t>>(5);
  c.NumeroReservado = l.Get<std::optional<int64_t>>(6);
  c.Status = l.Get<std::string>(7);
  c.Documento.Numero = l.Get<std::optional<std::string>>(8);
  c.Documento.Serie = l.Get<std::optional<std::string>>(9);
  c.Documento.Chave = l.Get<std::optional<std::string>>(10);
  c.Documento.Emissao = l.Get<std::optional<std::string>>(11);
  c.Subtotal = l.Get<Decimal>(12);
  c.Desconto = l.Get<Decimal>(13);
  c.Frete = l.Get<Decimal>(14);
  c.Seguro = l.Get<Decimal>(15);
  c.OutrasDespesas = l.Get<Decimal>(16);
  c.Total = l.Get<Decimal>(17);
  c.Observacao = l.Get<std::optional<std::string>>(18);
  c.ConfirmadaEm = l.Get<std::optional<tempo::Instante>>(19);
  c.CanceladaEm = l.Get<std::optional<tempo::Instante>>(20);
  c.MotivoCancelamento = l.Get<std::optional<std::string>>(21);
  c.Fornecedor = l.Get<std::optional<std::string>>(22);
  c.Filial = l.Get<std::optional<std::string>>(23);
  c.Comprador = l.Get<std::optional<std::string>>(24);
  c.CreatedAt = l.Get<tempo::Instante>(25);
  c.UpdatedAt = l.Get<tempo::Instante>(26);
  return c;
}

// The indexes follow the column order of kListarItens.
Item EscanearItem(const database::Linha& l) {
  Item i;
  i.ID = l.Get<Uuid>(0);
  i.PurchaseID = l.Get<Uuid>(1);
  i.ProductID = l.Get<Uuid>(2);
  i.Sequencia = l.Get<int32_t>(3);
  i.Quantidade = l.Get<Decimal>(4);
  i.CustoUnitario = l.Get<Decimal>(5);
  i.Desconto = l.Get<Decimal>(6);
  i.Acrescimo = l.Get<Decimal>(7);
  i.Rateio = l.Get<Decimal>(8);
  i.CustoTotal = l.Get<Decimal>(9);
  i.CustoUnitarioFinal = l.Get<Decimal>(10);
  i.Codigo = l.Get<std::string>(11);
  i.Descricao = l.Get<std::string>(12);
  i.Unidade = l.Get<std::string>(13);
  i.NCM = l.Get<std::optional<std::string>>(14);
  i.CFOP = l.Get<std::optional<std::string>>(15);
  i.CreatedAt = l.Get<tempo::Instante>(16);
  return i;
}

// Shared by the supplier link and barcode lookups, so both queries must select the same six
// columns in the same order, with the factor last.
ProdutoAchado EscanearAchado(const database::Linha& l) {
  ProdutoAchado a;
  a.Produto.ID = l.Get<Uuid>(0);
  a.Produto.Codigo = l.Get<std::string>(1);
  a.Produto.Descricao = l.Get<std::string>(2);
  a.Produto.Unidade = l.Get<std::string>(3);
  a.Produto.ControlaEstoque = l.Get<bool>(4);
  a.Fator = l.Get<Decimal>(5);
  return a;
}

}  // namespace

std::pair<std::vector<Compra>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  sqlx::Builder b;
  // Added unconditionally, so no combination of filters can reach another company's purchases. The
  // builder supplies the number for $%d, which keeps the placeholders right whichever optional
  // filters follow.
  b.Add("p.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("p.branch_id = $%d", *f.BranchID);
  if (f.SupplierID) b.Add("p.supplier_id = $%d", *f.SupplierID);
  if (!f.Status.empty()) b.Add("p.status = $%d", f.Status);
  if (f.Numero) b.Add("p.numero = $%d", static_cast<long long>(*f.Numero));
  if (!f.Documento.empty()) b.Add("p.documento_numero = $%d", f.Documento);
  if (f.Inicio) b.Add("p.created_at >= $%d", f.Inicio->Instante);
  // The comparison is strict because the bound is the end of the day: a purchase made late in the
  // evening of Fim is still listed.
  if (f.Fim) b.Add("p.created_at < $%d", auditoria::FimDoDia(*f.Fim));
  return Banco([&] {
    // The sort direction is part of the SQL text and cannot be a bound value, so f.Order goes
    // through sqlx::Direcao instead of being appended as received.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContar, "SELECT " + std::string(kColunasCompra),
                        "p.created_at " + sqlx::Direcao(f.Order), f.Limit, f.Offset, EscanearCompra);
  });
}

// A purchase of another company gives the same "not found" as one that does not exist, so the
// answer does not reveal that the id is in use.
Compra Repository::Buscar(const Context& ctx, const Uuid& company, const Uuid& id) {
  auto l = Banco([&] {
    return db_->Q(ctx).QueryRowOpt(
        ctx, "SELECT " + std::string(kColunasCompra) + "WHERE p.id = $1 AND p.company_id = $2", {id, company});
  });
  if (!l) throw NaoEncontrada();
  return EscanearCompra(*l);
}

// Locks the purchase before it is changed; call it first in the transaction and decide on the
// status it returns. NumeroReservado, the document, the names and the dates stay unset here even
// if the row has them, so the result is not suited to an answer.
Compra Repository::Travar(const Context& ctx, const Uuid& company, const Uuid& id) {
  auto l = Banco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kTravar, {id, company}); });
  if (!l) throw NaoEncontrada();
  Compra c;
  c.ID = l->Get<Uuid>(0);
  c.CompanyID = l->Get<Uuid>(1);
  c.BranchID = l->Get<Uuid>(2);
  c.SupplierID = l->Get<std::optional<Uuid>>(3);
  c.Numero = l->Get<std::optional<int64_t>>(4);
  c.Status = l->Get<std::string>(5);
  c.Subtotal = l->Get<Decimal>(6);
  c.Desconto = l->Get<Decimal>(7);
  c.Frete = l->Get<Decimal>(8);
  c.Seguro = l->Get<Decimal>(9);
  c.OutrasDespesas = l->Get<Decimal>(10);
  c.Total = l->Get<Decimal>(11);
  return c;
}

// Completes c in place with the id, status and timestamps from the database. The amounts in c are
// not sent, so any set there are not stored by this call.
void Repository::Criar(const Context& ctx, Compra& c) {
  try {
    const auto& d = c.Documento;
    auto l = db_->Q(ctx).QueryRow(
        ctx, kCriar,
        {c.CompanyID, c.BranchID, c.SupplierID, c.UserID, d.Numero, d.Serie, d.Chave, d.Emissao, c.Observacao});
    c.ID = l.Get<Uuid>(0);
    c.Status = l.Get<std::string>(1);
    c.CreatedAt = l.Get<tempo::Instante>(2);
    c.UpdatedAt = l.Get<tempo::Instante>(3);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

// Finds an empty draft of this user to reuse. The lock must come before the search: a second
// simultaneous request waits, then finds the draft the first one created. This works only if the
// caller creates the missing draft in the same transaction; outside one, the lock ends with its
// own statement.
std::optional<Uuid> Repository::RascunhoSemItens(const Context& ctx, const Uuid& company, const Uuid& branch,
                                                 const Uuid& user) {
  return Banco([&]() -> std::optional<Uuid> {
    db_->Q(ctx).Exec(ctx, kTravaRascunho, {user, branch});
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kRascunho, {company, branch, user});
    if (!l) return std::nullopt;
    return l->Get<Uuid>(0);
  });
}

// Writes only the header fields that were given. Changing an amount does not recompute the total,
// which AtualizarTotais stores separately.
void Repository::AtualizarCabecalho(const Context& ctx, const Uuid& company, const Uuid& id, const Cabecalho& c) {
  // The id and company become $1 and $2, as the WHERE clause below expects; values added with Set
  // are numbered after them.
  auto s = sqlx::NovoSetter(id, company);
  if (c.SupplierID) s.Set("supplier_id", *c.SupplierID);
  // The four columns are replaced together, so number, series, key and date never mix two
  // invoices.
  if (c.Documento) {
    s.Set("documento_numero", c.Documento->Numero);
    s.Set("documento_serie", c.Documento->Serie);
    s.Set("documento_chave", c.Documento->Chave);
    s.Set("documento_emissao", c.Documento->Emissao);
  }
  if (c.Desconto) s.Set("desconto", *c.Desconto);
  if (c.Frete) s.Set("frete", *c.Frete);
  if (c.Seguro) s.Set("seguro", *c.Seguro);
  if (c.OutrasDespesas) s.Set("outras_despesas", *c.OutrasDespesas);
  if (c.Observacao) s.Set("observacao", *c.Observacao);
  // Without this, a request with no changes would produce an UPDATE with an empty SET list, which
  // is not valid SQL.
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx,
                         "UPDATE purchases SET " + s.Clausula() +
                             " WHERE id = $1 AND company_id = $2 AND status = "
                             "'ABERTA'",
                         s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // Zero rows also covers an id that does not exist or belongs to another company, so the purchase
  // should have been loaded beforehand for the message to be accurate.
  if (afetadas == 0) throw apperr::Conflict("PURCHASE_NOT_OPEN", "A compra não está aberta");
}

// The database check refuses totals it does not accept: a subtotal of 100.00 with a discount of
// 120.00 and no other charges would give -20.00 and end in INVALID_PURCHASE_TOTALS.
void Repository::AtualizarTotais(const Context& ctx, const Uuid& id, const Decimal& subtotal, const Decimal& total) {
  ComCheck(
      [&] {
        db_->Q(ctx).Exec(ctx, kAtualizarTotais, {id, subtotal, total});
      },
      apperr::Validation("INVALID_PURCHASE_TOTALS", "Os valores da compra resultariam em total negativo"));
}

// Takes the next number of the branch. For a reopened purchase look at NumeroReservado first,
// since a number taken here is spent once the transaction commits.
int64_t Repository::ProximoNumero(const Context& ctx, const Uuid& branch) {
  return Banco([&] { return db_->Q(ctx).QueryRow(ctx, kProximoNumero, {branch}).Get<int64_t>(0); });
}

// Stores number and final totals in the same statement as the status, so a confirmed purchase
// cannot be seen without them.
void Repository::Confirmar(const Context& ctx, const Uuid& id, int64_t numero, const Decimal& subtotal,
                           const Decimal& total) {
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx).Exec(ctx, kConfirmar, {id, static_cast<long long>(numero), subtotal, total})->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  if (afetadas == 0) throw apperr::Conflict("PURCHASE_NOT_OPEN", "A compra não está aberta");
}

// Puts a confirmed purchase back to open and moves its number aside; open and cancelled ones are
// refused. Only the purchase row changes here.
void Repository::Reabrir(const Context& ctx, const Uuid& id) {
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx).Exec(ctx, kReabrir, {id})->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  if (afetadas == 0) throw apperr::Conflict("PURCHASE_NOT_CONFIRMED", "Só compra confirmada pode ser reaberta");
}

// Needed because Travar does not load this column. Passing the value back to Confirmar gives a
// reopened purchase its former number again.
std::optional<int64_t> Repository::NumeroReservado(const Context& ctx, const Uuid& id) {
  return Banco([&] { return db_->Q(ctx).QueryRow(ctx, kNumeroReservado, {id}).Get<std::optional<int64_t>>(0); });
}

// A purchase already cancelled affects no row and is refused, so the first reason, user and time
// are preserved.
void Repository::Cancelar(const Context& ctx, const Uuid& id, const Uuid& user, const std::string& motivo) {
  auto afetadas = Banco([&] { return db_->Q(ctx).Exec(ctx, kCancelar, {id, user, motivo})->Afetadas(); });
  if (afetadas == 0) throw apperr::Conflict("PURCHASE_NOT_CANCELABLE", "Esta compra não pode ser cancelada");
}

// A purchase without lines, or an unknown id, gives an empty list. The company is not tested here,
// so the purchase must have been checked before.
std::vector<Item> Repository::ListarItens(const Context& ctx, const Uuid& purchase) {
  return Banco([&] {
    auto res = db_->Q(ctx).Query(ctx, kListarItens, {purchase});
    std::vector<Item> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearItem((*res)[i]));
    return out;
  });
}

// Fills in the id, sequence and creation time of i. Rateio is not sent, even if i has one; it is
// stored by AtualizarRateio.
void Repository::InserirItem(const Context& ctx, Item& i) {
  ComCheck(
      [&] {
        auto l =
            db_->Q(ctx).QueryRow(ctx, kInserirItem,
                                 {i.PurchaseID, i.ProductID, i.Quantidade, i.CustoUnitario, i.Desconto, i.Acrescimo,
                                  i.CustoTotal, i.CustoUnitarioFinal, i.Codigo, i.Descricao, i.Unidade, i.NCM, i.CFOP});
        i.ID = l.Get<Uuid>(0);
        i.Sequencia = l.Get<int32_t>(1);
        i.CreatedAt = l.Get<tempo::Instante>(2);
      },
      apperr::Validation("INVALID_PURCHASE_ITEM", "Valores inválidos para o item da compra"));
}

void Repository::RemoverItem(const Context& ctx, const Uuid& purchase, const Uuid& item) {
  auto afetadas = Banco([&] { return db_->Q(ctx).Exec(ctx, kRemoverItem, {purchase, item})->Afetadas(); });
  if (afetadas == 0) throw apperr::NotFound("PURCHASE_ITEM_NOT_FOUND", "Item da compra não encontrado");
}

// Updates by line id alone, so i must come from a purchase already checked and locked.
void Repository::AtualizarRateio(const Context& ctx, const Item& i) {
  Banco([&] { db_->Q(ctx).Exec(ctx, kAtualizarRateio, {i.ID, i.Rateio, i.CustoTotal, i.CustoUnitarioFinal}); });
}

std::vector<Parcela> Repository::ListarParcelas(const Context& ctx, const Uuid& purchase) {
  return Banco([&] {
    auto res = db_->Q(ctx).Query(ctx, kListarParcelas, {purchase});
    std::vector<Parcela> out;
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      Parcela p;
      p.ID = l.Get<Uuid>(0);
      p.PurchaseID = l.Get<Uuid>(1);
      // Read with the width of its column and widened to the int of the record.
      p.Numero = l.Get<int16_t>(2);
      p.Vencimento = l.Get<std::string>(3);
      p.Valor = l.Get<Decimal>(4);
      p.Forma = l.Get<std::string>(5);
      p.Observacao = l.Get<std::optional<std::string>>(6);
      out.push_back(std::move(p));
    }
    return out;
  });
}

// Replaces the whole plan; an empty list just deletes it. If an insert fails after the delete,
// only the caller's transaction brings the old instalments back.
void Repository::SubstituirParcelas(const Context& ctx, const Uuid& purchase, const std::vector<Parcela>& l) {
  ComCheck(
      [&] {
        // Deleting first lets the new instalments reuse the numbers 1, 2, 3 of the old ones.
        db_->Q(ctx).Exec(ctx, kApagarParcelas, {purchase});
        for (const auto& p : l)
          db_->Q(ctx).Exec(ctx, kInserirParcela, {purchase, p.Numero, p.Vencimento, p.Valor, p.Forma, p.Observacao});
      },
      apperr::Validation("INVALID_INSTALLMENT", "Valores inválidos para a parcela"));
}

// A deleted product and one of another company are both reported as not found.
ProdutoCompra Repository::BuscarProduto(const Context& ctx, const Uuid& company, const Uuid& product) {
  auto l = Banco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kBuscarProduto, {product, company}); });
  if (!l) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
  ProdutoCompra p;
  p.ID = l->Get<Uuid>(0);
  p.Codigo = l->Get<std::string>(1);
  p.Descricao = l->Get<std::string>(2);
  p.Unidade = l->Get<std::string>(3);
  p.ControlaEstoque = l->Get<bool>(4);
  p.MargemLucro = l->Get<std::optional<Decimal>>(5);
  p.NCM = l->Get<std::optional<std::string>>(6);
  p.CFOP = l->Get<std::optional<std::string>>(7);
  return p;
}

// Returns cost first and sale price second; both are Decimal, so swapping them would compile
// unnoticed.
std::pair<Decimal, Decimal> Repository::PrecoDoProduto(const Context& ctx, const Uuid& product) {
  return Banco([&] {
    auto l = db_->Q(ctx).QueryRow(ctx, kPrecoDoProduto, {product});
    return std::pair{l.Get<Decimal>(0), l.Get<Decimal>(1)};
  });
}

void Repository::AtualizarPrecoCusto(const Context& ctx, const Uuid& company, const Uuid& product,
                                     const Decimal& custo) {
  Banco([&] { db_->Q(ctx).Exec(ctx, kAtualizarPrecoCusto, {product, company, custo}); });
}

// Only checks that the supplier exists, is not deleted and belongs to the company; it throws
// otherwise and returns nothing.
void Repository::BuscarFornecedor(const Context& ctx, const Uuid& company, const Uuid& supplier) {
  auto l = Banco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kBuscarFornecedor, {supplier, company}); });
  if (!l) throw apperr::NotFound("SUPPLIER_NOT_FOUND", "Fornecedor não encontrado");
}

void Repository::BuscarFilial(const Context& ctx, const Uuid& company, const Uuid& branch) {
  auto l = Banco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kBuscarFilial, {branch, company}); });
  if (!l) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
}

// Gives an early answer for the import. Two requests can both get false before either inserts, and
// then the unique constraint translated in TraduzirErro decides.
bool Repository::ChaveJaLancada(const Context& ctx, const Uuid& company, const std::string& chave) {
  return Banco([&] { return db_->Q(ctx).QueryRow(ctx, kChaveJaLancada, {company, chave}).Get<bool>(0); });
}

// An unknown document is a normal result, returned as nullopt, since an invoice may come from a
// supplier not yet registered.
std::optional<FornecedorAchado> Repository::FornecedorPorDocumento(const Context& ctx, const Uuid& company,
                                                                   const std::string& documento) {
  return Banco([&]() -> std::optional<FornecedorAchado> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kFornecedorPorDocumento, {company, documento});
    if (!l) return std::nullopt;
    return FornecedorAchado{l->Get<Uuid>(0), l->Get<std::string>(1)};
  });
}

// Looks up a product by the code the supplier uses for it, as stored by SalvarVinculo. The code
// must match exactly.
std::optional<ProdutoAchado> Repository::BuscarVinculo(const Context& ctx, const Uuid& supplier,
                                                       const std::string& codigo) {
  return Banco([&]() -> std::optional<ProdutoAchado> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarVinculo, {supplier, codigo});
    if (!l) return std::nullopt;
    return EscanearAchado(*l);
  });
}

// Returns at most one product; when a barcode belongs both to one product directly and to another
// as an extra code, the direct owner is chosen with factor 1.
std::optional<ProdutoAchado> Repository::ProdutoPorCodigoBarras(const Context& ctx, const Uuid& company,
                                                                const std::string& codigo) {
  return Banco([&]() -> std::optional<ProdutoAchado> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kPorCodigoBarras, {company, codigo});
    if (!l) return std::nullopt;
    return EscanearAchado(*l);
  });
}

std::vector<std::string> Repository::DocumentosDaEmpresa(const Context& ctx, const Uuid& company) {
  return Banco([&] {
    auto res = db_->Q(ctx).Query(ctx, kDocumentosDaEmpresa, {company});
    std::vector<std::string> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back((*res)[i].Get<std::string>(0));
    return out;
  });
}

// Remembers the match so that BuscarVinculo finds it for the supplier's next invoice. A check
// violation is reported as an invalid factor.
void Repository::SalvarVinculo(const Context& ctx, const Uuid& company, const Uuid& supplier, const std::string& codigo,
                               const Uuid& product, const Decimal& fator) {
  ComCheck(
      [&] {
        db_->Q(ctx).Exec(ctx, kSalvarVinculo, {company, supplier, codigo, product, fator});
      },
      apperr::Validation("INVALID_FACTOR", "O fator deve ser maior que zero"));
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::compras
