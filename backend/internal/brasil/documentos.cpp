/*
 * Checks, cleans and masks Brazilian document numbers. CPF and CNPJ are first normalised, so masks
 * and lower case do not matter, and then pass through weighted sums that end in DigitoMod11. CEP,
 * IBGE, NCM and GTIN take another path, through SomenteDigitos, and are counted in code points.
 * ChaveNoFormato alone judges the raw text. No state is kept between calls.
 */
#include "brasil/documentos.h"

#include <algorithm>
#include <array>
#include <span>

#include "brasil/unicode.h"

namespace tivra::brasil {
namespace {

// Plain ASCII range: the bytes of a multi-byte UTF-8 character fall outside it and outside Letra,
// so NormalizarDocumento drops accented letters whole.
bool Digito(char c) {
  return c >= '0' && c <= '9';
}
bool Letra(char c) {
  return c >= 'A' && c <= 'Z';
}

bool TodosIguais(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return c == s.front(); });
}

// Mod-11 check digit shared by CPF and CNPJ: 0 when the remainder is below 2.
int DigitoMod11(int soma) {
  int r = soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit. For 529.982.247 the
  // sum is 295, the remainder 9 and the digit 2.
  return r < 2 ? 0 : 11 - r;
}

// CNPJ character value: its code minus '0', so letters are worth 17 ('A') to 42 ('Z').
int ValorCNPJ(char c) {
  return c - '0';
}

int SomaCNPJ(std::string_view s, std::span<const int> pesos) {
  int soma = 0;
  // The weights set how many characters are read, so s must be at least as long. For 12ABC34501DE
  // the first sum is 459, remainder 8, digit 3; the 13 weights of the second sum take in that 3.
  for (size_t i = 0; i < pesos.size(); ++i) soma += ValorCNPJ(s[i]) * pesos[i];
  return soma;
}

}  // namespace

std::string NormalizarDocumento(std::string_view texto) {
  std::string s;
  s.reserve(texto.size());
  for (char c : texto) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (Digito(c) || Letra(c)) s.push_back(c);
  }
  return s;
}

std::string SomenteDigitos(std::string_view texto) {
  auto cps = detalhe::CodePoints(texto);
  if (!cps) {  // invalid UTF-8: only the ASCII digits can be told apart
    std::string s;
    for (char c : texto)
      if (Digito(c)) s.push_back(c);
    return s;
  }
  std::erase_if(*cps, [](int32_t cp) { return !detalhe::EhDigito(cp); });
  return detalhe::UTF8(*cps);
}

bool ValidarCPF(std::string_view texto) {
  std::string s = NormalizarDocumento(texto);
  // Normalising keeps letters, so 11 characters are not yet 11 digits.
  if (s.size() != 11 || !std::all_of(s.begin(), s.end(), Digito) || TodosIguais(s)) return false;
  for (int n = 9; n <= 10; ++n) {  // the check digit at index n covers the n digits before it
    int soma = 0;
    for (int i = 0; i < n; ++i) soma += (s[static_cast<size_t>(i)] - '0') * (n + 1 - i);
    if (DigitoMod11(soma) != s[static_cast<size_t>(n)] - '0') return false;
  }
  return true;
}

bool ValidarCNPJ(std::string_view texto) {
  static constexpr std::array<int, 12> kPesos1{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static constexpr std::array<int, 13> kPesos2{6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  std::string s = NormalizarDocumento(texto);
  // The length goes first: indexes 12 and 13 are sure to exist only after it.
  if (s.size() != 14 || !Digito(s[12]) || !Digito(s[13]) || TodosIguais(s)) return false;
  return DigitoMod11(SomaCNPJ(s, kPesos1)) == s[12] - '0' && DigitoMod11(SomaCNPJ(s, kPesos2)) == s[13] - '0';
}

bool ValidarCPFouCNPJ(std::string_view texto) {
  // Measured after normalising, because a masked CPF is also 14 characters long as typed.
  switch (NormalizarDocumento(texto).size()) {
    case 11:
      return ValidarCPF(texto);
    case 14:
      return ValidarCNPJ(texto);
    default:
      return false;
  }
}

namespace {
std::optional<std::vector<int32_t>> DigitosCP(std::string_view texto) {
  return detalhe::CodePoints(SomenteDigitos(texto));
}
// Counts code points, since a digit outside ASCII takes more than one byte.
bool QuantosDigitos(std::string_view texto, size_t n) {
  auto d = DigitosCP(texto);
  return d && d->size() == n;
}
}  // namespace

bool ValidarCEP(std::string_view texto) {
  return QuantosDigitos(texto, 8);
}
bool ValidarCodigoIBGE(std::string_view texto) {
  return QuantosDigitos(texto, 7);
}
bool ValidarNCM(std::string_view texto) {
  return QuantosDigitos(texto, 8);
}

bool ValidarGTIN(std::string_view texto) {
  auto cps = DigitosCP(texto);
  if (!cps) return false;
  std::vector<int> d;
  for (int32_t cp : *cps) d.push_back(detalhe::ValorDoDigito(cp));
  if (d.size() != 8 && d.size() != 12 && d.size() != 13 && d.size() != 14) return false;
  if (std::all_of(d.begin(), d.end(), [&](int v) { return v == d.front(); })) return false;
  // From the digit next to the check digit leftwards, weights 3, 1, 3, 1, …
  int soma = 0;
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    size_t distancia = d.size() - 2 - i;
    soma += d[i] * (distancia % 2 == 0 ? 3 : 1);
  }
  // The outer modulo turns 10 into 0 when the sum is a multiple of 10. For 96385074 the sum is 86,
  // so the check digit is 4.
  return (10 - soma % 10) % 10 == d.back();
}

bool ChaveNoFormato(std::string_view texto) {
  if (texto.size() != 44) return false;
  for (size_t i = 0; i < texto.size(); ++i) {
    bool cnpj = i >= 6 && i <= 17;  // positions 7 to 18: the issuer's CNPJ without its check digits
    if (!(Digito(texto[i]) || (cnpj && Letra(texto[i])))) return false;
  }
  return true;
}

std::string FormatarCPF(std::string_view texto) {
  std::string s = NormalizarDocumento(texto);
  // Only the length is checked, so a number with wrong check digits is masked as well.
  if (s.size() != 11) return std::string(texto);
  return s.substr(0, 3) + "." + s.substr(3, 3) + "." + s.substr(6, 3) + "-" + s.substr(9, 2);
}

std::string FormatarCNPJ(std::string_view texto) {
  std::string s = NormalizarDocumento(texto);
  if (s.size() != 14) return std::string(texto);
  return s.substr(0, 2) + "." + s.substr(2, 3) + "." + s.substr(5, 3) + "/" + s.substr(8, 4) + "-" + s.substr(12, 2);
}

}  // namespace tivra::brasil
