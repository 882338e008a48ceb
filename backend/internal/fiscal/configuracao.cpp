/*
 * Turns a branch's fiscal settings into the JSON the API returns, telling through a flag whether a
 * CSC token is set and writing both timestamps as RFC 3339 text.
 */
#include "fiscal/configuracao.h"

#include "httpx/envelope.h"

namespace tivra::fiscal {

void to_json(nlohmann::json& j, const Configuracao& c) {
  j = nlohmann::json{{"id", c.ID},
                     {"company_id", c.CompanyID},
                     {"branch_id", c.BranchID},
                     {"ambiente", c.Ambiente},
                     {"serie_nfe", c.SerieNFe},
                     {"serie_nfce", c.SerieNFCe},
                     {"csc_id", httpx::OuNulo(c.CSCID)},
                     {"csc_definido", c.CSCDefinido},
                     {"provider", c.Provider},
                     {"emissao_automatica", c.EmissaoAutomatica}};
  // With an empty Filial the key is absent, while csc_id is written in every case.
  if (!c.Filial.empty()) j["filial"] = c.Filial;
  j["created_at"] = tempo::FormatarRFC3339Milli(c.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(c.UpdatedAt);
}

}  // namespace tivra::fiscal
