/*
 * Works out facts about a print queue from its name and device URI, and formats them for JSON and
 * messages. Classificar and UriDeOutroComputador fill in the flags of an Impressora, and Ordenar
 * then puts the finished list in display order. Both guess from text alone and contact no printer.
 * Lower-casing is ASCII only throughout, while the name pattern also folds accented letters.
 */
#include "impressao/impressao.h"

// Must come before the include, since it makes the generic pcre2 names stand for the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tivra::impressao {

void to_json(nlohmann::json& j, const Impressora& i) {
  j = nlohmann::json{{"nome", i.nome}, {"padrao", i.padrao}, {"rede", i.rede}, {"cupom", i.cupom}};
}

namespace {

// UTF mode without UCP: \b and \d stay ASCII while (?i) still folds É to é.
const pcre2_code* PadraoDeCupom() {
  // Compiled once, on first use, and kept for the life of the process. If the initializer throws,
  // the static stays unset and the next call tries again.
  static const pcre2_code* codigo = [] {
    static constexpr char kPadrao[] =
        "(?i)receipt|\\bTM-|\\bMP-\\d|bematech|elgin|daruma|sweda|tanca|epson t\\d|\\bi9\\b|\\bi7\\b|pos-?\\d|"
        "thermal|t[eé]rmica";
    int erro = 0;
    PCRE2_SIZE onde = 0;
    // With MATCH_INVALID_UTF a name holding broken UTF-8 is still searched instead of making the
    // match fail with an error.
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPadrao), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &erro, &onde, nullptr);
    if (!c) throw std::logic_error("padrão de impressora de cupom inválido");
    return c;
  }();
  return codigo;
}

// Bytes from 0x80 up are left alone, so UTF-8 sequences stay whole and the result doesn't depend
// on the locale.
std::string Minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

bool Classificar(std::string_view nome) {
  const pcre2_code* codigo = PadraoDeCupom();
  pcre2_match_data* dados = pcre2_match_data_create_from_pattern(codigo, nullptr);
  int rc = pcre2_match(codigo, reinterpret_cast<PCRE2_SPTR>(nome.data()), nome.size(), 0, 0, dados, nullptr);
  pcre2_match_data_free(dados);
  // Negative results cover both no match and a matching error, and either way the printer isn't
  // marked as a receipt printer.
  return rc >= 0;
}

void Ordenar(std::vector<Impressora>& lista) {
  std::stable_sort(lista.begin(), lista.end(), [](const Impressora& a, const Impressora& b) {
    if (a.padrao != b.padrao) return a.padrao;
    return Minusculas(a.nome) < Minusculas(b.nome);
  });
}

bool UriDeOutroComputador(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return false;
  std::string esquema = Minusculas(uri.substr(0, sep));
  if (esquema != "ipp" && esquema != "ipps" && esquema != "http" && esquema != "https" && esquema != "smb")
    return false;
  std::string_view resto = uri.substr(sep + 3);
  // The path is cut off before looking for '@', so an '@' inside the path isn't taken for the end
  // of the user name.
  resto = resto.substr(0, resto.find_first_of("/?#"));
  if (auto arroba = resto.rfind('@'); arroba != std::string_view::npos) resto.remove_prefix(arroba + 1);
  std::string_view host;
  // Bracketed IPv6 is handled first because its own colons would be taken for the port separator:
  // "[fe80::1]:631" yields "fe80::1".
  if (resto.starts_with('[')) {
    host = resto.substr(1, resto.find(']') == std::string_view::npos ? resto.size() - 1 : resto.find(']') - 1);
  } else {
    host = resto.substr(0, resto.find(':'));
  }
  std::string h = Minusculas(host);
  if (h.empty() || h == "localhost" || h.ends_with(".localhost") || h == "::1" || h.starts_with("127.")) return false;
  char nome[256] = {};
  // The last byte of the zeroed buffer is held back, so the name is terminated even if it gets
  // truncated.
  if (gethostname(nome, sizeof nome - 1) == 0 && h == Minusculas(nome)) return false;
  return true;
}

std::string Citar(std::string_view s) {
  std::string r = "\"";
  // Read as unsigned so that UTF-8 bytes don't compare as negative and fall into the
  // control-character branch. Byte 0x07 becomes \x07, while "é" passes unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        r += "\\\"";
        break;
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          r += buf;
        } else {
          r.push_back(static_cast<char>(c));
        }
    }
  }
  return r + "\"";
}

}  // namespace tivra::impressao
