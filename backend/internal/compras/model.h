/*
 * Defines the data that flows through purchases: stored records, the list filter, request bodies,
 * the confirmation answer and the NF-e with its import preview. Request types carry a static
 * Campos() table that ties a JSON key to a member and its validation rules, and the types that go
 * out in answers have a to_json declared beside them. Optional members keep "not given" apart from
 * zero or empty text, a difference that the partial updates and the JSON output depend on.
 */
#pragma once
// Records of purchases: the purchase, its lines and planned instalments, the requests of
// the purchase routes, and the supplier's NF-e as read from its XML.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auditoria/model.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::compras {

// Calendar dates travel as "AAAA-MM-DD" text and are written in JSON as midnight UTC.
using Data = std::string;

// The supplier's invoice that came with the goods.
struct Documento {
  // Any of these may be missing independently of the others; a missing one is stored as NULL and
  // sent as null.
  std::optional<std::string> Numero, Serie, Chave;
  std::optional<Data> Emissao;
};
void to_json(nlohmann::json& j, const Documento& d);

// A purchase line. Codigo, Descricao, Unidade, NCM and CFOP are stored on the line itself and read
// back from there, so a later change to the product does not alter past purchases.
struct Item {
  Uuid ID, PurchaseID, ProductID;
  int Sequencia = 0;
  // Rateio is not part of the insert. Repository::AtualizarRateio writes it later together with
  // CustoTotal and CustoUnitarioFinal, so the three must be computed as a set.
  Decimal Quantidade, CustoUnitario, Desconto, Acrescimo, Rateio, CustoTotal, CustoUnitarioFinal;
  std::string Codigo, Descricao, Unidade;
  std::optional<std::string> NCM, CFOP;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Item& i);

// One planned instalment. The list of a purchase is replaced as a whole, so its ID does not
// survive an edit.
struct Parcela {
  Uuid ID, PurchaseID;
  int Numero = 1;  // JSON "parcela"
  Data Vencimento;
  Decimal Valor;
  std::string Forma = "BOLETO";
  std::optional<std::string> Observacao;
};
void to_json(nlohmann::json& j, const Parcela& p);

// A purchase starts as ABERTA, becomes CONFIRMADA, may be reopened to ABERTA, and ends as
// CANCELADA from either state. How much of this struct is filled depends on the query: Travar
// loads only the columns needed for decisions and totals.
struct Compra {
  Uuid ID, CompanyID, BranchID;
  std::optional<Uuid> SupplierID, UserID;
  // At most one of the two is set by confirming and reopening: purchase 57 has Numero 57 when
  // confirmed, and once reopened has no Numero and NumeroReservado 57.
  std::optional<int64_t> Numero, NumeroReservado;
  std::string Status = "ABERTA";
  // The type is qualified because the member has the same name and hides it inside the struct.
  compras::Documento Documento;
  Decimal Subtotal, Desconto, Frete, Seguro, OutrasDespesas, Total;
  std::optional<std::string> Observacao;
  std::optional<tempo::Instante> ConfirmadaEm, CanceladaEm;
  std::optional<std::string> MotivoCancelamento;
  // Names taken from joined tables, for display only; Criar and AtualizarCabecalho do not write
  // them.
  std::optional<std::string> Fornecedor, Filial, Comprador;
  std::vector<Item> Itens;
  std::vector<Parcela> Parcelas;
  // Not filled by the repository's queries, yet always sent, so whoever loads the instalments has
  // to set it.
  Decimal TotalParcelas;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Compra& c);

// What purchases read of a product.
struct ProdutoCompra {
  // Codigo to Unidade, NCM and CFOP are the values a new line can copy; CFOP comes from the
  // product's default CFOP column.
  Uuid ID;
  std::string Codigo, Descricao, Unidade;
  bool ControlaEstoque = true;
  std::optional<Decimal> MargemLucro;
  std::optional<std::string> NCM, CFOP;
};

