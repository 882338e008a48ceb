/*
 * Turns a Filial into the JSON object of an answer, with the address nested under "endereco" by
 * its own conversion, although a create or update body carries those keys at its top level.
 */
#include "filiais/model.h"

#include "httpx/envelope.h"

namespace tivra::filiais {

void to_json(nlohmann::json& j, const Filial& f) {
  // Each optional text passes through httpx::OuNulo, so its key is written whether or not it has a
  // value.
  j = nlohmann::json{{"id", f.ID},
                     {"company_id", f.CompanyID},
                     {"codigo", f.Codigo},
                     {"nome", f.Nome},
                     {"cnpj", httpx::OuNulo(f.CNPJ)},
                     {"inscricao_estadual", httpx::OuNulo(f.InscricaoEstadual)},
                     {"inscricao_municipal", httpx::OuNulo(f.InscricaoMunicipal)},
                     {"matriz", f.Matriz},
                     {"endereco", f.Endereco},
                     {"telefone", httpx::OuNulo(f.Telefone)},
                     {"email", httpx::OuNulo(f.Email)},
                     {"permite_estoque_negativo", f.PermiteEstoqueNegativo},
                     {"ativo", f.Ativo},
                     {"created_at", tempo::FormatarRFC3339Milli(f.CreatedAt)},
                     {"updated_at", tempo::FormatarRFC3339Milli(f.UpdatedAt)}};
}

}  // namespace tivra::filiais
