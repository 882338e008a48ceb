/*
 * Builds outgoing mail as MIME text and checks the addresses that go into it. Montar supplies the
 * clock and a random boundary to MontarCom, which flattens names and subject with semQuebra,
 * encodes them for their header and writes the text and attachments as base64. ValidarEndereco
 * reads an address with Leitor and returns the bare, unquoted form that Endereco later puts back
 * between angle brackets. The base64url and random helpers are also used outside message building.
 * Nothing here keeps state between calls.
 */
#include "email/mime.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <date/tz.h>

namespace tivra::email {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

// Takes three bytes at a time as 24 bits and writes four digits. One or two bytes left over are
// padded with equals signs: "M" is 0x4D, which gives TQ==. The uint8_t casts matter because a
// signed char above 0x7F would otherwise spread its sign over the other bits.
std::string Base64(std::string_view b) {
  std::string s;
  s.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint8_t(b[i]) << 16) | (uint8_t(b[i + 1]) << 8) | uint8_t(b[i + 2]);
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += kB64[(v >> 6) & 63];
    s += kB64[v & 63];
  }
  if (size_t r = b.size() - i; r > 0) {
    uint32_t v = uint8_t(b[i]) << 16;
    if (r == 2) v |= uint8_t(b[i + 1]) << 8;
    s += kB64[v >> 18];
    s += kB64[(v >> 12) & 63];
    s += r == 2 ? kB64[(v >> 6) & 63] : '=';
    s += '=';
  }
  return s;
}

bool Em(const char* conjunto, unsigned char c) {
  // strchr also matches the terminating zero, so a NUL byte would count as a member of any set
  // without the first test.
  return c != 0 && std::strchr(conjunto, c) != nullptr;
}

bool Alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool Atext(unsigned char c) {
  return Alnum(c) || Em("!#$%&'*+-/=?^_`{|}~", c);
}

bool DotAtomASCII(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '.') {
      // Reading s[i + 1] stays in range because a final dot was already refused.
      if (s[i + 1] == '.') return false;
    } else if (c >= 0x80 || !Atext(c)) {
      return false;
    }
  }
  return true;
}

// The characters a MIME parameter may hold without quotes: visible ASCII except the separators.
bool Token(unsigned char c) {
  return c > 0x20 && c < 0x7F && !Em("\"()<>@,;:\\/[]?=", c);
}

bool SoTokens(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!Token(c)) return false;
  return true;
}

// Escapes only quotes and backslashes, so a"b becomes "a\"b". Line breaks pass unchanged and have
// to be removed beforehand.
std::string Aspas(std::string_view s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + '"';
}

