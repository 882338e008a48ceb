/*
 * Brings typed text to the forms that are stored or compared, working on code points through
 * utf8proc. Text is decomposed, edited and composed again, so equal-looking input ends up as equal
 * bytes. Invalid UTF-8 never raises an error here: each function falls back to a byte-wise or
 * unchanged result. The functions returning an optional give nullopt when nothing is left after
 * cleaning.
 */
#include "brasil/texto.h"

#include <utf8proc.h>

#include "brasil/documentos.h"
#include "brasil/unicode.h"

namespace tivra::brasil {
namespace {

// Canonical decomposition (and canonical ordering) of valid UTF-8; nullopt otherwise.
std::optional<std::vector<int32_t>> Decompor(std::string_view texto, utf8proc_option_t opcoes) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  auto n = static_cast<utf8proc_ssize_t>(texto.size());
  std::vector<int32_t> buf(texto.size() + 4);
  for (;;) {
    // When the buffer is too small, the result is the size needed and the contents are unusable,
    // so the loop grows the buffer and decomposes again.
    auto r = utf8proc_decompose(p, n, buf.data(), static_cast<utf8proc_ssize_t>(buf.size()), opcoes);
    if (r < 0) return std::nullopt;
    if (static_cast<size_t>(r) <= buf.size()) {
      buf.resize(static_cast<size_t>(r));
      return buf;
    }
    buf.resize(static_cast<size_t>(r));
  }
}

void Compor(std::vector<int32_t>& cps) {
  // Composes in place, which can only shorten the sequence; on an error the code points keep their
  // length.
  auto r = utf8proc_normalize_utf32(cps.data(), static_cast<utf8proc_ssize_t>(cps.size()),
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (r >= 0) cps.resize(static_cast<size_t>(r));
}

std::optional<std::vector<int32_t>> NFC(std::string_view texto) {
  // Either the COMPOSE or the DECOMPOSE option makes utf8proc_decompose split characters; joining
  // them again is left to Compor.
  auto cps = Decompor(texto, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (cps) Compor(*cps);
  return cps;
}

// Unicode White_Space.
bool Espaco(int32_t cp) {
  switch (cp) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

// Serves text that cannot be decoded, so it sees only single-byte blanks and leaves wider ones,
// such as a no-break space, in place.
std::string_view AparaASCII(std::string_view s) {
  auto espaco = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && espaco(s.front())) s.remove_prefix(1);
  while (!s.empty() && espaco(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> NaoVazio(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

std::string Normalizar(std::string_view texto) {
  auto cps = NFC(texto);
  // Invalid UTF-8 cannot be normalised; it is kept as it came, only trimmed.
  if (!cps) return std::string(AparaASCII(texto));
  size_t ini = 0, fim = cps->size();
  while (ini < fim && Espaco((*cps)[ini])) ++ini;
  while (fim > ini && Espaco((*cps)[fim - 1])) --fim;
  return detalhe::UTF8(std::vector<int32_t>(cps->begin() + static_cast<std::ptrdiff_t>(ini),
                                            cps->begin() + static_cast<std::ptrdiff_t>(fim)));
}

std::string SemAcento(std::string_view texto) {
  auto cps = Decompor(texto, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  if (!cps) return std::string(texto);
  // Once decomposed, ã is a plain a followed by U+0303, a nonspacing mark; dropping the mark
  // leaves the a.
  std::erase_if(*cps, [](int32_t cp) { return utf8proc_category(cp) == UTF8PROC_CATEGORY_MN; });
  Compor(*cps);
  return detalhe::UTF8(*cps);
}

std::string NormalizarBusca(std::string_view texto) {
  std::string base = SemAcento(Normalizar(texto));
  auto cps = detalhe::CodePoints(base);
  if (!cps) {
    // Only ASCII letters are folded, so the undecodable bytes stay untouched.
    for (char& c : base)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return base;
  }
  for (int32_t& cp : *cps) cp = utf8proc_tolower(cp);
  return detalhe::UTF8(*cps);
}

std::string Minusculo(std::string_view texto) {
  auto cps = detalhe::CodePoints(texto);
  // Not UTF-8: left for the database to refuse.
  if (!cps) return std::string(texto);
  for (int32_t& cp : *cps) cp = utf8proc_tolower(cp);
  return detalhe::UTF8(*cps);
}

std::optional<std::string> Texto(std::string_view texto) {
  return NaoVazio(Normalizar(texto));
}

std::optional<std::string> Digitos(std::string_view texto) {
  return NaoVazio(SomenteDigitos(texto));
}

// Does not check that the state exists: " sp " gives SP, and xx gives XX.
std::optional<std::string> UF(std::string_view texto) {
  std::string s = Normalizar(texto);
  auto cps = detalhe::CodePoints(s);
  if (cps) {
    for (int32_t& cp : *cps) cp = utf8proc_toupper(cp);
    s = detalhe::UTF8(*cps);
  } else {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return NaoVazio(std::move(s));
}

std::optional<std::string> Documento(std::string_view texto) {
  return NaoVazio(NormalizarDocumento(texto));
}

}  // namespace tivra::brasil
