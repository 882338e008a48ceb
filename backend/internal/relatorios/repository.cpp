#include "relatorios/repository.h"

#include <date/tz.h>

#include "apperr/apperr.h"
#include "brasil/documentos.h"

namespace tivra::relatorios {

using database::Linha;
using nlohmann::json;

namespace {

// Finalised sales of the company in [$2, $3), in the branch $4 when given.
#define TIVRA_VENDAS_DO_PERIODO                                                                       \
  " s.company_id = $1 AND s.status = 'FINALIZADA' AND s.finalizada_em >= $2 AND s.finalizada_em < $3" \
  " AND ($4::uuid IS NULL OR s.branch_id = $4::uuid) "
// Items of those sales, by the copy of the sale's facts each item carries (kept by triggers).
#define TIVRA_ITENS_DO_PERIODO                                                                 \
  " i.venda_company_id = $1 AND i.venda_status = 'FINALIZADA' AND i.venda_finalizada_em >= $2" \
  " AND i.venda_finalizada_em < $3 AND ($4::uuid IS NULL OR i.venda_branch_id = $4::uuid) "
// Whether a finalised item of the company in [$2, $3) has a line cost too big for its integer
// copy: a statement then sums that period from the numeric columns (the gate is one look at an
// index that is empty unless such a line exists).
#define TIVRA_CUSTO_FORA_NO_PERIODO                                                                     \
  " EXISTS (SELECT 1 FROM sale_items f WHERE f.venda_company_id = $1 AND f.venda_status = 'FINALIZADA'" \
  " AND f.venda_finalizada_em >= $2 AND f.venda_finalizada_em < $3 AND f.custo_e10 IS NULL) "
#define TIVRA_FILIAL_DA_VENDA " ($4::uuid IS NULL OR s.branch_id = $4::uuid) "
#define TIVRA_NUMERO_DA_VENDA " COALESCE(s.numero, s.numero_reservado)::text "

json Texto(const Linha& l, int i) {
  return l.IsNull(i) ? json(nullptr) : json(l.Get<std::string>(i));
}
Decimal Dec(const Linha& l, int i) {
  return l.IsNull(i) ? Decimal{} : l.Get<Decimal>(i);
}
int64_t Int(const Linha& l, int i) {
  return l.IsNull(i) ? 0 : l.Get<int64_t>(i);
}

database::Args Base(const ParametrosDoRelatorio& p) {
  return {p.CompanyID, p.Inicio, p.Fim, p.BranchID};
}

// The period as the local calendar dates it covers, for DATE columns: [$2, $3).
database::Args BaseEmDatas(const ParametrosDoRelatorio& p) {
  return {p.CompanyID, tempo::DataLocal(p.Inicio), tempo::DataLocal(p.Fim), p.BranchID};
}

template <class... T>
database::Args Mais(database::Args a, T&&... extras) {
  (a.emplace_back(std::forward<T>(extras)), ...);
  return a;
}

date::local_days DiaLocal(tempo::Instante t) {
  auto z = date::make_zoned(tempo::ZonaLocal(), t);
  return date::floor<date::days>(z.get_local_time());
}

tempo::Instante MeiaNoite(date::local_days d) {
  auto z = date::make_zoned(tempo::ZonaLocal(), d, date::choose::earliest);
  return std::chrono::time_point_cast<std::chrono::microseconds>(z.get_sys_time());
}

// The calendar day `d` moved n months, its day of month clamped to the month's end.
date::local_days DiaMaisMeses(date::local_days d, int meses) {
  date::year_month_day ymd{d};
  auto alvo = date::year_month{ymd.year(), ymd.month()} + date::months{meses};
  auto ultimo = date::year_month_day_last{alvo.year(), date::month_day_last{alvo.month()}}.day();
  return date::local_days{alvo.year() / alvo.month() / std::min(ymd.day(), ultimo)};
}

}  // namespace

tempo::Instante SomarMeses(tempo::Instante t, int meses) {
  auto z = date::make_zoned(tempo::ZonaLocal(), t);
  auto local = z.get_local_time();
  auto dia = date::floor<date::days>(local);
  auto hora = local - dia;
  auto alvo = DiaMaisMeses(dia, meses) + hora;
  auto r = date::make_zoned(tempo::ZonaLocal(), alvo, date::choose::earliest);
  return std::chrono::time_point_cast<std::chrono::microseconds>(r.get_sys_time());
}

std::pair<tempo::Instante, tempo::Instante> PeriodoDeComparacao(std::string_view comparar, tempo::Instante inicio,
                                                                tempo::Instante fim) {
  auto primeiro = DiaLocal(inicio), depois = DiaLocal(fim);
  date::year_month_day a{primeiro}, b{depois};
  int meses = -1;
  if (comparar == "ano") {
    meses = 12;
  } else if (a.day() == date::day{1}) {
    meses = 12 * (static_cast<int>(b.year()) - static_cast<int>(a.year())) +
            (static_cast<int>(static_cast<unsigned>(b.month())) - static_cast<int>(static_cast<unsigned>(a.month()))) +
            (b.day() == date::day{1} ? 0 : 1);
  }
  if (meses < 0) {
    // Same number of calendar days, ending where the period begins.
    auto dias = depois - primeiro;
    return {MeiaNoite(primeiro - dias), MeiaNoite(primeiro)};
  }
  // The last day moves back as the first does (clamped), and the end is the day after it,
  // so 1–30 March compares with 1–28 February and 1–30 October with 1–30 September.
  auto ini = MeiaNoite(DiaMaisMeses(primeiro, -meses));
  if (b.day() == date::day{1}) return {ini, MeiaNoite(DiaMaisMeses(depois, -meses))};
  auto ultimo = DiaMaisMeses(depois - date::days{1}, -meses);
  return {ini, MeiaNoite(ultimo + date::days{1})};
}

std::array<int, 7> DiasDaSemanaNoPeriodo(tempo::Instante inicio, tempo::Instante fim) {
  std::array<int, 7> n{};
  for (auto d = DiaLocal(inicio), f = DiaLocal(fim); d < f; d += date::days{1}) ++n[date::weekday{d}.c_encoding()];
  return n;
}

std::optional<Decimal> Variacao(const Decimal& atual, const Decimal& comparacao) {
  if (comparacao.IsZero()) return std::nullopt;
  return Percentual(atual - comparacao, comparacao.Abs());
}

json Repository::Consultar(const Context& ctx, std::string_view sql, const database::Args& args, const Leitor& ler) {
  json linhas = json::array();
  try {
    auto res = db_->Q(ctx).Query(ctx, sql, args);
    for (int i = 0; i < res->Linhas(); ++i)
      if (auto o = ler((*res)[i])) linhas.push_back(std::move(*o));
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return linhas;
}

// ---------------------------------------------------------------------------------------
// Sales

Relatorio Repository::VendasPorPeriodo(const Context& ctx, const ParametrosDoRelatorio& p, const std::string& unidade) {
  auto r = NovoRelatorio("Vendas por período",
                         {{"periodo", "Período", "data"},
                          {"quantidade", "Vendas", "numero"},
                          {"subtotal", "Subtotal", "dinheiro"},
                          {"desconto", "Desconto", "dinheiro"},
                          {"acrescimo", "Acréscimo", "dinheiro"},
                          {"total", "Total", "dinheiro"},
                          {"ticket_medio", "Ticket médio", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT to_char(date_trunc($5::text, s.finalizada_em), $6::text), COUNT(*), SUM(s.subtotal), SUM(s.desconto),"
      " SUM(s.acrescimo), SUM(s.total) FROM sales s WHERE" TIVRA_VENDAS_DO_PERIODO
      "GROUP BY date_trunc($5::text, s.finalizada_em) ORDER BY date_trunc($5::text, s.finalizada_em)";
  int64_t n = 0;
  Decimal total, desconto;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), unidade, unidade == "month" ? "MM/YYYY" : "DD/MM/YYYY"),
                       [&](const Linha& l) -> std::optional<json> {
                         auto q = Int(l, 1);
                         auto t = Dec(l, 5);
                         n += q;
                         total += t;
                         desconto += Dec(l, 3);
                         return json{{"periodo", l.Get<std::string>(0)},
                                     {"quantidade", q},
                                     {"subtotal", Dec(l, 2)},
                                     {"desconto", Dec(l, 3)},
                                     {"acrescimo", Dec(l, 4)},
                                     {"total", t},
                                     {"ticket_medio", TicketMedio(t, q)}};
                       });
  r.Totais = {{"quantidade", n}, {"total", total}, {"desconto", desconto}, {"ticket_medio", TicketMedio(total, n)}};
  return r;
}

Relatorio Repository::VendasPorProduto(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Vendas por produto",
                         {{"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"unidade", "Un", "texto"},
                          {"quantidade", "Qtd", "quantidade"},
                          {"desconto", "Desconto", "dinheiro"},
                          {"total", "Total", "dinheiro"},
                          {"custo", "Custo", "dinheiro"},
                          {"lucro", "Lucro", "dinheiro"},
                          {"margem", "Margem", "percentual"}},
                         p);
  // The sums come from the items' integer copies; only a period with a line cost too big for
  // its copy sums the numeric columns (one branch runs, the other stops at its gate).
  static constexpr std::string_view kSql =
      "SELECT i.product_id, i.codigo, i.descricao, i.unidade, SUM(i.quantidade_e4) * 0.0001 AS q,"
      " SUM(i.desconto_e2) * 0.01 AS d, SUM(i.total_e2) * 0.01 AS t, SUM(i.custo_e10) * 0.0000000001 AS c"
      " FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO "AND NOT" TIVRA_CUSTO_FORA_NO_PERIODO
      "GROUP BY i.product_id, i.codigo, i.descricao, i.unidade"
      " UNION ALL"
      " SELECT i.product_id, i.codigo, i.descricao, i.unidade, SUM(i.quantidade), SUM(i.desconto), SUM(i.total),"
      " SUM(COALESCE(i.custo_unitario, 0) * i.quantidade)"
      " FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO "AND" TIVRA_CUSTO_FORA_NO_PERIODO
      "GROUP BY i.product_id, i.codigo, i.descricao, i.unidade"
      " ORDER BY t DESC, codigo, descricao LIMIT $5";
  Decimal qtd, total, custo;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    Decimal q = Dec(l, 4), t = Dec(l, 6), c = Dec(l, 7).Round(2);
    qtd += q;
    total += t;
    custo += c;
    return json{{"product_id", l.Get<std::string>(0)},
                {"codigo", l.Get<std::string>(1)},
                {"descricao", l.Get<std::string>(2)},
                {"unidade", l.Get<std::string>(3)},
                {"quantidade", q},
                {"desconto", Dec(l, 5)},
                {"total", t},
                {"custo", c},
                {"lucro", t - c},
                {"margem", Margem(t, c)}};
  });
  r.Totais = {{"quantidade", qtd},
              {"total", total},
              {"custo", custo},
              {"lucro", total - custo},
              {"margem", Margem(total, custo)}};
  return r;
}

