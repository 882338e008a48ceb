/*
 * Turns permissions and profiles into the JSON sent to clients, with timestamps as RFC 3339 text
 * in milliseconds.
 */
#include "perfis/model.h"

#include "httpx/envelope.h"

namespace tivra::perfis {

void to_json(nlohmann::json& j, const Permissao& p) {
  j = nlohmann::json{{"id", p.ID}, {"codigo", p.Codigo}, {"modulo", p.Modulo}, {"descricao", p.Descricao}};
}

void to_json(nlohmann::json& j, const Perfil& p) {
  j = nlohmann::json::object();
  j["id"] = p.ID;
  j["company_id"] = httpx::OuNulo(p.CompanyID);
  j["nome"] = p.Nome;
  j["descricao"] = httpx::OuNulo(p.Descricao);
  j["sistema"] = p.Sistema;
  // Clients must read a missing key as no permissions; each element is written by the Permissao
  // overload above.
  if (!p.Permissoes.empty()) j["permissoes"] = p.Permissoes;
  j["total_usuarios"] = p.TotalUsuarios;
  j["created_at"] = tempo::FormatarRFC3339Milli(p.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(p.UpdatedAt);
}

}  // namespace tivra::perfis
