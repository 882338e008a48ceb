/*
 * Opens a PKCS#12 file with OpenSSL and turns its leaf certificate into the holder's name,
 * document, validity and fingerprint. LerCertificado drives this: it loads the providers, checks
 * the password against the MAC, parses the file and then reads the subject, passing the names it
 * found to ExtrairCNPJ. The steps share OpenSSL's per-thread error queue, which is cleared before
 * the work and drained into the message when a file is refused. The remaining functions decode the
 * Base64 upload, count days and format dates and JSON.
 */
#include "fiscal/certificados.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "apperr/apperr.h"
#include "brasil/documentos.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {
namespace {

// RC2/3DES files need the legacy provider; loading one explicitly turns off the implicit
// default, so both are loaded.
void carregarProvedores() {
  // call_once makes parallel first callers wait for a single load. The null context is OpenSSL's
  // default one, so the providers serve the whole process.
  static std::once_flag uma;
  std::call_once(uma, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
  });
}

// Empties the queue, oldest error first, joined by "; ". The fallback text is used only when
// OpenSSL queued nothing.
std::string erroOpenSSL(const char* padrao) {
  std::string m;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!m.empty()) m += "; ";
    m += buf;
  }
  return m.empty() ? std::string(padrao) : m;
}

apperr::Error arquivoInvalido(const std::string& causa) {
  return apperr::ValidationFields(
      {{"arquivo", "Não foi possível abrir o certificado: o arquivo não é um .pfx válido (" + causa + ")"}});
}

// The certificate may store text in several encodings, so it is converted to UTF-8. OpenSSL
// allocates the buffer, which must go back through OPENSSL_free; a negative length means failure
// and gives an empty string.
std::string texto(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return "";
  std::string r(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return r;
}

std::vector<std::string> entradas(X509_NAME* nome, int nid) {
  std::vector<std::string> r;
  // The search starts after index -1 and then after each hit, so repeated attributes are collected
  // in subject order. The entries belong to the certificate and are not freed here.
  for (int i = X509_NAME_get_index_by_NID(nome, nid, -1); i >= 0; i = X509_NAME_get_index_by_NID(nome, nid, i))
    r.push_back(texto(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i))));
  return r;
}

// The broken-down time is in GMT, hence timegm; mktime would shift it by the machine's zone.
tempo::Instante instante(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  return tempo::Instante(std::chrono::seconds(timegm(&tm)));
}

std::string aparar(std::string_view s) {
  auto i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return "";
  auto f = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(i, f - i + 1));
}

}  // namespace

DadosDoCertificado LerCertificado(std::string_view pkcs12, std::string_view senha) {
  carregarProvedores();
  // Errors left on this thread by earlier calls would otherwise end up in the message for this
  // file.
  ERR_clear_error();
  // A NUL would cut the password short: it cannot be the right one.
  if (senha.find('\0') != std::string_view::npos)
    throw apperr::ValidationFields({{"senha", "Senha incorreta para este certificado"}});
  // d2i_PKCS12 moves the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(pkcs12.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12.size())),
                                                      PKCS12_free);
  if (!p12) throw arquivoInvalido(erroOpenSSL("conteúdo ilegível"));
  // OpenSSL needs a terminated string, which a string_view does not promise. This copy is wiped on
  // both paths below before any error is thrown.
  std::string s(senha);
  // A file with integrity MAC tells a wrong password apart from a damaged file.
  if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), s.c_str(), static_cast<int>(s.size()))) {
    OPENSSL_cleanse(s.data(), s.size());
    ERR_clear_error();
    throw apperr::ValidationFields({{"senha", "Senha incorreta para este certificado"}});
  }
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  int ok = PKCS12_parse(p12.get(), s.c_str(), &chave, &cert, &ca);
  OPENSSL_cleanse(s.data(), s.size());
  // Ownership is taken before ok is tested, so the throws below leak neither key nor certificate.
  // The extra CA certificates are not used and are freed at once.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(chave, EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> c(cert, X509_free);
  if (ca) sk_X509_pop_free(ca, X509_free);
  if (!ok) throw arquivoInvalido(erroOpenSSL("falha ao abrir o PKCS#12"));
  if (!c) throw arquivoInvalido("o arquivo não tem o certificado da chave");
  ERR_clear_error();

  DadosDoCertificado d;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  X509_digest(c.get(), EVP_sha256(), md, &n);
  static constexpr char kHex[] = "0123456789abcdef";
  // High half first: byte 0xa7 becomes "a7", so the 32 bytes of SHA-256 give 64 digits.
  for (unsigned int i = 0; i < n; ++i) {
    d.ImpressaoDigital += kHex[md[i] >> 4];
    d.ImpressaoDigital += kHex[md[i] & 15];
  }
  X509_NAME* sujeito = X509_get_subject_name(c.get());
  auto cns = entradas(sujeito, NID_commonName);
  // Only the first common name counts. With none, Titular stays empty and the document can come
  // only from the organisations, so both must be filled before ExtrairCNPJ runs.
  if (!cns.empty()) d.Titular = cns.front();
  d.Organizacoes = entradas(sujeito, NID_organizationName);
  d.CNPJ = ExtrairCNPJ(d.Titular, d.Organizacoes);
  d.ValidadeInicio = instante(X509_get0_notBefore(c.get()));
  d.ValidadeFim = instante(X509_get0_notAfter(c.get()));
  return d;
}