Relatorio Repository::VendasPorCliente(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Vendas por cliente",
                         {{"cliente", "Cliente", "texto"},
                          {"documento", "CPF/CNPJ", "texto"},
                          {"quantidade", "Compras", "numero"},
                          {"total", "Total", "dinheiro"},
                          {"ticket_medio", "Ticket médio", "dinheiro"},
                          {"ultima_compra", "Última compra", "data"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT COALESCE(c.nome, 'Consumidor não identificado'), c.cpf_cnpj, COUNT(*), SUM(s.total),"
      " to_char(MAX(s.finalizada_em), 'DD/MM/YYYY')"
      " FROM sales s LEFT JOIN customers c ON c.id = s.customer_id WHERE" TIVRA_VENDAS_DO_PERIODO
      "GROUP BY c.id, c.nome, c.cpf_cnpj ORDER BY SUM(s.total) DESC, 1 LIMIT $5";
  int64_t n = 0;
  Decimal total;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto q = Int(l, 2);
    auto t = Dec(l, 3);
    n += q;
    total += t;
    return json{{"cliente", l.Get<std::string>(0)},  {"documento", Texto(l, 1)},    {"quantidade", q}, {"total", t},
                {"ticket_medio", TicketMedio(t, q)}, {"ultima_compra", Texto(l, 4)}};
  });
  r.Totais = {{"quantidade", n}, {"total", total}, {"ticket_medio", TicketMedio(total, n)}};
  return r;
}

Relatorio Repository::ClientesSumidos(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Clientes sumidos",
                         {{"cliente", "Cliente", "texto"},
                          {"contato", "Contato", "texto"},
                          {"ultima_compra", "Última compra", "data"},
                          {"dias", "Dias sem comprar", "numero"},
                          {"compras", "Compras antes", "numero"},
                          {"total", "Total gasto antes", "dinheiro"},
                          {"ticket_medio", "Ticket médio", "dinheiro"}},
                         p);
  // One customer at a time: a look into the period first, and only a customer who did not
  // buy in it has the history before it added up (both from the customer's index entries).
  static constexpr std::string_view kSql =
      "SELECT c.nome, COALESCE(NULLIF(c.celular, ''), NULLIF(c.telefone, ''), c.email::text),"
      "  to_char(a.u, 'DD/MM/YYYY'), (($3::timestamptz - interval '1 second')::date - a.u::date), a.n, a.t"
      " FROM customers c CROSS JOIN LATERAL ("
      "  SELECT COUNT(*) AS n, SUM(s.total) AS t, MAX(s.finalizada_em) AS u FROM sales s"
      "   WHERE s.company_id = $1 AND s.customer_id = c.id AND s.status = 'FINALIZADA' AND s.finalizada_em < $2"
      "     AND" TIVRA_FILIAL_DA_VENDA
      ") a"
      " WHERE c.company_id = $1 AND c.deleted_at IS NULL AND a.n > 0"
      "  AND NOT EXISTS (SELECT 1 FROM sales s WHERE s.customer_id = c.id AND" TIVRA_VENDAS_DO_PERIODO
      ")"
      " ORDER BY a.t DESC, c.nome LIMIT $5";
  Decimal total;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto n = Int(l, 4);
    auto t = Dec(l, 5);
    total += t;
    return json{{"cliente", l.Get<std::string>(0)},
                {"contato", Texto(l, 1)},
                {"ultima_compra", Texto(l, 2)},
                {"dias", Int(l, 3)},
                {"compras", n},
                {"total", t},
                {"ticket_medio", TicketMedio(t, n)}};
  });
  r.Totais = {{"clientes", r.Linhas.size()}, {"total", total}};
  return r;
}

