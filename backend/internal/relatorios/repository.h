#pragma once
// Report queries: read-only statements on the context's connection or transaction, one
// method per report, each assembling its record and totals while the rows are read.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "database/database.h"
#include "relatorios/model.h"

namespace tivra::relatorios {

// One period's sales figures for the comparison report.
struct Indicadores {
  int64_t Vendas = 0;
  int64_t Canceladas = 0;
  Decimal Faturamento, Desconto, Itens, Custo, Devolucoes;
  Decimal Ticket() const { return TicketMedio(Faturamento, Vendas); }
  Decimal Lucro() const { return Faturamento - Custo; }
};

// The comparison period of [inicio, fim): "ano" a year back; otherwise whole months against
// as many months before (the last day moved back the same months, clamped), or a period of
// the same number of days ending where this one begins.
std::pair<tempo::Instante, tempo::Instante> PeriodoDeComparacao(std::string_view comparar, tempo::Instante inicio,
                                                                tempo::Instante fim);
// The same local day-of-month and clock time n months away, clamped to the month's end.
tempo::Instante SomarMeses(tempo::Instante t, int meses);
// Calendar days of [inicio, fim) per weekday, 0 Sunday to 6 Saturday, in the process zone.
std::array<int, 7> DiasDaSemanaNoPeriodo(tempo::Instante inicio, tempo::Instante fim);
// Null when the comparison value is zero; else the change as a percentage of |comparacao|.
std::optional<Decimal> Variacao(const Decimal& atual, const Decimal& comparacao);

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  Relatorio VendasPorPeriodo(const Context& ctx, const ParametrosDoRelatorio& p, const std::string& unidade);
  Relatorio VendasPorProduto(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio VendasPorCliente(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio ClientesSumidos(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio VendasPorOperador(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio VendasPorCategoria(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio CancelamentosEDevolucoes(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio ItensRemovidos(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio DescontosConcedidos(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio ComparativoDePeriodos(const Context& ctx, const std::string& comparar, const ParametrosDoRelatorio& p);
  Relatorio VendasPorHorario(const Context& ctx, const std::string& por, const ParametrosDoRelatorio& p);
  Relatorio Comissao(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio PosicaoDeEstoque(const Context& ctx, bool abaixoDoMinimo, const ParametrosDoRelatorio& p);
  Relatorio MovimentacaoDeEstoque(const Context& ctx, const std::optional<Uuid>& produto, const std::string& tipo,
                                  const ParametrosDoRelatorio& p);
  Relatorio CurvaABC(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio ProdutosParados(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio Inventario(const Context& ctx, bool soDiferenca, const ParametrosDoRelatorio& p);
  Relatorio ComprasPorFornecedor(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio VariacaoDeCusto(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio NotasEmitidas(const Context& ctx, int modelo, const ParametrosDoRelatorio& p);
  Relatorio FechamentosDeCaixa(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio RecebimentosPorForma(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio PosicaoDeTitulos(const Context& ctx, const std::string& carteira, const ParametrosDoRelatorio& p);
  // "Fluxo de caixa previsto": open payables and receivables due in the period, one row per
  // due date with the balances to receive and to pay, the day's result and the running sum.
  Relatorio FluxoPrevisto(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio Resultado(const Context& ctx, const ParametrosDoRelatorio& p);
  Relatorio Inadimplencia(const Context& ctx, const ParametrosDoRelatorio& p);
  // The day panel: six statements on the pool in a fixed order, no transaction; the first
  // failure is DATABASE_ERROR and nothing partial is answered.
  Dashboard Painel(const Context& ctx, const ParametrosDoRelatorio& p);

  Indicadores LerIndicadores(const Context& ctx, tempo::Instante inicio, tempo::Instante fim,
                             const ParametrosDoRelatorio& p);

  // Runs one statement and returns the row objects `ler` makes of its rows (a reader may
  // return nothing and keep the row for itself). Any failure is DATABASE_ERROR and no row
  // read so far is kept.
  using Leitor = std::function<std::optional<nlohmann::json>(const database::Linha&)>;
  nlohmann::json Consultar(const Context& ctx, std::string_view sql, const database::Args& args, const Leitor& ler);

 private:
  std::shared_ptr<database::DB> db_;
};

std::shared_ptr<Repository> NovoRepository(std::shared_ptr<database::DB> db);

}  // namespace tivra::relatorios
