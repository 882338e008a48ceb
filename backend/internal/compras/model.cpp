/*
 * Turns the purchase records into the JSON the API answers with, through to_json overloads that
 * nlohmann::json finds by argument type. Larger records nest smaller ones: a purchase writes its
 * document, lines and instalments through their own overloads, and the import preview does the
 * same with the issuer, items and totals. Two styles of absence coexist: stored records mostly
 * write an explicit null, while data read from an NF-e mostly leaves the key out.
 */
#include "compras/model.h"

#include "httpx/envelope.h"

namespace tivra::compras {
namespace {

// Absent and empty dates both become null, so a half-filled record never yields a bare
// "T00:00:00Z". "2026-09-20" goes out as "2026-09-20T00:00:00Z"; the text is not checked here, so
// it must already be AAAA-MM-DD. Plain Data members also reach this function, by implicit
// conversion to the optional.
nlohmann::json DataJSON(const std::optional<Data>& d) {
  if (!d || d->empty()) return nullptr;
  return *d + "T00:00:00Z";
}

nlohmann::json InstanteJSON(const std::optional<tempo::Instante>& t) {
  if (!t) return nullptr;
  return tempo::FormatarRFC3339Milli(*t);
}

// Leaves the key out altogether when the text is empty, where OuNulo is used for keys that must
// stay present.
void SeNaoVazio(nlohmann::json& j, const char* chave, const std::string& v) {
  if (!v.empty()) j[chave] = v;
}

}  // namespace

// The four keys are written even for a purchase without an invoice, so clients can read
// documento.numero without first testing that documento exists.
void to_json(nlohmann::json& j, const Documento& d) {
  j = nlohmann::json{{"numero", httpx::OuNulo(d.Numero)},
                     {"serie", httpx::OuNulo(d.Serie)},
                     {"chave", httpx::OuNulo(d.Chave)},
                     {"emissao", DataJSON(d.Emissao)}};
}

void to_json(nlohmann::json& j, const Item& i) {
  j = nlohmann::json{{"id", i.ID},
                     {"purchase_id", i.PurchaseID},
                     {"product_id", i.ProductID},
                     {"sequencia", i.Sequencia},
                     {"quantidade", i.Quantidade},
                     {"custo_unitario", i.CustoUnitario},
                     {"desconto", i.Desconto},
                     {"acrescimo", i.Acrescimo},
                     {"rateio", i.Rateio},
                     {"custo_total", i.CustoTotal},
                     {"custo_unitario_final", i.CustoUnitarioFinal},
                     {"codigo", i.Codigo},
                     {"descricao", i.Descricao},
                     {"unidade", i.Unidade},
                     {"ncm", httpx::OuNulo(i.NCM)},
                     {"cfop", httpx::OuNulo(i.CFOP)},
                     {"created_at", tempo::FormatarRFC3339Milli(i.CreatedAt)}};
}

void to_json(nlohmann::json& j, const Parcela& p) {
  j = nlohmann::json{{"id", p.ID},
                     {"purchase_id", p.PurchaseID},
                     {"parcela", p.Numero},
                     {"vencimento", DataJSON(p.Vencimento)},
                     {"valor", p.Valor},
                     {"forma", p.Forma},
                     {"observacao", httpx::OuNulo(p.Observacao)}};
}

// The first block holds the keys that do not depend on what was loaded. The keys after it appear
// only when the caller filled the matching member.
void to_json(nlohmann::json& j, const Compra& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"company_id", c.CompanyID},
                     {"branch_id", c.BranchID},
                     {"supplier_id", httpx::OuNulo(c.SupplierID)},
                     {"user_id", httpx::OuNulo(c.UserID)},
                     {"numero", httpx::OuNulo(c.Numero)},
                     {"status", c.Status},
                     {"documento", c.Documento},
                     {"subtotal", c.Subtotal},
                     {"desconto", c.Desconto},
                     {"frete", c.Frete},
                     {"seguro", c.Seguro},
                     {"outras_despesas", c.OutrasDespesas},
                     {"total", c.Total},
                     {"observacao", httpx::OuNulo(c.Observacao)},
                     {"confirmada_em", InstanteJSON(c.ConfirmadaEm)},
                     {"cancelada_em", InstanteJSON(c.CanceladaEm)},
                     {"motivo_cancelamento", httpx::OuNulo(c.MotivoCancelamento)},
                     {"total_parcelas", c.TotalParcelas},
                     {"created_at", tempo::FormatarRFC3339Milli(c.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(c.UpdatedAt)}};
  // Present only while a reopened purchase holds on to its earlier number; the key is missing
  // otherwise, not null.
  if (c.NumeroReservado) j["numero_reservado"] = *c.NumeroReservado;
  if (c.Fornecedor) j["fornecedor"] = *c.Fornecedor;
  if (c.Filial && !c.Filial->empty()) j["filial"] = *c.Filial;
  if (c.Comprador) j["comprador"] = *c.Comprador;
  // A missing "itens" can mean a purchase without lines or one whose lines were not loaded, as in
  // the rows Repository::Listar returns. The same holds for "parcelas".
  if (!c.Itens.empty()) j["itens"] = c.Itens;
  if (!c.Parcelas.empty()) j["parcelas"] = c.Parcelas;
}

