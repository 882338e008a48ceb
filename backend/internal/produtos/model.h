/*
 * Defines both sides of the product API: records that are written out through to_json, and request
 * bodies that are described to the httpx decoder. Each request type has a static Campos() table
 * tying a JSON key to a member and, where there is one, a rule string; nested bodies are members
 * whose types have tables of their own. Create and update differ in how they hold a value, because
 * an update must tell an absent member from an empty one. The product record also carries the
 * price rule, which depends on the promotion fields together.
 */
#pragma once
// Records of the product catalogue: the product as every operation answers it, and the
// create and update bodies other modules (purchases, the cloud agent) also build.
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

namespace tivra::produtos {

// The product types, in this order; matched exactly (no trimming, no case folding).
inline constexpr std::string_view kTipos[] = {"SIMPLES", "KIT", "VARIACAO", "SERVICO", "COMBUSTIVEL"};
// Scans kTipos, so "KIT" passes while "kit" and the empty string do not. A type added to the array
// is accepted here without further change.
bool TipoValido(std::string_view tipo);

// Tax data of a product, nested under "fiscal" in its JSON. Everything but Origem can be unset.
struct Fiscal {
  std::optional<std::string> NCM, CEST, CFOPPadrao;
  // Not optional, so the answer carries a number here even if nobody set one: 0.
  int16_t Origem = 0;
  std::optional<std::string> CSTICMS, CSOSN;
  std::optional<Decimal> AliquotaICMS;
  std::optional<std::string> CSTPIS;
  std::optional<Decimal> AliquotaPIS;
  std::optional<std::string> CSTCOFINS;
  std::optional<Decimal> AliquotaCOFINS;
  std::optional<std::string> CSTIPI;
  std::optional<Decimal> AliquotaIPI;
};
// The to_json overloads must stay in the namespace of their types, since nlohmann finds them by
// argument-dependent lookup.
void to_json(nlohmann::json& j, const Fiscal& f);

// An additional barcode of a product, kept in Produto::CodigosBarras apart from the single
// Produto::CodigoBarras text.
struct CodigoBarras {
  Uuid ID;
  std::string Codigo;
  // Starts at 1, so a record built without a factor does not carry zero.
  Decimal Fator{1};
  std::optional<std::string> Descricao;
};
void to_json(nlohmann::json& j, const CodigoBarras& c);

// One component of a kit: which product it is and how much of it goes in.
struct ItemKit {
  Uuid ComponentID;
  std::string Descricao;  // the component's description; omitted when empty
  Decimal Quantidade;
};
void to_json(nlohmann::json& j, const ItemKit& i);

// The full product record. Optional members can be unset; the others hold a value from
// construction, so a default-built record is an active, stock-controlled "SIMPLES" product in unit
// "UN".
struct Produto {
  Uuid ID;
  Uuid CompanyID;
  std::optional<Uuid> CategoryID, BrandID;
  std::string Codigo;
  std::optional<std::string> CodigoBarras, GTIN;
  std::string Descricao;
  std::optional<std::string> DescricaoCurta;
  std::string Tipo = "SIMPLES";
  std::string Unidade = "UN";
  bool Pesavel = false;
  Decimal PrecoCusto, PrecoVenda;
  // Unset and zero both mean no promotional price to PrecoEfetivo.
  std::optional<Decimal> PrecoPromocional;
  std::optional<tempo::Instante> PromocaoInicio, PromocaoFim;
  // On by default, which changes nothing by itself: PrecoEfetivo also needs a promotional price
  // that is set and not zero.
  bool PromocaoAtiva = true;
  std::optional<Decimal> MargemLucro, PesoLiquido, PesoBruto;
  Decimal EstoqueMinimo;
  std::optional<Decimal> EstoqueMaximo;
  bool ControlaEstoque = true;
  // The type is qualified because the member has the same name. CodigosBarras below needs it too,
  // as the CodigoBarras member hides the struct of that name.
  produtos::Fiscal Fiscal;
  bool Ativo = true;
  std::string Categoria, Marca;  // read-only names; omitted when empty
  std::vector<produtos::CodigoBarras> CodigosBarras;
  std::vector<ItemKit> ItensKit;
  tempo::Instante CreatedAt{}, UpdatedAt{};

