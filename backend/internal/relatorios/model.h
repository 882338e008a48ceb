#pragma once
// The record every report answers: title, readable period, declared columns, rows keyed by
// the columns' fields, totals and the moment it was built; and the parameters every report
// receives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"

namespace tivra::relatorios {

struct Coluna {
  std::string Campo;
  std::string Titulo;
  std::string Tipo;  // texto, data, numero, quantidade, dinheiro, percentual
};
void to_json(nlohmann::json& j, const Coluna& c);

struct Relatorio {
  std::string Titulo;
  std::string Periodo;
  std::vector<Coluna> Colunas;
  nlohmann::json Linhas = nlohmann::json::array();
  nlohmann::json Totais = nlohmann::json::object();
  tempo::Instante GeradoEm{};
};
void to_json(nlohmann::json& j, const Relatorio& r);

struct ParametrosDoRelatorio {
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  tempo::Instante Inicio{};  // local midnight starting the first day
  tempo::Instante Fim{};     // local midnight starting the day after the last: exclusive
  int Limite = 500;
};

// The day panel: the window's sales (totals, forms, best sellers) and the present state of
// stock, wallets and open cash sessions.
struct TotalPorForma {
  std::string Forma;
  Decimal Valor;
  int64_t Quantidade = 0;
};
struct ProdutoVendido {
  Uuid ProductID;
  std::string Codigo, Descricao;
  Decimal Quantidade, Valor;
};
struct ItemEstoqueBaixo {
  Uuid ProductID;
  std::string Codigo, Descricao, Filial;
  Decimal Quantidade, EstoqueMinimo;
};
struct ResumoTitulos {
  Decimal EmAberto, VenceHoje, Vencido;
  int64_t QuantidadeEmAberto = 0;
};
struct CaixaAberto {
  Uuid SessionID;
  std::string Caixa;
  std::optional<std::string> Operador;
  tempo::Instante AbertaEm{};
  Decimal SaldoEsperado;
};
struct Dashboard {
  std::string Data;  // AAAA-MM-DD of the window's first day
  Decimal VendasDoDia;
  int64_t QuantidadeVendas = 0;
  Decimal TicketMedio;
  Decimal DescontoConcedido;
  std::vector<TotalPorForma> VendasPorForma;
  std::vector<ProdutoVendido> ProdutosMaisVendidos;
  std::vector<ItemEstoqueBaixo> EstoqueBaixo;  // at most 20
  int64_t EstoqueBaixoTotal = 0;               // every low balance, beyond the 20 listed
  ResumoTitulos ContasAPagar, ContasAReceber;
  std::vector<CaixaAberto> CaixasAbertos;
  tempo::Instante GeradoEm{};
};
void to_json(nlohmann::json& j, const Dashboard& d);

// "DD/MM/AAAA a DD/MM/AAAA" of the first and the last day included; empty when unset.
std::string DescreverPeriodo(tempo::Instante inicio, tempo::Instante fim);
Relatorio NovoRelatorio(std::string titulo, std::vector<Coluna> colunas, const ParametrosDoRelatorio& p);

// "DD/MM/AAAA às HH:MM" of an instant in the process zone (mail body).
std::string DiaEHora(tempo::Instante t, std::string_view entre = " às ");

// Report arithmetic on exact decimals: the quotient is carried to 16 significant digits and
// rounded to 2 places half away from zero; a zero divisor gives 0.
Decimal Dividir(const Decimal& a, const Decimal& b);
Decimal TicketMedio(const Decimal& total, int64_t quantidade);
Decimal Percentual(const Decimal& parte, const Decimal& todo);
Decimal Margem(const Decimal& receita, const Decimal& custo);

// The download and attachment name: the title in lower-case ASCII letters and digits, every
// other run of characters one "-", then "-AAAA-MM-DD.pdf" of GeradoEm.
std::string NomeDoArquivo(const Relatorio& r);

// The first instant of the calendar day `data` (AAAA-MM-DD) in the process zone. A midnight
// skipped by a clock change gives the first instant that exists on that day.
tempo::Instante MeiaNoiteLocal(std::string_view data);

}  // namespace tivra::relatorios
