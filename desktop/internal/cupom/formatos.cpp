// Text formats of the receipts: money, quantities, CPF/CNPJ, the access key and dates.
#include <time.h>

#include <cstdio>

#include "core/decimal.h"
#include "cupom/cupom.h"
#include "impressao/texto.h"

namespace tivra::cupom {

namespace {

// Trimming works on code points, so Unicode spaces of several bytes go too. The result is a view
// into the caller's text and must not outlive it.
std::string_view Aparar(std::string_view s) {
  auto cp = impressao::DecodificarUTF8(s);
  size_t ini = 0, fim = cp.size();
  while (ini < fim && impressao::EspacoUnicode(cp[ini])) ++ini;
  while (fim > ini && impressao::EspacoUnicode(cp[fim - 1])) --fim;
  // Map code-point bounds back to byte offsets: count the bytes of what was cut.
  size_t bIni = impressao::CodificarUTF8(std::u32string_view(cp).substr(0, ini)).size();
  size_t bFim = s.size() - impressao::CodificarUTF8(std::u32string_view(cp).substr(fim)).size();
  // Empty or all-space input ends here, since both bounds then meet at the end of the text.
  if (bIni >= bFim) return {};
  return s.substr(bIni, bFim - bIni);
}

// Amounts beyond 10^18 count as unreadable: no shop has them, and rounding them could
// overflow, while a malformed amount must never stop a print.
std::optional<Decimal> Numero(std::string_view s) {
  auto n = Decimal::TryParse(Aparar(s));
  try {
    // The bound is inclusive: exactly 10^18 already gives nullopt.
    if (n && n->Abs() >= Decimal::FromParts(1000000000000000000LL, 0)) return std::nullopt;
  } catch (const decimal::ErroDecimal&) {
    return std::nullopt;
  }
  return n;
}

// Drops punctuation and uppercases ASCII letters, which stay because a CNPJ can contain them.
// Documento and TipoDoDocumento decide by the length of the result.
std::string SoLetrasEDigitos(std::string_view doc) {
  std::string r;
  for (char c : doc) {
    if (c >= '0' && c <= '9')
      r.push_back(c);
    else if (c >= 'a' && c <= 'z')
      r.push_back(static_cast<char>(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z')
      r.push_back(c);
  }
  return r;
}

}  // namespace

Instante AgoraDoSistema() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// An unreadable amount prints as 0,00. The sign comes off before grouping and goes back at the
// end, so it is not counted as a digit.
std::string Moeda(std::string_view valor) {
  Decimal n = Numero(valor).value_or(Decimal(0));
  std::string fixo = n.Abs().Fixed(2);  // "1234567.89"
  auto ponto = fixo.find('.');
  std::string inteiro = fixo.substr(0, ponto), r;
  for (size_t i = 0; i < inteiro.size(); ++i) {
    // A point goes in where a multiple of three digits remains: 1234567 gets one at i = 1 (6 left)
    // and at i = 4 (3 left), giving 1.234.567.
    if (i > 0 && (inteiro.size() - i) % 3 == 0) r.push_back('.');
    r.push_back(inteiro[i]);
  }
  r += "," + fixo.substr(ponto + 1);
  return n.IsNegative() ? "-" + r : r;
}

std::string Quantidade(std::string_view valor) {
  auto n = Numero(valor);
  // Unlike in Moeda, unreadable text is printed as it came.
  if (!n) return std::string(valor);
  std::string t = n->Fixed(3);
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The point stops the stripping of zeros, so 100.000 becomes 100 and 1.500 becomes 1,5.
  if (!t.empty() && t.back() == '.') t.pop_back();
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

std::string Documento(std::string_view doc) {
  std::string d = SoLetrasEDigitos(doc);
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12, 2);
  // Any other length comes back as received, with its own punctuation and case.
  return std::string(doc);
}

std::string TipoDoDocumento(std::string_view doc) {
  return SoLetrasEDigitos(doc).size() == 14 ? "CNPJ" : "CPF";
}

std::string ChaveEmBlocos(std::string_view chave) {
  auto cp = impressao::DecodificarUTF8(chave);
  std::u32string r;
  for (size_t i = 0; i < cp.size(); ++i) {
    if (i > 0 && i % 4 == 0) r.push_back(U' ');
    r.push_back(cp[i]);
  }
  return impressao::CodificarUTF8(r);
}

// Pads with zeros but does not cut: at width 3, 7 becomes 007 and 1234 stays 1234.
std::string Preencher(int64_t n, int largura) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%0*lld", largura, static_cast<long long>(n));
  return buf;
}

bool Positivo(std::string_view valor) {
  // An unreadable amount is not positive, so the optional lines that depend on this test stay off
  // the receipt.
  auto n = Numero(valor);
  return n && *n > Decimal::FromParts(4, 3);
}

bool Zero(std::string_view valor) {
  auto n = Numero(valor);
  return !n || n->Abs() < Decimal::FromParts(5, 3);
}

std::string DataHora(Instante t, bool segundos) {
  // The instant counts seconds since the epoch; localtime_r turns it into the computer's own time
  // zone.
  time_t s = static_cast<time_t>(t.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&s, &tm);
  char buf[64];
  if (segundos)
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  else
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min);
  return buf;
}

}  // namespace tivra::cupom
