/*
 * Converts between UTF-8 and code points and reads decimal digits of any script through utf8proc.
 */
#include "brasil/unicode.h"

#include <utf8proc.h>

namespace tivra::brasil::detalhe {

std::optional<std::vector<int32_t>> CodePoints(std::string_view texto) {
  std::vector<int32_t> cps;
  cps.reserve(texto.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  auto resto = static_cast<utf8proc_ssize_t>(texto.size());
  while (resto > 0) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(p, resto, &cp);
    // One bad sequence rejects the whole text, so callers never get a partial result.
    if (n <= 0 || cp < 0) return std::nullopt;
    cps.push_back(cp);
    p += n;
    resto -= n;
  }
  return cps;
}

std::string UTF8(const std::vector<int32_t>& cps) {
  std::string s;
  s.reserve(cps.size());
  utf8proc_uint8_t buf[4];
  for (int32_t cp : cps) {
    auto n = utf8proc_encode_char(cp, buf);
    s.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return s;
}

bool EhDigito(int32_t cp) {
  return utf8proc_category(cp) == UTF8PROC_CATEGORY_ND;
}

int ValorDoDigito(int32_t cp) {
  if (cp >= '0' && cp <= '9') return cp - '0';
  // Walks back to the start of the run: U+0663 is 3 past U+0660, giving 3; U+1D7D9 is 11 past
  // U+1D7CE, giving 1.
  int32_t inicio = cp;
  while (inicio > 0 && EhDigito(inicio - 1)) --inicio;
  return static_cast<int>((cp - inicio) % 10);
}

}  // namespace tivra::brasil::detalhe
