#pragma once
// Records of the stock module: balances, the movement ledger, document lines, the bodies of
// the manual operations and the stock counts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "auditoria/model.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::estoque {

// The twelve movement kinds, in the order the ledger's check constraint lists them.
inline constexpr std::array<std::string_view, 12> kTiposDeMovimento = {"ENTRADA",
                                                                       "SAIDA",
                                                                       "AJUSTE",
                                                                       "DEVOLUCAO",
                                                                       "TRANSFERENCIA_SAIDA",
                                                                       "TRANSFERENCIA_ENTRADA",
                                                                       "VENDA",
                                                                       "VENDA_CANCELAMENTO",
                                                                       "COMPRA",
                                                                       "COMPRA_CANCELAMENTO",
                                                                       "PERDA",
                                                                       "INVENTARIO"};
bool TipoDeMovimentoValido(std::string_view tipo);
// Kinds that raise the balance when a document is posted; every other kind lowers it.
bool TipoDeEntrada(std::string_view tipo);

// One balance (branch, product) as the API shows it.
struct Saldo {
  Uuid ID, CompanyID, BranchID, ProductID;
  Decimal Quantidade, QuantidadeReservada, QuantidadeDisponivel, CustoMedio;
  std::optional<tempo::Instante> UltimaMovimentacaoAt;
  std::string Filial, ProdutoCodigo, ProdutoDescricao, Unidade;
  Decimal EstoqueMinimo;
  std::optional<Decimal> EstoqueMaximo;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Saldo& s);

// One ledger row.
struct Movimento {
  Uuid ID, CompanyID, BranchID, ProductID;
  std::string Tipo;
  Decimal Quantidade, SaldoAnterior, SaldoPosterior;
  std::optional<Decimal> CustoUnitario, CustoTotal;
  Decimal CustoMedioPosterior;
  std::optional<std::string> Motivo, DocumentoTipo;
  std::optional<Uuid> DocumentoID, UserID;
  std::optional<std::string> Usuario;                   // listings only
  std::string ProdutoCodigo, ProdutoDescricao, Filial;  // listings only
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Movimento& m);

// One document line posted to stock (built by the calling modules, never read from JSON).
struct ItemDocumento {
  Uuid ProductID;
  Decimal Quantidade;  // unsigned; the kind gives the sign
  std::optional<Decimal> CustoUnitario;
};

struct EntradaRequest {
  std::optional<Uuid> BranchID;
  Uuid ProductID;
  std::optional<Decimal> Quantidade;
  std::optional<Decimal> CustoUnitario;
  std::string Tipo;  // default ENTRADA
  std::string Motivo;

  static httpx::Campos<EntradaRequest> Campos() {
    return {{"branch_id", &EntradaRequest::BranchID},
            {"product_id", &EntradaRequest::ProductID, "required"},
            {"quantidade", &EntradaRequest::Quantidade, "required,digitos=15.4"},
            {"custo_unitario", &EntradaRequest::CustoUnitario, "omitempty,digitos=15.6"},
            {"tipo", &EntradaRequest::Tipo},
            {"motivo", &EntradaRequest::Motivo, "omitempty,max=255"}};
  }
};

struct SaidaRequest {
  std::optional<Uuid> BranchID;
  Uuid ProductID;
  std::optional<Decimal> Quantidade;
  std::string Tipo;  // default SAIDA
  std::string Motivo;

  static httpx::Campos<SaidaRequest> Campos() {
    return {{"branch_id", &SaidaRequest::BranchID},
            {"product_id", &SaidaRequest::ProductID, "required"},
            {"quantidade", &SaidaRequest::Quantidade, "required,digitos=15.4"},
            {"tipo", &SaidaRequest::Tipo},
            {"motivo", &SaidaRequest::Motivo, "required,max=255"}};
  }
};

struct AjusteRequest {
  std::optional<Uuid> BranchID;
  Uuid ProductID;
  std::optional<Decimal> QuantidadeContada;
  std::string Motivo;

  static httpx::Campos<AjusteRequest> Campos() {
    return {{"branch_id", &AjusteRequest::BranchID},
            {"product_id", &AjusteRequest::ProductID, "required"},
            {"quantidade_contada", &AjusteRequest::QuantidadeContada, "required,digitos=15.4"},
            {"motivo", &AjusteRequest::Motivo, "required,max=255"}};
  }
};

struct TransferenciaRequest {
  Uuid OrigemBranchID, DestinoBranchID, ProductID;
  std::optional<Decimal> Quantidade;
  std::string Motivo;