  // The price in force at `momento`: the promotional one when the promotion is switched on,
  // set, not zero and `momento` lies inside its window (both ends inclusive, an absent end
  // open); otherwise the sale price.
  Decimal PrecoEfetivo(tempo::Instante momento) const;
};
void to_json(nlohmann::json& j, const Produto& p);

// Tax block shared by the create and update bodies. Texts are plain strings, so an absent key and
// an empty text both end up empty; the numbers are optional, so absent stays distinct from 0.
struct FiscalRequest {
  std::string NCM, CEST, CFOPPadrao;
  // Optional here though the record holds a plain number: 0 is a valid choice within the 0 to 8
  // range and must differ from not sent.
  std::optional<int16_t> Origem;
  std::string CSTICMS, CSOSN;
  std::optional<Decimal> AliquotaICMS;
  std::string CSTPIS;
  std::optional<Decimal> AliquotaPIS;
  std::string CSTCOFINS;
  std::optional<Decimal> AliquotaCOFINS;
  std::string CSTIPI;
  std::optional<Decimal> AliquotaIPI;

  // Being static, the table can be read without an instance. A member with no row is not made
  // known to the decoder, so add the row together with the member.
  static httpx::Campos<FiscalRequest> Campos() {
    return {{"ncm", &FiscalRequest::NCM, "omitempty,max=8"},
            {"cest", &FiscalRequest::CEST, "omitempty,max=7"},
            {"cfop_padrao", &FiscalRequest::CFOPPadrao, "omitempty,len=4"},
            {"origem", &FiscalRequest::Origem, "omitempty,gte=0,lte=8"},
            {"cst_icms", &FiscalRequest::CSTICMS, "omitempty,max=3"},
            {"csosn", &FiscalRequest::CSOSN, "omitempty,max=4"},
            {"aliquota_icms", &FiscalRequest::AliquotaICMS, "omitempty,digitos=7.4"},
            {"cst_pis", &FiscalRequest::CSTPIS, "omitempty,len=2"},
            {"aliquota_pis", &FiscalRequest::AliquotaPIS, "omitempty,digitos=7.4"},
            {"cst_cofins", &FiscalRequest::CSTCOFINS, "omitempty,len=2"},
            {"aliquota_cofins", &FiscalRequest::AliquotaCOFINS, "omitempty,digitos=7.4"},
            {"cst_ipi", &FiscalRequest::CSTIPI, "omitempty,len=2"},
            {"aliquota_ipi", &FiscalRequest::AliquotaIPI, "omitempty,digitos=7.4"}};
  }
};

struct CodigoBarrasRequest {
  std::string Codigo;
  // Unset when not sent; the default of 1 belongs to the CodigoBarras record, not to this body.
  std::optional<Decimal> Fator;
  std::string Descricao;

  static httpx::Campos<CodigoBarrasRequest> Campos() {
    return {{"codigo", &CodigoBarrasRequest::Codigo, "required,min=6,max=20"},
            {"fator", &CodigoBarrasRequest::Fator, "omitempty,digitos=15.4"},
            {"descricao", &CodigoBarrasRequest::Descricao, "omitempty,max=100"}};
  }
};

// The component id is still text here, with a uuid rule in the table, and becomes a Uuid only in
// the ItemKit record.
struct ItemKitRequest {
  std::string ComponentID;
  // Optional although required, so a missing quantity can be told from a quantity of 0.
  std::optional<Decimal> Quantidade;

