/*
 * Turns the sale records into JSON and holds two small rules: how a sale is referred to, and which
 * payment forms are deferred. The to_json overloads live in the namespace of the records, where
 * nlohmann::json finds them by argument-dependent lookup. Writing a Devolucao can therefore pull
 * in its Venda, which pulls in its Item and Pagamento lists, and each Item its Fiscal. Most unset
 * optionals keep their key through OuNulo, while a few parts of Venda and Devolucao are appended
 * when present.
 */
#include "vendas/model.h"

#include "httpx/envelope.h"

namespace tivra::vendas {
namespace {

// Keeps the key of a moment that has not happened, as null, so an open sale still shows
// finalizada_em and cancelada_em.
nlohmann::json Instante(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339Milli(*t)) : nlohmann::json(nullptr);
}

}  // namespace

// Compares exact upper-case text: "BOLETO" gives true, while "boleto", an empty text or an unknown
// form gives false and so counts as paid at once.
bool aPrazo(std::string_view forma) {
  return forma == "BOLETO" || forma == "CHEQUE" || forma == "VALE";
}

// With Serie "1" and Numero 42 this gives "1/42". A sale without a number, such as a reopened one,
// gives "1/", so text meant to identify a sale has to be built once the number is set.
std::string Venda::Referencia() const {
  return Serie + "/" + (Numero ? std::to_string(*Numero) : std::string());
}

void to_json(nlohmann::json& j, const Fiscal& f) {
  j = nlohmann::json{{"ncm", httpx::OuNulo(f.NCM)},
                     {"cest", httpx::OuNulo(f.CEST)},
                     {"cfop", httpx::OuNulo(f.CFOP)},
                     {"origem", httpx::OuNulo(f.Origem)},
                     {"cst_icms", httpx::OuNulo(f.CSTICMS)},
                     {"csosn", httpx::OuNulo(f.CSOSN)},
                     {"aliquota_icms", httpx::OuNulo(f.AliquotaICMS)},
                     {"cst_pis", httpx::OuNulo(f.CSTPIS)},
                     {"aliquota_pis", httpx::OuNulo(f.AliquotaPIS)},
                     {"cst_cofins", httpx::OuNulo(f.CSTCOFINS)},
                     {"aliquota_cofins", httpx::OuNulo(f.AliquotaCOFINS)}};
}

void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"id", i.ID},
                     {"sale_id", i.SaleID},
                     {"product_id", i.ProductID},
                     {"sequencia", i.Sequencia},
                     {"quantidade", i.Quantidade},
                     {"quantidade_devolvida", i.QuantidadeDevolvida},
                     {"preco_unitario", i.PrecoUnitario},
                     {"desconto", i.Desconto},
                     {"acrescimo", i.Acrescimo},
                     {"total", i.Total},
                     {"custo_unitario", httpx::OuNulo(i.CustoUnitario)},
                     {"codigo", i.Codigo},
                     {"descricao", i.Descricao},
                     {"unidade", i.Unidade},
                     {"fiscal", i.Fiscal},
                     {"created_at", tempo::FormatarRFC3339Milli(i.CreatedAt)}};
}

void to_json(nlohmann::json& j, const Pagamento& p) {
  j = nlohmann::json{{"id", p.ID},
                     {"sale_id", p.SaleID},
                     {"forma", p.Forma},
                     {"valor", p.Valor},
                     {"valor_recebido", httpx::OuNulo(p.ValorRecebido)},
                     {"troco", p.Troco},
                     {"parcelas", p.Parcelas},
                     {"autorizacao", httpx::OuNulo(p.Autorizacao)},
                     {"nsu", httpx::OuNulo(p.NSU)},
                     {"created_at", tempo::FormatarRFC3339Milli(p.CreatedAt)}};
}

// Writes a fixed set of keys first, then the parts that depend on how the sale was loaded. A
// reader can rely on the first group being there, with null for an unset optional.
void to_json(nlohmann::json& j, const Venda& v) {
  j = nlohmann::json{{"id", v.ID},
                     {"company_id", v.CompanyID},
                     {"branch_id", v.BranchID},
                     {"cash_register_id", httpx::OuNulo(v.CashRegisterID)},
                     {"cash_session_id", httpx::OuNulo(v.CashSessionID)},
                     {"user_id", httpx::OuNulo(v.UserID)},
                     {"customer_id", httpx::OuNulo(v.CustomerID)},
                     {"numero", httpx::OuNulo(v.Numero)},
                     {"serie", v.Serie},
                     {"status", v.Status},
                     {"subtotal", v.Subtotal},
                     {"desconto", v.Desconto},
                     {"acrescimo", v.Acrescimo},
                     {"frete", v.Frete},
                     {"total", v.Total},
                     {"observacao", httpx::OuNulo(v.Observacao)},
                     {"finalizada_em", Instante(v.FinalizadaEm)},
                     {"cancelada_em", Instante(v.CanceladaEm)},
                     {"motivo_cancelamento", httpx::OuNulo(v.MotivoCancelamento)},
                     {"total_pago", v.TotalPago},
                     {"troco", v.Troco},
                     {"created_at", tempo::FormatarRFC3339Milli(v.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(v.UpdatedAt)}};
  // From here on an absent value drops the key instead of writing null.
  if (v.NumeroReservado) j["numero_reservado"] = *v.NumeroReservado;
  if (v.Cliente) j["cliente"] = *v.Cliente;
  if (v.Operador) j["operador"] = *v.Operador;
  if (v.Caixa) j["caixa"] = *v.Caixa;
  // A sale read without its lines and a sale that has none look the same here: neither has an
  // "itens" key.
  if (!v.Itens.empty()) j["itens"] = v.Itens;
  if (!v.Pagamentos.empty()) j["pagamentos"] = v.Pagamentos;
}

// "total" is a yes/no flag here, unlike the amount under the same key in a sale; the amount
// returned is "valor_total".
void to_json(nlohmann::json& j, const Devolucao& d) {
  j = nlohmann::json{{"id", d.ID},
                     {"sale_id", d.SaleID},
                     {"valor_total", d.ValorTotal},
                     {"total", d.Total},
                     {"motivo", httpx::OuNulo(d.Motivo)}};
  if (d.Venda) j["venda"] = *d.Venda;
}

}  // namespace tivra::vendas
