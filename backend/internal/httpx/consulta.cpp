/*
 * Turns the query parameters and identifier texts of a request into typed values. The query
 * readers share one lookup that takes the first occurrence of a key. Numbers and booleans that
 * cannot be read fall back to a default or to no value, while unacceptable text and bad
 * identifiers throw a validation error under the field's name. ParsePageRequest builds the paging
 * record from these readers.
 */
#include "httpx/consulta.h"

#include <cctype>
#include <charconv>

#include "apperr/apperr.h"

namespace tivra::httpx {
namespace {

std::string Aparar(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Null means the key was not sent, which stays distinct from a key sent with an empty value.
const std::string* Primeiro(const Request& r, std::string_view chave) {
  for (const auto& [k, v] : r.Query())
    if (k == chave) return &v;
  return nullptr;
}

}  // namespace

void ExigirTextoValido(std::string_view valor, std::string_view campo) {
  if (!UTF8Valido(valor) || valor.find('\0') != std::string_view::npos)
    throw apperr::ValidationFields({{std::string(campo), "Contém um caractere inválido"}});
}

std::string QueryString(const Request& r, std::string_view chave) {
  const std::string* v = Primeiro(r, chave);
  if (!v) return {};
  ExigirTextoValido(*v, chave);
  return Aparar(*v);
}

int QueryInt(const Request& r, std::string_view chave, int padrao) {
  const std::string* bruto = Primeiro(r, chave);
  std::string s = bruto ? Aparar(*bruto) : std::string();
  std::string_view t = s;
  // std::from_chars takes a minus but no plus, so a plus is skipped here. "+-1" keeps its plus and
  // then fails to parse; otherwise it would be read as -1.
  if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
  if (t.empty()) return padrao;
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Text left over also gives the default: "1.5" stops at the dot, so the 1 already read is
  // dropped.
  if (ec != std::errc() || p != t.data() + t.size()) return padrao;
  return v;
}

std::optional<bool> QueryBool(const Request& r, std::string_view chave) {
  const std::string* bruto = Primeiro(r, chave);
  std::string s = bruto ? Aparar(*bruto) : std::string();
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

PageRequest ParsePageRequest(const Request& r, const std::vector<std::string>& filtrosPermitidos) {
  PageRequest p;
  p.Page = QueryInt(r, "page", 1);
  if (p.Page < 1) p.Page = 1;
  p.Limit = QueryInt(r, "limit", 50);
  if (p.Limit < 1) p.Limit = 50;
  if (p.Limit > 200) p.Limit = 200;
  std::string ordem = QueryString(r, "order");
  p.Order = IguaisSemCaixa(ordem, "desc") ? "DESC" : "ASC";
  p.Sort = QueryString(r, "sort");
  p.Search = QueryString(r, "search");
  // Only the listed keys are looked up, so other parameters are ignored, not refused.
  for (const auto& chave : filtrosPermitidos) {
    std::string v = QueryString(r, chave);
    if (!v.empty()) p.Filters[chave] = std::move(v);
  }
  return p;
}

Uuid ParseUUID(std::string_view texto, const std::string& campo) {
  if (auto u = Uuid::Parse(texto)) return *u;
  throw apperr::ValidationFields({{campo, "Identificador inválido"}});
}

std::vector<Uuid> ParseUUIDs(const std::vector<std::string>& textos, const std::string& campo) {
  std::vector<Uuid> ids;
  ids.reserve(textos.size());
  for (const auto& t : textos) {
    auto u = Uuid::Parse(t);
    if (!u) throw apperr::ValidationFields({{campo, "Contém identificador inválido"}});
    ids.push_back(*u);
  }
  return ids;
}

}  // namespace tivra::httpx
