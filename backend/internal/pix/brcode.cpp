/*
 * Builds the text behind a Pix QR code as nested id-length-value fields closed by a checksum, and
 * brings payee texts and keys into the form those fields take. BRCode joins the fields in order,
 * passing name and city through textoDoPadrao and the reference through somenteAlfanumerico, and
 * runs CRC16 last over the joined text. It takes the key as given, so callers run NormalizarChave
 * first.
 */
#include "pix/brcode.h"

#include <cctype>
#include <cstdio>
#include <regex>

#include "brasil/documentos.h"
#include "brasil/texto.h"
#include "core/uuid.h"

namespace tivra::pix {
namespace {

// Two digits hold the length in bytes, so a value may have at most 99. Field 26 reaches exactly
// that with a 77-byte key: 4 + 14 for the domain, 4 + 77 for the key.
std::string Campo(std::string_view id, std::string_view valor) {
  char tam[3];
  std::snprintf(tam, sizeof tam, "%02zu", valor.size());
  return std::string(id) + tam + std::string(valor);
}

std::string Aparar(std::string_view t) {
  auto i = t.find_first_not_of(" \t\r\n\f\v");
  if (i == std::string_view::npos) return {};
  auto f = t.find_last_not_of(" \t\r\n\f\v");
  return std::string(t.substr(i, f - i + 1));
}

// Compiled once; shared read-only by every request.
const std::regex& PadraoEmail() {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return re;
}

}  // namespace

uint16_t CRC16(std::string_view dados) {
  uint16_t crc = 0xFFFF;
  for (unsigned char c : dados) {
    crc ^= static_cast<uint16_t>(c) << 8;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

std::string textoDoPadrao(std::string_view texto, size_t limite) {
  // Accents go first, because the filter below drops bytes from 0x80 up and would lose the letter
  // with them. Spaces are collapsed after the filter, as a dropped character can leave two side by
  // side.
  auto base = brasil::SemAcento(Aparar(texto));
  std::string s;
  for (unsigned char c : base) {
    if (std::isalnum(c) || c == ' ' || c == '.' || c == '-' || c == '&' || c == '/')
      if (c < 0x80) s += static_cast<char>(std::toupper(c));
  }
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.size() > limite) {
    out.resize(limite);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

std::string somenteAlfanumerico(std::string_view texto) {
  std::string out;
  for (unsigned char c : texto)
    if (c < 0x80 && std::isalnum(c)) out += static_cast<char>(c);
  return out;
}

std::string BRCode(std::string_view chave, std::string_view recebedor, std::string_view cidade, const Decimal& valor,
                   std::string_view referencia) {
  auto ref = somenteAlfanumerico(referencia).substr(0, 25);
  if (ref.empty()) ref = "***";
  std::string p = Campo("00", "01");
  p += Campo("26", Campo("00", "br.gov.bcb.pix") + Campo("01", chave));
  p += Campo("52", "0000");
  p += Campo("53", "986");
  // Rounded before the sign test, so 0.004 becomes zero and leaves field 54 out rather than
  // writing 0.00.
  auto v = valor.Round(2);
  if (v.Sign() > 0) p += Campo("54", v.Fixed(2));
  p += Campo("58", "BR");
  p += Campo("59", textoDoPadrao(recebedor, 25));
  p += Campo("60", textoDoPadrao(cidade, 15));
  p += Campo("62", Campo("05", ref));
  // The checksum covers its own id and length, so they are added before CRC16 runs.
  p += "6304";
  char crc[5];
  std::snprintf(crc, sizeof crc, "%04X", CRC16(p));
  return p + crc;
}

std::pair<std::string, std::string> NormalizarChave(std::string_view tipo, std::string_view chave) {
  auto k = Aparar(chave);
  if (tipo == "CPF") {
    auto d = brasil::SomenteDigitos(k);
    if (!brasil::ValidarCPF(d)) return {"", "CPF inválido"};
    return {d, ""};
  }
  if (tipo == "CNPJ") {
    auto d = brasil::NormalizarDocumento(k);
    if (!brasil::ValidarCNPJ(d)) return {"", "CNPJ inválido"};
    return {d, ""};
  }
  if (tipo == "EMAIL") {
    std::string e;
    for (unsigned char c : k) e += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    if (e.size() > 77 || !std::regex_match(e, PadraoEmail())) return {"", "E-mail inválido"};
    return {e, ""};
  }
  if (tipo == "TELEFONE") {
    auto d = brasil::SomenteDigitos(k);
    // Ten or eleven digits are taken as a number without country code: 21999998888 becomes
    // 5521999998888. Twelve or thirteen must already begin with 55, so 442199998888 is refused.
    if (d.size() == 10 || d.size() == 11) d = "55" + d;
    if ((d.size() != 12 && d.size() != 13) || d.rfind("55", 0) != 0)
      return {"", "Telefone inválido: informe DDD e número"};
    return {"+" + d, ""};
  }
  if (tipo == "ALEATORIA") {
    auto u = Uuid::Parse(k);
    if (!u) return {"", "Chave aleatória inválida: são 32 letras e números separados por hífens"};
    return {u->String(), ""};
  }
  return {"", "Tipo de chave inválido"};
}

}  // namespace tivra::pix
