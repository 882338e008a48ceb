#pragma once
// Readers of the query string and path parameters, and the paging record of list requests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"
#include "httpx/httpx.h"

namespace tivra::httpx {

struct PageRequest {
  int Page = 1;                                // at least 1
  int Limit = 50;                              // 1 to 200
  std::string Sort;                            // raw; each repository checks it against its own columns
  std::string Order = "ASC";                   // "ASC" or "DESC"
  std::string Search;                          // trimmed
  std::map<std::string, std::string> Filters;  // allowed keys that were sent non-empty

  // 64-bit: a huge page number must not overflow.
  int64_t Offset() const { return static_cast<int64_t>(Page - 1) * Limit; }
};

// page (default 1, below 1 becomes 1), limit (default 50, below 1 becomes 50, above 200
// becomes 200), order "desc" in any letter case for DESC, sort, search and the allowed filters.
PageRequest ParsePageRequest(const Request& r, const std::vector<std::string>& filtrosPermitidos = {});

// The first value of the parameter, trimmed of white space; "" when absent. A value whose
// escapes spell bytes that are not UTF-8, or a NUL (neither can be stored as text), is
// VALIDATION_ERROR with "Contém um caractere inválido" under the parameter's name.
std::string QueryString(const Request& r, std::string_view chave);
// That refusal, for a decoded text of the request under the field name `campo`.
void ExigirTextoValido(std::string_view valor, std::string_view campo);
// The parameter as a decimal integer (optional sign); the default when empty or not one.
int QueryInt(const Request& r, std::string_view chave, int padrao);
// 1, t, T, TRUE, true, True / 0, f, F, FALSE, false, False; anything else is absent.
std::optional<bool> QueryBool(const Request& r, std::string_view chave);

// The UUID, or VALIDATION_ERROR with "Identificador inválido" under `campo`.
Uuid ParseUUID(std::string_view texto, const std::string& campo);
// Every text as a UUID, in order, or VALIDATION_ERROR with "Contém identificador inválido"
// under `campo` (the list's own key) at the first that is not one.
std::vector<Uuid> ParseUUIDs(const std::vector<std::string>& textos, const std::string& campo);

}  // namespace tivra::httpx
