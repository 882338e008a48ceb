/*
 * Trims and lowers text for storage and renders users as JSON. Both public text functions go
 * through normalizar, which decodes to code points, trims by index and encodes again, lowering
 * letters only on request. Text that is not valid UTF-8 takes a byte-wise path instead, so it is
 * still trimmed rather than refused.
 */
#include "usuarios/model.h"

#include <optional>

#include <utf8proc.h>

#include "httpx/envelope.h"

namespace tivra::usuarios {
namespace {

// Tab to carriage return and U+0085 are control characters in Unicode, not separators, so the
// category test alone would miss them. A no-break space is caught by category ZS.
bool espaco(utf8proc_int32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r' || cp == 0x85) return true;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

std::optional<std::vector<utf8proc_int32_t>> codePoints(std::string_view texto) {
  std::vector<utf8proc_int32_t> cps;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  auto resto = static_cast<utf8proc_ssize_t>(texto.size());
  while (resto > 0) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(p, resto, &cp);
    if (n <= 0) return std::nullopt;
    cps.push_back(cp);
    p += n;
    resto -= n;
  }
  return cps;
}

// Encodes the half-open range from ini to fim. Lowering maps one code point to one code point, and
// four bytes hold the longest UTF-8 sequence.
std::string utf8(const std::vector<utf8proc_int32_t>& cps, size_t ini, size_t fim, bool minusculas) {
  std::string s;
  for (size_t i = ini; i < fim; ++i) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(minusculas ? utf8proc_tolower(cps[i]) : cps[i], buf);
    s.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return s;
}

std::string normalizar(std::string_view texto, bool minusculas) {
  auto cps = codePoints(texto);
  if (!cps) {
    // Not UTF-8: ASCII blanks and letters only, the other bytes kept.
    std::string s(texto);
    if (minusculas)
      for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto ini = s.find_first_not_of(" \t\n\v\f\r");
    if (ini == std::string::npos) return {};
    // With " Ab " ini is 1 and the last kept byte is at 2, so the length is 2 - 1 + 1 = 2.
    return s.substr(ini, s.find_last_not_of(" \t\n\v\f\r") - ini + 1);
  }
  size_t ini = 0, fim = cps->size();
  while (ini < fim && espaco((*cps)[ini])) ++ini;
  while (fim > ini && espaco((*cps)[fim - 1])) --fim;
  return utf8(*cps, ini, fim, minusculas);
}

}  // namespace

std::string Aparar(std::string_view texto) {
  return normalizar(texto, false);
}
std::string NormalizarAcesso(std::string_view texto) {
  return normalizar(texto, true);
}

void to_json(nlohmann::json& j, const Role& r) {
  j = nlohmann::json{{"id", r.ID}, {"nome", r.Nome}};
}

void to_json(nlohmann::json& j, const Usuario& u) {
  j = nlohmann::json::object();
  j["id"] = u.ID;
  j["company_id"] = u.CompanyID;
  j["branch_id"] = httpx::OuNulo(u.BranchID);
  j["nome"] = u.Nome;
  j["email"] = u.Email;
  j["username"] = u.Username;
  j["telefone"] = httpx::OuNulo(u.Telefone);
  j["ativo"] = u.Ativo;
  j["superusuario"] = u.Superusuario;
  j["comissao_percentual"] = u.ComissaoPercentual;
  if (!u.Roles.empty()) j["roles"] = u.Roles;
  // A user who has never logged in shows last_login_at as null; the member itself is still there.
  j["last_login_at"] = u.LastLoginAt ? nlohmann::json(tempo::FormatarRFC3339Milli(*u.LastLoginAt)) : nlohmann::json();
  j["created_at"] = tempo::FormatarRFC3339Milli(u.CreatedAt);
  j["updated_at"] = tempo::FormatarRFC3339Milli(u.UpdatedAt);
}

}  // namespace tivra::usuarios
