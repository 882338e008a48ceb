/*
 * Checks a tax regime against the accepted list, derives a default CRT from it, and renders a
 * stored company as the JSON answer.
 */
#include "empresas/model.h"

#include <algorithm>

#include "httpx/envelope.h"

namespace tivra::empresas {

bool RegimeValido(std::string_view regime) {
  return std::find(std::begin(kRegimes), std::end(kRegimes), regime) != std::end(kRegimes);
}

// An unknown text is not refused but falls through to 1, so a caller checks it with RegimeValido
// first. For example, LUCRO_REAL gives 3 and MEI gives 1.
int16_t CRTDoRegime(std::string_view regime) {
  if (regime == "SIMPLES_NACIONAL_EXCESSO") return 2;
  if (regime == "LUCRO_PRESUMIDO" || regime == "LUCRO_REAL") return 3;
  return 1;  // SIMPLES_NACIONAL and MEI
}

// Found by argument-dependent lookup when an Empresa is converted to json, so it has to stay in
// this namespace.
void to_json(nlohmann::json& j, const Empresa& e) {
  j = nlohmann::json{{"id", e.ID},
                     {"razao_social", e.RazaoSocial},
                     {"nome_fantasia", httpx::OuNulo(e.NomeFantasia)},
                     {"cnpj", e.CNPJ},
                     {"inscricao_estadual", httpx::OuNulo(e.InscricaoEstadual)},
                     {"inscricao_municipal", httpx::OuNulo(e.InscricaoMunicipal)},
                     {"regime_tributario", e.RegimeTributario},
                     {"crt", e.CRT},
                     {"endereco", e.Endereco},
                     {"telefone", httpx::OuNulo(e.Telefone)},
                     {"email", httpx::OuNulo(e.Email)},
                     {"ativo", e.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(e.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(e.UpdatedAt)}};
}

}  // namespace tivra::empresas