void to_json(nlohmann::json& j, const PrecoSugerido& p) {
  j = nlohmann::json{{"product_id", p.ProductID},   {"codigo", p.Codigo},
                     {"descricao", p.Descricao},    {"custo_anterior", p.CustoAnterior},
                     {"custo_novo", p.CustoNovo},   {"margem_lucro", p.MargemLucro},
                     {"preco_atual", p.PrecoAtual}, {"preco_sugerido", p.PrecoSugerido}};
}

void to_json(nlohmann::json& j, const Resultado& r) {
  j = nlohmann::json{{"compra", r.Compra}};
  // Left out when no price is suggested, so clients must treat a missing key as an empty list.
  if (!r.PrecosSugeridos.empty()) j["precos_sugeridos"] = r.PrecosSugeridos;
}

// Only documento and nome are certain to be present; the other keys follow what the invoice
// carried.
void to_json(nlohmann::json& j, const EmitenteXML& e) {
  j = nlohmann::json{{"documento", e.Documento}, {"nome", e.Nome}};
  SeNaoVazio(j, "nome_fantasia", e.NomeFantasia);
  SeNaoVazio(j, "inscricao_estadual", e.InscricaoEstadual);
  SeNaoVazio(j, "logradouro", e.Logradouro);
  SeNaoVazio(j, "numero", e.Numero);
  SeNaoVazio(j, "complemento", e.Complemento);
  SeNaoVazio(j, "bairro", e.Bairro);
  SeNaoVazio(j, "cidade", e.Cidade);
  SeNaoVazio(j, "uf", e.UF);
  SeNaoVazio(j, "cep", e.CEP);
  SeNaoVazio(j, "codigo_ibge", e.CodigoIBGE);
  SeNaoVazio(j, "telefone", e.Telefone);
}

// The order of these calls does not show in the output, because nlohmann::json keeps object keys
// sorted by name. Quantities and amounts are written even when zero.
void to_json(nlohmann::json& j, const ItemXML& i) {
  j = nlohmann::json{{"item", i.Item}, {"codigo", i.Codigo}};
  SeNaoVazio(j, "ean", i.EAN);
  SeNaoVazio(j, "ean_tributavel", i.EANTributavel);
  j["descricao"] = i.Descricao;
  SeNaoVazio(j, "ncm", i.NCM);
  SeNaoVazio(j, "cest", i.CEST);
  SeNaoVazio(j, "cfop", i.CFOP);
  j["unidade"] = i.Unidade;
  j["quantidade"] = i.Quantidade;
  j["valor_unitario"] = i.ValorUnitario;
  j["valor_total"] = i.ValorTotal;
  SeNaoVazio(j, "unidade_tributavel", i.UnidadeTrib);
  j["quantidade_tributavel"] = i.QuantidadeTrib;
  j["impostos"] = i.Impostos;
}

void to_json(nlohmann::json& j, const TotaisXML& t) {
  j = nlohmann::json{{"produtos", t.Produtos}, {"desconto", t.Desconto}, {"frete", t.Frete}, {"seguro", t.Seguro},
                     {"outras", t.Outras},     {"impostos", t.Impostos}, {"nota", t.Nota}};
}

void to_json(nlohmann::json& j, const DuplicataXML& d) {
  // Starts from an empty object so that nothing j held before survives.
  j = nlohmann::json::object();
  SeNaoVazio(j, "numero", d.Numero);
  j["vencimento"] = DataJSON(d.Vencimento);
  j["valor"] = d.Valor;
}

// The item's own keys and the match keys share one flat object. The assignment from i.Item must
// come first, because it replaces the whole value and would wipe out anything added before it.
void to_json(nlohmann::json& j, const ItemPrevia& i) {
  j = i.Item;
  if (i.Produto)
    j["produto"] = nlohmann::json{{"id", i.Produto->ID},
                                  {"codigo", i.Produto->Codigo},
                                  {"descricao", i.Produto->Descricao},
                                  {"unidade", i.Produto->Unidade},
                                  {"controla_estoque", i.Produto->ControlaEstoque}};
  else
    j["produto"] = nullptr;
  j["fator"] = i.Fator;
  // This "origem" tells how the product was matched, not the Origem of ItemXML, which that type's
  // overload leaves out to keep the key free.
  if (!i.Origem.empty()) j["origem"] = i.Origem;
}

void to_json(nlohmann::json& j, const PreviaXML& p) {
  // Here emissao stays a plain date such as "2026-09-20", without the midnight suffix DataJSON
  // adds, while the due dates of the duplicatas do get it. Clients parse the two differently, so
  // changing either one breaks them.
  j = nlohmann::json{
      {"chave", p.Chave},
      {"modelo", p.Modelo},
      {"numero", p.Numero},
      {"serie", p.Serie},
      {"emissao", p.Emissao ? nlohmann::json(*p.Emissao) : nlohmann::json(nullptr)},
      {"fornecedor", {{"id", httpx::OuNulo(p.FornecedorID)}, {"nome", p.FornecedorNome}, {"emitente", p.Emitente}}},
      {"itens", p.Itens},
      {"totais", p.Totais},
      {"duplicatas", nlohmann::json::array()},
      {"avisos", p.Avisos}};
  // The key was created as an empty array above, so an invoice without instalments gives [] and
  // not null.
  for (const auto& d : p.Duplicatas) j["duplicatas"].push_back(d);
}

}  // namespace tivra::compras
