/*
 * Carries data between the request bodies, the database rows and the JSON answers; apart from
 * Venda::Referencia the records only hold values. Each request type pairs its JSON keys with
 * member pointers and rule texts in a static Campos table, so a new member needs an entry there as
 * well. In records and bodies alike, std::optional marks what may be absent, while a plain member
 * keeps its initial value. Declaration order matters: Fiscal comes before Item and Venda before
 * Devolucao because the later type holds the earlier one by value.
 */
#pragma once
// Records of the sales counter: the sale, its lines with their tax snapshot, its payments
// and returns, the list filter and the bodies of the routes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::vendas {

// BOLETO, CHEQUE and VALE: the deferred forms, which become receivables at the counter.
bool aPrazo(std::string_view forma);

// Tax fields of a product, or their copy on a sale line. Each one is optional, since a product may
// have no fiscal row at all; the copy on the line keeps a later change to the product from
// altering a past sale. EscanearFiscal reads the columns in this order.
struct Fiscal {
  std::optional<std::string> NCM, CEST, CFOP;
  std::optional<int16_t> Origem;
  std::optional<std::string> CSTICMS, CSOSN;
  std::optional<Decimal> AliquotaICMS;
  std::optional<std::string> CSTPIS;
  std::optional<Decimal> AliquotaPIS;
  std::optional<std::string> CSTCOFINS;
  std::optional<Decimal> AliquotaCOFINS;
};
void to_json(nlohmann::json& j, const Fiscal& f);

struct Item {
  Uuid ID, SaleID, ProductID;
  int Sequencia = 0;
  Decimal Quantidade, QuantidadeDevolvida, PrecoUnitario, Desconto, Acrescimo, Total;
  // Empty until a cost is known; closing the sale can fill it in.
  std::optional<Decimal> CustoUnitario;
  std::string Codigo, Descricao, Unidade;
  // The type is qualified because the member takes the same name, which would otherwise change
  // what Fiscal means inside the class.
  vendas::Fiscal Fiscal;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Item& i);

struct Pagamento {
  Uuid ID, SaleID;
  std::string Forma;
  Decimal Valor;
  // What the customer handed over, kept apart from Valor, the part that pays the sale.
  std::optional<Decimal> ValorRecebido;
  Decimal Troco;
  int Parcelas = 1;
  std::optional<std::string> Autorizacao, NSU;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Pagamento& p);

// The readers in the repository fill this to different depths: the locking read leaves out the
// names, dates and note, and the list leaves Itens and Pagamentos empty. Check which method
// produced a Venda before relying on a field.
struct Venda {
  Uuid ID, CompanyID, BranchID;
  std::optional<Uuid> CashRegisterID, CashSessionID, UserID, CustomerID;
  // Reopening moves Numero into NumeroReservado and closing clears the reserve, so the two are not
  // set together by those steps.
  std::optional<int64_t> Numero, NumeroReservado;
  std::string Serie = "1", Status;
  Decimal Subtotal, Desconto, Acrescimo, Frete, Total;
  std::optional<std::string> Observacao;
  std::optional<tempo::Instante> FinalizadaEm, CanceladaEm;
  std::optional<std::string> MotivoCancelamento;
  // Names of the customer, user and cash register, taken from joined tables; they are not columns
  // of the sale.
  std::optional<std::string> Cliente, Operador, Caixa;
  std::vector<Item> Itens;
  std::vector<Pagamento> Pagamentos;
  // Not read from the sale's row: they hold their initial value until code with the payments at
  // hand sets them.
  Decimal TotalPago, Troco;
  tempo::Instante CreatedAt{}, UpdatedAt{};

  // "serie/numero", as cash movements, receivables and audit texts name a sale.
  std::string Referencia() const;
};
void to_json(nlohmann::json& j, const Venda& v);

struct Devolucao {
  Uuid ID, SaleID;
  Decimal ValorTotal;
  // Whether the return is a total one; the amount is ValorTotal.
  bool Total = false;
  std::optional<std::string> Motivo;
  std::optional<vendas::Venda> Venda;
};
void to_json(nlohmann::json& j, const Devolucao& d);

// A product as sold at a branch now: the effective price and the effective tax fields.
struct produtoVenda {
  Uuid ID;
  std::string Codigo, Descricao, Unidade;
  Decimal Preco;
  bool ControlaEstoque = true;
  vendas::Fiscal Fiscal;
};

struct Filtro {
  // Not optional, unlike the other ids: a listing is confined to one company.
  Uuid CompanyID;
  std::optional<Uuid> BranchID, SessionID, CustomerID, UserID;
  std::string Status;
  std::optional<int64_t> Numero;
  // `inicio` and `fim` as sent, already checked: an RFC 3339 instant or a calendar date.
  // A date alone is a day of APP_TIMEZONE; `fim` counts its whole calendar day, in the
  // offset it carries.
  std::optional<std::string> Inicio, Fim;
  std::string Order;
  int64_t Limit = 50, Offset = 0;
};

// ---- Bodies

