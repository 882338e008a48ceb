/*
 * Turns values into the text of an NF-e document: it serialises the node tree, cleans free text,
 * and formats amounts and dates. Text passes through texto to meet the schema's character set and
 * length, while escapar does the XML escaping when escrever writes a node, so values in the tree
 * must be unescaped. Both, like citar, walk UTF-8 through decodificar, whose one-byte advance on
 * bad input keeps their loops moving. Nothing here holds state between calls.
 */
#include "nfe/xml.h"

#include <cstdio>

#include <date/tz.h>
#include <utf8proc.h>

namespace tivra::nfe {
namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid byte reads as -1 and advances by one.
// Overlong forms, surrogates and values above U+10FFFF are invalid, as in the standard.
int32_t decodificar(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // n counts the continuation bytes, and minimo is the lowest value that needs this length. For
  // "é" (C3 A9), n is 1, cp starts at 3 and ends as 3 * 64 + 0x29 = 0xE9.
  int n;
  int32_t cp, minimo;
  if ((b & 0xE0) == 0xC0) {
    n = 1, cp = b & 0x1F, minimo = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2, cp = b & 0x0F, minimo = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3, cp = b & 0x07, minimo = 0x10000;
  } else {
    ++i;
    return -1;
  }
  // i + n is the index of the last byte needed, so a sequence cut off by the end of the text is
  // invalid from its first byte.
  if (i + n >= s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // C0 80 decodes to 0, below the minimum of 0x80, and is refused here as overlong.
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += n + 1;
  return cp;
}

void codificar(int32_t cp, std::string& saida) {
  char buf[4];
  auto n = utf8proc_encode_char(cp, reinterpret_cast<utf8proc_uint8_t*>(buf));
  saida.append(buf, static_cast<size_t>(n));
}

// The -1 of decodificar counts as outside XML too, so escapar needs one test for both unreadable
// bytes and forbidden characters.
bool foraDoXML(int32_t cp) {
  return cp < 0 || (cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         cp == 0xFFFE || cp == 0xFFFF;
}

bool controle(int32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Includes the no-break space U+00A0, which lies inside Latin-1 and would otherwise survive the
// collapsing of blanks in texto.
bool espaco(int32_t cp) {
  switch (cp) {
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xD:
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
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Typographic quotes and dashes that have no compatibility form inside Latin-1.
char tipografico(int32_t cp) {
  switch (cp) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
    case 0x2035:
    case 0x2039:
    case 0x203A:
    case 0x02B9:
    case 0x02BB:
    case 0x02BC:
    case 0x02BD:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
    case 0x2036:
    case 0x02BA:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2043:
    case 0x2212:
    case 0xFE58:
    case 0xFE63:
      return '-';
    default:
      return 0;
  }
}

// The schema's text type admits only U+0020 to U+00FF: fold anything above so a product
// description with a curly quote can still be invoiced.
void dobrar(int32_t cp, std::string& saida) {
  utf8proc_int32_t dec[18];
  int last = 0;
  auto n = utf8proc_decompose_char(
      cp, dec, 18, static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK), &last);
  // A result above 18 means the buffer was too small, so dec must not be read. A lone combining
  // mark gives n = 0 and vanishes without leaving a blank.
  bool cabe = n >= 0 && n <= 18;
  for (utf8proc_ssize_t k = 0; cabe && k < n; ++k) cabe = dec[k] >= 0x20 && dec[k] <= 0xFF;
  if (cabe) {
    // One character can become several: "™" gives "TM" and "…" gives three dots, while "ő" loses
    // its mark and gives "o".
    for (utf8proc_ssize_t k = 0; k < n; ++k) codificar(dec[k], saida);
    return;
  }
  // The original character is tried first because U+2033 decomposes into two primes but should
  // give one double quote. The second try catches forms such as U+FE31, which decomposes to the
  // dash U+2014.
  char t = tipografico(cp);
  if (!t && n == 1) t = tipografico(dec[0]);
  saida.push_back(t ? t : ' ');
}

}  // namespace

void escapar(std::string_view s, std::string& saida) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // Printable ASCII takes this short path. Each input character is handled once, so the
    // ampersand of an escape just written is not escaped again.
    if (b >= 0x20 && b < 0x80) {
      switch (b) {
        case '&':
          saida += "&amp;";
          break;
        case '<':
          saida += "&lt;";
          break;
        case '>':
          saida += "&gt;";
          break;
        case '"':
          saida += "&#34;";
          break;
        case '\'':
          saida += "&#39;";
          break;
        default:
          saida.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    size_t ini = i;
    int32_t cp = decodificar(s, i);
    // Written as references because an XML parser turns a raw tab or line break in an attribute
    // into a space, and a raw carriage return into a line feed.
    if (cp == 0x9) {
      saida += "&#x9;";
    } else if (cp == 0xA) {
      saida += "&#xA;";
    } else if (cp == 0xD) {
      saida += "&#xD;";
    } else if (foraDoXML(cp)) {
      // These bytes are U+FFFD in UTF-8; each invalid byte gives one of them.
      saida += "\xEF\xBF\xBD";
    } else {
      saida.append(s.substr(ini, i - ini));
    }
  }
}

// Appends the node and its subtree to b, with its own text before the children. An empty node
// still gets a start and an end tag, never the short form. Element and attribute names are written
// unescaped, so they must already be valid XML names.
void no::escrever(std::string& b) const {
  b.push_back('<');
  b += nome;
  for (const auto& [n, v] : atributos) {
    b.push_back(' ');
    b += n;
    b += "=\"";
    escapar(v, b);
    b.push_back('"');
  }
  b.push_back('>');
  escapar(texto, b);
  for (const auto& f : filhos) f.escrever(b);
  b += "</";
  b += nome;
  b.push_back('>');
}

std::string no::Bytes() const {
  std::string b;
  b.reserve(4096);
  escrever(b);
  return b;
}

std::string texto(std::string_view t, size_t maximo) {
  // Step 1: controls and unreadable bytes become blanks; the rest is composed (NFC) so that
  // a decomposed "é" stays the Latin-1 letter instead of losing its accent in the fold.
  std::string limpo;
  limpo.reserve(t.size());
  bool ascii = true;
  for (size_t i = 0; i < t.size();) {
    int32_t cp = decodificar(t, i);
    if (cp < 0 || cp == 0xFFFD || controle(cp)) cp = ' ';
    if (cp >= 0x80) ascii = false;
    codificar(cp, limpo);
  }
  // Pure ASCII is already composed and within the schema's range, so it skips both normalisation
  // and folding.
  if (!ascii) {
    utf8proc_uint8_t* nfc = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(limpo.data()),
                          static_cast<utf8proc_ssize_t>(limpo.size()), &nfc,
                          static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    // If composing fails, limpo keeps its text and is still folded. utf8proc allocates the result
    // with malloc, hence the free.
    if (n >= 0) limpo.assign(reinterpret_cast<char*>(nfc), static_cast<size_t>(n));
    std::free(nfc);
    std::string dobrado;
    dobrado.reserve(limpo.size());
    for (size_t i = 0; i < limpo.size();) {
      size_t ini = i;
      int32_t cp = decodificar(limpo, i);
      // White space above U+00FF is left for step 2, which reduces it to a plain blank. Folding
      // comes before the cut because it can change the number of characters.
      if (cp > 0xFF && !espaco(cp))
        dobrar(cp, dobrado);
      else
        dobrado.append(limpo, ini, i - ini);
    }
    limpo = std::move(dobrado);
  }
  // Step 2: runs of white space become one blank, none at the ends. Step 3: the cut.
  std::string saida;
  saida.reserve(limpo.size());
  size_t contagem = 0;
  bool pendente = false;
  for (size_t i = 0; i < limpo.size() && contagem < maximo;) {
    size_t ini = i;
    int32_t cp = decodificar(limpo, i);
    if (espaco(cp)) {
      // A blank is only remembered here and written when a visible character follows, which drops
      // it at both ends.
      pendente = !saida.empty();
      continue;
    }
    if (pendente) {
      saida.push_back(' ');
      pendente = false;
      // The limit counts characters, not bytes, and the blank uses one. With maximo 3, "ab cd"
      // reaches the limit at the blank, which is then trimmed, leaving "ab".
      if (++contagem == maximo) break;
    }
    saida.append(limpo, ini, i - ini);
    ++contagem;
  }
  while (!saida.empty() && saida.back() == ' ') saida.pop_back();
  return saida;
}

std::string digitos(std::string_view t) {
  std::string s;
  for (char c : t)
    if (c >= '0' && c <= '9') s.push_back(c);
  return s;
}

std::string dinheiro(const Decimal& d) {
  return d.Fixed(2);
}

std::string opcional(const Decimal& d) {
  // Rounding comes before the zero test, so 0.004 gives empty text rather than "0.00".
  auto r = d.Round(2);
  return r.IsZero() ? std::string() : r.Fixed(2);
}

std::string unitario(const Decimal& d) {
  auto r = d.Round(10).Normalized();
  // Keeps between two and ten decimals: 2.5 gives "2.50" and 0.12345 stays as it is.
  return r.Fixed(r.Escala() < 2 ? 2 : r.Escala());
}

std::string quatroCasas(const Decimal& d) {
  return d.Fixed(4);
}
std::string tresCasas(const Decimal& d) {
  return d.Fixed(3);
}

Decimal valorDoImposto(const Decimal& base, const Decimal& aliquota) {
  // aliquota is a percentage. The division keeps 16 places so that cents are rounded at the end:
  // 33.33 at 18 gives 599.94, then 5.9994, then 6.00.
  return (base * aliquota).Div(Decimal(100), 16).Round(2);
}

namespace {

struct Local {
  date::year_month_day ymd;
  std::chrono::seconds hora{};
  std::chrono::seconds offset{};
};

// Shifts the instant by the offset its zone has at that moment, then splits it into date and time
// of day. Without a zone the result is UTC. At an offset of -03:00, 01:30 UTC on 1 January becomes
// 22:30 on 31 December, so data also gives the earlier day.
Local local(const DataHora& d) {
  using namespace std::chrono;
  auto s = floor<seconds>(d.instante);
  seconds off{0};
  if (d.zona) off = d.zona->get_info(s).offset;
  auto l = s + off;
  // floor, unlike truncation, keeps the time of day non-negative for instants before 1970.
  auto dia = floor<days>(l);
  return {date::year_month_day{dia}, l - dia, off};
}

}  // namespace

std::string dataHora(const DataHora& d) {
  auto l = local(d);
  auto h = l.hora.count();
  auto m = std::chrono::duration_cast<std::chrono::minutes>(l.offset).count();
  char sinal = m < 0 ? '-' : '+';
  // The sign is printed apart, so the division must work on a positive number: -210 minutes gives
  // "-03:30".
  if (m < 0) m = -m;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", static_cast<int>(l.ymd.year()),
                static_cast<unsigned>(l.ymd.month()), static_cast<unsigned>(l.ymd.day()), static_cast<int>(h / 3600),
                static_cast<int>(h / 60 % 60), static_cast<int>(h % 60), sinal, static_cast<int>(m / 60),
                static_cast<int>(m % 60));
  return buf;
}

std::string data(const DataHora& d) {
  auto l = local(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(l.ymd.year()), static_cast<unsigned>(l.ymd.month()),
                static_cast<unsigned>(l.ymd.day()));
  return buf;
}

namespace {

// As Go's unicode.IsPrint: letters, marks, numbers, punctuation and symbols.
bool imprimivel(int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string citar(std::string_view t) {
  std::string s = "\"";
  for (size_t i = 0; i < t.size();) {
    size_t ini = i;
    int32_t cp = decodificar(t, i);
    char buf[16];
    if (cp < 0) {
      // decodificar has already moved i past the bad byte, so it is read again through ini.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(t[ini]));
      s += buf;
    } else if (cp == '"' || cp == '\\') {
      s.push_back('\\');
      s.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      s += "\\n";
    } else if (cp == '\t') {
      s += "\\t";
    } else if (cp == '\r') {
      s += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      s += buf;
    } else if (cp >= 0x80 && !imprimivel(cp)) {
      std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(cp));
      s += buf;
    } else {
      s.append(t, ini, i - ini);
    }
  }
  s.push_back('"');
  return s;
}

}  // namespace tivra::nfe
