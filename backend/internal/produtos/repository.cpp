/*
 * Stores and reads a company's products in PostgreSQL, along with their extra barcodes, kit
 * components and price history. The single-product reads and the list share one column order,
 * which one row reader decodes by position; the list's statements put their own figures after
 * those columns. The list first tries an index walk guided by a remembered count and catalogue
 * version, and otherwise runs a statement that counts and pages together, then stores the new
 * figures. Operations that replace child rows or take row locks span several statements, so they
 * hold together only inside a transaction carried by the context. Database failures leave as
 * application errors, with constraint names choosing the message on product inserts and updates.
 */
#include "produtos/repository.h"

#include <algorithm>

#include "apperr/apperr.h"

namespace tivra::produtos {
namespace {

// Callers append "WHERE ..." or "JOIN m ..." directly after this text, so kJuncoesDoProduto has to
// end with a separator.
const std::string kSelect =
    "SELECT " + std::string(kColunasDoProduto) + " FROM products p " + std::string(kJuncoesDoProduto);

// The company is part of the condition, so an id that belongs to another company gives no row,
// just like an unknown or deleted one.
constexpr std::string_view kOndeID = "WHERE p.id = $1 AND p.company_id = $2 AND p.deleted_at IS NULL";

// One index probe per source; the first source that matches wins, then the lowest code.
constexpr std::string_view kPorCodigo =
    "WITH m AS ("
    " SELECT id, 0 AS fonte FROM products WHERE company_id = $2 AND codigo_barras = $1 AND deleted_at IS NULL AND ativo"
    " UNION ALL SELECT id, 1 FROM products WHERE company_id = $2 AND gtin = $1 AND deleted_at IS NULL AND ativo"
    " UNION ALL SELECT id, 2 FROM products WHERE company_id = $2 AND LOWER(codigo) = LOWER($1) AND codigo = $1"
    " AND deleted_at IS NULL AND ativo"
    " UNION ALL SELECT q.id, 3 FROM product_barcodes pb JOIN products q ON q.id = pb.product_id"
    " WHERE pb.codigo = $1 AND q.company_id = $2 AND q.deleted_at IS NULL AND q.ativo) ";

// Filtered by product alone, so the product must already have been matched to its company.
constexpr std::string_view kCodigosBarras =
    "SELECT id, codigo, fator, descricao FROM product_barcodes WHERE product_id = $1 ORDER BY codigo";
// There is no deleted_at condition on the component: one that was deleted later still shows in the
// kit, under its stored description.
constexpr std::string_view kItensKit =
    "SELECT k.component_id, p.descricao, k.quantidade FROM product_kit_items k JOIN products p ON p.id = "
    "k.component_id WHERE k.kit_id = $1 ORDER BY p.descricao";

constexpr std::string_view kCategoriaValida =
    "SELECT EXISTS (SELECT 1 FROM categories WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL)";
constexpr std::string_view kMarcaValida =
    "SELECT EXISTS (SELECT 1 FROM brands WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL)";

// The first call for a company inserts the row and returns 1, the next returns 2, and so on. The
// upsert locks that company's row, so concurrent calls draw different numbers; inside a
// transaction the second caller waits until the first one ends.
constexpr std::string_view kSortearNumero =
    "INSERT INTO product_code_sequences (company_id, ultimo_numero) VALUES ($1, 1) "
    "ON CONFLICT (company_id) DO UPDATE SET ultimo_numero = product_code_sequences.ultimo_numero + 1 "
    "RETURNING ultimo_numero";
// Deleted products count too: an automatic number is never handed out twice.
constexpr std::string_view kCodigoEmUso =
    "SELECT EXISTS (SELECT 1 FROM products WHERE company_id = $1 AND LOWER(codigo) = $2)";

// The 37 placeholders follow the column list, and Criar binds its values in this same order. It is
// not the order Escanear reads in: margem_lucro is $15 here but sits at position 18 there. A new
// column needs its name, its placeholder and its argument added at matching places.
constexpr std::string_view kCriar =
    "INSERT INTO products (company_id, category_id, brand_id, codigo, codigo_barras, gtin, descricao, "
    "descricao_curta, tipo, unidade, pesavel, preco_custo, preco_venda, preco_promocional, margem_lucro, "
    "promocao_inicio, promocao_fim, peso_liquido, peso_bruto, estoque_minimo, estoque_maximo, controla_estoque, "
    "ncm, cest, cfop_padrao, origem, cst_icms, csosn, aliquota_icms, cst_pis, aliquota_pis, cst_cofins, "
    "aliquota_cofins, cst_ipi, aliquota_ipi, ativo, promocao_ativa) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
    "$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, "
    "$32, $33, $34, $35, $36, $37) RETURNING id, created_at, updated_at";

constexpr std::string_view kApagarCodigosBarras = "DELETE FROM product_barcodes WHERE product_id = $1";
constexpr std::string_view kInserirCodigoBarras =
    "INSERT INTO product_barcodes (product_id, codigo, fator, descricao) VALUES ($1, $2, $3, $4)";
constexpr std::string_view kApagarItensKit = "DELETE FROM product_kit_items WHERE kit_id = $1";
// FOR SHARE lets several kits lock the same component at once, yet makes kTravar and kExcluir on
// that component wait, so it cannot be deleted between this check and the commit of the new kit
// row.
constexpr std::string_view kTravarComponente =
    "SELECT 1 FROM products WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL FOR SHARE";
constexpr std::string_view kInserirItemKit =
    "INSERT INTO product_kit_items (kit_id, component_id, quantidade) VALUES ($1, $2, $3)";

constexpr std::string_view kAtualizar = "UPDATE products SET ";
// $1 and $2 are fixed here while Atualizar passes only the setter's arguments, so the setter must
// hold the id first and the company second, with the changed values numbered from $3.
constexpr std::string_view kOndeAtualizar = " WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";

// The row stays locked until the surrounding transaction ends. Run without one, the lock is gone
// as soon as the statement finishes.
constexpr std::string_view kTravar =
    "SELECT 1 FROM products WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL FOR UPDATE";
// Whatever the state of the kit: a deleted kit keeps its composition rows.
constexpr std::string_view kComponenteDeKits = "SELECT COUNT(*) FROM product_kit_items WHERE component_id = $1";
// The row is only marked, so its code stays taken for kCodigoEmUso. The deleted_at condition makes
// a second deletion touch no row and keeps the first date.
constexpr std::string_view kExcluir =
    "UPDATE products SET deleted_at = NOW(), ativo = FALSE WHERE id = $1 AND company_id = $2 AND deleted_at IS NULL";
constexpr std::string_view kHistoricoPreco =
    "INSERT INTO product_prices (product_id, branch_id, preco_venda) VALUES ($1, $2, $3)";

// An attempt costs two statements, so the limit also bounds the work of one call to 20,000
// statements.
constexpr int kTentativasDeCodigo = 10000;

apperr::Error NaoEncontrado() {
  return apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado");
}

// Reads by position, 0 to 41, in the order of kColunasDoProduto. A column added there shifts what
// follows it here, and also the positions 42 and 43 where the list statements put their total and
// version. The id and other required columns are read as non-null, so a row without a product must
// be filtered out first, as LerPagina does.
Produto Escanear(const database::Linha& l) {
  Produto p;
  p.ID = l.Get<Uuid>(0);
  p.CompanyID = l.Get<Uuid>(1);
  p.CategoryID = l.Get<std::optional<Uuid>>(2);
  p.BrandID = l.Get<std::optional<Uuid>>(3);
  p.Codigo = l.Get<std::string>(4);
  p.CodigoBarras = l.Get<std::optional<std::string>>(5);
  p.GTIN = l.Get<std::optional<std::string>>(6);
  p.Descricao = l.Get<std::string>(7);
  p.DescricaoCurta = l.Get<std::optional<std::string>>(8);
  p.Tipo = l.Get<std::string>(9);
  p.Unidade = l.Get<std::string>(10);
  p.Pesavel = l.Get<bool>(11);
  p.PrecoCusto = l.Get<Decimal>(12);
  p.PrecoVenda = l.Get<Decimal>(13);
  p.PrecoPromocional = l.Get<std::optional<Decimal>>(14);
  p.PromocaoInicio = l.Get<std::optional<tempo::Instante>>(15);
  p.PromocaoFim = l.Get<std::optional<tempo::Instante>>(16);
  p.PromocaoAtiva = l.Get<bool>(17);
  p.MargemLucro = l.Get<std::optional<Decimal>>(18);
  p.PesoLiquido = l.Get<std::optional<Decimal>>(19);
  p.PesoBruto = l.Get<std::optional<Decimal>>(20);
  p.EstoqueMinimo = l.Get<Decimal>(21);
  p.EstoqueMaximo = l.Get<std::optional<Decimal>>(22);
  p.ControlaEstoque = l.Get<bool>(23);
  auto& f = p.Fiscal;
  f.NCM = l.Get<std::optional<std::string>>(24);
  f.CEST = l.Get<std::optional<std::string>>(25);
  f.CFOPPadrao = l.Get<std::optional<std::string>>(26);
  f.Origem = l.Get<int16_t>(27);
  f.CSTICMS = l.Get<std::optional<std::string>>(28);
  f.CSOSN = l.Get<std::optional<std::string>>(29);
  f.AliquotaICMS = l.Get<std::optional<Decimal>>(30);
  f.CSTPIS = l.Get<std::optional<std::string>>(31);
  f.AliquotaPIS = l.Get<std::optional<Decimal>>(32);
  f.CSTCOFINS = l.Get<std::optional<std::string>>(33);
  f.AliquotaCOFINS = l.Get<std::optional<Decimal>>(34);
  f.CSTIPI = l.Get<std::optional<std::string>>(35);
  f.AliquotaIPI = l.Get<std::optional<Decimal>>(36);
  p.Ativo = l.Get<bool>(37);
  p.CreatedAt = l.Get<tempo::Instante>(38);
  p.UpdatedAt = l.Get<tempo::Instante>(39);
  // A null name becomes an empty text, so these two fields, unlike the optional ones above, do not
  // tell null from empty.
  p.Categoria = l.Get<std::optional<std::string>>(40).value_or("");
  p.Marca = l.Get<std::optional<std::string>>(41).value_or("");
  return p;
}

}  // namespace

// Must be called with a caught exception and never returns: each path throws. Atualizar relies on
// that, since a return would leave its row count at 0 and report a missing product. A known
// constraint name picks a precise code and field; another violation of the same kind falls to the
// general error that closes its block.
void TraduzirErro(std::exception_ptr e) {
  if (auto c = database::IsUniqueViolation(e)) {
    if (*c == "products_gtin_unico")
      throw apperr::Conflict("GTIN_ALREADY_EXISTS", "Já existe um produto com este GTIN")
          .WithField("gtin", "GTIN já cadastrado");
    if (*c == "products_codigo_unico")
      throw apperr::Conflict("PRODUCT_CODE_ALREADY_EXISTS", "Já existe um produto com este código")
          .WithField("codigo", "Código já utilizado");
    throw apperr::Conflict("DUPLICATE_RECORD", "Registro duplicado");
  }
  if (database::IsForeignKeyViolation(e))
    throw apperr::Validation("INVALID_REFERENCE", "Categoria ou marca informada não existe");
  if (auto c = database::IsCheckViolation(e)) {
    if (*c == "products_ncm_check") throw apperr::Validation("INVALID_NCM", "NCM deve conter 8 dígitos");
    if (*c == "products_gtin_check") throw apperr::Validation("INVALID_GTIN", "GTIN inválido");
    if (*c == "products_precos_check" || *c == "products_promocional_check")
      throw apperr::Validation("INVALID_PRICE", "Preços não podem ser negativos");
    if (*c == "products_estoque_check")
      throw apperr::Validation("INVALID_STOCK_RANGE", "O estoque máximo deve ser maior ou igual ao estoque mínimo");
    throw apperr::Validation("INVALID_DATA", "Dados inválidos para o produto");
  }
  // An exception that apperr::From recognises goes on unchanged and keeps its own code; what
  // remains is wrapped as a database error.
  if (apperr::From(e)) std::rethrow_exception(e);
  throw apperr::Database(e);
}

namespace {

// The page's rows whole. Every row also carries the statement's own columns past the 42;
// a row without a product (no match, or a page past the end) carries only those.
std::vector<Produto> LerPagina(const database::Resultado& res, int64_t limit) {
  std::vector<Produto> out;
  // The limit must not be negative: cast to size_t it would become a huge number and reserve would
  // throw.
  out.reserve(static_cast<size_t>(limit));
  for (int i = 0; i < res.Linhas(); ++i) {
    auto l = res[i];
    if (l.Get<std::optional<Uuid>>(0)) out.push_back(Escanear(l));
  }
  return out;
}

// The key of a filter: the conditions present and every value given to them, each value
// length-prefixed so that no two filters share a key.
std::string ChaveDoFiltro(const sqlx::Builder& b) {
  // For a filter by company and type, the key is the WHERE text, then the separator and "36:" with
  // the 36-character company id, then the separator and "3:KIT". Sort, direction and page are left
  // out, so one entry serves them all.
  std::string chave = b.Where();
  for (const auto& a : b.Args()) {
    chave += '\x1f';
    // A null value is written as "-", which cannot be confused with an empty text, written as
    // "0:".
    if (!a.Texto()) {
      chave += '-';
      continue;
    }
    chave += std::to_string(a.Texto()->size()) + ':' + *a.Texto();
  }
  return chave;
}

}  // namespace

// Returns one page and the total of matches over all pages. The builder collects the conditions
// once, and its text and arguments then serve as the cache key as well as the query of whichever
// path runs. The company must stay the first value added, since the later statements refer to it
// as $1.
std::pair<std::vector<Produto>, int64_t> Repository::Listar(const Context& ctx, const Filtro& f) {
  auto b = sqlx::NovoBuilder("p.deleted_at IS NULL");
  // $1 also names the company whose catalogue version each statement reads.
  b.Add("p.company_id = $%d", f.CompanyID);
  // Tests whether the filter was given, not its value: a given false lists the inactive products,
  // while an absent one lists both.
  if (f.Ativo) b.Add("p.ativo = $%d", *f.Ativo);
  if (f.CategoryID) b.Add("p.category_id = $%d", *f.CategoryID);
  if (f.BrandID) b.Add("p.brand_id = $%d", *f.BrandID);
  if (!f.Tipo.empty()) b.Add("p.tipo = $%d", f.Tipo);
  if (!f.CodigoBarras.empty())
    b.Add(
        "(p.codigo_barras = $%d OR p.gtin = $%d OR EXISTS (SELECT 1 FROM product_barcodes pb WHERE pb.product_id = "
        "p.id AND pb.codigo = $%d))",
        f.CodigoBarras);
  // Comparing the placeholder number before and after AddBusca shows whether a search condition
  // was really added, whatever it made of the text.
  int antesDaBusca = b.Placeholder();
  // descricao_busca is texto_busca(descricao), stored (migration 00060).
  b.AddBusca(
      "(p.descricao_busca LIKE $%d OR LOWER(p.codigo) LIKE $%d OR LOWER(COALESCE(p.codigo_barras, '')) LIKE $%d)",
      f.Busca);
  bool comBusca = b.Placeholder() > antesDaBusca;
  // A column name cannot be a bound parameter and goes into the SQL as text, so the requested sort
  // is matched against this fixed list.
  auto coluna =
      sqlx::Ordenacao(f.Sort, {"descricao", "codigo", "preco_venda", "created_at", "updated_at"}, "p.", "descricao");
  auto direcao = sqlx::Direcao(f.Order);
  // Also the index into the two-element arrays of Contagem: 0 holds the ascending figures, 1 the
  // descending ones.
  bool descendente = direcao == "DESC";
  // A transaction sees its own changes before they have a version (given at its commit), so
  // it neither reads nor keeps figures. Additional barcodes carry no version: the barcode
  // filter is always counted afresh.
  bool guardar = f.CodigoBarras.empty() && !database::TxFromContext(ctx);
  // The walk is written for the description order alone; the other sort columns go straight to the
  // counting statements.
  bool peloIndice = guardar && coluna == "p.descricao";
  std::string chave = guardar ? ChaveDoFiltro(b) : std::string();
  try {
    if (peloIndice) {
      if (auto c = contagens_.Ler(chave)) {
        bool curta = false;
        if (auto lista = ListarPeloIndice(ctx, b, *c, descendente, f.Limit, f.Offset, curta))
          return {std::move(*lista), c->total};
        // The version still matched but the walk did not fill the page. An entry with semCaminho
        // set for a direction makes ListarPeloIndice decline, without a query, any page in that
        // direction that has rows to show.
        if (curta) {
          Contagem marca{.versao = c->versao, .total = c->total};
          marca.semCaminho[descendente] = true;
          contagens_.Gravar(chave, marca);
        }
      }
    }
    auto pg = comBusca ? ListarNumaLeitura(ctx, b, coluna, direcao, f.Limit, f.Offset)
                       : ListarContando(ctx, b, coluna, direcao, f.Limit, f.Offset);
    if (guardar) {
      Contagem c{.versao = pg.versao, .total = pg.total};
      // Only the first page begins with the first match of the order; with an offset of 40 the
      // front row would be the 41st match, and a walk started there would miss the 40 before it.
      if (peloIndice && f.Offset == 0 && !pg.produtos.empty()) c.inicio[descendente] = pg.produtos.front().Descricao;
      contagens_.Gravar(chave, c);
    }
    return {std::move(pg.produtos), pg.total};
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Expects a statement that puts the total at 42 and the version at 43, after the product's
// columns, and that yields at least one row. Both figures repeat on each row, so the first is
// enough.
Repository::Pagina Repository::LerComTotal(const Context& ctx, const std::string& sql, const database::Args& args,
                                           int64_t limit) {
  auto res = db_->Q(ctx).Query(ctx, sql, args);
  Pagina pg{.produtos = LerPagina(*res, limit)};
  pg.total = (*res)[0].Get<int64_t>(42);
  pg.versao = (*res)[0].Get<int64_t>(43);
  return pg;
}

// A search reaches its matches only through the trigram indexes, each candidate checked
// again on its row, so that visit is the whole cost: it is made once, and the count and the
// page's keys both come from it. Only the page's rows are then read whole and joined. The
// one row of the count always comes out, so a page past the end still carries the total.
Repository::Pagina Repository::ListarNumaLeitura(const Context& ctx, sqlx::Builder& b, const std::string& coluna,
                                                 const std::string& direcao, int64_t limit, int64_t offset) {
  std::string where = b.Where();
  auto [paginas, args] = b.Paginar(limit, offset);
  // MATERIALIZED has m computed once although both the count and the page read it. The outer ORDER
  // BY is needed because a join does not keep the order of pg. With 45 matches and limit 20,
  // offset 40 gives 5 rows that each carry the total 45, and offset 60 gives one row with a null
  // product and the same total.
  std::string sql = "WITH m AS MATERIALIZED (SELECT p.id, " + coluna + " AS chave FROM products p " + where +
                    "), pg AS (SELECT id, chave FROM m ORDER BY chave " + direcao + ", id " + direcao + " " + paginas +
                    ") SELECT " + std::string(kColunasDoProduto) +
                    ", t.total, t.versao FROM (SELECT COUNT(*) AS total, " + std::string(kVersaoDoCatalogo) +
                    " AS versao FROM m) t LEFT JOIN (pg JOIN products p ON p.id = pg.id " +
                    std::string(kJuncoesDoProduto) + ") ON TRUE ORDER BY pg.chave " + direcao + ", pg.id " + direcao;
  return LerComTotal(ctx, sql, args, limit);
}

// Without a search text the count is a scan of the company's index entries and the page an
// ordered walk, both in the same statement, so that they and the version agree. The id
// settles ties here as in every statement of the list, so that every plan (and every page)
// orders equal values alike.
Repository::Pagina Repository::ListarContando(const Context& ctx, sqlx::Builder& b, const std::string& coluna,
                                              const std::string& direcao, int64_t limit, int64_t offset) {
  std::string where = b.Where();
  auto [paginas, args] = b.Paginar(limit, offset);
  // The WHERE text appears twice, for the page and for the count. Both copies use the same
  // placeholder numbers, so the arguments are bound only once.
  std::string sql = "WITH pg AS (SELECT p.id, " + coluna + " AS chave FROM products p " + where + " ORDER BY " +
                    coluna + " " + direcao + ", p.id " + direcao + " " + paginas + ") SELECT " +
                    std::string(kColunasDoProduto) + ", t.total, t.versao FROM (SELECT COUNT(*) AS total, " +
                    std::string(kVersaoDoCatalogo) + " AS versao FROM products p " + where +
                    ") t LEFT JOIN (pg JOIN products p ON p.id = pg.id " + std::string(kJuncoesDoProduto) +
                    ") ON TRUE ORDER BY pg.chave " + direcao + ", pg.id " + direcao;
  return LerComTotal(ctx, sql, args, limit);
}

// While the version is the one `c` was read in, the matches are the ones counted then and the
// first of them still starts at `inicio`: the walk reads the index in the list's order from
// there, tests each entry against the filter on the entry itself, and stops at the page's
// last row. It gives up after twice the total's entries (matches scattered thinly through
// the order), since reading the matches through the trigram indexes costs about that much.
std::optional<std::vector<Produto>> Repository::ListarPeloIndice(const Context& ctx, const sqlx::Builder& b,
                                                                 const Contagem& c, bool descendente, int64_t limit,
                                                                 int64_t offset, bool& curta) {
  // How many rows the page must have if the count still holds. With a total of 45 and limit 20,
  // offset 0 expects 20, offset 40 expects 5, and offset 60 expects 0 because the negative
  // difference is clamped.
  int64_t esperados = std::clamp<int64_t>(c.total - offset, 0, limit);
  const auto& inicio = c.inicio[descendente];
  // A page that expects rows needs a starting description in this direction. One that expects none
  // goes on without it, since only the version has to be confirmed.
  if (esperados > 0 && (!inicio || c.semCaminho[descendente])) return std::nullopt;
  std::string direcao = descendente ? "DESC" : "ASC";
  // Works on a copy, so the builder is untouched when this path gives up and Listar builds another
  // statement from it.
  database::Args args = b.Args();
  // Appends a value and returns its placeholder: with three arguments already present, the next
  // one is "$4".
  auto proximo = [&](database::Arg a) {
    args.push_back(std::move(a));
    return std::string("$").append(std::to_string(args.size()));
  };
  std::string nInicio = proximo(inicio.value_or(""));
  // Compared inside the walk as well as after it: when the catalogue has moved on, the condition
  // fails for every entry and the walk yields nothing.
  std::string nVersao = proximo(static_cast<long long>(c.versao));
  // Counts index entries before the filter is applied. A total of 45 with offset 0 and limit 20
  // allows 90 entries; a total of 5 allows 20, because offset plus limit exceeds twice the total.
  std::string nOrcamento = proximo(static_cast<long long>(std::max(2 * c.total, offset + limit)));
  // With nothing to show (a page past the end) LIMIT 0 leaves the walk unread: only the
  // version is checked.
  std::string nLimite = proximo(static_cast<long long>(esperados));
  // Applied outside the entry budget and after the filter, so it skips matches, not index entries.
  std::string nSalto = proximo(static_cast<long long>(offset));
  // The conditions past the first two (deleted_at and company, which the index holds).
  std::string sql =
      "WITH v AS (SELECT " + std::string(kVersaoDoCatalogo) +
      " AS versao), pg AS (SELECT s.id, s.chave FROM (SELECT p.id, p.descricao AS chave, (" + b.Condicoes(2) +
      ") AS casa FROM products p WHERE p.deleted_at IS NULL AND p.company_id = $1 AND p.descricao " +
      (descendente ? "<= " : ">= ") + nInicio + " AND (SELECT versao FROM v) = " + nVersao + " ORDER BY p.descricao " +
      direcao + ", p.id " + direcao + " LIMIT " + nOrcamento + ") s WHERE s.casa ORDER BY s.chave " + direcao +
      ", s.id " + direcao + " LIMIT " + nLimite + " OFFSET " + nSalto + ") SELECT " + std::string(kColunasDoProduto) +
      ", v.versao FROM v LEFT JOIN (pg JOIN products p ON p.id = pg.id " + std::string(kJuncoesDoProduto) +
      ") ON TRUE ORDER BY pg.chave " + direcao + ", pg.id " + direcao;
  auto res = db_->Q(ctx).Query(ctx, sql, args);
  // This statement has no count, so position 42 holds the version here, not the total as in
  // LerComTotal. A changed version returns without setting curta, because the remembered figures
  // were stale and the walk itself was not at fault.
  if ((*res)[0].Get<int64_t>(42) != c.versao) return std::nullopt;
  auto lista = LerPagina(*res, limit);
  // With the version confirmed, fewer rows than expected means the budget ran out first: for
  // example, 12 matches found in 90 entries when 20 were due.
  if (static_cast<int64_t>(lista.size()) < esperados) {
    curta = true;
    return std::nullopt;
  }
  return lista;
}

// Appends to the product's lists without clearing them, so it expects a freshly read product; a
// second call on the same one would double its entries. Components are read only when the type is
// "KIT".
void Repository::CarregarDetalhes(const Context& ctx, Produto& p) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kCodigosBarras, {p.ID});
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      p.CodigosBarras.push_back(
          CodigoBarras{l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<Decimal>(2), l.Get<std::optional<std::string>>(3)});
    }
    if (p.Tipo == "KIT") {
      auto itens = db_->Q(ctx).Query(ctx, kItensKit, {p.ID});
      for (int i = 0; i < itens->Linhas(); ++i) {
        auto l = (*itens)[i];
        p.ItensKit.push_back(ItemKit{l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<Decimal>(2)});
      }
    }
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Produto Repository::BuscarPorID(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kSelect) + std::string(kOndeID), {id, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try block, because the catch above would turn it into a database error.
  if (!l) throw NaoEncontrado();
  Produto p = Escanear(*l);
  CarregarDetalhes(ctx, p);
  return p;
}

Produto Repository::BuscarPorCodigoBarras(const Context& ctx, const Uuid& companyID, const std::string& codigo) {
  // Built on the first call and then reused. A product can match through several sources and
  // appear more than once in m; LIMIT 1 keeps one row. If a code is the main barcode of one
  // product and the GTIN of another, the first is returned, as source 0 sorts before source 1.
  static const std::string sql =
      std::string(kPorCodigo) + std::string(kSelect) + "JOIN m ON m.id = p.id ORDER BY m.fonte, p.codigo LIMIT 1";
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, sql, {codigo, companyID});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw apperr::NotFound("PRODUCT_NOT_FOUND", "Produto não encontrado para o código informado");
  Produto p = Escanear(*l);
  CarregarDetalhes(ctx, p);
  return p;
}

