/*
 * Turns raw request text into checked report parameters and refuses bad input before any query is
 * run. Parametros takes the company and default branch from the identity in the context and the
 * window from Periodo, which builds on the date helpers below. The report methods here then check
 * their own extra argument and hand everything to the shared Repository. Errors leave as apperr
 * exceptions, so a rejected argument never reaches the repository.
 */
#include "relatorios/service.h"

#include <cctype>
#include <set>

#include <date/date.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"

namespace tivra::relatorios {
namespace {

bool DataValida(std::string_view s) {
  // Length and separators come first: the fixed indexes below rely on exactly ten characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  // Cannot throw, since the loop above has left only digits in these three slices.
  int a = std::stoi(std::string(s.substr(0, 4))), m = std::stoi(std::string(s.substr(5, 2))),
      d = std::stoi(std::string(s.substr(8, 2)));
  if (a < 1 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000-02-29 passes, 1900-02-29 does not.
  bool bissexto = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
  return d <= (m == 2 && bissexto ? 29 : kDias[m - 1]);
}

tempo::Instante ParseData(std::string_view texto, const std::string& nome) {
  if (texto.empty())
    throw apperr::Validation("PERIOD_REQUIRED", "Informe o período completo: " + nome + " não foi enviado");
  if (!DataValida(texto))
    throw apperr::Validation("INVALID_DATE", "Data inválida em " + nome + ": use o formato AAAA-MM-DD");
  return MeiaNoiteLocal(texto);
}

// Needs text that DataValida has accepted, because std::stoi throws on anything that is not a
// number. The result is a plain day count with no time zone, so subtracting two of them gives
// whole days.
date::sys_days DiaCivil(std::string_view d) {
  return date::year{std::stoi(std::string(d.substr(0, 4)))} / std::stoi(std::string(d.substr(5, 2))) /
         std::stoi(std::string(d.substr(8, 2)));
}

// The local date one calendar day after `dia`.
std::string DiaSeguinte(std::string_view dia) {
  auto t = MeiaNoiteLocal(dia) + std::chrono::hours(36);  // past any clock change, still the next day
  return tempo::DataLocal(t);
}

}  // namespace

std::pair<tempo::Instante, tempo::Instante> Periodo(std::string_view inicio, std::string_view fim, bool obrigatorio) {
  // One date alone is enough to enter this branch, so a half-filled period fails with
  // PERIOD_REQUIRED even where the period is optional.
  if (!inicio.empty() || !fim.empty()) {
    auto a = ParseData(inicio, "inicio");
    auto b = ParseData(fim, "fim");
    if (b < a) throw apperr::Validation("INVALID_PERIOD", "A data final não pode ser anterior à inicial");
    // Calendar days: a clock change inside the year must not tip 366 days over the limit.
    if (DiaCivil(fim) - DiaCivil(inicio) > date::days{366})
      throw apperr::Validation("PERIOD_TOO_LONG", "O período do relatório não pode passar de um ano");
    // The end is exclusive: a fim of 2026-03-31 becomes midnight of 2026-04-01, which keeps the
    // whole last day inside the window.
    return {a, MeiaNoiteLocal(DiaSeguinte(fim))};
  }
  if (!obrigatorio) {
    // The clock is read once and both ends derive from that date, so midnight passing between the
    // two calls cannot stretch the window.
    auto hoje = tempo::DataLocal(tempo::Agora());
    return {MeiaNoiteLocal(hoje), MeiaNoiteLocal(DiaSeguinte(hoje))};
  }
  throw apperr::Validation("PERIOD_REQUIRED", "Informe o período do relatório (inicio e fim)");
}

ParametrosDoRelatorio Service::Parametros(const Context& ctx, bool periodoObrigatorio, const std::string& inicio,
                                          const std::string& fim, const std::string& branchID, int limite) const {
  // Checked before the arguments, so a caller without an identity gets NOT_AUTHENTICATED whatever
  // else is wrong.
  auto ident = authctx::From(ctx);
  if (!ident) throw apperr::Unauthorized("NOT_AUTHENTICATED", "Autenticação necessária");
  ParametrosDoRelatorio p;
  p.CompanyID = ident->CompanyID;
  p.BranchID = ident->BranchID;
  if (!branchID.empty()) {
    auto b = Uuid::Parse(branchID);
    if (!b) throw apperr::Validation("INVALID_BRANCH_ID", "Filial inválida");
    p.BranchID = *b;
  }
  std::tie(p.Inicio, p.Fim) = Periodo(inicio, fim, periodoObrigatorio);
  p.Limite = limite < 1 ? 500 : std::min(limite, 5000);
  return p;
}

Relatorio Service::VendasPorPeriodo(const Context& ctx, const ParametrosDoRelatorio& p,
                                    const std::string& agrupamento) const {
  if (agrupamento != "" && agrupamento != "dia" && agrupamento != "mes")
    throw apperr::Validation("INVALID_GROUPING", "Agrupamento deve ser dia ou mes");
  // The repository receives one of two fixed words, not the caller's text; an empty grouping means
  // "day".
  return repo_->VendasPorPeriodo(ctx, p, agrupamento == "mes" ? "month" : "day");
}

Relatorio Service::MovimentacaoDeEstoque(const Context& ctx, const ParametrosDoRelatorio& p, const std::string& produto,
                                         const std::string& tipo) const {
  // Stays empty when no product was sent, which differs from a product that fails to parse.
  std::optional<Uuid> id;
  if (!produto.empty()) {
    id = Uuid::Parse(produto);
    if (!id) throw apperr::Validation("INVALID_PRODUCT_ID", "Produto inválido");
  }
  // Matching is exact and case-sensitive: "venda" is rejected, "VENDA" passes.
  static const std::set<std::string> kTipos{"ENTRADA",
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
  if (!tipo.empty() && !kTipos.contains(tipo))
    throw apperr::Validation("INVALID_MOVEMENT_TYPE", "Tipo de movimentação inválido");
  return repo_->MovimentacaoDeEstoque(ctx, id, tipo, p);
}

Relatorio Service::PosicaoDeTitulos(const Context& ctx, const std::string& carteira,
                                    const ParametrosDoRelatorio& p) const {
  // Unlike the grouping and the movement type, an empty value is refused here.
  if (carteira != "pagar" && carteira != "receber")
    throw apperr::Validation("INVALID_WALLET", "Carteira deve ser pagar ou receber");
  return repo_->PosicaoDeTitulos(ctx, carteira, p);
}

// The repository must not be null, as the service dereferences it without a check.
std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo) {
  return std::make_shared<Service>(std::move(repo));
}

}  // namespace tivra::relatorios