Relatorio Repository::VendasPorOperador(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Vendas por operador",
                         {{"operador", "Operador", "texto"},
                          {"quantidade", "Vendas", "numero"},
                          {"total", "Total", "dinheiro"},
                          {"desconto", "Desconto concedido", "dinheiro"},
                          {"percentual_desconto", "% desconto", "percentual"},
                          {"ticket_medio", "Ticket médio", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT COALESCE(u.nome, 'Sem operador'), COUNT(*), SUM(s.total), SUM(s.desconto), SUM(s.subtotal)"
      " FROM sales s LEFT JOIN users u ON u.id = s.user_id WHERE" TIVRA_VENDAS_DO_PERIODO
      "GROUP BY u.id, u.nome ORDER BY SUM(s.total) DESC, 1";
  int64_t n = 0;
  Decimal total, desconto, subtotal;
  r.Linhas = Consultar(ctx, kSql, Base(p), [&](const Linha& l) -> std::optional<json> {
    auto q = Int(l, 1);
    Decimal t = Dec(l, 2), d = Dec(l, 3), sub = Dec(l, 4);
    n += q;
    total += t;
    desconto += d;
    subtotal += sub;
    return json{{"operador", l.Get<std::string>(0)},
                {"quantidade", q},
                {"total", t},
                {"desconto", d},
                {"percentual_desconto", Percentual(d, sub)},
                {"ticket_medio", TicketMedio(t, q)}};
  });
  r.Totais = {{"quantidade", n},
              {"total", total},
              {"desconto", desconto},
              {"percentual_desconto", Percentual(desconto, subtotal)},
              {"ticket_medio", TicketMedio(total, n)}};
  return r;
}

Relatorio Repository::VendasPorCategoria(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Margem por categoria",
                         {{"categoria", "Categoria", "texto"},
                          {"produtos", "Produtos", "numero"},
                          {"quantidade", "Qtd", "quantidade"},
                          {"total", "Faturamento", "dinheiro"},
                          {"custo", "Custo", "dinheiro"},
                          {"lucro", "Lucro", "dinheiro"},
                          {"margem", "Margem", "percentual"},
                          {"participacao", "% do lucro", "percentual"}},
                         p);
  // The month's items are summed per product first (from the period index alone) and only
  // those few thousand rows meet the catalogue; each product row counts once in "produtos".
  static constexpr std::string_view kSql =
      "SELECT COALESCE(c.nome, 'Sem categoria'), COUNT(*), SUM(x.q), SUM(x.t), SUM(x.c)"
      " FROM (SELECT i.product_id, SUM(i.quantidade_e4) * 0.0001 AS q, SUM(i.total_e2) * 0.01 AS t,"
      "   SUM(i.custo_e10) * 0.0000000001 AS c"
      "  FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO "AND NOT" TIVRA_CUSTO_FORA_NO_PERIODO
      "GROUP BY i.product_id"
      "  UNION ALL"
      "  SELECT i.product_id, SUM(i.quantidade), SUM(i.total), SUM(COALESCE(i.custo_unitario, 0) * i.quantidade)"
      "  FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO "AND" TIVRA_CUSTO_FORA_NO_PERIODO
      "GROUP BY i.product_id) x"
      " JOIN products p ON p.id = x.product_id LEFT JOIN categories c ON c.id = p.category_id"
      " GROUP BY c.id, c.nome ORDER BY SUM(x.t) - SUM(x.c) DESC, 1";
  struct Grupo {
    std::string nome;
    int64_t produtos;
    Decimal qtd, total, custo;
  };
  std::vector<Grupo> grupos;
  Decimal qtd, total, custo;
  Consultar(ctx, kSql, Base(p), [&](const Linha& l) -> std::optional<json> {
    Grupo g{l.Get<std::string>(0), Int(l, 1), Dec(l, 2), Dec(l, 3), Dec(l, 4).Round(2)};
    qtd += g.qtd;
    total += g.total;
    custo += g.custo;
    grupos.push_back(std::move(g));
    return std::nullopt;
  });
  Decimal lucroTotal = total - custo;
  for (const auto& g : grupos) {
    Decimal lucro = g.total - g.custo;
    r.Linhas.push_back({{"categoria", g.nome},
                        {"produtos", g.produtos},
                        {"quantidade", g.qtd},
                        {"total", g.total},
                        {"custo", g.custo},
                        {"lucro", lucro},
                        {"margem", Margem(g.total, g.custo)},
                        {"participacao", Percentual(lucro, lucroTotal)}});
  }
  r.Totais = {
      {"quantidade", qtd}, {"total", total}, {"custo", custo}, {"lucro", lucroTotal}, {"margem", Margem(total, custo)}};
  return r;
}

Relatorio Repository::VendasPorHorario(const Context& ctx, const std::string& por, const ParametrosDoRelatorio& p) {
  bool dia = por == "dia";
  std::vector<Coluna> colunas{{"faixa", dia ? "Dia" : "Horário", "texto"},
                              {"vendas", "Vendas", "numero"},
                              {"faturamento", "Faturamento", "dinheiro"},
                              {"ticket_medio", "Ticket médio", "dinheiro"},
                              {"participacao", "% do faturamento", "percentual"}};
  if (dia) colunas.push_back({"media_dia", "Média por dia", "dinheiro"});
  auto r = NovoRelatorio(dia ? "Vendas por dia da semana" : "Vendas por hora do dia", std::move(colunas), p);
  // Hours and weekdays are the shop's: the session runs in its zone.
  static constexpr std::string_view kHora =
      "SELECT EXTRACT(HOUR FROM s.finalizada_em)::int, COUNT(*), COALESCE(SUM(s.total), 0) FROM sales s"
      " WHERE" TIVRA_VENDAS_DO_PERIODO "GROUP BY 1 ORDER BY 1";
  static constexpr std::string_view kDia =
      "SELECT EXTRACT(DOW FROM s.finalizada_em)::int, COUNT(*), COALESCE(SUM(s.total), 0) FROM sales s"
      " WHERE" TIVRA_VENDAS_DO_PERIODO "GROUP BY 1 ORDER BY 1";
  struct Faixa {
    int chave;
    int64_t vendas;
    Decimal faturamento;
  };
  std::vector<Faixa> faixas;
  int64_t vendas = 0;
  Decimal faturamento;
  Consultar(ctx, dia ? kDia : kHora, Base(p), [&](const Linha& l) -> std::optional<json> {
    Faixa f{static_cast<int>(Int(l, 0)), Int(l, 1), Dec(l, 2)};
    vendas += f.vendas;
    faturamento += f.faturamento;
    faixas.push_back(f);
    return std::nullopt;
  });
  static const char* kDias[] = {"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"};
  std::array<int, 7> ocorrencias{};
  if (dia) ocorrencias = DiasDaSemanaNoPeriodo(p.Inicio, p.Fim);
  std::string pico;
  Decimal maior;
  for (const auto& f : faixas) {
    std::string nome;
    if (dia) {
      nome = kDias[f.chave];
    } else {
      char b[16];
      std::snprintf(b, sizeof b, "%02dh às %02dh", f.chave, (f.chave + 1) % 24);
      nome = b;
    }
    json linha{{"faixa", nome},
               {"vendas", f.vendas},
               {"faturamento", f.faturamento},
               {"ticket_medio", TicketMedio(f.faturamento, f.vendas)},
               {"participacao", Percentual(f.faturamento, faturamento)}};
    if (dia && ocorrencias[f.chave] > 0) linha["media_dia"] = Dividir(f.faturamento, Decimal(ocorrencias[f.chave]));
    if (f.faturamento > maior) {
      maior = f.faturamento;
      pico = nome;
    }
    r.Linhas.push_back(std::move(linha));
  }
  r.Totais = {{"vendas", vendas}, {"faturamento", faturamento}, {"pico", pico}};
  if (vendas > 0) r.Totais["ticket_medio"] = TicketMedio(faturamento, vendas);
  return r;
}

Relatorio Repository::Comissao(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Comissão",
                         {{"usuario", "Usuário", "texto"},
                          {"vendas", "Vendas", "numero"},
                          {"faturamento", "Faturamento", "dinheiro"},
                          {"devolucoes", "Devoluções", "dinheiro"},
                          {"base", "Base", "dinheiro"},
                          {"percentual", "Comissão %", "percentual"},
                          {"comissao", "Comissão", "dinheiro"}},
                         p);
  // Revenue is every sale finalised in the period, returned later or not; its returns come
  // off in the period they were registered, so a full return is taken off once. Returns of
  // a sale cancelled afterwards were undone by the cancellation and do not count.
  static constexpr std::string_view kSql =
      "WITH mov AS ("
      "  SELECT s.user_id, 1 AS vendas, s.total AS faturamento, 0::numeric AS devolvido FROM sales s"
      "   WHERE s.company_id = $1 AND s.status IN ('FINALIZADA', 'DEVOLVIDA') AND s.finalizada_em >= $2"
      "     AND s.finalizada_em < $3 AND" TIVRA_FILIAL_DA_VENDA
      "  UNION ALL"
      "  SELECT s.user_id, 0, 0, ri.valor FROM sale_return_items ri JOIN sale_returns r ON r.id = ri.return_id"
      "   JOIN sales s ON s.id = r.sale_id"
      "   WHERE r.company_id = $1 AND r.created_at >= $2 AND r.created_at < $3 AND s.status <> 'CANCELADA' "
      "AND" TIVRA_FILIAL_DA_VENDA
      "),"
      " por AS (SELECT user_id, SUM(vendas) AS v, SUM(faturamento) AS f, SUM(devolvido) AS d FROM mov GROUP BY user_id)"
      " SELECT COALESCE(u.nome, 'Sem usuário'), p.v, p.f, p.d, COALESCE(u.comissao_percentual, 0)"
      " FROM por p LEFT JOIN users u ON u.id = p.user_id"
      " ORDER BY (p.f - p.d) * COALESCE(u.comissao_percentual, 0) DESC, p.f DESC, 1 LIMIT $5";
  int64_t vendas = 0;
  Decimal faturamento, devolucoes, comissao;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto v = Int(l, 1);
    Decimal f = Dec(l, 2), d = Dec(l, 3), taxa = Dec(l, 4);
    Decimal base = f - d;
    Decimal c = Dividir(base * taxa, Decimal(100));
    vendas += v;
    faturamento += f;
    devolucoes += d;
    comissao += c;
    return json{{"usuario", l.Get<std::string>(0)},
                {"vendas", v},
                {"faturamento", f},
                {"devolucoes", d},
                {"base", base},
                {"percentual", taxa},
                {"comissao", c}};
  });
  r.Totais = {{"vendas", vendas},
              {"faturamento", faturamento},
              {"devolucoes", devolucoes},
              {"base", faturamento - devolucoes},
              {"comissao", comissao}};
  return r;
}

Relatorio Repository::ComparativoDePeriodos(const Context& ctx, const std::string& comparar,
                                            const ParametrosDoRelatorio& p) {
  auto [ci, cf] = PeriodoDeComparacao(comparar, p.Inicio, p.Fim);
  auto textoAtual = DescreverPeriodo(p.Inicio, p.Fim), textoComparacao = DescreverPeriodo(ci, cf);
  auto r = NovoRelatorio("Comparativo de períodos",
                         {{"indicador", "Indicador", "texto"},
                          {"atual", textoAtual, "dinheiro"},
                          {"comparacao", textoComparacao, "dinheiro"},
                          {"diferenca", "Diferença", "dinheiro"},
                          {"variacao", "Variação", "percentual"}},
                         p);
  auto a = LerIndicadores(ctx, p.Inicio, p.Fim, p);
  auto c = LerIndicadores(ctx, ci, cf, p);
  auto linha = [&](const std::string& nome, const Decimal& x, const Decimal& y, const char* formato, bool destaque,
                   bool semVariacao = false) {
    json l{{"indicador", nome}, {"atual", x}, {"comparacao", y}, {"diferenca", x - y}};
    auto v = Variacao(x, y);
    l["variacao"] = semVariacao || !v ? json(nullptr) : json(*v);
    if (formato) l["formato"] = formato;
    if (destaque) l["destaque"] = true;
    r.Linhas.push_back(std::move(l));
  };
  auto dec = [](int64_t n) { return Decimal(static_cast<long long>(n)); };
  linha("Faturamento", a.Faturamento, c.Faturamento, nullptr, true);
  linha("Vendas", dec(a.Vendas), dec(c.Vendas), "numero", false);
  linha("Ticket médio", a.Ticket(), c.Ticket(), nullptr, false);
  linha("Itens vendidos", a.Itens, c.Itens, "quantidade", false);
  linha("Descontos concedidos", a.Desconto, c.Desconto, nullptr, false);
  linha("Custo das mercadorias", a.Custo.Round(2), c.Custo.Round(2), nullptr, false);
  linha("Lucro bruto", a.Lucro().Round(2), c.Lucro().Round(2), nullptr, true);
  linha("Margem bruta", Margem(a.Faturamento, a.Custo), Margem(c.Faturamento, c.Custo), "percentual", false, true);
  linha("Devoluções", a.Devolucoes, c.Devolucoes, nullptr, false);
  linha("Vendas canceladas", dec(a.Canceladas), dec(c.Canceladas), "numero", false);
  auto vf = Variacao(a.Faturamento, c.Faturamento), vl = Variacao(a.Lucro(), c.Lucro());
  r.Totais = {{"variacao_faturamento", vf ? json(*vf) : json(nullptr)},
              {"variacao_lucro", vl ? json(*vl) : json(nullptr)},
              {"comparado_com", textoComparacao}};
  return r;
}