// The table name only selects one of two fixed statements and never enters the SQL. Another name
// is a mistake in the calling code and is reported as an internal error, before the database is
// reached.
bool Repository::ReferenciaValida(const Context& ctx, std::string_view tabela, const Uuid& id, const Uuid& companyID) {
  std::string_view sql;
  if (tabela == "categories")
    sql = kCategoriaValida;
  else if (tabela == "brands")
    sql = kMarcaValida;
  else
    throw apperr::Internal(
        std::make_exception_ptr(std::logic_error("tabela de referência desconhecida: " + std::string(tabela))));
  try {
    return db_->Q(ctx).QueryRow(ctx, sql, {id, companyID}).Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Draws the company's next number and tests it against the existing codes, since a code may also
// have been typed by hand. If the counter gives 7 and a product already has "7", the loop draws
// again and tries "8"; the skipped number is not returned to the sequence.
std::string Repository::ProximoCodigo(const Context& ctx, const Uuid& companyID) {
  try {
    for (int i = 0; i < kTentativasDeCodigo; ++i) {
      auto numero = db_->Q(ctx).QueryRow(ctx, kSortearNumero, {companyID}).Get<int64_t>(0);
      std::string candidato = std::to_string(numero);
      if (!db_->Q(ctx).QueryRow(ctx, kCodigoEmUso, {companyID, candidato}).Get<bool>(0)) return candidato;
    }
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  throw apperr::Conflict("PRODUCT_CODE_EXHAUSTED", "Não foi possível gerar o código do produto; informe um código");
}

// Writes only the product row; barcodes and kit items are stored by the two replacing methods,
// which need the id set here. If the insert fails, the product keeps its previous id and dates.
void Repository::Criar(const Context& ctx, Produto& p) {
  const auto& f = p.Fiscal;
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriar,
                                  {p.CompanyID,
                                   p.CategoryID,
                                   p.BrandID,
                                   p.Codigo,
                                   p.CodigoBarras,
                                   p.GTIN,
                                   p.Descricao,
                                   p.DescricaoCurta,
                                   p.Tipo,
                                   p.Unidade,
                                   p.Pesavel,
                                   p.PrecoCusto,
                                   p.PrecoVenda,
                                   p.PrecoPromocional,
                                   p.MargemLucro,
                                   p.PromocaoInicio,
                                   p.PromocaoFim,
                                   p.PesoLiquido,
                                   p.PesoBruto,
                                   p.EstoqueMinimo,
                                   p.EstoqueMaximo,
                                   p.ControlaEstoque,
                                   f.NCM,
                                   f.CEST,
                                   f.CFOPPadrao,
                                   static_cast<int>(f.Origem),
                                   f.CSTICMS,
                                   f.CSOSN,
                                   f.AliquotaICMS,
                                   f.CSTPIS,
                                   f.AliquotaPIS,
                                   f.CSTCOFINS,
                                   f.AliquotaCOFINS,
                                   f.CSTIPI,
                                   f.AliquotaIPI,
                                   p.Ativo,
                                   p.PromocaoAtiva});
    // These positions are those of the RETURNING list, not the ones Escanear uses.
    p.ID = l.Get<Uuid>(0);
    p.CreatedAt = l.Get<tempo::Instante>(1);
    p.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
}

// The given list becomes the whole set, so an empty one just clears it. Deleting comes first, or
// codes that are being kept would clash with their own old rows. Without a surrounding
// transaction, a failure halfway leaves the old codes gone and only part of the new ones stored.
void Repository::SubstituirCodigosBarras(const Context& ctx, const Uuid& produto,
                                         const std::vector<CodigoBarras>& lista) {
  try {
    db_->Q(ctx).Exec(ctx, kApagarCodigosBarras, {produto});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  for (const auto& c : lista) {
    // Each insert has its own try block so that the error can name the code that was repeated.
    try {
      db_->Q(ctx).Exec(ctx, kInserirCodigoBarras, {produto, c.Codigo, c.Fator, c.Descricao});
    } catch (...) {
      auto e = std::current_exception();
      if (database::IsUniqueViolation(e))
        throw apperr::Conflict("BARCODE_ALREADY_EXISTS", "Código de barras duplicado para este produto")
            .WithField("codigos_barras", "Código repetido: " + c.Codigo);
      throw apperr::Database(e);
    }
  }
}

// Replaces the whole composition, and an empty list removes it. Each component is checked and
// locked before its row is inserted; an error on a later item leaves the earlier changes to be
// undone by the caller's transaction.
void Repository::SubstituirItensKit(const Context& ctx, const Uuid& kit, const Uuid& companyID,
                                    const std::vector<ItemKit>& lista) {
  try {
    db_->Q(ctx).Exec(ctx, kApagarItensKit, {kit});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  for (const auto& item : lista) {
    // Tested before any query for the item; the database constraint handled below gives the same
    // answer for the same case.
    if (item.ComponentID == kit)
      throw apperr::Validation("INVALID_KIT_ITEM", "Um kit não pode conter ele mesmo como componente");
    std::optional<database::Linha> achado;
    try {
      achado = db_->Q(ctx).QueryRowOpt(ctx, kTravarComponente, {item.ComponentID, companyID});
    } catch (...) {
      throw apperr::Database(std::current_exception());
    }
    if (!achado) throw apperr::Validation("COMPONENT_NOT_FOUND", "Um dos componentes informados não existe");
    try {
      db_->Q(ctx).Exec(ctx, kInserirItemKit, {kit, item.ComponentID, item.Quantidade});
    } catch (...) {
      auto e = std::current_exception();
      if (auto c = database::IsCheckViolation(e); c && *c == "product_kit_componente_check")
        throw apperr::Validation("INVALID_KIT_ITEM", "Um kit não pode conter ele mesmo como componente");
      throw apperr::Database(e);
    }
  }
}

// An empty setter is refused first, because "SET" followed directly by "WHERE" is not valid SQL.
void Repository::Atualizar(const Context& ctx, const sqlx::Setter& s) {
  if (s.Vazio()) throw sqlx::SemAlteracoes();
  int64_t afetadas = 0;
  try {
    afetadas = db_->Q(ctx)
                   .Exec(ctx, std::string(kAtualizar) + s.Clausula() + std::string(kOndeAtualizar), s.Args())
                   ->Afetadas();
  } catch (...) {
    TraduzirErro(std::current_exception());
  }
  // PostgreSQL counts matched rows even when the new values equal the old, so zero means that no
  // live product of this company has the id, not that nothing changed.
  if (afetadas == 0) throw NaoEncontrado();
}

// Returns false instead of throwing when the product is missing, deleted or of another company.
// Call it inside the transaction that makes the change, before reading values the change depends
// on.
bool Repository::Travar(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  try {
    return db_->Q(ctx).QueryRowOpt(ctx, kTravar, {id, companyID}).has_value();
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

int64_t Repository::ComponenteDeKits(const Context& ctx, const Uuid& id) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kComponenteDeKits, {id}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns false when no live product of the company matched, which includes one already deleted.
// Its barcodes and kit rows are left in place.
bool Repository::Excluir(const Context& ctx, const Uuid& companyID, const Uuid& id) {
  try {
    return db_->Q(ctx).Exec(ctx, kExcluir, {id, companyID})->Afetadas() > 0;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Adds a row on each call without comparing it to the last price, so the caller decides whether
// there was a change. An absent branch is passed on as an empty optional.
void Repository::RegistrarHistoricoPreco(const Context& ctx, const Uuid& produto, const std::optional<Uuid>& filial,
                                         const Decimal& preco) {
  try {
    db_->Q(ctx).Exec(ctx, kHistoricoPreco, {produto, filial, preco});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::produtos
