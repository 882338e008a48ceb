/*
 * Turns a brand into the JSON object the API answers with, writing a missing description as null
 * and both times as RFC 3339 text with milliseconds.
 */
#include "marcas/model.h"

#include "httpx/envelope.h"

namespace tivra::marcas {

void to_json(nlohmann::json& j, const Marca& m) {
  j = nlohmann::json{{"id", m.ID},
                     {"company_id", m.CompanyID},
                     {"nome", m.Nome},
                     {"descricao", httpx::OuNulo(m.Descricao)},
                     {"ativo", m.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(m.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(m.UpdatedAt)}};
}

}  // namespace tivra::marcas