Indicadores Repository::LerIndicadores(const Context& ctx, tempo::Instante inicio, tempo::Instante fim,
                                       const ParametrosDoRelatorio& p) {
  // Each part is one pass: the period's sales once for their three sums, its items through
  // their sums per sale (kept with the items' copy of the sale's facts), and the items of
  // each of the period's returns through that return.
  static constexpr std::string_view kSql =
      "SELECT v.n, v.t, v.d + i.desconto, i.itens, i.custo, dev.valor, canc.n"
      " FROM (SELECT COUNT(*) AS n, COALESCE(SUM(s.total), 0) AS t, COALESCE(SUM(s.desconto), 0) AS d FROM sales s"
      "   WHERE" TIVRA_VENDAS_DO_PERIODO
      ") v,"
      " (SELECT COALESCE(SUM(i.desconto), 0) AS desconto, COALESCE(SUM(i.quantidade), 0) AS itens,"
      "   COALESCE(SUM(i.custo), 0) AS custo"
      "  FROM sale_item_totals i WHERE" TIVRA_ITENS_DO_PERIODO
      ") i,"
      " (SELECT COALESCE(SUM((SELECT SUM(ri.valor) FROM sale_return_items ri WHERE ri.return_id = r.id)), 0) AS valor"
      "  FROM sale_returns r JOIN sales s ON s.id = r.sale_id"
      "  WHERE r.company_id = $1 AND r.created_at >= $2 AND r.created_at < $3 AND" TIVRA_FILIAL_DA_VENDA
      ") dev,"
      " (SELECT COUNT(*) AS n FROM sales s WHERE s.company_id = $1 AND s.status = 'CANCELADA' AND s.cancelada_em >= $2"
      "   AND s.cancelada_em < $3 AND" TIVRA_FILIAL_DA_VENDA ") canc";
  Indicadores x;
  Consultar(ctx, kSql, {p.CompanyID, inicio, fim, p.BranchID}, [&](const Linha& l) -> std::optional<json> {
    x.Vendas = Int(l, 0);
    x.Faturamento = Dec(l, 1);
    x.Desconto = Dec(l, 2);
    x.Itens = Dec(l, 3);
    x.Custo = Dec(l, 4);
    x.Devolucoes = Dec(l, 5);
    x.Canceladas = Int(l, 6);
    return std::nullopt;
  });
  return x;
}

// ---------------------------------------------------------------------------------------
// Losses

Relatorio Repository::CancelamentosEDevolucoes(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Cancelamentos e devoluções",
                         {{"data", "Data", "data"},
                          {"tipo", "Tipo", "texto"},
                          {"venda", "Venda", "texto"},
                          {"operador", "Quem fez", "texto"},
                          {"vendedor", "Quem vendeu", "texto"},
                          {"valor", "Valor", "dinheiro"},
                          {"motivo", "Motivo", "texto"}},
                         p);
  // A cancellation gives back what its returns had not already given back.
  static constexpr std::string_view kSql =
      "SELECT to_char(e.em, 'DD/MM/YYYY HH24:MI'), e.tipo, e.venda, COALESCE(a.nome, '—'), COALESCE(b.nome, '—'),"
      " e.valor, e.motivo FROM ("
      "  SELECT s.cancelada_em AS em,"
      "   CASE WHEN s.finalizada_em IS NULL THEN 'Venda aberta cancelada' ELSE 'Venda cancelada' END AS "
      "tipo," TIVRA_NUMERO_DA_VENDA
      "AS venda, s.cancelada_por AS quem, s.user_id AS vendedor,"
      "   GREATEST(s.total - COALESCE((SELECT SUM(d.valor_total) FROM sale_returns d WHERE d.sale_id = s.id), 0), 0)"
      "    AS valor, s.motivo_cancelamento AS motivo"
      "  FROM sales s WHERE s.company_id = $1 AND s.status = 'CANCELADA' AND s.cancelada_em >= $2"
      "   AND s.cancelada_em < $3 AND" TIVRA_FILIAL_DA_VENDA
      "  UNION ALL"
      "  SELECT d.created_at, CASE WHEN d.total THEN 'Devolução total' ELSE 'Devolução parcial' "
      "END," TIVRA_NUMERO_DA_VENDA
      "   , d.user_id, s.user_id, d.valor_total, d.motivo"
      "  FROM sale_returns d JOIN sales s ON s.id = d.sale_id"
      "  WHERE d.company_id = $1 AND d.created_at >= $2 AND d.created_at < $3 AND" TIVRA_FILIAL_DA_VENDA
      ") e LEFT JOIN users a ON a.id = e.quem LEFT JOIN users b ON b.id = e.vendedor"
      " ORDER BY e.em DESC, e.tipo LIMIT $5";
  int64_t canc = 0, abertas = 0, devol = 0;
  Decimal vCanc, vAbertas, vDevol;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto tipo = l.Get<std::string>(1);
    auto valor = Dec(l, 5);
    if (tipo == "Venda cancelada") {
      ++canc;
      vCanc += valor;
    } else if (tipo == "Venda aberta cancelada") {
      ++abertas;
      vAbertas += valor;
    } else {
      ++devol;
      vDevol += valor;
    }
    return json{{"data", l.Get<std::string>(0)}, {"tipo", tipo},   {"venda", Texto(l, 2)}, {"operador", Texto(l, 3)},
                {"vendedor", Texto(l, 4)},       {"valor", valor}, {"motivo", Texto(l, 6)}};
  });
  r.Totais = {{"cancelamentos", canc},     {"valor_cancelado", vCanc},
              {"vendas_abertas", abertas}, {"valor_vendas_abertas", vAbertas},
              {"devolucoes", devol},       {"valor_devolvido", vDevol}};
  return r;
}

Relatorio Repository::ItensRemovidos(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Itens tirados do cupom",
                         {{"data", "Data", "data"},
                          {"operador", "Operador", "texto"},
                          {"venda", "Venda", "texto"},
                          {"situacao", "Situação da venda", "texto"},
                          {"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"quantidade", "Qtd", "quantidade"},
                          {"valor", "Valor", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT to_char(x.created_at, 'DD/MM/YYYY HH24:MI'), COALESCE(u.nome, '—')," TIVRA_NUMERO_DA_VENDA
      ","
      " CASE s.status WHEN 'FINALIZADA' THEN 'Finalizada' WHEN 'CANCELADA' THEN 'Cancelada'"
      "  WHEN 'DEVOLVIDA' THEN 'Devolvida' ELSE 'Aberta' END, x.codigo, x.descricao, x.quantidade, x.valor"
      " FROM sale_item_removals x JOIN sales s ON s.id = x.sale_id LEFT JOIN users u ON u.id = x.user_id"
      " WHERE x.company_id = $1 AND x.created_at >= $2 AND x.created_at < $3"
      "  AND ($4::uuid IS NULL OR x.branch_id = $4::uuid)"
      " ORDER BY x.created_at DESC LIMIT $5";
  Decimal total;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto v = Dec(l, 7);
    total += v;
    return json{{"data", l.Get<std::string>(0)},
                {"operador", l.Get<std::string>(1)},
                {"venda", Texto(l, 2)},
                {"situacao", l.Get<std::string>(3)},
                {"codigo", l.Get<std::string>(4)},
                {"descricao", l.Get<std::string>(5)},
                {"quantidade", Dec(l, 6)},
                {"valor", v}};
  });
  r.Totais = {{"remocoes", r.Linhas.size()}, {"valor", total}};
  return r;
}

Relatorio Repository::DescontosConcedidos(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Descontos concedidos",
                         {{"data", "Data", "data"},
                          {"venda", "Venda", "texto"},
                          {"operador", "Operador", "texto"},
                          {"cliente", "Cliente", "texto"},
                          {"bruto", "Valor de tabela", "dinheiro"},
                          {"desconto_itens", "Desc. nos itens", "dinheiro"},
                          {"desconto_venda", "Desc. na venda", "dinheiro"},
                          {"desconto", "Desconto total", "dinheiro"},
                          {"percentual", "% desconto", "percentual"},
                          {"total", "Total pago", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT to_char(s.finalizada_em, 'DD/MM/YYYY HH24:MI')," TIVRA_NUMERO_DA_VENDA
      ", COALESCE(u.nome, '—'),"
      " COALESCE(c.nome, 'Consumidor não identificado'), s.subtotal, COALESCE(d.itens, 0), s.desconto, s.total"
      " FROM sales s LEFT JOIN ("
      "  SELECT i.sale_id, SUM(i.desconto) AS itens FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO
      "AND i.desconto > 0 GROUP BY i.sale_id) d ON d.sale_id = s.id"
      " LEFT JOIN users u ON u.id = s.user_id LEFT JOIN customers c ON c.id = s.customer_id"
      " WHERE" TIVRA_VENDAS_DO_PERIODO
      "AND (s.desconto > 0 OR d.itens > 0)"
      " ORDER BY s.desconto + COALESCE(d.itens, 0) DESC, s.finalizada_em DESC LIMIT $5";
  Decimal bruto, dItens, dVenda, total;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    Decimal di = Dec(l, 5), dv = Dec(l, 6), t = Dec(l, 7);
    Decimal b = Dec(l, 4) + di;
    bruto += b;
    dItens += di;
    dVenda += dv;
    total += t;
    return json{{"data", l.Get<std::string>(0)},
                {"venda", Texto(l, 1)},
                {"operador", l.Get<std::string>(2)},
                {"cliente", l.Get<std::string>(3)},
                {"bruto", b},
                {"desconto_itens", di},
                {"desconto_venda", dv},
                {"desconto", di + dv},
                {"percentual", Percentual(di + dv, b)},
                {"total", t}};
  });
  r.Totais = {{"vendas", r.Linhas.size()},
              {"bruto", bruto},
              {"desconto_itens", dItens},
              {"desconto_venda", dVenda},
              {"total", total},
              {"desconto", dItens + dVenda},
              {"percentual", Percentual(dItens + dVenda, bruto)}};
  return r;
}

// ---------------------------------------------------------------------------------------
// Stock

Relatorio Repository::PosicaoDeEstoque(const Context& ctx, bool abaixoDoMinimo, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Posição de estoque",
                         {{"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"filial", "Filial", "texto"},
                          {"quantidade", "Saldo", "quantidade"},
                          {"quantidade_reservada", "Reservado", "quantidade"},
                          {"estoque_minimo", "Mínimo", "quantidade"},
                          {"custo_medio", "Custo médio", "dinheiro"},
                          {"valor_total", "Valor em estoque", "dinheiro"}},
                         p);
  r.Periodo.clear();  // a snapshot of now
  static constexpr std::string_view kSql =
      "SELECT p.codigo, p.descricao, b.nome, i.quantidade, i.quantidade_reservada, p.estoque_minimo,"
      " ROUND(i.custo_medio, 4), ROUND(i.quantidade * i.custo_medio, 2), i.quantidade <= p.estoque_minimo"
      " FROM inventories i JOIN products p ON p.id = i.product_id JOIN branches b ON b.id = i.branch_id"
      " WHERE i.company_id = $1 AND ($2::uuid IS NULL OR i.branch_id = $2::uuid) AND p.deleted_at IS NULL"
      "  AND (NOT $3::boolean OR i.quantidade <= p.estoque_minimo)"
      " ORDER BY p.descricao, b.nome LIMIT $4";
  Decimal qtd, valor;
  int64_t abaixo = 0;
  r.Linhas = Consultar(ctx, kSql, {p.CompanyID, p.BranchID, abaixoDoMinimo, p.Limite},
                       [&](const Linha& l) -> std::optional<json> {
                         Decimal q = Dec(l, 3), v = Dec(l, 7);
                         qtd += q;
                         valor += v;
                         if (l.Get<bool>(8)) ++abaixo;
                         return json{{"codigo", l.Get<std::string>(0)},   {"descricao", l.Get<std::string>(1)},
                                     {"filial", l.Get<std::string>(2)},   {"quantidade", q},
                                     {"quantidade_reservada", Dec(l, 4)}, {"estoque_minimo", Dec(l, 5)},
                                     {"custo_medio", Dec(l, 6)},          {"valor_total", v}};
                       });
  r.Totais = {{"itens", r.Linhas.size()}, {"quantidade", qtd}, {"valor_total", valor}, {"abaixo_do_minimo", abaixo}};
  return r;
}

Relatorio Repository::MovimentacaoDeEstoque(const Context& ctx, const std::optional<Uuid>& produto,
                                            const std::string& tipo, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Movimentação de estoque",
                         {{"data", "Data", "data"},
                          {"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"tipo", "Tipo", "texto"},
                          {"quantidade", "Qtd", "quantidade"},
                          {"saldo_anterior", "Saldo anterior", "quantidade"},
                          {"saldo_posterior", "Saldo posterior", "quantidade"},
                          {"custo_unitario", "Custo unit.", "dinheiro"},
                          {"usuario", "Usuário", "texto"},
                          {"motivo", "Motivo", "texto"}},
                         p);
  // The page is cut before the joins: every movement has its product, so the rows are the
  // same and only a page of them is joined. The page is chosen from the period index alone
  // (it holds the filters and the order) and only its rows are read, by primary key.
  static constexpr std::string_view kSql =
      "SELECT to_char(m.created_at, 'DD/MM/YYYY HH24:MI'), p.codigo, p.descricao, m.tipo, m.quantidade,"
      " m.saldo_anterior, m.saldo_posterior, m.custo_unitario, u.nome, m.motivo"
      " FROM (SELECT k.id, k.sequencia FROM inventory_movements k"
      "  WHERE k.company_id = $1 AND k.created_at >= $2 AND k.created_at < $3"
      "   AND ($4::uuid IS NULL OR k.branch_id = $4::uuid) AND ($5::uuid IS NULL OR k.product_id = $5::uuid)"
      "   AND ($6::text = '' OR k.tipo = $6::text)"
      "  ORDER BY k.sequencia DESC LIMIT $7) k"
      " JOIN inventory_movements m ON m.id = k.id"
      " JOIN products p ON p.id = m.product_id LEFT JOIN users u ON u.id = m.user_id"
      " ORDER BY k.sequencia DESC";
  Decimal entradas, saidas;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), produto, tipo, p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto q = Dec(l, 4);
    if (q.IsNegative())
      saidas += q.Abs();
    else
      entradas += q;
    return json{{"data", l.Get<std::string>(0)},
                {"codigo", l.Get<std::string>(1)},
                {"descricao", l.Get<std::string>(2)},
                {"tipo", l.Get<std::string>(3)},
                {"quantidade", q},
                {"saldo_anterior", Dec(l, 5)},
                {"saldo_posterior", Dec(l, 6)},
                {"custo_unitario", l.IsNull(7) ? json(nullptr) : json(l.Get<Decimal>(7))},
                {"usuario", Texto(l, 8)},
                {"motivo", Texto(l, 9)}};
  });
  r.Totais = {
      {"movimentos", r.Linhas.size()}, {"entradas", entradas}, {"saidas", saidas}, {"saldo", entradas - saidas}};
  return r;
}

