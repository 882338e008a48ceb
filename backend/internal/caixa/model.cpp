/*
 * Holds the list of payment forms with the rules on them, and writes registers, sessions,
 * summaries and movements as JSON. nlohmann finds the to_json functions by argument type, so they
 * must stay in the namespace of those types; a session with a summary reaches the summary's
 * function that way. A missing optional value takes one of two shapes: plain columns are written
 * as null, while attached data such as the operator or the summary is left out altogether.
 */
#include "caixa/model.h"

#include <algorithm>

#include "httpx/envelope.h"

namespace tivra::caixa {
namespace {

// Gives a missing instant as JSON null, so the key is still present.
nlohmann::json Instante(const std::optional<tempo::Instante>& t) {
  return t ? nlohmann::json(tempo::FormatarRFC3339Milli(*t)) : nlohmann::json(nullptr);
}

}  // namespace

const std::vector<std::string>& FormasDePagamento() {
  // Built once on the first call and never destroyed before the program ends, so the returned
  // reference can be kept.
  static const std::vector<std::string> formas{"DINHEIRO",      "PIX",    "CARTAO_CREDITO", "CARTAO_DEBITO", "BOLETO",
                                               "TRANSFERENCIA", "CHEQUE", "VALE",           "OUTROS"};
  return formas;
}

bool FormaValida(std::string_view forma) {
  const auto& f = FormasDePagamento();
  // Exact match, case included: "PIX" is valid, "pix" and the empty string are not.
  return std::find(f.begin(), f.end(), forma) != f.end();
}

// Tells whether a payment changes the cash in the drawer: true for DINHEIRO, false for PIX or a
// card, and also for a name that is not in the list.
bool EntraNoCaixa(std::string_view forma) {
  return forma == "DINHEIRO";
}

void to_json(nlohmann::json& j, const Caixa& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"company_id", c.CompanyID},
                     {"branch_id", c.BranchID},
                     {"codigo", c.Codigo},
                     {"nome", c.Nome},
                     {"descricao", httpx::OuNulo(c.Descricao)},
                     {"ativo", c.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(c.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(c.UpdatedAt)}};
  if (c.Filial) j["filial"] = *c.Filial;
  // The key appears only when a session is open, so clients have to test for its presence and not
  // for null.
  if (c.SessaoAbertaID) j["sessao_aberta_id"] = *c.SessaoAbertaID;
}

void to_json(nlohmann::json& j, const TotalPorForma& t) {
  j = nlohmann::json{{"forma", t.Forma}, {"valor", t.Valor}, {"quantidade", t.Quantidade}};
}

void to_json(nlohmann::json& j, const Resumo& r) {
  j = nlohmann::json{
      {"valor_abertura", r.ValorAbertura},   {"suprimentos", r.Suprimentos},         {"sangrias", r.Sangrias},
      {"vendas_dinheiro", r.VendasDinheiro}, {"devolucoes", r.Devolucoes},           {"cancelamentos", r.Cancelamentos},
      {"saldo_esperado", r.SaldoEsperado},   {"total_movimentos", r.TotalMovimentos}};
  // Left out when there is nothing to total, so a new session has no por_forma key instead of an
  // empty array.
  if (!r.PorForma.empty()) j["por_forma"] = r.PorForma;
}

void to_json(nlohmann::json& j, const Sessao& s) {
  j = nlohmann::json{{"id", s.ID},
                     {"company_id", s.CompanyID},
                     {"branch_id", s.BranchID},
                     {"cash_register_id", s.CashRegisterID},
                     {"user_id", httpx::OuNulo(s.UserID)},
                     {"status", s.Status},
                     {"valor_abertura", s.ValorAbertura},
                     {"valor_fechamento_informado", httpx::OuNulo(s.ValorFechamentoInformado)},
                     {"valor_fechamento_calculado", httpx::OuNulo(s.ValorFechamentoCalculado)},
                     {"diferenca", httpx::OuNulo(s.Diferenca)},
                     {"observacao_abertura", httpx::OuNulo(s.ObservacaoAbertura)},
                     {"observacao_fechamento", httpx::OuNulo(s.ObservacaoFechamento)},
                     {"aberta_em", tempo::FormatarRFC3339Milli(s.AbertaEm)},
                     {"fechada_em", Instante(s.FechadaEm)},
                     {"fechada_por", httpx::OuNulo(s.FechadaPor)},
                     {"created_at", tempo::FormatarRFC3339Milli(s.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(s.UpdatedAt)}};
  if (s.Caixa) j["caixa"] = *s.Caixa;
  if (s.Operador) j["operador"] = *s.Operador;
  // Written only when the caller filled it in; its absence does not mean that the totals are zero.
  if (s.Resumo) j["resumo"] = *s.Resumo;
}

// valor keeps its sign, negative for money leaving the drawer, and saldo_posterior is the balance
// after the movement: 30 taken from 50 gives "-30" and "20".
void to_json(nlohmann::json& j, const Movimento& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"company_id", m.CompanyID},
                     {"session_id", m.SessionID},
                     {"tipo", m.Tipo},
                     {"forma_pagamento", httpx::OuNulo(m.FormaPagamento)},
                     {"valor", m.Valor},
                     {"saldo_posterior", m.SaldoPosterior},
                     {"motivo", httpx::OuNulo(m.Motivo)},
                     {"documento_tipo", httpx::OuNulo(m.DocumentoTipo)},
                     {"documento_id", httpx::OuNulo(m.DocumentoID)},
                     {"user_id", httpx::OuNulo(m.UserID)},
                     {"created_at", tempo::FormatarRFC3339Milli(m.CreatedAt)}};
  if (m.Usuario) j["usuario"] = *m.Usuario;
}

}  // namespace tivra::caixa
