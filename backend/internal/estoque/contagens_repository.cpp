// SQL of the stock counts and their items.
#include "apperr/apperr.h"
#include "estoque/repository.h"
#include "sqlx/sqlx.h"

namespace tivra::estoque {
namespace {

// The order of these columns is a contract with EscanearContagem, which reads them by index from 0
// (id) to 13 (updated_at), so a column added in the middle shifts every later index. The item
// total is a subquery, so a count without items still gives one row, with 0. The trailing space
// lets a WHERE clause follow.
constexpr std::string_view kColunasContagem =
    "SELECT c.id, c.company_id, c.branch_id, c.codigo, c.descricao, c.status, c.observacao, c.iniciado_por, "
    "c.finalizado_por, c.finalizado_em, b.nome, "
    "(SELECT COUNT(*) FROM inventory_count_items it WHERE it.count_id = c.id), c.created_at, c.updated_at "
    "FROM inventory_counts c JOIN branches b ON b.id = c.branch_id ";
// Shares the alias c with the page query, since both get the same conditions; branches is not
// joined here, so a condition may name columns of c only.
constexpr std::string_view kContarContagens = "SELECT COUNT(*) FROM inventory_counts c ";
// The company is part of the key: another company's id finds no row and ends as not found.
constexpr std::string_view kBuscarContagem = "WHERE c.company_id = $1 AND c.id = $2";
constexpr std::string_view kListarItens =
    "SELECT it.id, it.count_id, it.product_id, it.quantidade_sistema, it.quantidade_contada, it.diferenca, "
    "it.observacao, it.contado_por, p.codigo, p.descricao, it.created_at, it.updated_at "
    "FROM inventory_count_items it JOIN products p ON p.id = it.product_id "
    "WHERE it.count_id = $1 ORDER BY p.descricao, p.id";
// The row stays locked until the transaction ends, so posting, closing and cancelling the same
// count wait for each other.
constexpr std::string_view kTravarContagem =
    "SELECT id, branch_id, codigo, status FROM inventory_counts WHERE company_id = $1 AND id = $2 FOR UPDATE";
// The status is not sent; the database supplies it, and RETURNING brings it back with the id and
// the timestamps.
constexpr std::string_view kCriarContagem =
    "INSERT INTO inventory_counts (company_id, branch_id, codigo, descricao, observacao, iniciado_por) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id, status, created_at, updated_at";
// The prefix is ours (INV-AAAAMMDD-), so it holds no LIKE wildcard.
constexpr std::string_view kProximoCodigo =
    "SELECT COUNT(*) + 1 FROM inventory_counts WHERE company_id = $1 AND codigo LIKE $2::text || '%'";
// One row per product and count: posting again replaces quantities, note and user. The column
// diferenca is read by kListarItens but written by no statement here; the database supplies it.
constexpr std::string_view kLancarItem =
    "INSERT INTO inventory_count_items (count_id, product_id, quantidade_sistema, quantidade_contada, observacao, "
    "contado_por) VALUES ($1, $2, $3, $4, $5, $6) "
    "ON CONFLICT (count_id, product_id) DO UPDATE SET quantidade_sistema = EXCLUDED.quantidade_sistema, "
    "quantidade_contada = EXCLUDED.quantidade_contada, observacao = EXCLUDED.observacao, "
    "contado_por = EXCLUDED.contado_por, updated_at = NOW()";
// The condition on ABERTO makes repeated calls harmless: once the count is CONTANDO no row
// matches, and that is not an error.
constexpr std::string_view kMarcarContando =
    "UPDATE inventory_counts SET status = 'CONTANDO' WHERE id = $1 AND status = 'ABERTO'";
// The product order fixes the order in which rows are locked, and the closing passes the same
// order on when it locks the balances.
constexpr std::string_view kTravarItens =
    "SELECT id, product_id, quantidade_sistema, quantidade_contada FROM inventory_count_items "
    "WHERE count_id = $1 ORDER BY product_id FOR UPDATE";
// The two arrays are unrolled side by side, so the n-th id gets the n-th quantity, all in one
// statement.
constexpr std::string_view kRegistrarSaldos =
    "UPDATE inventory_count_items it SET quantidade_sistema = v.q "
    "FROM unnest($1::uuid[], $2::numeric[]) AS v(id, q) WHERE it.id = v.id";
// A null $4 keeps the note already stored. The row is found by id alone, so the caller must have
// checked the company when locking the count.
constexpr std::string_view kEncerrarContagem =
    "UPDATE inventory_counts SET status = $2, finalizado_por = $3, finalizado_em = NOW(), "
    "observacao = COALESCE($4, observacao) WHERE id = $1";

// Call it only inside a catch block, where current_exception() holds the error being handled.
// Being noreturn, it lets methods with a result end in their catch without a return.
[[noreturn]] void Falha() {
  throw apperr::Database(std::current_exception());
}

Contagem EscanearContagem(const database::Linha& l) {
  Contagem c;
  c.ID = l.Get<Uuid>(0);
  c.CompanyID = l.Get<Uuid>(1);
  c.BranchID = l.Get<Uuid>(2);
  c.Codigo = l.Get<std::string>(3);
  c.Descricao = l.Get<std::optional<std::string>>(4);
  c.Status = l.Get<std::string>(5);
  c.Observacao = l.Get<std::optional<std::string>>(6);
  c.IniciadoPor = l.Get<std::optional<Uuid>>(7);
  c.FinalizadoPor = l.Get<std::optional<Uuid>>(8);
  c.FinalizadoEm = l.Get<std::optional<tempo::Instante>>(9);
  c.Filial = l.Get<std::string>(10);
  c.TotalItens = l.Get<int64_t>(11);
  c.CreatedAt = l.Get<tempo::Instante>(12);
  c.UpdatedAt = l.Get<tempo::Instante>(13);
  return c;
}

// Built here and thrown by the callers outside their try blocks.
apperr::Error ContagemNaoEncontrada() {
  return apperr::NotFound("INVENTORY_COUNT_NOT_FOUND", "Inventário não encontrado");
}

}  // namespace

std::pair<std::vector<Contagem>, int64_t> Repository::ListarContagens(const Context& ctx, const FiltroContagem& f) {
  sqlx::Builder b;
  // Added unconditionally, unlike the filters below, so a list never crosses companies.
  b.Add("c.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("c.branch_id = $%d", *f.BranchID);
  if (!f.Status.empty()) b.Add("c.status = $%d", f.Status);
  b.AddBusca("(LOWER(c.codigo) LIKE $%d OR texto_busca(COALESCE(c.descricao, '')) LIKE $%d)", f.Busca);
  try {
    // The code breaks ties between equal creation times, in the same direction, so that
    // consecutive pages neither repeat nor skip a count.
    return sqlx::Pagina(ctx, db_->Q(ctx), b, kContarContagens, kColunasContagem,
                        "c.created_at " + sqlx::Direcao(f.Order) + ", c.codigo " + sqlx::Direcao(f.Order), f.Limit,
                        f.Offset, EscanearContagem);
  } catch (...) {
    Falha();
  }
}

Contagem Repository::BuscarContagem(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasContagem) + std::string(kBuscarContagem), {company, id});
  } catch (...) {
    Falha();
  }
  // Must stay after the try: inside it, the catch (...) would turn the not-found answer into a
  // database error.
  if (!l) throw ContagemNaoEncontrada();
  return EscanearContagem(*l);
}

