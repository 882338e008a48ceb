#pragma once
// Records of payables and receivables: titles in two wallets ("PAGAR", "RECEBER"), their
// immutable statement lines, the bodies of the routes, the filters and the summary, and the
// financial categories and cost centres.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::financeiro {

// What one wallet is in SQL. Every statement on titles or statement lines takes its table and
// column names from here; names never come from input.
struct Carteira {
  std::string_view Nome;             // "PAGAR" or "RECEBER"
  std::string_view Tabela;           // accounts_payable / accounts_receivable
  std::string_view ColunaParceiro;   // supplier_id / customer_id
  std::string_view ColunaOrigem;     // purchase_id / sale_id
  std::string_view TabelaParceiro;   // suppliers / customers
  std::string_view TipoTransacao;    // PAGAMENTO / RECEBIMENTO
  std::string_view ColunaTransacao;  // payable_id / receivable_id

  // The 25 columns of a title, in the order escanearTitulo reads them.
  std::string Campos() const;
  // The wallet's table as t, with partner p, category fc and cost centre cc.
  std::string Origem() const;
};

// The descriptor of the wallet; 422 INVALID_WALLET for any other text (case counts).
const Carteira& Metadados(std::string_view carteira);

// The nine payment forms, in their fixed order.
const std::vector<std::string>& FormasDePagamento();
bool FormaValida(std::string_view forma);

// A calendar date "AAAA-MM-DD"; in JSON, midnight UTC of that date.
using Data = std::string;

struct Transacao {
  Uuid ID;
  Uuid CompanyID;
  std::string Tipo;
  Uuid TituloID;
  std::string Carteira;
  Data DataPagamento;
  Decimal Valor, Juros, Multa, Desconto, ValorEfetivo;
  std::string Forma;
  std::optional<std::string> Observacao;
  std::optional<std::string> Usuario;
  tempo::Instante CreatedAt{};
  std::optional<std::string> Descricao, Categoria;
  std::optional<tempo::Instante> EstornadaEm;
  std::optional<std::string> MotivoEstorno;
};
void to_json(nlohmann::json& j, const Transacao& t);

struct Titulo {
  Uuid ID;
  std::string Carteira;
  Uuid CompanyID;
  std::optional<Uuid> BranchID, ParceiroID, OrigemID, CategoryID, CostCenterID;
  std::optional<std::string> Documento;
  std::string Descricao;
  int Parcela = 1, TotalParcelas = 1;
  Data Vencimento;
  Decimal ValorOriginal, ValorPago, Juros, Multa, Desconto, Saldo;
  std::string Status;
  std::optional<tempo::Instante> QuitadoEm;
  std::optional<std::string> Observacao;
  std::optional<std::string> Parceiro, Categoria, CentroCusto;
  bool Vencido = false;
  std::vector<Transacao> Transacoes;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Titulo& t);

// original − paid − discount, never below zero, at 2 places.
Decimal SaldoDe(const Decimal& original, const Decimal& pago, const Decimal& desconto);
// valor + juros + multa − desconto at 2 places; negative when the discount exceeds the rest.
Decimal ValorEfetivo(const Decimal& valor, const Decimal& juros, const Decimal& multa, const Decimal& desconto);
// Open titles due before `hoje` (both calendar dates in the shop's zone). One clock for the
// flag, the overdue filter and the summary.
bool Vencido(std::string_view status, std::string_view vencimento, std::string_view hoje);
std::string StatusPor(const Decimal& novoSaldo, const Decimal& novoPago);

// Today's calendar date in the process zone (APP_TIMEZONE).
Data Hoje();
// Strict AAAA-MM-DD of a real date; VALIDATION_ERROR with "Data inválida: use AAAA-MM-DD"
// under `campo` otherwise.
Data ParseData(std::string_view texto, const std::string& campo);
// `primeira` plus `meses` calendar months, on the same day or the month's last day when
// shorter; always counted from the first date.
Data SomarMeses(const Data& primeira, int meses);
// Empty: none; else an RFC 3339 instant (its own calendar date) or AAAA-MM-DD.
// VALIDATION_ERROR "Data inválida: use AAAA-MM-DD ou RFC 3339" under `campo`.
std::optional<Data> OpcionalData(std::string_view texto, const std::string& campo);
// Empty: none; else a UUID or "Identificador inválido" under `campo`.
std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo);