Relatorio Repository::CurvaABC(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Curva ABC de produtos",
                         {{"classe", "Classe", "texto"},
                          {"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"quantidade", "Qtd vendida", "quantidade"},
                          {"total", "Faturamento", "dinheiro"},
                          {"participacao", "Participação", "percentual"},
                          {"acumulado", "Acumulado", "percentual"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT i.codigo, i.descricao, SUM(i.quantidade_e4) * 0.0001, SUM(i.total_e2) * 0.01"
      " FROM sale_items i WHERE" TIVRA_ITENS_DO_PERIODO
      "GROUP BY i.product_id, i.codigo, i.descricao ORDER BY SUM(i.total_e2) DESC, i.codigo, i.descricao LIMIT $5";
  struct Item {
    std::string codigo, descricao;
    Decimal quantidade, total;
  };
  std::vector<Item> itens;
  Decimal t;
  Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    itens.push_back({l.Get<std::string>(0), l.Get<std::string>(1), Dec(l, 2), Dec(l, 3)});
    t += itens.back().total;
    return std::nullopt;
  });
  // The class comes from the share accumulated before the item: the item that crosses 80 %
  // is still an A.
  Decimal s;
  int64_t a = 0, b = 0, c = 0;
  for (const auto& it : itens) {
    auto part = Percentual(it.total, t);
    std::string classe = s < Decimal(80) ? "A" : s < Decimal(95) ? "B" : "C";
    (classe == "A" ? a : classe == "B" ? b : c)++;
    s += part;
    r.Linhas.push_back({{"classe", classe},
                        {"codigo", it.codigo},
                        {"descricao", it.descricao},
                        {"quantidade", it.quantidade},
                        {"total", it.total},
                        {"participacao", part},
                        {"acumulado", s}});
  }
  r.Totais = {{"total", t}, {"classe_a", a}, {"classe_b", b}, {"classe_c", c}};
  return r;
}

Relatorio Repository::ProdutosParados(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Produtos parados",
                         {{"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"categoria", "Categoria", "texto"},
                          {"quantidade", "Saldo", "quantidade"},
                          {"valor_parado", "Valor parado", "dinheiro"},
                          {"ultima_venda", "Última venda", "data"},
                          {"dias_sem_vender", "Dias sem vender", "numero"}},
                         p);
  static constexpr std::string_view kSql =
      "WITH est AS ("
      "  SELECT i.product_id, SUM(i.quantidade) AS q, SUM(i.quantidade * i.custo_medio) AS v FROM inventories i"
      "   WHERE i.company_id = $1 AND ($4::uuid IS NULL OR i.branch_id = $4::uuid)"
      "   GROUP BY i.product_id HAVING SUM(i.quantidade) > 0)"
      " SELECT p.codigo, p.descricao, COALESCE(c.nome, 'Sem categoria'), e.q, ROUND(e.v, 2),"
      "  to_char(ult.u, 'DD/MM/YYYY'),"
      "  GREATEST(($3::timestamptz - interval '1 second')::date - COALESCE(ult.u, p.created_at)::date, 0)"
      " FROM est e JOIN products p ON p.id = e.product_id LEFT JOIN categories c ON c.id = p.category_id"
      // The last sale of each stocked product: one step back from the period's end in the
      // product's own index entries (the item carries its sale's facts).
      " CROSS JOIN LATERAL (SELECT MAX(i.venda_finalizada_em) AS u FROM sale_items i"
      "  WHERE i.venda_company_id = $1 AND i.product_id = e.product_id AND i.venda_status = 'FINALIZADA'"
      "   AND i.venda_finalizada_em < $3 AND ($4::uuid IS NULL OR i.venda_branch_id = $4::uuid)) ult"
      " WHERE p.deleted_at IS NULL AND p.company_id = $1 AND (ult.u IS NULL OR ult.u < $2)"
      " ORDER BY e.v DESC, p.descricao LIMIT $5";
  Decimal valor;
  int64_t nunca = 0;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto v = Dec(l, 4);
    valor += v;
    if (l.IsNull(5)) ++nunca;
    return json{{"codigo", l.Get<std::string>(0)},
                {"descricao", l.Get<std::string>(1)},
                {"categoria", l.Get<std::string>(2)},
                {"quantidade", Dec(l, 3)},
                {"valor_parado", v},
                {"ultima_venda", Texto(l, 5)},
                {"dias_sem_vender", Int(l, 6)}};
  });
  r.Totais = {{"produtos", r.Linhas.size()}, {"valor_parado", valor}, {"nunca_vendidos", nunca}};
  return r;
}