// CompanyID always restricts the list. The other criteria apply only when given, and for Status
// and Documento empty text means no restriction.
struct Filtro {
  Uuid CompanyID;
  std::optional<Uuid> BranchID, SupplierID;
  std::string Status;
  std::optional<int64_t> Numero;
  std::string Documento;
  std::optional<auditoria::Momento> Inicio, Fim;  // Fim: its whole calendar day
  std::string Order = "DESC";
  int Limit = 50;
  int64_t Offset = 0;
};

// ---- Requests

struct DocumentoRequest {
  // Plain strings, so a key that was not sent and one sent as "" look the same. Emissao has no
  // rule in the table below, which therefore does not check its form.
  std::string Numero, Serie, Chave, Emissao;
  // Pairs a JSON key with a pointer to the member that receives it and, optionally, a rule text. A
  // new member is not read from the request until it has an entry here.
  static httpx::Campos<DocumentoRequest> Campos() {
    return {{"numero", &DocumentoRequest::Numero, "omitempty,max=20"},
            {"serie", &DocumentoRequest::Serie, "omitempty,max=5"},
            {"chave", &DocumentoRequest::Chave, "omitempty,len=44"},
            {"emissao", &DocumentoRequest::Emissao}};
  }
};

// Nothing is required: a purchase can be opened before its supplier or invoice is known.
struct AbrirCompraRequest {
  std::optional<Uuid> BranchID, SupplierID;
  std::optional<DocumentoRequest> Documento;
  std::string Observacao;
  static httpx::Campos<AbrirCompraRequest> Campos() {
    return {{"branch_id", &AbrirCompraRequest::BranchID},
            {"supplier_id", &AbrirCompraRequest::SupplierID},
            {"documento", &AbrirCompraRequest::Documento},
            {"observacao", &AbrirCompraRequest::Observacao, "omitempty,max=1000"}};
  }
};

// A partial update: a member without a value leaves its column alone. Sending "frete": 0 therefore
// clears the freight, while omitting the key keeps the stored amount.
struct AtualizarCompraRequest {
  std::optional<Uuid> SupplierID;
  std::optional<DocumentoRequest> Documento;
  std::optional<Decimal> Desconto, Frete, Seguro, OutrasDespesas;
  std::optional<std::string> Observacao;
  static httpx::Campos<AtualizarCompraRequest> Campos() {
    return {{"supplier_id", &AtualizarCompraRequest::SupplierID},
            {"documento", &AtualizarCompraRequest::Documento},
            {"desconto", &AtualizarCompraRequest::Desconto, "omitempty,digitos=15.2"},
            {"frete", &AtualizarCompraRequest::Frete, "omitempty,digitos=15.2"},
            {"seguro", &AtualizarCompraRequest::Seguro, "omitempty,digitos=15.2"},
            {"outras_despesas", &AtualizarCompraRequest::OutrasDespesas, "omitempty,digitos=15.2"},
            {"observacao", &AtualizarCompraRequest::Observacao, "omitempty,max=1000"}};
  }
};

struct ItemRequest {
  Uuid ProductID;
  // Optional even where the rule says required, so that a missing quantity can be told from a
  // quantity of 0. Unit costs allow six decimal places, quantities four and the money amounts two.
  std::optional<Decimal> Quantidade, CustoUnitario, Desconto, Acrescimo;
  std::string CFOP;
  static httpx::Campos<ItemRequest> Campos() {
    return {{"product_id", &ItemRequest::ProductID, "required"},
            {"quantidade", &ItemRequest::Quantidade, "required,digitos=15.4"},
            {"custo_unitario", &ItemRequest::CustoUnitario, "required,digitos=15.6"},
            {"desconto", &ItemRequest::Desconto, "omitempty,digitos=15.2"},
            {"acrescimo", &ItemRequest::Acrescimo, "omitempty,digitos=15.2"},
            {"cfop", &ItemRequest::CFOP, "omitempty,len=4"}};
  }
};

