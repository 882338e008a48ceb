/*
 * Turns the stock records into the JSON the API returns and classifies movement kinds. The to_json
 * overloads build on each other: a Transferencia, a Contagem with its lines and a
 * ResultadoContagem serialise their nested records through the overload of the nested type, so a
 * key added to Movimento also appears in transfers and count results. Absent values follow two
 * policies: most optional fields keep their key, while display strings coming from joins are left
 * out when empty.
 */
#include "estoque/model.h"

#include <algorithm>

#include "httpx/envelope.h"

namespace tivra::estoque {
namespace {

using nlohmann::json;

// An empty optional becomes JSON null, so the key stays in the object instead of disappearing.
json Instante(const std::optional<tempo::Instante>& t) {
  return t ? json(tempo::FormatarRFC3339Milli(*t)) : json(nullptr);
}

// Call it only after j has received its brace-initialised object, because that assignment replaces
// the whole value and would drop keys added earlier.
void SeNaoVazio(json& j, const char* chave, const std::string& v) {
  if (!v.empty()) j[chave] = v;
}

}  // namespace

// The comparison is exact and case-sensitive: "VENDA" is found, "venda" is not.
bool TipoDeMovimentoValido(std::string_view tipo) {
  return std::find(kTiposDeMovimento.begin(), kTiposDeMovimento.end(), tipo) != kTiposDeMovimento.end();
}

// False does not prove a kind that lowers stock: an unknown string, AJUSTE and INVENTARIO also
// give false. Check TipoDeMovimentoValido first when the text comes from outside.
bool TipoDeEntrada(std::string_view tipo) {
  return tipo == "COMPRA" || tipo == "ENTRADA" || tipo == "DEVOLUCAO" || tipo == "VENDA_CANCELAMENTO" ||
         tipo == "TRANSFERENCIA_ENTRADA";
}

void to_json(json& j, const Saldo& s) {
  j = json{{"id", s.ID},
           {"company_id", s.CompanyID},
           {"branch_id", s.BranchID},
           {"product_id", s.ProductID},
           {"quantidade", s.Quantidade},
           {"quantidade_reservada", s.QuantidadeReservada},
           {"quantidade_disponivel", s.QuantidadeDisponivel},
           {"custo_medio", s.CustoMedio},
           {"ultima_movimentacao_at", Instante(s.UltimaMovimentacaoAt)}};
  SeNaoVazio(j, "filial", s.Filial);
  SeNaoVazio(j, "produto_codigo", s.ProdutoCodigo);
  SeNaoVazio(j, "produto_descricao", s.ProdutoDescricao);
  SeNaoVazio(j, "unidade", s.Unidade);
  j["estoque_minimo"] = s.EstoqueMinimo;
  j["estoque_maximo"] = httpx::OuNulo(s.EstoqueMaximo);
  j["created_at"] = tempo::FormatarRFC3339Milli(s.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(s.UpdatedAt);
}

void to_json(json& j, const Movimento& m) {
  j = json{{"id", m.ID},
           {"company_id", m.CompanyID},
           {"branch_id", m.BranchID},
           {"product_id", m.ProductID},
           {"tipo", m.Tipo},
           {"quantidade", m.Quantidade},
           {"saldo_anterior", m.SaldoAnterior},
           {"saldo_posterior", m.SaldoPosterior},
           {"custo_unitario", httpx::OuNulo(m.CustoUnitario)},
           {"custo_total", httpx::OuNulo(m.CustoTotal)},
           {"custo_medio_posterior", m.CustoMedioPosterior},
           {"motivo", httpx::OuNulo(m.Motivo)},
           {"documento_tipo", httpx::OuNulo(m.DocumentoTipo)},
           {"documento_id", httpx::OuNulo(m.DocumentoID)},
           {"user_id", httpx::OuNulo(m.UserID)}};
  // Without a user name the key is left out, while user_id above is written either way.
  if (m.Usuario) j["usuario"] = *m.Usuario;
  SeNaoVazio(j, "produto_codigo", m.ProdutoCodigo);
  SeNaoVazio(j, "produto_descricao", m.ProdutoDescricao);
  SeNaoVazio(j, "filial", m.Filial);
  j["created_at"] = tempo::FormatarRFC3339Milli(m.CreatedAt);
}

void to_json(json& j, const Transferencia& t) {
  j = json{{"saida", t.Saida}, {"entrada", t.Entrada}};
}

void to_json(json& j, const ItemContagem& i) {
  j = json{{"id", i.ID},
           {"count_id", i.CountID},
           {"product_id", i.ProductID},
           {"quantidade_sistema", i.QuantidadeSistema},
           {"quantidade_contada", i.QuantidadeContada},
           {"diferenca", i.Diferenca},
           {"observacao", httpx::OuNulo(i.Observacao)},
           {"contado_por", httpx::OuNulo(i.ContadoPor)}};
  SeNaoVazio(j, "produto_codigo", i.ProdutoCodigo);
  SeNaoVazio(j, "produto_descricao", i.ProdutoDescricao);
  j["created_at"] = tempo::FormatarRFC3339Milli(i.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(i.UpdatedAt);
}

void to_json(json& j, const Contagem& c) {
  j = json{{"id", c.ID},
           {"company_id", c.CompanyID},
           {"branch_id", c.BranchID},
           {"codigo", c.Codigo},
           {"descricao", httpx::OuNulo(c.Descricao)},
           {"status", c.Status},
           {"observacao", httpx::OuNulo(c.Observacao)},
           {"iniciado_por", httpx::OuNulo(c.IniciadoPor)},
           {"finalizado_por", httpx::OuNulo(c.FinalizadoPor)},
           {"finalizado_em", Instante(c.FinalizadoEm)}};
  SeNaoVazio(j, "filial", c.Filial);
  j["total_itens"] = c.TotalItens;
  // Lines are written only when loaded. A listing that fills TotalItens but not Itens therefore
  // gives total_itens without an itens key.
  if (!c.Itens.empty()) j["itens"] = c.Itens;
  j["created_at"] = tempo::FormatarRFC3339Milli(c.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(c.UpdatedAt);
}

void to_json(json& j, const ResultadoContagem& r) {
  // Here movimentos is written even when nothing was adjusted, as an empty array, unlike itens
  // inside the count.
  j = json{{"contagem", r.Contagem},
           {"movimentos", r.Movimentos.empty() ? json::array() : json(r.Movimentos)},
           {"itens_contados", r.ItensAtivos},
           {"itens_ajustados", r.ItensAjuste},
           {"itens_sem_diferenca", r.SemDiferenca}};
}

}  // namespace tivra::estoque