struct AbrirVendaRequest {
  // Company, branch and user have no entry in the table, so the body cannot choose them.
  std::optional<Uuid> CustomerID;
  std::optional<std::string> Serie, Observacao;
  static httpx::Campos<AbrirVendaRequest> Campos() {
    return {{"customer_id", &AbrirVendaRequest::CustomerID},
            {"serie", &AbrirVendaRequest::Serie, "omitempty,max=10"},
            {"observacao", &AbrirVendaRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct ItemRequest {
  Uuid ProductID;
  Decimal Quantidade;
  // Optional so that an unsent price differs from a sent price of 0. Unit prices and quantities
  // take up to four decimals, amounts up to two.
  std::optional<Decimal> PrecoUnitario;
  Decimal Desconto, Acrescimo;
  static httpx::Campos<ItemRequest> Campos() {
    return {{"product_id", &ItemRequest::ProductID, "required"},
            {"quantidade", &ItemRequest::Quantidade, "required,digitos=15.4"},
            {"preco_unitario", &ItemRequest::PrecoUnitario, "omitempty,digitos=15.4"},
            {"desconto", &ItemRequest::Desconto, "omitempty,digitos=15.2"},
            {"acrescimo", &ItemRequest::Acrescimo, "omitempty,digitos=15.2"}};
  }
};

struct AtualizarItemRequest {
  // All optional: an unsent field can be told from one sent as 0, which a partial update needs.
  std::optional<Decimal> Quantidade, PrecoUnitario, Desconto, Acrescimo;
  static httpx::Campos<AtualizarItemRequest> Campos() {
    return {{"quantidade", &AtualizarItemRequest::Quantidade, "omitempty,digitos=15.4"},
            {"preco_unitario", &AtualizarItemRequest::PrecoUnitario, "omitempty,digitos=15.4"},
            {"desconto", &AtualizarItemRequest::Desconto, "omitempty,digitos=15.2"},
            {"acrescimo", &AtualizarItemRequest::Acrescimo, "omitempty,digitos=15.2"}};
  }
};

struct AtualizarVendaRequest {
  std::optional<Uuid> CustomerID;
  // An empty CustomerID already means "not sent", so taking the customer off the sale needs a flag
  // of its own.
  bool RemoverCliente = false;
  std::optional<Decimal> Desconto, Acrescimo, Frete;
  std::optional<std::string> Observacao;
  static httpx::Campos<AtualizarVendaRequest> Campos() {
    return {{"customer_id", &AtualizarVendaRequest::CustomerID},
            {"remover_cliente", &AtualizarVendaRequest::RemoverCliente},
            {"desconto", &AtualizarVendaRequest::Desconto, "omitempty,digitos=15.2"},
            {"acrescimo", &AtualizarVendaRequest::Acrescimo, "omitempty,digitos=15.2"},
            {"frete", &AtualizarVendaRequest::Frete, "omitempty,digitos=15.2"},
            {"observacao", &AtualizarVendaRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct PagamentoRequest {
  std::string Forma;
  Decimal Valor;
  std::optional<Decimal> ValorRecebido;
  // The initial 0 lies outside the 1 to 99 the rule allows, so an unsent count stays distinct from
  // a chosen one. The Pagamento record starts at 1 instead.
  int Parcelas = 0;
  // Vencimento has no rule in the table, so its format is not checked there.
  std::optional<std::string> Vencimento, Autorizacao, NSU;
  static httpx::Campos<PagamentoRequest> Campos() {
    return {{"forma", &PagamentoRequest::Forma, "required"},
            {"valor", &PagamentoRequest::Valor, "required,digitos=15.2"},
            {"valor_recebido", &PagamentoRequest::ValorRecebido, "omitempty,digitos=15.2"},
            {"parcelas", &PagamentoRequest::Parcelas, "omitempty,min=1,max=99"},
            {"vencimento", &PagamentoRequest::Vencimento},
            {"autorizacao", &PagamentoRequest::Autorizacao, "omitempty,max=100"},
            {"nsu", &PagamentoRequest::NSU, "omitempty,max=100"}};
  }
};

struct FinalizarVendaRequest {
  // Absent is refused; an empty list is allowed, so that a sale whose total is 0 can close.
  std::optional<std::vector<PagamentoRequest>> Pagamentos;
  // Plain values, unlike in AtualizarVendaRequest: here an unsent discount, surcharge or freight
  // cannot be told from 0.
  Decimal Desconto, Acrescimo, Frete;
  std::optional<std::string> Observacao;
  static httpx::Campos<FinalizarVendaRequest> Campos() {
    return {{"pagamentos", &FinalizarVendaRequest::Pagamentos, "required,max=20"},
            {"desconto", &FinalizarVendaRequest::Desconto, "omitempty,digitos=15.2"},
            {"acrescimo", &FinalizarVendaRequest::Acrescimo, "omitempty,digitos=15.2"},
            {"frete", &FinalizarVendaRequest::Frete, "omitempty,digitos=15.2"},
            {"observacao", &FinalizarVendaRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct CancelarVendaRequest {
  std::string Motivo;
  static httpx::Campos<CancelarVendaRequest> Campos() {
    return {{"motivo", &CancelarVendaRequest::Motivo, "required,min=3,max=255"}};
  }
};

struct ItemDevolucaoRequest {
  // Names the line of the sale, not the product, because the returned quantity is counted per
  // line.
  Uuid SaleItemID;
  Decimal Quantidade;
  static httpx::Campos<ItemDevolucaoRequest> Campos() {
    return {{"sale_item_id", &ItemDevolucaoRequest::SaleItemID, "required"},
            {"quantidade", &ItemDevolucaoRequest::Quantidade, "required,digitos=15.4"}};
  }
};

struct DevolverVendaRequest {
  // Not optional, so an unsent list and an empty one look the same to the code that reads it.
  std::vector<ItemDevolucaoRequest> Itens;
  std::optional<std::string> Motivo;
  static httpx::Campos<DevolverVendaRequest> Campos() {
    return {{"itens", &DevolverVendaRequest::Itens, "omitempty,max=200"},
            {"motivo", &DevolverVendaRequest::Motivo, "omitempty,max=255"}};
  }
};

}  // namespace tivra::vendas
