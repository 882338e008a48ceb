/*
 * Composes and checks the 44-character access key of a fiscal document. Montar validates the
 * parts, lays out 43 characters and appends the digit from DigitoVerificador; ChaveValida
 * recomputes that digit for a finished key. CodigoUFDoIBGE and CodigoNumericoAleatorio yield
 * values for two of the parts, and ValidarEmitente checks the issuer separately. Refused input
 * throws an application error with its own code, while ChaveValida just returns false.
 */
#include "fiscal/chave.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <date/tz.h>

#include "apperr/apperr.h"
#include "brasil/documentos.h"

namespace tivra::fiscal {
namespace {

bool digito(char c) {
  return c >= '0' && c <= '9';
}
bool letra(char c) {
  return c >= 'A' && c <= 'Z';
}

std::string aparar(std::string_view s) {
  auto i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return "";
  return std::string(s.substr(i, s.find_last_not_of(" \t\r\n") - i + 1));
}

apperr::Error interno(const std::string& causa) {
  return apperr::Internal(std::make_exception_ptr(std::runtime_error(causa)));
}

}  // namespace

std::string ChaveDeAcesso::Montar() const {
  // Only the range is tested, so unassigned codes inside it, such as 18, pass.
  if (CodigoUF < 11 || CodigoUF > 53)
    throw apperr::Validation("INVALID_STATE_CODE", "Código de UF inválido para a chave de acesso");
  // Comparing with the normalised form refuses punctuation and lower-case letters. A CPF fits as
  // "000" plus its 11 digits.
  if (CNPJ.size() != 14 || brasil::NormalizarDocumento(CNPJ) != CNPJ)
    throw apperr::Validation("INVALID_ISSUER_DOCUMENT", "O CNPJ do emitente precisa ter 14 posições, sem pontuação");
  if (Modelo != 55 && Modelo != 65) throw apperr::Validation("INVALID_MODEL", "Modelo de documento inválido");
  if (Serie < 0 || Serie > 999) throw apperr::Validation("INVALID_SERIES", "Série inválida");
  if (Numero < 1 || Numero > 999999999) throw apperr::Validation("INVALID_NUMBER", "Número do documento inválido");

  // Year and month must be those of the emission's zone: 01:00 UTC on 1 February 2026 is still 31
  // January in São Paulo, so the key carries 2601.
  const auto* zona = ZonaEmissao ? ZonaEmissao : tempo::ZonaLocal();
  auto local = date::make_zoned(zona, std::chrono::time_point_cast<std::chrono::seconds>(Emissao)).get_local_time();
  date::year_month_day ymd{date::floor<date::days>(local)};
  char buf[64];
  // The widths add up to 2+2+2+14+2+3+9+1+8 = 43. They are minimums, so an oversized value
  // lengthens the text instead of being cut.
  int n = std::snprintf(buf, sizeof buf, "%02d%02d%02u%s%02d%03d%09lld%d%08lld", CodigoUF,
                        static_cast<int>(ymd.year()) % 100, static_cast<unsigned>(ymd.month()), CNPJ.c_str(), Modelo,
                        Serie, static_cast<long long>(Numero), TipoEmissao, static_cast<long long>(CodigoNumerico));
  std::string corpo(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
  // The length exposes oversized parts, but a negative code can hide in the padding: -1 prints as
  // "-0000001", still eight characters. Hence the sign tests.
  if (n != 43 || TipoEmissao < 0 || CodigoNumerico < 0)
    throw interno("chave montada com " + std::to_string(n) + " dígitos");
  return corpo + static_cast<char>('0' + DigitoVerificador(corpo));
}

// Weights run 2 to 9 from the right and start over. Letters count as their distance from '0', so
// "B" is 18: 18 × 2 = 36, remainder 3, digit 8.
int DigitoVerificador(std::string_view texto) {
  int peso = 2;
  long soma = 0;
  for (auto it = texto.rbegin(); it != texto.rend(); ++it) {
    char c = *it;
    if (!digito(c) && !letra(c)) return 0;
    soma += static_cast<long>(c - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  long r = soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which don't fit one digit.
  return r < 2 ? 0 : static_cast<int>(11 - r);
}

bool ChaveValida(std::string_view chave) {
  if (chave.size() != 44) return false;
  for (size_t i = 0; i < 44; ++i) {
    // Positions 6 to 17 are the first 12 of the CNPJ, the only ones that may hold letters. This
    // test must come before the digit, because DigitoVerificador returns 0 for a bad character,
    // which is also a valid digit.
    bool alfa = i >= 6 && i <= 17;
    if (!digito(chave[i]) && !(alfa && letra(chave[i]))) return false;
  }
  return chave[43] - '0' == DigitoVerificador(chave.substr(0, 43));
}

int64_t CodigoNumericoAleatorio(int64_t numero) {
  constexpr uint32_t kFaixa = 100000000;
  // Rejection sampling keeps the draw uniform.
  constexpr uint32_t kLimite = UINT32_MAX - (UINT32_MAX % kFaixa);
  for (int tentativa = 0; tentativa < 8; ++tentativa) {
    uint32_t v = 0;
    do {
      ssize_t n = getrandom(&v, sizeof v, 0);
      if (n != static_cast<ssize_t>(sizeof v)) {
        if (n < 0 && errno == EINTR) continue;
        throw interno(std::string("fonte aleatória: ") + std::strerror(errno));
      }
    } while (v >= kLimite);
    int64_t c = v % kFaixa;
    if (c != numero) return c;
  }
  throw interno("não foi possível sortear o código numérico");
}

// Only the first two digits of the trimmed code are read, so "3550308" gives 35. Too short a text
// has its own message because it also covers a code never filled in.
int CodigoUFDoIBGE(std::string_view codigo) {
  auto t = aparar(codigo);
  if (t.size() < 2)
    throw apperr::Validation("INVALID_CITY_CODE", "Código IBGE do município inválido ou não informado na filial");
  if (!digito(t[0]) || !digito(t[1]))
    throw apperr::Validation("INVALID_CITY_CODE", "Código IBGE do município inválido na filial");
  int uf = (t[0] - '0') * 10 + (t[1] - '0');
  if (uf < 11 || uf > 53) throw apperr::Validation("INVALID_CITY_CODE", "Código IBGE do município inválido na filial");
  return uf;
}

void ValidarEmitente(int modelo, std::string_view documento, std::string_view ie) {
  // Anything that doesn't normalise to 11 positions, a CNPJ included, passes without further
  // checks.
  if (brasil::NormalizarDocumento(documento).size() != 11) return;
  if (modelo == 65)
    throw apperr::Validation("ISSUER_REQUIRES_CNPJ",
                             "A NFC-e só é autorizada com CNPJ, e a empresa está cadastrada com CPF. Informe o CNPJ "
                             "da loja em Configurações → Filiais — ou, se for produtor rural, emita NF-e.");
  if (aparar(ie).empty())
    throw apperr::Validation("RURAL_PRODUCER_IE_REQUIRED",
                             "NF-e com CPF é só para produtor rural: informe a inscrição estadual de produtor em "
                             "Configurações → Empresa (ou na filial).");
}

}  // namespace tivra::fiscal