// Looks first after the colon of the common name, then through the organisations in order, and
// returns an empty string when neither has a document.
std::string ExtrairCNPJ(std::string_view cn, const std::vector<std::string>& organizacoes) {
  auto dp = cn.find(':');
  if (dp != std::string_view::npos) {
    auto resto = cn.substr(dp + 1);
    auto doc = brasil::NormalizarDocumento(resto);
    if ((doc.size() == 11 && brasil::ValidarCPF(doc)) || (doc.size() == 14 && brasil::ValidarCNPJ(doc))) return doc;
    // Fourteen digits after the colon are accepted even when the validation above refused them. An
    // 11-digit document has no such fallback, nor is it looked for in the organisations.
    auto dig = brasil::SomenteDigitos(resto);
    if (dig.size() == 14) return dig;
  }
  for (const auto& o : organizacoes) {
    auto dig = brasil::SomenteDigitos(o);
    if (dig.size() == 14) return dig;
  }
  return "";
}

// Cuts at the first colon, the same one ExtrairCNPJ searches from; without a colon the whole name
// is kept.
std::string NomeDoTitular(std::string_view cn) {
  auto dp = cn.find(':');
  return aparar(dp == std::string_view::npos ? cn : cn.substr(0, dp));
}

int64_t DiasParaVencer(tempo::Instante fim, tempo::Instante agora) {
  // 47 hours left give 1 day. Zero covers less than a day on either side of the end, so it doesn't
  // tell whether validity has passed.
  double horas = std::chrono::duration<double, std::ratio<3600>>(fim - agora).count();
  return static_cast<int64_t>(horas / 24.0);  // truncates toward zero
}

std::optional<std::string> DecodificarBase64(std::string_view entrada) {
  std::string limpo;
  // Line breaks go before the length test, since they would upset the groups of four. Spaces or
  // tabs inside stay and are refused later; empty input gives an empty result, not nullopt.
  for (char ch : aparar(entrada))
    if (ch != '\r' && ch != '\n') limpo += ch;
  if (limpo.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(limpo.size() / 4 * 3);
  auto valor = [](char ch) -> int {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < limpo.size(); i += 4) {
    bool ultimo = i + 4 == limpo.size();
    int v[4];
    int preench = 0;
    for (int j = 0; j < 4; ++j) {
      char ch = limpo[i + j];
      // Padding counts only in the last two places of the last group; anywhere else "=" has no
      // value and the text is refused.
      if (ch == '=' && ultimo && j >= 2) {
        v[j] = 0;
        ++preench;
        continue;
      }
      if (preench > 0) return std::nullopt;  // data after padding
      v[j] = valor(ch);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, or three bytes. "TQ==" gives 19 and 16, that is 0x4D0000;
    // with two pads only the first byte, "M", is written.
    uint32_t b = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += static_cast<char>((b >> 16) & 0xff);
    if (preench < 2) out += static_cast<char>((b >> 8) & 0xff);
    if (preench < 1) out += static_cast<char>(b & 0xff);
  }
  return out;
}

std::string DataBR(tempo::Instante t) {
  auto d = tempo::DataLocal(t);  // YYYY-MM-DD
  return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
}

// The days left and the expired flag are written as they stand, so they must be filled in before
// conversion.
void to_json(nlohmann::json& j, const Certificado& c) {
  j = nlohmann::json{
      {"id", c.ID},
      {"company_id", c.CompanyID},
      {"nome", c.Nome},
      {"titular", httpx::OuNulo(c.Titular)},
      {"cnpj", httpx::OuNulo(c.CNPJ)},
      {"validade_inicio", c.ValidadeInicio ? nlohmann::json(tempo::FormatarRFC3339Milli(*c.ValidadeInicio)) : nullptr},
      {"validade_fim", tempo::FormatarRFC3339Milli(c.ValidadeFim)},
      {"impressao_digital", httpx::OuNulo(c.ImpressaoDigital)},
      {"ativo", c.Ativo},
      {"dias_para_vencer", c.DiasParaVencer},
      {"vencido", c.Vencido},
      {"created_at", tempo::FormatarRFC3339Milli(c.CreatedAt)},
      {"updated_at", tempo::FormatarRFC3339Milli(c.UpdatedAt)}};
}

}  // namespace tivra::fiscal