Relatorio Repository::Inventario(const Context& ctx, bool soDiferenca, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Inventário: contado × sistema",
                         {{"contagem", "Contagem", "texto"},
                          {"data", "Finalizada em", "data"},
                          {"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"sistema", "Sistema", "quantidade"},
                          {"contado", "Contado", "quantidade"},
                          {"diferenca", "Diferença", "quantidade"},
                          {"custo", "Custo unit.", "dinheiro"},
                          {"valor", "Valor da diferença", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT k.codigo, to_char(k.finalizado_em, 'DD/MM/YYYY HH24:MI'), p.codigo, p.descricao,"
      " it.quantidade_sistema, it.quantidade_contada, it.diferenca, m.custo_unitario"
      " FROM inventory_count_items it JOIN inventory_counts k ON k.id = it.count_id"
      " JOIN products p ON p.id = it.product_id"
      " LEFT JOIN inventory_movements m ON m.documento_tipo = 'INVENTARIO' AND m.documento_id = k.id"
      "  AND m.product_id = it.product_id"
      " WHERE k.company_id = $1 AND k.status = 'FINALIZADO' AND k.finalizado_em >= $2 AND k.finalizado_em < $3"
      "  AND ($4::uuid IS NULL OR k.branch_id = $4::uuid) AND (NOT $5::boolean OR it.diferenca <> 0)"
      " ORDER BY k.finalizado_em DESC, k.codigo, p.descricao LIMIT $6";
  int64_t comDiferenca = 0;
  Decimal sobras, faltas;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), soDiferenca, p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto dif = Dec(l, 6);
    json custo = nullptr;
    Decimal valor;
    if (!l.IsNull(7)) {
      custo = l.Get<Decimal>(7);
      valor = (dif * l.Get<Decimal>(7)).Round(2);
    }
    if (!dif.IsZero()) ++comDiferenca;
    if (valor.IsNegative())
      faltas += valor;
    else
      sobras += valor;
    return json{{"contagem", l.Get<std::string>(0)},
                {"data", l.Get<std::string>(1)},
                {"codigo", l.Get<std::string>(2)},
                {"descricao", l.Get<std::string>(3)},
                {"sistema", Dec(l, 4)},
                {"contado", Dec(l, 5)},
                {"diferenca", dif},
                {"custo", custo},
                {"valor", valor}};
  });
  r.Totais = {{"itens", r.Linhas.size()},
              {"com_diferenca", comDiferenca},
              {"sobras", sobras},
              {"faltas", faltas},
              {"valor", sobras + faltas}};
  return r;
}

// ---------------------------------------------------------------------------------------
// Purchases

Relatorio Repository::ComprasPorFornecedor(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Compras por fornecedor",
                         {{"fornecedor", "Fornecedor", "texto"},
                          {"documento", "CNPJ/CPF", "texto"},
                          {"compras", "Compras", "numero"},
                          {"total", "Total", "dinheiro"},
                          {"media", "Média por compra", "dinheiro"},
                          {"participacao", "Participação", "percentual"},
                          {"ultima_compra", "Última compra", "data"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT COALESCE(f.nome, 'Sem fornecedor'), f.cpf_cnpj, COUNT(*), SUM(c.total), SUM(SUM(c.total)) OVER (),"
      " to_char(MAX(c.confirmada_em), 'DD/MM/YYYY')"
      " FROM purchases c LEFT JOIN suppliers f ON f.id = c.supplier_id"
      " WHERE c.company_id = $1 AND c.status = 'CONFIRMADA' AND c.confirmada_em >= $2 AND c.confirmada_em < $3"
      "  AND ($4::uuid IS NULL OR c.branch_id = $4::uuid)"
      " GROUP BY f.id, f.nome, f.cpf_cnpj ORDER BY SUM(c.total) DESC, 1 LIMIT $5";
  int64_t compras = 0;
  Decimal total;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto n = Int(l, 2);
    Decimal t = Dec(l, 3), todos = Dec(l, 4);
    compras += n;
    total += t;
    json doc = nullptr;
    if (!l.IsNull(1)) doc = brasil::FormatarCNPJ(brasil::FormatarCPF(l.Get<std::string>(1)));
    return json{{"fornecedor", l.Get<std::string>(0)},
                {"documento", doc},
                {"compras", n},
                {"total", t},
                {"media", TicketMedio(t, n)},
                {"participacao", Percentual(t, todos)},
                {"ultima_compra", Texto(l, 5)}};
  });
  r.Totais = {{"compras", compras}, {"total", total}, {"fornecedores", r.Linhas.size()}};
  return r;
}

Relatorio Repository::VariacaoDeCusto(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Variação de custo",
                         {{"codigo", "Código", "texto"},
                          {"descricao", "Produto", "texto"},
                          {"fornecedor", "Último fornecedor", "texto"},
                          {"compras", "Compras", "numero"},
                          {"quantidade", "Qtd", "quantidade"},
                          {"custo_anterior", "Custo anterior", "dinheiro"},
                          {"custo_atual", "Último custo", "dinheiro"},
                          {"variacao", "Variação", "percentual"},
                          {"menor_custo", "Menor", "dinheiro"},
                          {"maior_custo", "Maior", "dinheiro"}},
                         p);
  // An item not yet apportioned has no final cost: its own unit cost stands in.
  static constexpr std::string_view kSql =
      "WITH itens AS ("
      "  SELECT pi.product_id, pi.purchase_id, pi.codigo, pi.descricao, pi.quantidade,"
      "   COALESCE(pi.custo_unitario_final, pi.custo_unitario) AS custo, pi.sequencia, c.supplier_id, c.confirmada_em"
      "  FROM purchase_items pi JOIN purchases c ON c.id = pi.purchase_id"
      "  WHERE c.company_id = $1 AND c.status = 'CONFIRMADA' AND c.confirmada_em < $3"
      "   AND ($4::uuid IS NULL OR c.branch_id = $4::uuid)),"
      " per AS ("
      "  SELECT product_id, COUNT(DISTINCT purchase_id) AS n, SUM(quantidade) AS q, MIN(custo) AS menor,"
      "   MAX(custo) AS maior, (array_agg(custo ORDER BY confirmada_em, sequencia))[1] AS primeiro,"
      "   (array_agg(custo ORDER BY confirmada_em DESC, sequencia DESC))[1] AS ultimo,"
      "   (array_agg(supplier_id ORDER BY confirmada_em DESC, sequencia DESC))[1] AS fornecedor,"
      "   (array_agg(codigo ORDER BY confirmada_em DESC, sequencia DESC))[1] AS codigo,"
      "   (array_agg(descricao ORDER BY confirmada_em DESC, sequencia DESC))[1] AS descricao"
      "  FROM itens WHERE confirmada_em >= $2 GROUP BY product_id),"
      " ant AS ("
      "  SELECT DISTINCT ON (product_id) product_id, custo FROM itens"
      "  WHERE confirmada_em < $2 AND product_id IN (SELECT product_id FROM per)"
      "  ORDER BY product_id, confirmada_em DESC, sequencia DESC)"
      " SELECT per.codigo, per.descricao, f.nome, per.n, per.q, COALESCE(ant.custo, per.primeiro) AS ref, per.ultimo,"
      "  per.menor, per.maior"
      " FROM per LEFT JOIN ant ON ant.product_id = per.product_id LEFT JOIN suppliers f ON f.id = per.fornecedor"
      " ORDER BY COALESCE(ant.custo, per.primeiro) = 0,"
      "  ABS(per.ultimo - COALESCE(ant.custo, per.primeiro)) / NULLIF(COALESCE(ant.custo, per.primeiro), 0)"
      "   DESC NULLS LAST, per.descricao LIMIT $5";
  int64_t subiram = 0, cairam = 0;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    Decimal ref = Dec(l, 5), ultimo = Dec(l, 6);
    if (ultimo > ref) ++subiram;
    if (ultimo < ref) ++cairam;
    return json{{"codigo", l.Get<std::string>(0)},   {"descricao", l.Get<std::string>(1)},
                {"fornecedor", Texto(l, 2)},         {"compras", Int(l, 3)},
                {"quantidade", Dec(l, 4)},           {"custo_anterior", ref.Round(4)},
                {"custo_atual", ultimo.Round(4)},    {"variacao", Percentual(ultimo - ref, ref)},
                {"menor_custo", Dec(l, 7).Round(4)}, {"maior_custo", Dec(l, 8).Round(4)}};
  });
  r.Totais = {{"produtos", r.Linhas.size()}, {"subiram", subiram}, {"cairam", cairam}};
  return r;
}

// ---------------------------------------------------------------------------------------
// Fiscal documents and cash closings

Relatorio Repository::NotasEmitidas(const Context& ctx, int modelo, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Notas emitidas",
                         {{"data", "Data", "data"},
                          {"modelo", "Modelo", "texto"},
                          {"serie", "Série", "numero"},
                          {"numero", "Número", "numero"},
                          {"chave", "Chave de acesso", "texto"},
                          {"destinatario", "Destinatário", "texto"},
                          {"situacao", "Situação", "texto"},
                          {"valor", "Valor", "dinheiro"}},
                         p);
  // A note belongs to the month it was issued in, contingency or not, as in the accountant's
  // package: the creation instant dates it.
  static constexpr std::string_view kSql =
      "SELECT to_char(d.created_at, 'DD/MM/YYYY HH24:MI'), d.modelo, d.serie, d.numero, COALESCE(d.chave, ''),"
      " COALESCE(d.destinatario, ''), d.status, d.valor_total FROM fiscal_documents d"
      " WHERE d.company_id = $1 AND d.created_at >= $2 AND d.created_at < $3"
      "  AND ($4::uuid IS NULL OR d.branch_id = $4::uuid) AND d.ambiente = 'PRODUCAO' AND d.provider <> 'SIMULADO'"
      "  AND d.status IN ('AUTORIZADO', 'CANCELADO', 'DENEGADO', 'CONTINGENCIA')"
      "  AND ($5::int = 0 OR d.modelo = $5::int)"
      " ORDER BY d.modelo, d.serie, d.numero LIMIT $6";
  static const std::map<std::string, std::string> kRotulos{{"AUTORIZADO", "Autorizada"},
                                                           {"CANCELADO", "Cancelada"},
                                                           {"DENEGADO", "Denegada"},
                                                           {"CONTINGENCIA", "Em contingência"}};
  int64_t autorizadas = 0, canceladas = 0;
  Decimal valor, cancelado;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), modelo, p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto status = l.Get<std::string>(6);
    auto v = Dec(l, 7);
    if (status == "AUTORIZADO" || status == "CONTINGENCIA") {
      ++autorizadas;
      valor += v;
    } else if (status == "CANCELADO") {
      ++canceladas;
      cancelado += v;
    }
    auto it = kRotulos.find(status);
    return json{{"data", l.Get<std::string>(0)},
                {"modelo", Int(l, 1) == 55 ? "NF-e" : "NFC-e"},
                {"serie", Int(l, 2)},
                {"numero", Int(l, 3)},
                {"chave", l.Get<std::string>(4)},
                {"destinatario", l.Get<std::string>(5)},
                {"situacao", it == kRotulos.end() ? status : it->second},
                {"valor", v}};
  });
  r.Totais = {{"notas", r.Linhas.size()},
              {"autorizadas", autorizadas},
              {"canceladas", canceladas},
              {"valor", valor},
              {"valor_cancelado", cancelado}};
  return r;
}

