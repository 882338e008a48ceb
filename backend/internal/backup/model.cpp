/*
 * Writes the backup records as the JSON of the API's answers, with the nested Arquivo values going
 * through their own to_json.
 */
#include "backup/model.h"

namespace tivra::backup {

void to_json(nlohmann::json& j, const Arquivo& a) {
  j = nlohmann::json{{"nome", a.Nome},
                     {"caminho", a.Caminho},
                     {"data", a.Data},
                     {"tamanho", a.Tamanho},
                     {"criado_em", tempo::FormatarRFC3339Milli(a.CriadoEm)}};
}

void to_json(nlohmann::json& j, const Resultado& r) {
  j = nlohmann::json{{"status", r.Status}};
  // An unset value leaves its key out instead of writing null, so readers test for the key's
  // presence.
  if (r.Ultimo) j["ultimo"] = *r.Ultimo;
}

void to_json(nlohmann::json& j, const Situacao& s) {
  j = nlohmann::json{{"ligado", s.Ligado}};
  if (!s.Pasta.empty()) j["pasta"] = s.Pasta;
  j["manter"] = s.Manter;
  j["rodando"] = s.Rodando;
  if (s.Ultimo) j["ultimo"] = *s.Ultimo;
  if (!s.UltimoErro.empty()) j["ultimo_erro"] = s.UltimoErro;
  if (s.ErroEm) j["erro_em"] = tempo::FormatarRFC3339Milli(*s.ErroEm);
  // Unlike the optional keys, backups is present even with no files, as [].
  j["backups"] = s.Backups.empty() ? nlohmann::json::array() : nlohmann::json(s.Backups);
}

}  // namespace tivra::backup