// ---- Bodies

struct CriarTituloRequest {
  std::optional<Uuid> BranchID, ParceiroID, CategoryID, CostCenterID;
  std::optional<std::string> Documento;
  std::string Descricao;
  std::string Vencimento;
  Decimal Valor;
  int Parcela = 0;
  int TotalParcelas = 0;
  std::optional<std::string> Observacao;

  static httpx::Campos<CriarTituloRequest> Campos() {
    return {{"branch_id", &CriarTituloRequest::BranchID},
            {"parceiro_id", &CriarTituloRequest::ParceiroID},
            {"category_id", &CriarTituloRequest::CategoryID},
            {"cost_center_id", &CriarTituloRequest::CostCenterID},
            {"documento", &CriarTituloRequest::Documento, "omitempty,max=50"},
            {"descricao", &CriarTituloRequest::Descricao, "required,min=2,max=255"},
            {"vencimento", &CriarTituloRequest::Vencimento, "required"},
            {"valor", &CriarTituloRequest::Valor, "required,digitos=15.2"},
            {"parcela", &CriarTituloRequest::Parcela, "omitempty,min=1"},
            {"total_parcelas", &CriarTituloRequest::TotalParcelas, "omitempty,min=1"},
            {"observacao", &CriarTituloRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct LancarContasRequest {
  CriarTituloRequest Titulo;
  int Parcelas = 0;
  int Repetir = 0;

  static httpx::Campos<LancarContasRequest> Campos() {
    return {httpx::Embutido(&LancarContasRequest::Titulo),
            {"parcelas", &LancarContasRequest::Parcelas, "omitempty,min=1,max=60"},
            {"repetir", &LancarContasRequest::Repetir, "omitempty,min=1,max=60"}};
  }
};

struct AtualizarTituloRequest {
  httpx::Opcional<Uuid> CategoryID, CostCenterID;
  httpx::Opcional<std::string> Documento, Descricao, Vencimento, Observacao;

  static httpx::Campos<AtualizarTituloRequest> Campos() {
    return {{"category_id", &AtualizarTituloRequest::CategoryID},
            {"cost_center_id", &AtualizarTituloRequest::CostCenterID},
            {"documento", &AtualizarTituloRequest::Documento, "omitempty,max=50"},
            {"descricao", &AtualizarTituloRequest::Descricao, "omitempty,min=2,max=255"},
            {"vencimento", &AtualizarTituloRequest::Vencimento},
            {"observacao", &AtualizarTituloRequest::Observacao, "omitempty,max=1000"}};
  }
};

// One title handed over by a sale, purchase or standalone invoice (no JSON).
struct NovoTitulo {
  std::optional<Uuid> BranchID, ParceiroID;
  Uuid OrigemID;
  std::string Documento;
  std::string Descricao;
  int Parcela = 1, Total = 1;
  Data Vencimento;
  Decimal Valor;
};

struct BaixarRequest {
  Decimal Valor;
  Decimal Juros, Multa, Desconto;
  std::string Forma;
  std::string DataPagamento;
  std::string Observacao;

  static httpx::Campos<BaixarRequest> Campos() {
    return {{"valor", &BaixarRequest::Valor, "required,digitos=15.2"},
            {"juros", &BaixarRequest::Juros, "omitempty,digitos=15.2"},
            {"multa", &BaixarRequest::Multa, "omitempty,digitos=15.2"},
            {"desconto", &BaixarRequest::Desconto, "omitempty,digitos=15.2"},
            {"forma", &BaixarRequest::Forma, "required"},
            {"data", &BaixarRequest::DataPagamento},
            {"observacao", &BaixarRequest::Observacao, "omitempty,max=255"}};
  }
};

struct MotivoRequest {
  std::string Motivo;
  static httpx::Campos<MotivoRequest> Campos() {
    return {{"motivo", &MotivoRequest::Motivo, "required,min=3,max=255"}};
  }
};

// ---- Reads

struct FiltroTitulos {
  Uuid CompanyID;
  std::string Carteira;
  std::optional<Uuid> BranchID, ParceiroID, OrigemID, CategoryID, CostCenterID;
  std::string Status;
  bool Vencidos = false, EmAberto = false;
  std::optional<Data> Inicio, Fim;
  std::string Order;
  int64_t Limit = 50, Offset = 0;
};

struct FiltroTransacoes {
  Uuid CompanyID;
  std::string Tipo;
  std::optional<Uuid> TituloID;
  std::optional<Data> Inicio, Fim;
  std::string Order;
  int64_t Limit = 50, Offset = 0;
};

struct ResumoCarteira {
  Decimal Vencido;
  int64_t QtdVencido = 0;
  Decimal Hoje;
  int64_t QtdHoje = 0;
  Decimal Proximos7Dias, EmAberto, Proximos30Dias;
};
void to_json(nlohmann::json& j, const ResumoCarteira& r);

struct Resumo {
  ResumoCarteira Pagar, Receber;
  Decimal Previsto30Dias;
};
void to_json(nlohmann::json& j, const Resumo& r);

struct TotaisDoExtrato {
  Decimal Entrou, Saiu, Resultado;
};
void to_json(nlohmann::json& j, const TotaisDoExtrato& t);

// ---- Categories and cost centres

struct Categoria {
  Uuid ID;
  Uuid CompanyID;
  std::optional<Uuid> ParentID;
  std::string Nome;
  std::string Tipo;
  std::optional<std::string> Descricao;
  bool Ativo = true;
  std::vector<Categoria> Filhas;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Categoria& c);

struct CentroCusto {
  Uuid ID;
  Uuid CompanyID;
  std::string Codigo;
  std::string Nome;
  std::optional<std::string> Descricao;
  bool Ativo = true;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const CentroCusto& c);

struct CriarCategoriaRequest {
  std::string Nome;
  std::string Tipo;
  std::optional<Uuid> ParentID;
  std::string Descricao;
  std::optional<bool> Ativo;
  static httpx::Campos<CriarCategoriaRequest> Campos() {
    return {{"nome", &CriarCategoriaRequest::Nome, "required,min=2,max=100"},
            {"tipo", &CriarCategoriaRequest::Tipo, "required"},
            {"parent_id", &CriarCategoriaRequest::ParentID},
            {"descricao", &CriarCategoriaRequest::Descricao, "omitempty,max=255"},
            {"ativo", &CriarCategoriaRequest::Ativo}};
  }
};

struct AtualizarCategoriaRequest {
  httpx::Opcional<std::string> Nome, Descricao;
  httpx::Opcional<bool> Ativo;
  static httpx::Campos<AtualizarCategoriaRequest> Campos() {
    return {{"nome", &AtualizarCategoriaRequest::Nome, "omitempty,min=2,max=100"},
            {"descricao", &AtualizarCategoriaRequest::Descricao, "omitempty,max=255"},
            {"ativo", &AtualizarCategoriaRequest::Ativo}};
  }
};

struct CriarCentroCustoRequest {
  std::string Codigo, Nome, Descricao;
  std::optional<bool> Ativo;
  static httpx::Campos<CriarCentroCustoRequest> Campos() {
    return {{"codigo", &CriarCentroCustoRequest::Codigo, "required,min=1,max=20"},
            {"nome", &CriarCentroCustoRequest::Nome, "required,min=2,max=100"},
            {"descricao", &CriarCentroCustoRequest::Descricao, "omitempty,max=255"},
            {"ativo", &CriarCentroCustoRequest::Ativo}};
  }
};

struct AtualizarCentroCustoRequest {
  httpx::Opcional<std::string> Codigo, Nome, Descricao;
  httpx::Opcional<bool> Ativo;
  static httpx::Campos<AtualizarCentroCustoRequest> Campos() {
    return {{"codigo", &AtualizarCentroCustoRequest::Codigo, "omitempty,min=1,max=20"},
            {"nome", &AtualizarCentroCustoRequest::Nome, "omitempty,min=2,max=100"},
            {"descricao", &AtualizarCentroCustoRequest::Descricao, "omitempty,max=255"},
            {"ativo", &AtualizarCentroCustoRequest::Ativo}};
  }
};

struct FiltroCategorias {
  Uuid CompanyID;
  std::optional<Uuid> ParentID;
  std::string Tipo;
  std::string Busca;
  std::optional<bool> Ativo;
  bool Raiz = false;
  int64_t Limit = 50, Offset = 0;
};

struct FiltroCentros {
  Uuid CompanyID;
  std::string Busca;
  std::optional<bool> Ativo;
  std::string Sort, Order;
  int64_t Limit = 50, Offset = 0;
};

}  // namespace tivra::financeiro