Relatorio Repository::FechamentosDeCaixa(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Fechamentos de caixa",
                         {{"caixa", "Caixa", "texto"},
                          {"operador", "Operador", "texto"},
                          {"aberta_em", "Abertura", "data"},
                          {"fechada_em", "Fechamento", "data"},
                          {"valor_abertura", "Fundo de troco", "dinheiro"},
                          {"calculado", "Calculado", "dinheiro"},
                          {"informado", "Informado", "dinheiro"},
                          {"diferenca", "Diferença", "dinheiro"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT cr.nome, u.nome, to_char(cs.aberta_em, 'DD/MM/YYYY HH24:MI'), to_char(cs.fechada_em, 'DD/MM/YYYY "
      "HH24:MI'),"
      " cs.valor_abertura, COALESCE(cs.valor_fechamento_calculado, 0), COALESCE(cs.valor_fechamento_informado, 0),"
      " COALESCE(cs.diferenca, 0)"
      " FROM cash_sessions cs JOIN cash_registers cr ON cr.id = cs.cash_register_id"
      " LEFT JOIN users u ON u.id = cs.user_id"
      " WHERE cs.company_id = $1 AND cs.status = 'FECHADA' AND cs.fechada_em >= $2 AND cs.fechada_em < $3"
      "  AND ($4::uuid IS NULL OR cs.branch_id = $4::uuid)"
      " ORDER BY cs.fechada_em DESC LIMIT $5";
  Decimal diferenca, sobras, faltas;
  r.Linhas = Consultar(ctx, kSql, Mais(Base(p), p.Limite), [&](const Linha& l) -> std::optional<json> {
    auto d = Dec(l, 7);
    diferenca += d;
    if (d.IsNegative())
      faltas += d.Abs();
    else
      sobras += d;
    return json{{"caixa", l.Get<std::string>(0)},
                {"operador", Texto(l, 1)},
                {"aberta_em", l.Get<std::string>(2)},
                {"fechada_em", l.Get<std::string>(3)},
                {"valor_abertura", Dec(l, 4)},
                {"calculado", Dec(l, 5)},
                {"informado", Dec(l, 6)},
                {"diferenca", d}};
  });
  r.Totais = {{"fechamentos", r.Linhas.size()}, {"diferenca", diferenca}, {"sobras", sobras}, {"faltas", faltas}};
  return r;
}

// ---------------------------------------------------------------------------------------
// Finance

Relatorio Repository::RecebimentosPorForma(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Recebimentos por forma de pagamento",
                         {{"forma", "Forma", "texto"},
                          {"quantidade", "Lançamentos", "numero"},
                          {"valor", "Valor", "dinheiro"},
                          {"participacao", "Participação", "percentual"}},
                         p);
  static constexpr std::string_view kSql =
      "SELECT pg.forma, COUNT(*), SUM(pg.valor) FROM sale_payments pg JOIN sales s ON s.id = pg.sale_id"
      " WHERE" TIVRA_VENDAS_DO_PERIODO "GROUP BY pg.forma ORDER BY SUM(pg.valor) DESC, pg.forma";
  struct Forma {
    std::string forma;
    int64_t quantidade;
    Decimal valor;
  };
  std::vector<Forma> formas;
  int64_t n = 0;
  Decimal t;
  Consultar(ctx, kSql, Base(p), [&](const Linha& l) -> std::optional<json> {
    formas.push_back({l.Get<std::string>(0), Int(l, 1), Dec(l, 2)});
    n += formas.back().quantidade;
    t += formas.back().valor;
    return std::nullopt;
  });
  for (const auto& f : formas)
    r.Linhas.push_back({{"forma", f.forma},
                        {"quantidade", f.quantidade},
                        {"valor", f.valor},
                        {"participacao", Percentual(f.valor, t)}});
  r.Totais = {{"quantidade", n}, {"valor", t}};
  return r;
}

Relatorio Repository::PosicaoDeTitulos(const Context& ctx, const std::string& carteira,
                                       const ParametrosDoRelatorio& p) {
  bool pagar = carteira == "pagar";
  auto r = NovoRelatorio(pagar ? "Contas a pagar" : "Contas a receber",
                         {{"vencimento", "Vencimento", "data"},
                          {"parte", pagar ? "Fornecedor" : "Cliente", "texto"},
                          {"descricao", "Descrição", "texto"},
                          {"parcela", "Parcela", "texto"},
                          {"valor_original", "Valor", "dinheiro"},
                          {"valor_pago", "Pago", "dinheiro"},
                          {"saldo", "Saldo", "dinheiro"},
                          {"dias_atraso", "Atraso", "numero"},
                          {"status", "Situação", "texto"}},
                         p);
#define TIVRA_TITULOS(TABELA, PARTE, CHAVE)                                                                        \
  "SELECT to_char(t.vencimento, 'DD/MM/YYYY'), COALESCE(x.nome, '—'), t.descricao, t.parcela, t.total_parcelas," \
  " t.valor_original, t.valor_pago, t.status, GREATEST(CURRENT_DATE - t.vencimento, 0)"                            \
  " FROM " TABELA " t LEFT JOIN " PARTE " x ON x.id = t." CHAVE                                                    \
  " WHERE t.company_id = $1 AND t.vencimento >= $2::date AND t.vencimento < $3::date"                              \
  "  AND ($4::uuid IS NULL OR t.branch_id = $4::uuid) AND t.status IN ('ABERTO', 'PARCIAL')"                       \
  " ORDER BY t.vencimento, t.created_at, t.id LIMIT $5"
  static constexpr std::string_view kPagar = TIVRA_TITULOS("accounts_payable", "suppliers", "supplier_id");
  static constexpr std::string_view kReceber = TIVRA_TITULOS("accounts_receivable", "customers", "customer_id");
#undef TIVRA_TITULOS
  Decimal original, saldo, vencido;
  r.Linhas = Consultar(ctx, pagar ? kPagar : kReceber, Mais(BaseEmDatas(p), p.Limite),
                       [&](const Linha& l) -> std::optional<json> {
                         Decimal vo = Dec(l, 5), vp = Dec(l, 6);
                         auto atraso = Int(l, 8);
                         original += vo;
                         saldo += vo - vp;
                         if (atraso > 0) vencido += vo - vp;
                         return json{{"vencimento", l.Get<std::string>(0)},
                                     {"parte", l.Get<std::string>(1)},
                                     {"descricao", l.Get<std::string>(2)},
                                     {"parcela", std::to_string(Int(l, 3)) + "/" + std::to_string(Int(l, 4))},
                                     {"valor_original", vo},
                                     {"valor_pago", vp},
                                     {"saldo", vo - vp},
                                     {"dias_atraso", atraso},
                                     {"status", l.Get<std::string>(7)}};
                       });
  r.Totais = {{"titulos", r.Linhas.size()},
              {"valor_original", original},
              {"saldo", saldo},
              {"vencido", vencido},
              {"a_vencer", saldo - vencido}};
  return r;
}

Relatorio Repository::FluxoPrevisto(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Fluxo de caixa previsto",
                         {{"vencimento", "Vencimento", "data"},
                          {"a_receber", "A receber", "dinheiro"},
                          {"a_pagar", "A pagar", "dinheiro"},
                          {"saldo_do_dia", "Saldo do dia", "dinheiro"},
                          {"acumulado", "Acumulado", "dinheiro"}},
                         p);
  // A title's balance here is valor_original − valor_pago (discounts, interest and fines do
  // not enter it). Due dates are calendar days.
  static constexpr std::string_view kSql =
      "SELECT to_char(vencimento, 'DD/MM/YYYY'), SUM(receber), SUM(pagar) FROM ("
      "  SELECT vencimento, valor_original - valor_pago AS receber, 0::numeric AS pagar FROM accounts_receivable"
      "   WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= $2::date"
      "     AND vencimento < $3::date AND ($4::uuid IS NULL OR branch_id = $4::uuid)"
      "  UNION ALL"
      "  SELECT vencimento, 0::numeric, valor_original - valor_pago FROM accounts_payable"
      "   WHERE company_id = $1 AND status IN ('ABERTO', 'PARCIAL') AND vencimento >= $2::date"
      "     AND vencimento < $3::date AND ($4::uuid IS NULL OR branch_id = $4::uuid)"
      ") x GROUP BY vencimento ORDER BY vencimento";
  Decimal totalReceber, totalPagar, acumulado;
  r.Linhas = Consultar(ctx, kSql, BaseEmDatas(p), [&](const Linha& l) -> std::optional<json> {
    Decimal receber = Dec(l, 1), pagar = Dec(l, 2);
    Decimal saldo = receber - pagar;
    acumulado += saldo;
    totalReceber += receber;
    totalPagar += pagar;
    return json{{"vencimento", l.Get<std::string>(0)},
                {"a_receber", receber},
                {"a_pagar", pagar},
                {"saldo_do_dia", saldo},
                {"acumulado", acumulado}};
  });
  r.Totais = {{"a_receber", totalReceber}, {"a_pagar", totalPagar}, {"saldo", totalReceber - totalPagar}};
  return r;
}

Relatorio Repository::Resultado(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Resultado do período (DRE)",
                         {{"descricao", "Conta", "texto"},
                          {"valor", "Valor", "dinheiro"},
                          {"percentual", "% da receita líquida", "percentual"}},
                         p);
  // Sales finalised in the period count even when returned later (the return comes off in
  // its own period); returns of a sale cancelled afterwards were undone by the cancellation.
  static constexpr std::string_view kNumeros =
      "WITH v AS (SELECT s.id, s.subtotal, s.desconto, s.acrescimo, s.frete FROM sales s"
      "  WHERE s.company_id = $1 AND s.status IN ('FINALIZADA', 'DEVOLVIDA') AND s.finalizada_em >= $2"
      "   AND s.finalizada_em < $3 AND" TIVRA_FILIAL_DA_VENDA
      "),"
      // The items' sums come per sale (the same sums, one row for each sale).
      " it AS (SELECT COALESCE(SUM(i.desconto), 0) AS di, COALESCE(SUM(i.acrescimo), 0) AS ai,"
      "  COALESCE(SUM(i.custo), 0) AS custo"
      "  FROM sale_item_totals i WHERE i.venda_company_id = $1 AND i.venda_status IN ('FINALIZADA', 'DEVOLVIDA')"
      "   AND i.venda_finalizada_em >= $2 AND i.venda_finalizada_em < $3"
      "   AND ($4::uuid IS NULL OR i.venda_branch_id = $4::uuid)),"
      " vs AS (SELECT COALESCE(SUM(subtotal), 0) AS sub, COALESCE(SUM(desconto), 0) AS des,"
      "  COALESCE(SUM(acrescimo + frete), 0) AS acr FROM v),"
      " dev AS (SELECT COALESCE(SUM(ri.valor), 0) AS valor,"
      "  COALESCE(SUM(COALESCE(si.custo_unitario, 0) * ri.quantidade), 0) AS custo"
      "  FROM sale_return_items ri JOIN sale_returns r ON r.id = ri.return_id"
      "  JOIN sale_items si ON si.id = ri.sale_item_id JOIN sales s ON s.id = r.sale_id"
      "  WHERE r.company_id = $1 AND r.created_at >= $2 AND r.created_at < $3 AND s.status <> 'CANCELADA'"
      "   AND" TIVRA_FILIAL_DA_VENDA
      "),"
      " outras AS (SELECT COALESCE(SUM(ft.valor_efetivo), 0) AS v FROM financial_transactions ft"
      "  JOIN accounts_receivable ar ON ar.id = ft.receivable_id"
      "  WHERE ft.company_id = $1 AND ft.tipo = 'RECEBIMENTO' AND ft.data >= $5::date AND ft.data < $6::date"
      "   AND ar.sale_id IS NULL AND ($4::uuid IS NULL OR ar.branch_id = $4::uuid)"
      "   AND NOT EXISTS (SELECT 1 FROM financial_transaction_reversals x WHERE x.transaction_id = ft.id))"
      " SELECT vs.sub + it.di - it.ai, vs.des + it.di, vs.acr + it.ai, it.custo, dev.valor, dev.custo, outras.v"
      " FROM vs, it, dev, outras";
  static constexpr std::string_view kDespesas =
      "SELECT COALESCE(fc.nome, 'Sem categoria'), SUM(ft.valor_efetivo) FROM financial_transactions ft"
      " JOIN accounts_payable ap ON ap.id = ft.payable_id LEFT JOIN financial_categories fc ON fc.id = ap.category_id"
      " WHERE ft.company_id = $1 AND ft.tipo = 'PAGAMENTO' AND ft.data >= $2::date AND ft.data < $3::date"
      "  AND ap.purchase_id IS NULL AND ($4::uuid IS NULL OR ap.branch_id = $4::uuid)"
      "  AND NOT EXISTS (SELECT 1 FROM financial_transaction_reversals x WHERE x.transaction_id = ft.id)"
      " GROUP BY 1 ORDER BY 2 DESC, 1";
  Decimal bruto, desconto, acrescimo, custo, devolvido, custoDevolvido, outras;
  Consultar(ctx, kNumeros, Mais(Base(p), tempo::DataLocal(p.Inicio), tempo::DataLocal(p.Fim)),
            [&](const Linha& l) -> std::optional<json> {
              bruto = Dec(l, 0);
              desconto = Dec(l, 1);
              acrescimo = Dec(l, 2);
              custo = Dec(l, 3);
              devolvido = Dec(l, 4);
              custoDevolvido = Dec(l, 5);
              outras = Dec(l, 6);
              return std::nullopt;
            });
  std::vector<std::pair<std::string, Decimal>> despesas;
  Decimal e;
  Consultar(ctx, kDespesas, BaseEmDatas(p), [&](const Linha& l) -> std::optional<json> {
    despesas.emplace_back(l.Get<std::string>(0), Dec(l, 1));
    e += despesas.back().second;
    return std::nullopt;
  });
  Decimal rl = bruto - desconto + acrescimo - devolvido;
  Decimal c = (custo - custoDevolvido).Round(2);
  Decimal lb = rl - c, ll = lb - e + outras;
  auto linha = [&](const std::string& d, const Decimal& v, bool destaque) {
    r.Linhas.push_back({{"descricao", d}, {"valor", v}, {"percentual", Percentual(v, rl)}, {"destaque", destaque}});
  };
  linha("Vendas brutas", bruto, false);
  linha("(-) Descontos concedidos", -desconto, false);
  linha("(+) Acréscimos e frete", acrescimo, false);
  linha("(-) Devoluções", -devolvido, false);
  linha("= Receita líquida", rl, true);
  linha("(-) Custo das mercadorias vendidas", -c, false);
  linha("= Lucro bruto", lb, true);
  for (const auto& [nome, valor] : despesas) linha("(-) " + nome, -valor, false);
  linha("= Total de despesas pagas", -e, true);
  linha("(+) Outras receitas recebidas", outras, false);
  linha("= Lucro líquido", ll, true);
  r.Totais = {{"receita_liquida", rl},
              {"lucro_bruto", lb},
              {"despesas", e},
              {"lucro_liquido", ll},
              {"margem_liquida", Percentual(ll, rl)}};
  return r;
}

