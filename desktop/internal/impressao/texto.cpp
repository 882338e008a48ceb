/*
 * Converts UTF-8 to code points and back, wraps text by code points and maps the result to the
 * printer's one-byte code page. Malformed input doesn't raise an error: it decodes to U+FFFD,
 * which ParaCP1252 then turns into '?'. Working on code points lets Quebrar count "ç" as one
 * column although it takes two bytes in UTF-8. The functions keep no state between calls.
 */
#include "impressao/texto.h"

namespace tivra::impressao {

std::u32string DecodificarUTF8(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      r.push_back(b);
      ++i;
      continue;
    }
    int n = 0;
    char32_t cp = 0, minimo = 0;
    // The lead byte gives the number of continuation bytes and the top bits of the value; minimo
    // is the smallest value that needs that length. For c3 a7, n = 1 and cp = 3, then (3 << 6) |
    // 0x27 = 0xE7, "ç".
    if ((b & 0xE0) == 0xC0)
      n = 1, cp = b & 0x1F, minimo = 0x80;
    else if ((b & 0xF0) == 0xE0)
      n = 2, cp = b & 0x0F, minimo = 0x800;
    else if ((b & 0xF8) == 0xF0)
      n = 3, cp = b & 0x07, minimo = 0x10000;
    // n stays 0 for a stray continuation byte or an impossible lead byte, and the second test
    // keeps the reads below inside the text.
    bool ok = n > 0 && i + n < s.size();
    if (ok) {
      for (int k = 1; k <= n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    // Rejects overlong forms (c0 80 would decode to 0, below 0x80), values past the Unicode limit
    // and surrogates.
    if (ok && (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      r.push_back(0xFFFD);
      // Moves on by one byte only, so a valid character after the bad byte survives. A cut-off e2
      // 82 therefore gives two replacement characters.
      ++i;
      continue;
    }
    r.push_back(cp);
    i += n + 1;
  }
  return r;
}

// Picks one to four bytes by size. U+20AC takes three: e2 from the top bits, 82 from the middle
// six and ac from the low six.
std::string CodificarUTF8(std::u32string_view t) {
  std::string r;
  r.reserve(t.size());
  for (char32_t c : t) {
    if (c < 0x80) {
      r.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.push_back(static_cast<char>(0xE0 | (c >> 12)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      r.push_back(static_cast<char>(0xF0 | (c >> 18)));
      r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

bool EspacoUnicode(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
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
      // The range ends at U+200A, so the zero-width space U+200B doesn't split words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string ParaCP1252(std::u32string_view t) {
  std::string r;
  r.reserve(t.size());
  for (char32_t c : t) {
    // In these two ranges a code point equals its byte in the code page. Those between 0x80 and
    // 0x9F don't, so they go through the switch and end as '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      r.push_back(static_cast<char>(c));
      continue;
    }
    switch (c) {
      case 0x2013:
      case 0x2014:
        r.push_back('-');
        break;
      case 0x2018:
      case 0x2019:
        r.push_back('\'');
        break;
      case 0x201C:
      case 0x201D:
        r.push_back('"');
        break;
      case 0x2026:
        r.append("...");
        break;
      case 0x2192:
        r.append("->");
        break;
      default:
        r.push_back('?');
    }
  }
  return r;
}

// Collects the words first, then fills lines greedily, so leading, trailing and repeated white
// space disappears.
std::vector<std::u32string> Quebrar(std::u32string_view texto, int largura) {
  std::vector<std::u32string> palavras;
  for (size_t i = 0; i < texto.size();) {
    while (i < texto.size() && EspacoUnicode(texto[i])) ++i;
    size_t inicio = i;
    while (i < texto.size() && !EspacoUnicode(texto[i])) ++i;
    if (i > inicio) palavras.emplace_back(texto.substr(inicio, i - inicio));
  }
  std::vector<std::u32string> linhas;
  // Blank text still yields one empty line, which lets a blank receipt line advance the paper.
  if (palavras.empty()) return {std::u32string()};
  // A width below 1 is raised to 1; with 0 the cutting loop below would never shorten the word.
  const size_t w = largura > 0 ? static_cast<size_t>(largura) : 1;
  std::u32string atual;
  for (auto& p : palavras) {
    std::u32string_view resto = p;
    // An overlong word starts on a fresh line. At width 48, 100 letters give two full lines and
    // leave 4, which the next word may join. A word of exactly the width isn't cut, so resto
    // always keeps at least one character.
    while (resto.size() > w) {
      if (!atual.empty()) linhas.push_back(std::exchange(atual, {}));
      linhas.emplace_back(resto.substr(0, w));
      resto.remove_prefix(w);
    }
    if (atual.empty()) {
      atual = resto;
    } else if (atual.size() + 1 + resto.size() > w) {
      linhas.push_back(std::exchange(atual, std::u32string(resto)));
    } else {
      atual.push_back(U' ');
      atual.append(resto);
    }
  }
  if (!atual.empty() || linhas.empty()) linhas.push_back(std::move(atual));
  return linhas;
}

}  // namespace tivra::impressao