// Filters by count id alone; ownership has to be established first, as Service::ComItens does by
// loading the count with its company. No items gives an empty vector.
std::vector<ItemContagem> Repository::ListarItens(const Context& ctx, const Uuid& count) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kListarItens, {count});
    std::vector<ItemContagem> out;
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      ItemContagem it;
      it.ID = l.Get<Uuid>(0);
      it.CountID = l.Get<Uuid>(1);
      it.ProductID = l.Get<Uuid>(2);
      it.QuantidadeSistema = l.Get<Decimal>(3);
      it.QuantidadeContada = l.Get<Decimal>(4);
      it.Diferenca = l.Get<Decimal>(5);
      it.Observacao = l.Get<std::optional<std::string>>(6);
      it.ContadoPor = l.Get<std::optional<Uuid>>(7);
      it.ProdutoCodigo = l.Get<std::string>(8);
      it.ProdutoDescricao = l.Get<std::string>(9);
      it.CreatedAt = l.Get<tempo::Instante>(10);
      it.UpdatedAt = l.Get<tempo::Instante>(11);
      out.push_back(std::move(it));
    }
    return out;
  } catch (...) {
    Falha();
  }
}

// Needs an open transaction, otherwise the lock is gone before the caller acts on the status it
// returns.
Repository::ContagemTravada Repository::TravarContagem(const Context& ctx, const Uuid& company, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kTravarContagem, {company, id});
  } catch (...) {
    Falha();
  }
  if (!l) throw ContagemNaoEncontrada();
  return {l->Get<Uuid>(0), l->Get<Uuid>(1), l->Get<std::string>(2), l->Get<std::string>(3)};
}