Relatorio Repository::Inadimplencia(const Context& ctx, const ParametrosDoRelatorio& p) {
  auto r = NovoRelatorio("Clientes em atraso",
                         {{"cliente", "Cliente", "texto"},
                          {"contato", "Contato", "texto"},
                          {"titulos", "Títulos", "numero"},
                          {"ate_30", "1 a 30 dias", "dinheiro"},
                          {"de_31_a_60", "31 a 60", "dinheiro"},
                          {"de_61_a_90", "61 a 90", "dinheiro"},
                          {"acima_de_90", "Mais de 90", "dinheiro"},
                          {"total", "Total vencido", "dinheiro"},
                          {"maior_atraso", "Maior atraso (dias)", "numero"}},
                         p);
  r.Periodo.clear();  // the arrears of today
  static constexpr std::string_view kSql =
      "WITH t AS ("
      "  SELECT ar.customer_id, ar.valor_original - ar.valor_pago AS saldo,"
      "   GREATEST(CURRENT_DATE - ar.vencimento, 1) AS dias FROM accounts_receivable ar"
      "  WHERE ar.company_id = $1 AND ar.status IN ('ABERTO', 'PARCIAL') AND ar.vencimento < CURRENT_DATE"
      "   AND ($2::uuid IS NULL OR ar.branch_id = $2::uuid))"
      " SELECT COALESCE(c.nome, 'Sem cliente'), COALESCE(NULLIF(c.celular, ''), NULLIF(c.telefone, ''), c.email::text),"
      "  COUNT(*), COALESCE(SUM(saldo) FILTER (WHERE dias <= 30), 0),"
      "  COALESCE(SUM(saldo) FILTER (WHERE dias BETWEEN 31 AND 60), 0),"
      "  COALESCE(SUM(saldo) FILTER (WHERE dias BETWEEN 61 AND 90), 0),"
      "  COALESCE(SUM(saldo) FILTER (WHERE dias > 90), 0), SUM(saldo), MAX(dias)"
      " FROM t LEFT JOIN customers c ON c.id = t.customer_id"
      " GROUP BY c.id, c.nome, c.celular, c.telefone, c.email ORDER BY SUM(saldo) DESC, 1 LIMIT $3";
  int64_t titulos = 0;
  Decimal b30, b60, b90, bMais, total;
  r.Linhas = Consultar(ctx, kSql, {p.CompanyID, p.BranchID, p.Limite}, [&](const Linha& l) -> std::optional<json> {
    auto n = Int(l, 2);
    Decimal a = Dec(l, 3), b = Dec(l, 4), c = Dec(l, 5), d = Dec(l, 6), t = Dec(l, 7);
    titulos += n;
    b30 += a;
    b60 += b;
    b90 += c;
    bMais += d;
    total += t;
    return json{{"cliente", l.Get<std::string>(0)},
                {"contato", Texto(l, 1)},
                {"titulos", n},
                {"ate_30", a},
                {"de_31_a_60", b},
                {"de_61_a_90", c},
                {"acima_de_90", d},
                {"total", t},
                {"maior_atraso", Int(l, 8)}};
  });
  r.Totais = {{"titulos", titulos}, {"total", total},    {"clientes", r.Linhas.size()}, {"ate_30", b30},
              {"de_31_a_60", b60},  {"de_61_a_90", b90}, {"acima_de_90", bMais}};
  return r;
}

#undef TIVRA_VENDAS_DO_PERIODO
#undef TIVRA_ITENS_DO_PERIODO
#undef TIVRA_FILIAL_DA_VENDA
#undef TIVRA_NUMERO_DA_VENDA

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db) {
  return std::make_shared<Repository>(std::move(db));
}

}  // namespace tivra::relatorios
