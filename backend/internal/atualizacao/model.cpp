/*
 * Converts the update records to and from JSON. VersaoDoJSON reads a published version and throws
 * at the first member that does not fit; the to_json overloads write it back out, alone or nested
 * in the answer to the check.
 */
#include "atualizacao/model.h"

#include <stdexcept>

#include "core/tempo.h"

namespace tivra::atualizacao {

void to_json(nlohmann::json& j, const VersaoPublicada& v) {
  j = nlohmann::json{
      {"versao", v.Versao}, {"url", v.URL}, {"tamanho", v.Tamanho}, {"sha256", v.SHA256}, {"assinatura", v.Assinatura}};
  // Absent optionals are left out rather than written as null.
  if (v.Notas) j["notas"] = *v.Notas;
  if (v.PublicadaEm) j["publicada_em"] = *v.PublicadaEm;
}

VersaoPublicada VersaoDoJSON(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("versão publicada não é um objeto");
  // Null counts as absent. A required member then throws, so the results dereferenced with * below
  // hold a value.
  auto texto = [&](const char* k, bool obrigatorio) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) {
      if (obrigatorio) throw std::runtime_error(std::string("versão publicada sem ") + k);
      return std::nullopt;
    }
    if (!it->is_string()) throw std::runtime_error(std::string("versão publicada: ") + k + " não é texto");
    return it->get<std::string>();
  };
  VersaoPublicada v;
  v.Versao = *texto("versao", true);
  v.URL = *texto("url", true);
  v.SHA256 = *texto("sha256", true);
  v.Assinatura = texto("assinatura", false).value_or("");
  v.Notas = texto("notas", false);
  v.PublicadaEm = texto("publicada_em", false);
  auto t = j.find("tamanho");
  // A size written as 10.0 parses as floating point and is refused.
  if (t == j.end() || !t->is_number_integer()) throw std::runtime_error("versão publicada sem tamanho inteiro");
  v.Tamanho = t->get<int64_t>();
  return v;
}

void to_json(nlohmann::json& j, const Atualizacao& a) {
  // disponivel is written even when there is no version, as null; both branches are json so that
  // the conditional has one type.
  j = nlohmann::json{{"versao_instalada", a.VersaoInstalada},
                     {"disponivel", a.Disponivel ? nlohmann::json(*a.Disponivel) : nlohmann::json(nullptr)},
                     {"nova", a.Nova}};
  if (a.VerificadaEm)
    j["verificada_em"] =
        tempo::FormatarRFC3339(std::chrono::time_point_cast<std::chrono::microseconds>(*a.VerificadaEm));
  if (a.FalhaNaConsulta) j["falha_na_consulta"] = true;
}

}  // namespace tivra::atualizacao
