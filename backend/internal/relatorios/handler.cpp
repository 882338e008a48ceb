/*
 * Maps the report and panel routes to handler methods and turns each request into an answer. A
 * report method reads its own extra parameters and hands Gerar a function; Gerar parses the common
 * ones, runs the function and passes the result to the member Responder, which sends JSON, a PDF
 * download or an e-mail. The panel skips that path: it has its own permission, builds its
 * parameters itself and answers in JSON only. Parameter errors are thrown as exceptions inside the
 * httpx::Responder wrapper.
 */
#include "relatorios/handler.h"

#include <cctype>

#include "apperr/apperr.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"
#include "relatorios/pdf.h"

namespace tivra::relatorios {
namespace {

// The lengths are compared first so that one index serves both strings. The casts matter because
// std::tolower is undefined for negative values, which a plain char can hold for accented letters.
bool IgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Always throws, so code after a call to it can rely on the value having passed the check.
void CampoInvalido(const std::string& campo, const std::string& mensagem) {
  throw apperr::ValidationFields({{campo, mensagem}});
}

}  // namespace

void Handler::Rotas(rotas::Grupo& g) {
  g.Use(autenticar_);
  auto t = g.Tabela(this);
  // A new report needs only a row here: the loop below gives each path both verbs under the same
  // permission.
  const std::vector<std::pair<std::string, void (Handler::*)(httpx::Request&, httpx::Response&)>> rotas{
      {"/vendas/periodo", &Handler::VendasPorPeriodo},
      {"/vendas/produtos", &Handler::VendasPorProduto},
      {"/vendas/clientes", &Handler::VendasPorCliente},
      {"/clientes/sumidos", &Handler::ClientesSumidos},
      {"/vendas/operadores", &Handler::VendasPorOperador},
      {"/vendas/categorias", &Handler::VendasPorCategoria},
      {"/vendas/cancelamentos", &Handler::Cancelamentos},
      {"/vendas/itens-removidos", &Handler::ItensRemovidos},
      {"/vendas/descontos", &Handler::Descontos},
      {"/vendas/comparativo", &Handler::Comparativo},
      {"/vendas/horarios", &Handler::VendasPorHorario},
      {"/vendas/comissao", &Handler::Comissao},
      {"/estoque/posicao", &Handler::PosicaoDeEstoque},
      {"/estoque/movimentacao", &Handler::MovimentacaoDeEstoque},
      {"/estoque/curva-abc", &Handler::CurvaABC},
      {"/estoque/parados", &Handler::ProdutosParados},
      {"/estoque/inventario", &Handler::Inventario},
      {"/compras/fornecedores", &Handler::ComprasPorFornecedor},
      {"/compras/custos", &Handler::VariacaoDeCusto},
      {"/fiscal/notas", &Handler::NotasEmitidas},
      {"/caixa/fechamentos", &Handler::FechamentosDeCaixa},
      {"/financeiro/recebimentos", &Handler::RecebimentosPorForma},
      {"/financeiro/contas-pagar", &Handler::ContasAPagar},
      {"/financeiro/contas-receber", &Handler::ContasAReceber},
      {"/financeiro/fluxo", &Handler::Fluxo},
      {"/financeiro/resultado", &Handler::Resultado},
      {"/financeiro/inadimplencia", &Handler::Inadimplencia},
  };
  for (const auto& [caminho, metodo] : rotas) {
    t.Get(caminho, {"reports.read"}, metodo);
    // The same method serves POST; the difference is made at the end, in Responder, which mails
    // the report instead of returning it.
    t.Post(caminho, {"reports.read"}, metodo);
  }
}

void Handler::RotasDoPainel(rotas::Grupo& v1) {
  // The subgroup adds nothing to the path; it lets authentication be attached here instead of to
  // v1 as a whole.
  auto& g = v1.Subgrupo("");
  g.Use(autenticar_);
  g.Tabela(this).Get("/dashboard", {"dashboard.read"}, &Handler::Painel);
}

// Parameters come first, so an invalid period or branch stops the request before the report is
// run. `periodoObrigatorio` tells whether the period may be left out, and an absent `limite` is
// passed on as 0.
void Handler::Gerar(httpx::Request& r, httpx::Response& w, bool periodoObrigatorio, const Funcao& relatorio) {
  httpx::Responder(r, w, [&] {
    auto p =
        servico_->Parametros(r.ctx, periodoObrigatorio, httpx::QueryString(r, "inicio"), httpx::QueryString(r, "fim"),
                             httpx::QueryString(r, "branch_id"), httpx::QueryInt(r, "limite", 0));
    // The unqualified name is the member function that writes the report; the httpx:: prefix above
    // selects the wrapper instead.
    Responder(r, w, relatorio(p));
  });
}

void Handler::Responder(httpx::Request& r, httpx::Response& w, const Relatorio& rel) {
  // The verb is checked before `formato`, so a POST with formato=pdf is mailed, not downloaded.
  if (r.Metodo == "POST") return EnviarPorEmail(r, w, rel);
  // "PDF" and "Pdf" work too. Any other value, like an absent one, falls through to JSON.
  if (IgualSemCaixa(httpx::QueryString(r, "formato"), "pdf")) {
    // Rendered before the status and headers are written, so a failure here can still become an
    // error answer.
    auto pdf = EmPDF(rel);
    w.Header().Set("Content-Type", "application/pdf");
    w.Header().Set("Content-Disposition", "attachment; filename=\"" + NomeDoArquivo(rel) + "\"");
    w.WriteHeader(200);
    w.Write(pdf);
    return;
  }
  httpx::OK(w, r, nlohmann::json(rel));
}

void Handler::EnviarPorEmail(httpx::Request& r, httpx::Response& w, const Relatorio& rel) {
  // The mail sender is optional. Without it the request ends here, before the body is decoded or
  // the PDF rendered, though the report itself has already been run by Gerar.
  if (!remetente_) throw apperr::Conflict("EMAIL_INDISPONIVEL", "O envio por e-mail não está ligado neste servidor");
  EnviarRelatorioRequest req;
  httpx::Decode(r, req);
  auto pdf = EmPDF(rel);
  std::string assunto = "Relatório: " + rel.Titulo;
  // Reports with no period leave it out of both the subject and the text, so no empty brackets
  // appear.
  if (!rel.Periodo.empty()) assunto += " (" + rel.Periodo + ")";
  std::string corpo = "Segue em anexo o relatório " + rel.Titulo;
  if (!rel.Periodo.empty()) corpo += ", de " + rel.Periodo;
  corpo += ", gerado em " + DiaEHora(rel.GeradoEm) + ".\n";
  remetente_->EnviarPDF(r.ctx, req.Para, assunto, corpo, NomeDoArquivo(rel), pdf);
  // Reached only if EnviarPDF returned without throwing. The answer carries a message and no data.
  httpx::OK(w, r, std::nullopt, "Relatório enviado por e-mail");
}

void Handler::VendasPorPeriodo(httpx::Request& r, httpx::Response& w) {
  auto agrupamento = httpx::QueryString(r, "agrupamento");
  // The grouping goes to the service as received, with no check here; most other reports call the
  // repository directly.
  Gerar(r, w, true, [&](const auto& p) { return servico_->VendasPorPeriodo(r.ctx, p, agrupamento); });
}
void Handler::VendasPorProduto(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VendasPorProduto(r.ctx, p); });
}
void Handler::VendasPorCliente(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VendasPorCliente(r.ctx, p); });
}
void Handler::ClientesSumidos(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().ClientesSumidos(r.ctx, p); });
}
void Handler::VendasPorOperador(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VendasPorOperador(r.ctx, p); });
}
void Handler::VendasPorCategoria(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VendasPorCategoria(r.ctx, p); });
}
void Handler::Cancelamentos(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().CancelamentosEDevolucoes(r.ctx, p); });
}
void Handler::ItensRemovidos(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().ItensRemovidos(r.ctx, p); });
}
void Handler::Descontos(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().DescontosConcedidos(r.ctx, p); });
}
void Handler::Comparativo(httpx::Request& r, httpx::Response& w) {
  // The check on `comparar` throws before Gerar has opened its own wrapper, so this method needs
  // one around the whole body.
  httpx::Responder(r, w, [&] {
    auto comparar = httpx::QueryString(r, "comparar");
    if (comparar.empty()) comparar = "anterior";
    // The match is exact: "ano" passes and "ANO" is refused, unlike `formato`, which ignores case.
    if (comparar != "anterior" && comparar != "ano") CampoInvalido("comparar", "Use anterior ou ano");
    Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().ComparativoDePeriodos(r.ctx, comparar, p); });
  });
}
void Handler::VendasPorHorario(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto por = httpx::QueryString(r, "por");
    // An absent `por` means by hour; the check after it sees the filled-in value, so the default
    // must come first.
    if (por.empty()) por = "hora";
    if (por != "hora" && por != "dia") CampoInvalido("por", "Use hora ou dia");
    Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VendasPorHorario(r.ctx, por, p); });
  });
}
void Handler::Comissao(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().Comissao(r.ctx, p); });
}
void Handler::PosicaoDeEstoque(httpx::Request& r, httpx::Response& w) {
  bool abaixo = httpx::QueryBool(r, "abaixo_do_minimo").value_or(false);
  // The period may be omitted here, as it may for Inadimplencia; the other reports require it.
  Gerar(r, w, false, [&](const auto& p) { return servico_->Repo().PosicaoDeEstoque(r.ctx, abaixo, p); });
}
void Handler::MovimentacaoDeEstoque(httpx::Request& r, httpx::Response& w) {
  // Both filters stay as plain text, empty when absent, and it is the service that receives them.
  auto produto = httpx::QueryString(r, "product_id"), tipo = httpx::QueryString(r, "tipo");
  Gerar(r, w, true, [&](const auto& p) { return servico_->MovimentacaoDeEstoque(r.ctx, p, produto, tipo); });
}
void Handler::CurvaABC(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().CurvaABC(r.ctx, p); });
}
void Handler::ProdutosParados(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().ProdutosParados(r.ctx, p); });
}
void Handler::Inventario(httpx::Request& r, httpx::Response& w) {
  // Only the exact text "true" turns the filter on; "1" or "TRUE" gives the full report.
  bool so = httpx::QueryString(r, "so_diferenca") == "true";
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().Inventario(r.ctx, so, p); });
}
void Handler::ComprasPorFornecedor(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().ComprasPorFornecedor(r.ctx, p); });
}
void Handler::VariacaoDeCusto(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().VariacaoDeCusto(r.ctx, p); });
}
void Handler::NotasEmitidas(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    int modelo = httpx::QueryInt(r, "modelo", 0);
    // Zero stands for no filter, so sending modelo=0 is the same as leaving it out.
    if (modelo != 0 && modelo != 55 && modelo != 65) CampoInvalido("modelo", "Use 55 (NF-e) ou 65 (NFC-e)");
    Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().NotasEmitidas(r.ctx, modelo, p); });
  });
}
void Handler::FechamentosDeCaixa(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().FechamentosDeCaixa(r.ctx, p); });
}
void Handler::RecebimentosPorForma(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().RecebimentosPorForma(r.ctx, p); });
}
void Handler::ContasAPagar(httpx::Request& r, httpx::Response& w) {
  // Payables and receivables share one service method, told apart by this word.
  Gerar(r, w, true, [&](const auto& p) { return servico_->PosicaoDeTitulos(r.ctx, "pagar", p); });
}
void Handler::ContasAReceber(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->PosicaoDeTitulos(r.ctx, "receber", p); });
}
void Handler::Fluxo(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().FluxoPrevisto(r.ctx, p); });
}
void Handler::Resultado(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, true, [&](const auto& p) { return servico_->Repo().Resultado(r.ctx, p); });
}
void Handler::Inadimplencia(httpx::Request& r, httpx::Response& w) {
  Gerar(r, w, false, [&](const auto& p) { return servico_->Repo().Inadimplencia(r.ctx, p); });
}

// `data` stands for a one-day period; without it nor inicio/fim the window is today.
void Handler::Painel(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto inicio = httpx::QueryString(r, "inicio"), fim = httpx::QueryString(r, "fim");
    // `data` replaces inicio and fim even when they were sent, and setting both to the same day
    // makes the one-day period.
    if (auto data = httpx::QueryString(r, "data"); !data.empty()) inicio = fim = data;
    // The period is not required, which is what lets a request without dates through. A date sent
    // in `data` is parsed as inicio and fim, so an error in it is reported under inicio.
    auto p = servico_->Parametros(r.ctx, false, inicio, fim, httpx::QueryString(r, "branch_id"),
                                  httpx::QueryInt(r, "limite", 0));
    httpx::OK(w, r, nlohmann::json(servico_->Painel(r.ctx, p)));
  });
}

// Takes over both arguments. The handler keeps the middleware because Rotas and RotasDoPainel each
// attach it to their own group.
std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar) {
  return std::make_shared<Handler>(std::move(servico), std::move(autenticar));
}

}  // namespace tivra::relatorios