// Completes the caller's object with what the database generated; the branch name and the item
// total are left as they were.
void Repository::CriarContagem(const Context& ctx, Contagem& c) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarContagem,
                                  {c.CompanyID, c.BranchID, c.Codigo, c.Descricao, c.Observacao, c.IniciadoPor});
    c.ID = l.Get<Uuid>(0);
    c.Status = l.Get<std::string>(1);
    c.CreatedAt = l.Get<tempo::Instante>(2);
    c.UpdatedAt = l.Get<tempo::Instante>(3);
  } catch (...) {
    // Tested before Falha(), so that a repeated code reaches the user as a conflict on the field
    // codigo and other errors stay database errors.
    if (database::IsUniqueViolation(std::current_exception()))
      throw apperr::Conflict("INVENTORY_COUNT_CODE_ALREADY_EXISTS", "Já existe um inventário com este código")
          .WithField("codigo", "Código já utilizado");
    Falha();
  }
}

// Counts the stored codes with the prefix and adds one: two codes under INV-20260901- give 3.
// Nothing is reserved.
int64_t Repository::ProximoCodigoContagem(const Context& ctx, const Uuid& company, const std::string& prefixo) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kProximoCodigo, {company, prefixo}).Get<int64_t>(0);
  } catch (...) {
    Falha();
  }
}

void Repository::LancarItem(const Context& ctx, const Uuid& count, const Uuid& product, const Decimal& sistema,
                            const Decimal& contada, const std::optional<std::string>& observacao, const Uuid& usuario) {
  try {
    db_->Q(ctx).Exec(ctx, kLancarItem, {count, product, sistema, contada, observacao, usuario});
  } catch (...) {
    Falha();
  }
}

void Repository::MarcarContando(const Context& ctx, const Uuid& count) {
  try {
    db_->Q(ctx).Exec(ctx, kMarcarContando, {count});
  } catch (...) {
    Falha();
  }
}

std::vector<Repository::ItemTravado> Repository::TravarItens(const Context& ctx, const Uuid& count) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kTravarItens, {count});
    std::vector<ItemTravado> out;
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      out.push_back({l.Get<Uuid>(0), l.Get<Uuid>(1), l.Get<Decimal>(2), l.Get<Decimal>(3)});
    }
    return out;
  } catch (...) {
    Falha();
  }
}

// Builds two array literals in step, for example {id1,id2} and {9,4}. UUIDs and plain decimals
// hold no comma, brace or space, so the elements need no quotes.
void Repository::RegistrarSaldosDoFechamento(const Context& ctx, const std::vector<std::pair<Uuid, Decimal>>& itens) {
  if (itens.empty()) return;
  std::string ids = "{", qs = "{";
  for (size_t i = 0; i < itens.size(); ++i) {
    if (i) {
      ids += ',';
      qs += ',';
    }
    ids += itens[i].first.String();
    qs += itens[i].second.String();
  }
  try {
    db_->Q(ctx).Exec(ctx, kRegistrarSaldos, {ids + "}", qs + "}"});
  } catch (...) {
    Falha();
  }
}

void Repository::EncerrarContagem(const Context& ctx, const Uuid& count, std::string_view status,
                                  const std::optional<std::string>& observacao, const Uuid& usuario) {
  try {
    // The values follow $1 to $4 of the statement, not the order of this method's parameters: the
    // user comes before the note.
    db_->Q(ctx).Exec(ctx, kEncerrarContagem, {count, status, usuario, observacao});
  } catch (...) {
    Falha();
  }
}

}  // namespace tivra::estoque