  static httpx::Campos<ItemKitRequest> Campos() {
    return {{"component_id", &ItemKitRequest::ComponentID, "required,uuid"},
            {"quantidade", &ItemKitRequest::Quantidade, "required,digitos=15.4"}};
  }
};

// Create body. Only the description is marked required. The booleans and decimals are optional, so
// a value left out stays distinct from an explicit false or 0.
struct CriarRequest {
  std::string Codigo, CodigoBarras, GTIN, Descricao, DescricaoCurta, Tipo, Unidade;
  std::optional<bool> Pesavel;
  std::string CategoryID, BrandID;
  std::optional<Decimal> PrecoCusto, PrecoVenda, PrecoPromocional, MargemLucro;
  // Kept as text with no rule in the table, so Campos() does not check the date format. LerRFC3339
  // turns such text into an instant.
  std::string PromocaoInicio, PromocaoFim;
  std::optional<bool> PromocaoAtiva;
  std::optional<Decimal> PesoLiquido, PesoBruto, EstoqueMinimo, EstoqueMaximo;
  std::optional<bool> ControlaEstoque, Ativo;
  std::optional<FiscalRequest> Fiscal;
  std::vector<CodigoBarrasRequest> CodigosBarras;
  std::vector<ItemKitRequest> ItensKit;
  // Exists only on create: neither the product record nor the update body has a matching member.
  std::optional<Decimal> EstoqueInicial;

  // The tipo row has no rule either, so the table does not limit it to kTipos; TipoValido makes
  // that comparison.
  static httpx::Campos<CriarRequest> Campos() {
    return {{"codigo", &CriarRequest::Codigo, "omitempty,max=50"},
            {"codigo_barras", &CriarRequest::CodigoBarras, "omitempty,max=20"},
            {"gtin", &CriarRequest::GTIN, "omitempty,max=14"},
            {"descricao", &CriarRequest::Descricao, "required,min=2,max=255"},
            {"descricao_curta", &CriarRequest::DescricaoCurta, "omitempty,max=100"},
            {"tipo", &CriarRequest::Tipo},
            {"unidade", &CriarRequest::Unidade, "omitempty,max=6"},
            {"pesavel", &CriarRequest::Pesavel},
            {"category_id", &CriarRequest::CategoryID, "omitempty,uuid"},
            {"brand_id", &CriarRequest::BrandID, "omitempty,uuid"},
            {"preco_custo", &CriarRequest::PrecoCusto, "omitempty,digitos=15.4"},
            {"preco_venda", &CriarRequest::PrecoVenda, "omitempty,digitos=15.4"},
            {"preco_promocional", &CriarRequest::PrecoPromocional, "omitempty,digitos=15.4"},
            {"margem_lucro", &CriarRequest::MargemLucro, "omitempty,digitos=9.4"},
            {"promocao_inicio", &CriarRequest::PromocaoInicio},
            {"promocao_fim", &CriarRequest::PromocaoFim},
            {"promocao_ativa", &CriarRequest::PromocaoAtiva},
            {"peso_liquido", &CriarRequest::PesoLiquido, "omitempty,digitos=15.4"},
            {"peso_bruto", &CriarRequest::PesoBruto, "omitempty,digitos=15.4"},
            {"estoque_minimo", &CriarRequest::EstoqueMinimo, "omitempty,digitos=15.4"},
            {"estoque_maximo", &CriarRequest::EstoqueMaximo, "omitempty,digitos=15.4"},
            {"controla_estoque", &CriarRequest::ControlaEstoque},
            {"ativo", &CriarRequest::Ativo},
            {"fiscal", &CriarRequest::Fiscal},
            {"codigos_barras", &CriarRequest::CodigosBarras},
            {"itens_kit", &CriarRequest::ItensKit},
            {"estoque_inicial", &CriarRequest::EstoqueInicial, "omitempty,digitos=15.4"}};
  }
};

// Partial update: an absent or null member leaves the stored value. Empty text clears the
// optional texts, the references and the three clearable decimals.
struct AtualizarRequest {
  // Opcional separates "not sent" from "sent empty", which a plain string could not do.
  httpx::Opcional<std::string> Codigo, CodigoBarras, GTIN, Descricao, DescricaoCurta, Tipo, Unidade;
  httpx::Opcional<bool> Pesavel;
  // Unlike on create, these rows carry no uuid rule, because empty text is a meaningful value
  // here: it clears the reference.
  httpx::Opcional<std::string> CategoryID, BrandID;
  // Held as Decimal, so these have no empty-text form. A promotional price of 0 still ends the
  // promotion in effect, since PrecoEfetivo ignores zero.
  httpx::Opcional<Decimal> PrecoCusto, PrecoVenda, PrecoPromocional, MargemLucro;
  httpx::Opcional<std::string> PromocaoInicio, PromocaoFim;
  httpx::Opcional<bool> PromocaoAtiva;
  // Raw JSON, as is EstoqueMaximo, because the member may be a number or the empty text that
  // clears it. Their rows therefore have no digitos rule, unlike the same fields on create.
  httpx::Opcional<nlohmann::json> PesoLiquido, PesoBruto;
  httpx::Opcional<Decimal> EstoqueMinimo;
  httpx::Opcional<nlohmann::json> EstoqueMaximo;
  httpx::Opcional<bool> ControlaEstoque, Ativo;
  // The nested block uses plain strings, so inside it an absent text and an empty one look the
  // same, unlike the members above.
  std::optional<FiscalRequest> Fiscal;

