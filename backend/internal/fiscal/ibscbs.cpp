/*
 * Turns a settings request into a checked IBSCBS value and renders that value as a one-line
 * description or as JSON. Validation starts from the struct's defaults, overlays what the request
 * supplies, then checks the merged result and throws if a field fails. Simples, Personalizado and
 * AtualizadoEm are not taken from the request, so they leave validation at their defaults.
 */
#include "fiscal/ibscbs.h"

#include "apperr/apperr.h"

namespace tivra::fiscal {
namespace {

std::string aparar(const std::string& s) {
  auto i = s.find_first_not_of(" \t\r\n");
  // All-blank input must leave here: substr with npos as its start would throw std::out_of_range.
  if (i == std::string::npos) return "";
  return s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1);
}

bool digitos(const std::string& s, size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string curto(const Decimal& d) {
  return d.Normalized().String();
}

}  // namespace

IBSCBS ValidarIBSCBS(const DefinirIBSCBSRequest& r) {
  IBSCBS s;
  // Unlike the rates, an omitted flag has a visible effect: it means off.
  s.Ativo = r.Ativo.value_or(false);
  // Blank text keeps the default, so "  " leaves "000" while " 200 " becomes "200".
  if (auto t = aparar(r.CST); !t.empty()) s.CST = t;
  if (auto t = aparar(r.Classificacao); !t.empty()) s.Classificacao = t;
  if (r.AliquotaCBS) s.AliquotaCBS = *r.AliquotaCBS;
  if (r.AliquotaUF) s.AliquotaUF = *r.AliquotaUF;
  if (r.AliquotaMun) s.AliquotaMun = *r.AliquotaMun;

  apperr::Campos campos;
  if (!digitos(s.CST, 3)) campos["cst"] = "O CST do IBS/CBS tem 3 dígitos (ex.: 000)";
  if (!digitos(s.Classificacao, 6))
    campos["classificacao"] = "A classificação tributária (cClassTrib) tem 6 dígitos (ex.: 000001)";
  static const Decimal cem = Decimal::Parse("100");
  // Both 0 and 100 pass; 0.12345 fails because rounding to 4 places changes it. Keys match the
  // request's field names.
  for (const auto& [chave, v] : {std::pair{"aliquota_cbs", &s.AliquotaCBS}, std::pair{"aliquota_ibs_uf", &s.AliquotaUF},
                                 std::pair{"aliquota_ibs_mun", &s.AliquotaMun}})
    if (v->IsNegative() || *v > cem || v->Round(4) != *v) campos[chave] = "Alíquota de 0 a 100%, com até 4 casas";
  if (!campos.empty()) throw apperr::ValidationFields(std::move(campos));
  return s;
}

std::string DescreverIBSCBS(const IBSCBS& s) {
  if (!s.Ativo) return "IBS/CBS nas notas: desligado";
  return "IBS/CBS nas notas: ligado (CBS " + curto(s.AliquotaCBS) + "%, IBS UF " + curto(s.AliquotaUF) +
         "%, IBS mun. " + curto(s.AliquotaMun) + "%)";
}

void to_json(nlohmann::json& j, const IBSCBS& s) {
  j = nlohmann::json{{"ativo", s.Ativo},
                     {"cst", s.CST},
                     {"classificacao", s.Classificacao},
                     {"aliquota_cbs", curto(s.AliquotaCBS)},
                     {"aliquota_ibs_uf", curto(s.AliquotaUF)},
                     {"aliquota_ibs_mun", curto(s.AliquotaMun)},
                     {"simples", s.Simples},
                     {"personalizado", s.Personalizado}};
  // The key is left out, not null, when no timestamp is set.
  if (s.AtualizadoEm) j["atualizado_em"] = tempo::FormatarRFC3339Milli(*s.AtualizadoEm);
}

}  // namespace tivra::fiscal