  static httpx::Campos<TransferenciaRequest> Campos() {
    return {{"origem_branch_id", &TransferenciaRequest::OrigemBranchID, "required"},
            {"destino_branch_id", &TransferenciaRequest::DestinoBranchID, "required"},
            {"product_id", &TransferenciaRequest::ProductID, "required"},
            {"quantidade", &TransferenciaRequest::Quantidade, "required,digitos=15.4"},
            {"motivo", &TransferenciaRequest::Motivo, "omitempty,max=255"}};
  }
};

struct Transferencia {
  Movimento Saida, Entrada;
};
void to_json(nlohmann::json& j, const Transferencia& t);

// Filter of the balance list; CompanyID is always the caller's.
struct Filtro {
  Uuid CompanyID;
  std::optional<Uuid> BranchID, ProductID, CategoryID;
  std::string Busca;
  bool AbaixoMinimo = false, SemEstoque = false, ComEstoque = false;
  std::string Sort;   // quantidade, updated_at; anything else sorts by description
  std::string Order;  // "desc" in any case for descending
  int Limit = 50;
  int64_t Offset = 0;
};

// A moment of a date filter: the instant and the zone its calendar day is read in (the
// audit trail's reading of dates, shared so both filters agree).
using Momento = auditoria::Momento;

// Filter of the movement history; CompanyID is always the caller's.
struct FiltroMovimento {
  Uuid CompanyID;
  std::optional<Uuid> BranchID, ProductID;
  std::string Tipo;
  std::optional<Momento> Inicio;
  std::optional<Momento> Fim;  // its whole calendar day is included
  std::string Order = "DESC";
  int Limit = 50;
  int64_t Offset = 0;
};

// ---- Stock counts

inline constexpr std::array<std::string_view, 4> kSituacoesDeContagem = {"ABERTO", "CONTANDO", "FINALIZADO",
                                                                         "CANCELADO"};

struct ItemContagem {
  Uuid ID, CountID, ProductID;
  Decimal QuantidadeSistema, QuantidadeContada, Diferenca;
  std::optional<std::string> Observacao;
  std::optional<Uuid> ContadoPor;
  std::string ProdutoCodigo, ProdutoDescricao;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const ItemContagem& i);

struct Contagem {
  Uuid ID, CompanyID, BranchID;
  std::string Codigo;
  std::optional<std::string> Descricao;
  std::string Status;
  std::optional<std::string> Observacao;
  std::optional<Uuid> IniciadoPor, FinalizadoPor;
  std::optional<tempo::Instante> FinalizadoEm;
  std::string Filial;
  int64_t TotalItens = 0;
  std::vector<ItemContagem> Itens;  // only when one count is read
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Contagem& c);

struct ResultadoContagem {
  estoque::Contagem Contagem;
  std::vector<Movimento> Movimentos;
  int64_t ItensAtivos = 0, ItensAjuste = 0, SemDiferenca = 0;
};
void to_json(nlohmann::json& j, const ResultadoContagem& r);

struct AbrirContagemRequest {
  std::optional<Uuid> BranchID;
  std::string Codigo, Descricao, Observacao;

  static httpx::Campos<AbrirContagemRequest> Campos() {
    return {{"branch_id", &AbrirContagemRequest::BranchID},
            {"codigo", &AbrirContagemRequest::Codigo, "omitempty,max=40"},
            {"descricao", &AbrirContagemRequest::Descricao, "omitempty,max=255"},
            {"observacao", &AbrirContagemRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct ItemContagemRequest {
  Uuid ProductID;
  std::optional<Decimal> QuantidadeContada;
  std::string Observacao;

  static httpx::Campos<ItemContagemRequest> Campos() {
    return {{"product_id", &ItemContagemRequest::ProductID, "required"},
            {"quantidade_contada", &ItemContagemRequest::QuantidadeContada, "required,digitos=15.4"},
            {"observacao", &ItemContagemRequest::Observacao, "omitempty,max=255"}};
  }
};

struct LancarItensRequest {
  std::vector<ItemContagemRequest> Itens;

  static httpx::Campos<LancarItensRequest> Campos() {
    return {{"itens", &LancarItensRequest::Itens, "required,min=1,max=500"}};
  }
};

struct FinalizarContagemRequest {
  std::string Observacao;

  static httpx::Campos<FinalizarContagemRequest> Campos() {
    return {{"observacao", &FinalizarContagemRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct FiltroContagem {
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::string Status, Busca;
  std::string Order = "DESC";
  int Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::estoque