struct ParcelaRequest {
  std::string Vencimento;
  std::optional<Decimal> Valor;
  std::string Forma, Observacao;
  static httpx::Campos<ParcelaRequest> Campos() {
    return {{"vencimento", &ParcelaRequest::Vencimento, "required"},
            {"valor", &ParcelaRequest::Valor, "required,digitos=15.2"},
            {"forma", &ParcelaRequest::Forma},
            {"observacao", &ParcelaRequest::Observacao, "omitempty,max=255"}};
  }
};

struct ParcelasRequest {
  // Limited to 60 but not required, so an empty list passes; handed to SubstituirParcelas, it
  // removes the instalments of the purchase.
  std::vector<ParcelaRequest> Parcelas;
  static httpx::Campos<ParcelasRequest> Campos() { return {{"parcelas", &ParcelasRequest::Parcelas, "max=60"}}; }
};

struct CancelarCompraRequest {
  // Cancelling needs a reason of 3 to 255 characters, which is kept in motivo_cancelamento.
  std::string Motivo;
  static httpx::Campos<CancelarCompraRequest> Campos() {
    return {{"motivo", &CancelarCompraRequest::Motivo, "required,min=3,max=255"}};
  }
};

struct AnalisarXMLRequest {
  std::string XML;
  static httpx::Campos<AnalisarXMLRequest> Campos() { return {{"xml", &AnalisarXMLRequest::XML, "required"}}; }
};

struct NovoProdutoRequest {
  // CategoryID is text with a uuid rule, unlike the optional Uuid members elsewhere, so "" is
  // accepted as no category.
  std::string Codigo, Descricao, Unidade, CategoryID;
  std::optional<Decimal> PrecoVenda, MargemLucro;
  static httpx::Campos<NovoProdutoRequest> Campos() {
    return {{"codigo", &NovoProdutoRequest::Codigo, "required,min=1,max=50"},
            {"descricao", &NovoProdutoRequest::Descricao, "required,min=2,max=255"},
            {"unidade", &NovoProdutoRequest::Unidade, "omitempty,max=6"},
            {"category_id", &NovoProdutoRequest::CategoryID, "omitempty,uuid"},
            {"preco_venda", &NovoProdutoRequest::PrecoVenda, "omitempty,digitos=15.4"},
            {"margem_lucro", &NovoProdutoRequest::MargemLucro, "omitempty,digitos=9.4"}};
  }
};

// The user's decision about one line of the invoice. The table does not relate ProductID,
// NovoProduto and Ignorar to each other, so a request may carry several of them or none.
struct ItemImportacaoRequest {
  std::optional<int> Item;
  std::optional<Uuid> ProductID;
  std::optional<NovoProdutoRequest> NovoProduto;
  std::optional<Decimal> Fator;
  std::optional<bool> Ignorar;
  static httpx::Campos<ItemImportacaoRequest> Campos() {
    return {{"item", &ItemImportacaoRequest::Item, "required,min=1"},
            {"product_id", &ItemImportacaoRequest::ProductID},
            {"novo_produto", &ItemImportacaoRequest::NovoProduto},
            {"fator", &ItemImportacaoRequest::Fator, "omitempty,digitos=15.4"},
            {"ignorar", &ItemImportacaoRequest::Ignorar}};
  }
};

struct ImportarXMLRequest {
  std::string XML;
  std::optional<Uuid> BranchID;
  std::vector<ItemImportacaoRequest> Itens;
  static httpx::Campos<ImportarXMLRequest> Campos() {
    return {{"xml", &ImportarXMLRequest::XML, "required"},
            {"branch_id", &ImportarXMLRequest::BranchID},
            {"itens", &ImportarXMLRequest::Itens, "required,min=1"}};
  }
};

// ---- Confirmation answer