  // Barcodes and kit items have no row here; they are replaced through the two list bodies below.
  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"codigo", &AtualizarRequest::Codigo, "omitempty,min=1,max=50"},
            {"codigo_barras", &AtualizarRequest::CodigoBarras, "omitempty,max=20"},
            {"gtin", &AtualizarRequest::GTIN, "omitempty,max=14"},
            {"descricao", &AtualizarRequest::Descricao, "omitempty,min=2,max=255"},
            {"descricao_curta", &AtualizarRequest::DescricaoCurta, "omitempty,max=100"},
            {"tipo", &AtualizarRequest::Tipo},
            {"unidade", &AtualizarRequest::Unidade, "omitempty,max=6"},
            {"pesavel", &AtualizarRequest::Pesavel},
            {"category_id", &AtualizarRequest::CategoryID},
            {"brand_id", &AtualizarRequest::BrandID},
            {"preco_custo", &AtualizarRequest::PrecoCusto, "omitempty,digitos=15.4"},
            {"preco_venda", &AtualizarRequest::PrecoVenda, "omitempty,digitos=15.4"},
            {"preco_promocional", &AtualizarRequest::PrecoPromocional, "omitempty,digitos=15.4"},
            {"margem_lucro", &AtualizarRequest::MargemLucro, "omitempty,digitos=9.4"},
            {"promocao_inicio", &AtualizarRequest::PromocaoInicio},
            {"promocao_fim", &AtualizarRequest::PromocaoFim},
            {"promocao_ativa", &AtualizarRequest::PromocaoAtiva},
            {"peso_liquido", &AtualizarRequest::PesoLiquido},
            {"peso_bruto", &AtualizarRequest::PesoBruto},
            {"estoque_minimo", &AtualizarRequest::EstoqueMinimo, "omitempty,digitos=15.4"},
            {"estoque_maximo", &AtualizarRequest::EstoqueMaximo},
            {"controla_estoque", &AtualizarRequest::ControlaEstoque},
            {"ativo", &AtualizarRequest::Ativo},
            {"fiscal", &AtualizarRequest::Fiscal}};
  }
};

// Bodies of the two replacement routes; an absent member is an empty list.
struct ListaCodigosBarras {
  std::vector<CodigoBarrasRequest> CodigosBarras;
  static httpx::Campos<ListaCodigosBarras> Campos() { return {{"codigos_barras", &ListaCodigosBarras::CodigosBarras}}; }
};
struct ListaItensKit {
  std::vector<ItemKitRequest> ItensKit;
  static httpx::Campos<ListaItensKit> Campos() { return {{"itens_kit", &ListaItensKit::ItensKit}}; }
};

// The list query; CompanyID always comes from the caller's identity.
struct Filtro {
  Uuid CompanyID;
  std::string Busca;
  // Unset is distinct from any id. Ativo works likewise: unset, true and false are three different
  // states.
  std::optional<Uuid> CategoryID, BrandID;
  std::string Tipo;
  std::optional<bool> Ativo;
  std::string CodigoBarras;
  std::string Sort, Order;
  // Starting values for a filter where no page was chosen: 50 rows from the beginning.
  int Limit = 50;
  int64_t Offset = 0;
};

// RFC 3339 date and time with its offset ("Z" or ±hh:mm), fractional seconds allowed; a
// date alone or a time without an offset does not parse.
std::optional<tempo::Instante> LerRFC3339(std::string_view texto);

}  // namespace tivra::produtos
