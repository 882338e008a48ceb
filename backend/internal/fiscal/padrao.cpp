/*
 * Validates the tax defaults a company sends, checks a note's lines for missing tax data, and
 * writes the defaults with their catalogue counts as JSON. These entry points share no state.
 * ValidarPadrao trims and fills each field before testing it, so factory values pass through the
 * same checks as typed ones. ConferirItens sorts offending descriptions into two lists and relies
 * on ListarNomes to keep the error text short.
 */
#include "fiscal/padrao.h"

#include <set>

#include "apperr/apperr.h"

namespace tivra::fiscal {
namespace {

std::string aparar(const std::string& s) {
  auto i = s.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1);
}

bool digitos(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

PadraoFiscal ValidarPadrao(const PadraoFiscalRequest& r) {
  PadraoFiscal fabrica, p;
  // A value of blanks counts as absent: "  " trims to nothing, so CFOP becomes 5102. The result is
  // a copy, so no reference to the local t escapes.
  auto valor = [](const std::string& v, const std::string& padrao) {
    auto t = aparar(v);
    return t.empty() ? padrao : t;
  };
  p.CFOP = valor(r.CFOP, fabrica.CFOP);
  p.CSOSN = valor(r.CSOSN, fabrica.CSOSN);
  p.CSTPIS = valor(r.CSTPIS, fabrica.CSTPIS);
  p.CSTCOFINS = valor(r.CSTCOFINS, fabrica.CSTCOFINS);
  p.CFOPST = valor(r.CFOPST, fabrica.CFOPST);
  p.CSOSNST = valor(r.CSOSNST, fabrica.CSOSNST);

  apperr::Campos campos;
  // The first digit is looked at only once four digits are confirmed, so index 0 exists. Failures
  // collect under the request's own keys and are thrown together: CFOP "51" and CSOSN "1" come
  // back in one answer.
  if (!digitos(p.CFOP, 4))
    campos["cfop"] = "CFOP tem 4 dígitos (ex.: 5102)";
  else if (p.CFOP[0] != '5')
    campos["cfop"] = "Venda ao consumidor dentro do estado usa CFOP iniciado em 5";
  if (!digitos(p.CFOPST, 4)) campos["cfop_st"] = "CFOP tem 4 dígitos (ex.: 5405)";
  if (!digitos(p.CSOSN, 3)) campos["csosn"] = "CSOSN tem 3 dígitos (ex.: 102)";
  if (!digitos(p.CSOSNST, 3)) campos["csosn_st"] = "CSOSN tem 3 dígitos (ex.: 500)";
  if (!digitos(p.CSTPIS, 2)) campos["cst_pis"] = "CST do PIS tem 2 dígitos (ex.: 49)";
  if (!digitos(p.CSTCOFINS, 2)) campos["cst_cofins"] = "CST da COFINS tem 2 dígitos (ex.: 49)";
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
  return p;
}

std::string ListarNomes(const std::vector<std::string>& nomes) {
  std::vector<std::string> unicos;
  std::set<std::string> vistos;
  // Repeats go before anything is counted, so both the limit of five and the remainder refer to
  // distinct names: seven of them give five and " e mais 2".
  for (const auto& n : nomes)
    if (vistos.insert(n).second) unicos.push_back(n);
  std::string out;
  for (size_t i = 0; i < unicos.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += unicos[i];
  }
  if (unicos.size() > 5) out += " e mais " + std::to_string(unicos.size() - 5);
  return out;
}

void ConferirItens(const std::vector<LinhaParaConferir>& linhas) {
  std::vector<std::string> semNCM, semTributacao;
  for (const auto& l : linhas) {
    if (l.NCM.size() != 8) semNCM.push_back(l.Descricao);
    // One of CSOSN or CSTICMS is enough, since which of them applies depends on the regime; CFOP
    // is required either way.
    if (l.CFOP.empty() || (l.CSOSN.empty() && l.CSTICMS.empty())) semTributacao.push_back(l.Descricao);
  }
  // Thrown after the whole loop, so the message covers every line. A product failing both checks
  // is named only for its NCM at first.
  if (!semNCM.empty())
    throw apperr::Validation("PRODUTO_SEM_NCM",
                             "Cadastre o NCM destes produtos antes de emitir a nota: " + ListarNomes(semNCM) + ".");
  if (!semTributacao.empty())
    throw apperr::Validation("PRODUTO_SEM_TRIBUTACAO",
                             "Estes produtos estão sem CFOP ou sem CST/CSOSN, e o regime da empresa não tem padrão: " +
                                 ListarNomes(semTributacao) + ".");
}

void to_json(nlohmann::json& j, const SituacaoFiscalPadrao& s) {
  j = nlohmann::json{{"cfop", s.Padrao.CFOP},
                     {"csosn", s.Padrao.CSOSN},
                     {"cst_pis", s.Padrao.CSTPIS},
                     {"cst_cofins", s.Padrao.CSTCOFINS},
                     {"cfop_st", s.Padrao.CFOPST},
                     {"csosn_st", s.Padrao.CSOSNST},
                     {"regime", s.Regime},
                     {"aplica", s.Aplica},
                     {"personalizado", s.Personalizado}};
  // Without a timestamp the key is left out, not written as null.
  if (s.AtualizadoEm) j["atualizado_em"] = tempo::FormatarRFC3339Milli(*s.AtualizadoEm);
  j["produtos_sem_ncm"] = s.ProdutosSemNCM;
  j["produtos_sem_tributacao"] = s.ProdutosSemTributacao;
  j["produtos_com_st"] = s.ProdutosComST;
  j["produtos_sem_cest"] = s.ProdutosSemCEST;
  j["produtos_cest_incompativel"] = s.ProdutosCESTIncompativel;
}

}  // namespace tivra::fiscal
