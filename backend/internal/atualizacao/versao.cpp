/*
 * Reads and compares version texts and verifies the maker's signature over an installer.
 * CompararVersoes builds on Partes; AssinaturaValida decodes key and signature with Base64Estrito
 * and rebuilds the signed text with MensagemAssinada. Malformed text is reported through empty,
 * zero or false results, so callers must test for them.
 */
#include "atualizacao/versao.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>

namespace tivra::atualizacao {

// extern gives these constants external linkage; their definitions come from another translation
// unit. They must not be null, since a std::string is built from each.
extern const char* const kChaveGerada;
extern const char* const kFonteGerada;

namespace {

std::string_view Aparar(std::string_view s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> Numero(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Digits alone can still overflow: 18446744073709551616 is one past the uint64_t range and gives
  // nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Numeros> Partes(std::string_view v) {
  v = Aparar(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Cut before splitting, so dots in a suffix such as "-rc.1" are not counted.
  if (auto corte = v.find_first_of("-+"); corte != std::string_view::npos) v = v.substr(0, corte);
  std::optional<uint64_t> n[3];
  for (int i = 0; i < 3; ++i) {
    auto ponto = v.find('.');
    if ((i < 2) != (ponto != std::string_view::npos)) return std::nullopt;
    n[i] = Numero(v.substr(0, ponto));
    if (!n[i]) return std::nullopt;
    v = i < 2 ? v.substr(ponto + 1) : std::string_view{};
  }
  return Numeros{*n[0], *n[1], *n[2]};
}

int CompararVersoes(std::string_view a, std::string_view b) {
  Numeros x = Partes(a).value_or(Numeros{}), y = Partes(b).value_or(Numeros{});
  // Compared from the most significant number down, so 1.10.0 is newer than 1.9.3.
  const uint64_t pa[] = {x.maior, x.menor, x.correcao}, pb[] = {y.maior, y.menor, y.correcao};
  for (int i = 0; i < 3; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

std::string NomeSeguro(std::string_view versao) {
  std::string r;
  r.reserve(versao.size());
  for (char c : versao) {
    bool fica = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    r += fica ? c : '_';
  }
  return r;
}

std::string MensagemAssinada(std::string_view versao, std::string_view sha256, int64_t tamanho) {
  // The signer must produce the same bytes, including the final newline; changing the order or a
  // separator invalidates existing signatures.
  std::string m = "tivra-atualizacao-v1\n";
  m.append(versao);
  m += '\n';
  m.append(sha256);
  m += '\n';
  m += std::to_string(tamanho);
  m += '\n';
  return m;
}

std::optional<std::string> Base64Estrito(std::string_view t) {
  // The shortest accepted text has 4 characters, so size() - 2 below cannot wrap around.
  if (t.empty() || t.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool valido = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      if (i < t.size() - 2) return std::nullopt;
      // Once padding has started, any other character is refused, as in "AB=C".
      ++pad;
    } else if (!valido || pad > 0) {
      return std::nullopt;
    }
  }
  std::string saida(t.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                          reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: a 44-character key decodes to 33, less 1 for its
  // "=", giving 32.
  saida.resize(static_cast<size_t>(n) - pad);
  return saida;
}

std::string Sha256Normalizado(std::string_view t) {
  t = Aparar(t);
  if (t.size() != 64) return "";
  std::string r(t);
  for (char& c : r) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  return r;
}

bool AssinaturaValida(std::string_view chave, std::string_view versao, std::string_view sha256, int64_t tamanho,
                      std::string_view assinatura) {
  auto bruta = Base64Estrito(chave);
  auto sig = Base64Estrito(assinatura);
  if (!bruta || bruta->size() != 32 || !sig || sig->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bruta->data()),
                                  bruta->size()),
      &EVP_PKEY_free);
  if (!pk) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the digest argument is null and the message is verified
  // in a single call.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
  std::string m = MensagemAssinada(versao, sha256, tamanho);
  // Only 1 means valid; 0 and negative values are both failures.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(m.data()), m.size()) == 1;
}

const std::string& ChaveDaCompilacao() {
  static const std::string c = kChaveGerada;
  return c;
}

const std::string& FonteDaCompilacao() {
  static const std::string f = kFonteGerada;
  return f;
}

}  // namespace tivra::atualizacao