struct PrecoSugerido {
  Uuid ProductID;
  std::string Codigo, Descricao;
  Decimal CustoAnterior, CustoNovo, MargemLucro, PrecoAtual, PrecoSugerido;
  int Sequencia = 0;  // the line it came from; not sent
};
void to_json(nlohmann::json& j, const PrecoSugerido& p);

struct Resultado {
  compras::Compra Compra;
  std::vector<PrecoSugerido> PrecosSugeridos;
};
void to_json(nlohmann::json& j, const Resultado& r);

// ---- The supplier's NF-e as read from its XML

struct EmitenteXML {
  // Empty text means the invoice did not have the element; there is no separate flag for it.
  std::string Documento, Nome, NomeFantasia, InscricaoEstadual, Logradouro, Numero, Complemento, Bairro, Cidade, UF,
      CEP, CodigoIBGE, Telefone;
};
void to_json(nlohmann::json& j, const EmitenteXML& e);

// An NF-e line states its quantity twice, in the commercial unit (Unidade, Quantidade) and in the
// taxable unit (UnidadeTrib, QuantidadeTrib). The two may differ, so a quantity must be kept with
// its own unit.
struct ItemXML {
  int Item = 0;
  std::string Codigo, EAN, EANTributavel, Descricao, NCM, CEST, CFOP;
  // Optional because 0 is a valid origin code and cannot stand for a missing one.
  std::optional<int16_t> Origem;
  std::string Unidade;
  Decimal Quantidade, ValorUnitario, ValorTotal;
  std::string UnidadeTrib;
  Decimal QuantidadeTrib, Impostos;
};
// Without `origem`: the analysis puts its own key there.
void to_json(nlohmann::json& j, const ItemXML& i);

struct TotaisXML {
  Decimal Produtos, Desconto, Frete, Seguro, Outras, Impostos, Nota;
};
void to_json(nlohmann::json& j, const TotaisXML& t);

struct DuplicataXML {
  std::string Numero;
  // Empty when the invoice gives no due date; it is then sent as null.
  Data Vencimento;
  Decimal Valor;
};
void to_json(nlohmann::json& j, const DuplicataXML& d);

// The parsed invoice before any lookup in the database. It has no JSON form of its own; PreviaXML
// repeats its fields next to the matches, except Destinatario, which is not sent.
struct NotaXML {
  std::string Chave, Modelo, Numero, Serie;
  std::optional<Data> Emissao;
  EmitenteXML Emitente;
  std::string Destinatario;
  std::vector<ItemXML> Itens;
  TotaisXML Totais;
  std::vector<DuplicataXML> Duplicatas;
};

struct ProdutoSugerido {
  Uuid ID;
  std::string Codigo, Descricao, Unidade;
  bool ControlaEstoque = true;
};
// A product found for an invoice line, with the factor stored on the supplier link or extra
// barcode, or 1 when the product's own barcode matched.
struct ProdutoAchado {
  ProdutoSugerido Produto;
  Decimal Fator;
};
struct FornecedorAchado {
  Uuid ID;
  std::string Nome;
};

// Without a match Produto is empty and sent as null, Fator stays at the neutral 1 and Origem is
// empty.
struct ItemPrevia {
  ItemXML Item;
  std::optional<ProdutoSugerido> Produto;
  Decimal Fator = 1;
  std::string Origem;  // VINCULO, CODIGO_BARRAS or empty
};
void to_json(nlohmann::json& j, const ItemPrevia& i);

// FornecedorID is empty when the issuer matches no registered supplier; Emitente still holds the
// invoice's data about it.
struct PreviaXML {
  std::string Chave, Modelo, Numero, Serie;
  std::optional<Data> Emissao;
  std::optional<Uuid> FornecedorID;
  std::string FornecedorNome;
  EmitenteXML Emitente;
  std::vector<ItemPrevia> Itens;
  TotaisXML Totais;
  std::vector<DuplicataXML> Duplicatas;
  std::vector<std::string> Avisos;
};
void to_json(nlohmann::json& j, const PreviaXML& p);

}  // namespace tivra::compras