// Touches ASCII letters only, so it does not depend on the locale and leaves UTF-8 bytes whole.
std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Length of the UTF-8 character starting at s[i]; a malformed sequence counts as one byte.
size_t TamanhoUTF8(std::string_view s, size_t i) {
  unsigned char c = s[i];
  // The leading bits give the length: 0xC3 >> 5 is 6, so the first byte of é announces two bytes.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Q encoding inside a phrase keeps only the characters RFC 2047 allows there.
bool QLivre(unsigned char c) {
  return Alnum(c) || Em("!*+-/", c);
}

std::string Q(std::string_view b) {
  std::string r;
  for (unsigned char c : b) {
    if (c == ' ') {
      // An underscore stands for a space, which is why a real underscore is not in QLivre and goes
      // out as =5F.
      r += '_';
    } else if (c < 0x80 && QLivre(c)) {
      r += static_cast<char>(c);
    } else {
      r += '=';
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return r;
}

// RFC 2047 encoded words of at most 75 characters, never splitting a UTF-8 character.
std::string PalavrasCodificadas(std::string_view s, std::string_view charset, char codif) {
  // The seven are the =?, the two inner question marks, the encoding letter and the ?=. For utf-8
  // that leaves 75 - 12 = 63 characters, which base64 can fill up to 60, or 45 bytes of text.
  const size_t maximo = 75 - (charset.size() + 7);
  auto codificar = [&](std::string_view b) { return codif == 'b' ? Base64(b) : Q(b); };
  std::string r;
  size_t inicio = 0;
  while (inicio < s.size()) {
    size_t fim = inicio;
    while (fim < s.size()) {
      size_t n = TamanhoUTF8(s, fim);
      // Measures the piece with one more character and stops before it gets too long. The first
      // character is taken regardless, so the outer loop always advances.
      if (fim > inicio && codificar(s.substr(inicio, fim + n - inicio)).size() > maximo) break;
      fim += n;
    }
    // Readers drop the blank between two encoded words, so it does not show up in the decoded
    // text.
    if (!r.empty()) r += ' ';
    r += "=?";
    r += charset;
    r += '?';
    r += codif;
    r += '?';
    r += codificar(s.substr(inicio, fim - inicio));
    r += "?=";
    inicio = fim;
  }
  return r;
}

bool ASCIIImprimivel(std::string_view s, bool tab) {
  for (unsigned char c : s)
    if (!((c >= 0x20 && c < 0x7F) || (tab && c == '\t'))) return false;
  return true;
}

std::string Endereco(std::string_view addr) {
  // The last @ is the separator, because an unquoted local part may itself contain one. Such a
  // local part is quoted again below.
  auto arroba = addr.rfind('@');
  std::string_view local = arroba == std::string_view::npos ? addr : addr.substr(0, arroba);
  std::string r = "<";
  r += DotAtomASCII(local) ? std::string(local) : Aspas(local);
  if (arroba != std::string_view::npos) r += addr.substr(arroba);
  return r + '>';
}

// Plain ASCII names are quoted, others become encoded words. Q is used when the name has no
// special characters, as it stays readable: João gives =?utf-8?q?Jo=C3=A3o?=. Otherwise base64 is
// used.
std::string CaixaPostal(std::string_view nome, std::string_view addr) {
  if (nome.empty()) return Endereco(addr);
  if (ASCIIImprimivel(nome, false)) return Aspas(nome) + " " + Endereco(addr);
  bool especial = false;
  for (char c : nome)
    if (Em("\"#$%&'(),.:;<>@[]^`{|}~", static_cast<unsigned char>(c))) especial = true;
  return PalavrasCodificadas(nome, "utf-8", especial ? 'b' : 'q') + " " + Endereco(addr);
}

std::string Assunto(std::string_view s) {
  if (ASCIIImprimivel(s, true)) return std::string(s);
  return PalavrasCodificadas(s, "UTF-8", 'b');
}

// "; nome=valor" in the bare, quoted or RFC 2231 extended form.
std::string Parametro(std::string_view nome, std::string_view valor) {
  bool estendido = false;
  for (unsigned char c : valor)
    if (!((c >= 0x20 && c < 0x7F) || c == '\t')) estendido = true;
  std::string r = "; ";
  r += nome;
  if (estendido) {
    r += "*=utf-8''";
    for (unsigned char c : valor) {
      if (Token(c) && c != '*' && c != '\'' && c != '%') {
        r += static_cast<char>(c);
      } else {
        r += '%';
        r += kHex[c >> 4];
        r += kHex[c & 15];
      }
    }
    return r;
  }
  r += '=';
  r += SoTokens(valor) ? std::string(valor) : Aspas(valor);
  return r;
}

// Returns an empty string unless tipo is exactly two tokens around a slash, so a type that already
// carries parameters is not accepted.
std::string TipoComNome(std::string_view tipo, std::string_view nome) {
  std::string t = Minusculas(tipo);
  auto barra = t.find('/');
  if (barra == std::string::npos || !SoTokens(t.substr(0, barra)) || !SoTokens(t.substr(barra + 1))) return "";
  return t + Parametro("name", nome);
}

// Unicode white space as a text splitter sees it (ASCII spaces, NEL, NBSP, the Z spaces and
// the line and paragraph separators). Returns its length in bytes, 0 when not a space.
size_t Espaco(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  size_t n = TamanhoUTF8(s, i);
  // Covers ordinary ASCII characters and malformed bytes, neither of which is a space.
  if (n == 1) return 0;
  // For a no-break space, bytes C2 A0, this gives (2 << 6) | 0x20 = 0xA0. Four-byte characters get
  // 0, as none of the spaces listed lies that high.
  uint32_t cp = n == 2   ? ((c & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F)
                : n == 3 ? ((c & 0x0F) << 12) | ((uint8_t(s[i + 1]) & 0x3F) << 6) | (uint8_t(s[i + 2]) & 0x3F)
                         : 0;
  bool espaco = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return espaco ? n : 0;
}

// A small RFC 5322 reader for one address: an optional display name and the address in
// angle brackets, or the bare address.
class Leitor {
 public:
  explicit Leitor(std::string_view s) : s_(s) {}
  size_t pos = 0;
  bool Fim() const { return pos >= s_.size(); }
  void Brancos() {
    while (pos < s_.size() && s_[pos] == ' ') ++pos;
  }
  // Moves past a run of atom characters, or fails and leaves pos where it was. Bytes from 0x80 up
  // are accepted, so accented names can be read; comPonto admits dots for display names such as
  // "Loja Ltda.".
  bool Atomo(bool comPonto) {
    size_t i = pos;
    while (i < s_.size()) {
      unsigned char c = s_[i];
      if (c >= 0x80 || Atext(c) || (comPonto && c == '.'))
        ++i;
      else
        break;
    }
    if (i == pos) return false;
    pos = i;
    return true;
  }
  bool DotAtom(std::string& saida) {
    size_t ini = pos;
    if (!Atomo(false)) return false;
    while (pos < s_.size() && s_[pos] == '.') {
      ++pos;
      if (!Atomo(false)) return false;
    }
    saida.assign(s_.substr(ini, pos - ini));
    return true;
  }
  // saida receives the content without the quotes and with escapes resolved. A quote that is never
  // closed fails with pos at the end of the text.
  bool Aspeado(std::string& saida) {
    if (Fim() || s_[pos] != '"') return false;
    ++pos;
    saida.clear();
    while (pos < s_.size()) {
      char c = s_[pos++];
      if (c == '"') return true;
      if (c == '\\') {
        if (Fim()) return false;
        c = s_[pos++];
      }
      saida += c;
    }
    return false;
  }
  bool Literal(std::string& saida) {
    if (Fim() || s_[pos] != '[') return false;
    size_t ini = pos++;
    while (pos < s_.size() && s_[pos] != ']') {
      char c = s_[pos];
      if (c == '[' || c == '\\' || c == ' ') return false;
      ++pos;
    }
    if (Fim()) return false;
    ++pos;
    saida.assign(s_.substr(ini, pos - ini));
    return true;
  }
  bool Endereco(std::string& saida) {
    std::string local, dominio;
    if (!(DotAtom(local) || Aspeado(local))) return false;
    if (Fim() || s_[pos] != '@') return false;
    ++pos;
    if (!(DotAtom(dominio) || Literal(dominio))) return false;
    saida = local + "@" + dominio;
    return !local.empty();
  }
  bool Frase() {
    bool alguma = false;
    for (;;) {
      Brancos();
      std::string ignorado;
      if (Atomo(true) || Aspeado(ignorado))
        alguma = true;
      else
        return alguma;
    }
  }

 private:
  std::string_view s_;
};

}  // namespace

// Turns each run of white space, line breaks included, into one blank, which keeps a value from
// starting a new header line. The blank is written only when another character follows, so both
// ends are trimmed: " a\r\n b " gives "a b".
std::string semQuebra(std::string_view texto) {
  std::string r;
  bool branco = false;
  for (size_t i = 0; i < texto.size();) {
    if (size_t n = Espaco(texto, i); n > 0) {
      branco = true;
      i += n;
      continue;
    }
    if (branco && !r.empty()) r += ' ';
    branco = false;
    r += texto[i++];
  }
  return r;
}

std::pair<std::string, bool> ValidarEndereco(std::string_view texto) {
  while (!texto.empty() && (texto.front() == ' ' || texto.front() == '\t')) texto.remove_prefix(1);
  while (!texto.empty() && (texto.back() == ' ' || texto.back() == '\t')) texto.remove_suffix(1);
  // A quoted local part could carry CR LF into the To header: no control character passes.
  for (unsigned char c : texto)
    if (c < 0x20 || c == 0x7F) return {"", false};
  std::string addr;
  Leitor l(texto);
  bool ok = l.Endereco(addr) && l.Fim();
  if (!ok) {
    // A failed read may leave pos anywhere, so the second form starts over with a new reader. The
    // phrase may be empty, which is why Frase's result is not looked at.
    Leitor f(texto);
    f.Frase();
    f.Brancos();
    ok = !f.Fim() && texto[f.pos] == '<';
    if (ok) {
      ++f.pos;
      ok = f.Endereco(addr) && !f.Fim() && texto[f.pos] == '>';
      // Moves on even after a failure; ok is already false by then, and Fim and Brancos tolerate a
      // pos beyond the end.
      ++f.pos;
      f.Brancos();
      ok = ok && f.Fim();
    }
  }
  if (!ok || addr.find('.') == std::string::npos) return {"", false};
  return {Minusculas(addr), true};
}

std::string aleatorioHex(size_t n) {
  std::string b(n, '\0');
  size_t lido = 0;
  while (lido < n) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from the ones already
    // read. The result has two digits per byte.
    ssize_t r = ::getrandom(b.data() + lido, n - lido, 0);
    if (r > 0) lido += static_cast<size_t>(r);
    // EINTR: try again; the call blocks only until the pool is first seeded.
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string r;
  r.reserve(2 * n);
  for (unsigned char c : b) {
    r += hex[c >> 4];
    r += hex[c & 15];
  }
  return r;
}

void base64EmLinhas(std::string& saida, std::string_view bytes) {
  std::string t = Base64(bytes);
  if (t.empty()) {
    // An empty body still gets its line end, so the boundary that follows starts on its own line.
    saida += "\r\n";
    return;
  }
  // Lines of 76 characters, the MIME limit, each carrying 57 bytes; append cuts the last one at
  // the end of t.
  for (size_t i = 0; i < t.size(); i += 76) {
    saida.append(t, i, 76);
    saida += "\r\n";
  }
}

std::string Base64URL(std::string_view bytes) {
  std::string t = Base64(bytes);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (auto& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return t;
}

bool DecodificarBase64URL(std::string_view texto, std::string& saida) {
  saida.clear();
  // One leftover digit holds six bits, too few for a byte, so no valid text has that length.
  // Padding is refused too, since = is not in the alphabet.
  if (texto.size() % 4 == 1) return false;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : texto) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
            : c == '_'             ? 63
                                   : -1;
    if (v < 0) return false;
    // Old bits fall off the top of the unsigned accumulator, but they were already written out.
    // Bits left at the end are ignored.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      saida += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string DataRFC5322(tempo::Instante t) {
  using namespace std::chrono;
  // The names are fixed in English because the mail format requires them, whatever the server's
  // locale. The index is the weekday with Sunday as 0.
  static constexpr const char* dias[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto seg = floor<seconds>(t);
  auto info = tempo::ZonaLocal()->get_info(seg);
  auto local = seg + info.offset;
  auto dia = floor<date::days>(local);
  date::year_month_day ymd{dia};
  date::hh_mm_ss<seconds> hms{local - dia};
  unsigned semana = date::weekday{dia}.c_encoding();
  // The sign is taken off before dividing: -10800 seconds are -180 minutes, written as -0300.
  long off = static_cast<long>(info.offset.count()) / 60;
  char sinal = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d %c%02ld%02ld", dias[semana],
                static_cast<unsigned>(ymd.day()), meses[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()), sinal, off / 60,
                off % 60);
  return buf;
}

// Time and boundary are parameters so that the same input gives the same bytes. The boundary is
// written between quotes without escaping, so it must need none. De and Para go in without
// semQuebra and are expected to have passed ValidarEndereco already.
std::string MontarCom(const Mensagem& m, tempo::Instante agora, std::string_view fronteira) {
  std::string f(fronteira);
  std::string r;
  size_t tamanho = m.Texto.size() * 4 / 3 + 1024;
  for (const auto& a : m.Anexos) tamanho += a.Conteudo.size() * 4 / 3 + a.Conteudo.size() / 38 + 512;
  r.reserve(tamanho);
  r += "From: " + CaixaPostal(semQuebra(m.DeNome), m.De) + "\r\n";
  r += "To: " + Endereco(m.Para) + "\r\n";
  r += "Subject: " + Assunto(semQuebra(m.Assunto)) + "\r\n";
  r += "Date: " + DataRFC5322(agora) + "\r\n";
  r += "MIME-Version: 1.0\r\n";
  r += "Content-Type: multipart/mixed; boundary=\"" + f + "\"\r\n\r\n";
  // Base64 keeps the text in ASCII with short lines, and its alphabet has no hyphen, so no body
  // line can be mistaken for a boundary.
  r += "--" + f + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  base64EmLinhas(r, m.Texto);
  for (const auto& a : m.Anexos) {
    std::string nome = semQuebra(a.Nome);
    r += "--" + f + "\r\n";
    r += "Content-Type: " + TipoComNome(a.Tipo, nome) + "\r\n";
    r += "Content-Disposition: attachment" + Parametro("filename", nome) + "\r\n";
    r += "Content-Transfer-Encoding: base64\r\n\r\n";
    base64EmLinhas(r, a.Conteudo);
  }
  // The two hyphens at the end close the message; without them a reader would expect another part.
  r += "--" + f + "--\r\n";
  return r;
}

std::string Montar(const Mensagem& m) {
  // Twelve random bytes give 24 digits, so the boundary has 30 characters, below the limit of 70.
  return MontarCom(m, tempo::Agora(), "tivra-" + aleatorioHex(12));
}

}  // namespace tivra::email
