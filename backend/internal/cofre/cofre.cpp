/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. NovoCofre derives
 * the key and fetches the cipher once; copies of the vault share that state through a shared_ptr,
 * and each call makes its own cipher context. Cifrar writes nonce, ciphertext and tag into one
 * buffer, and Decifrar splits it by the same fixed sizes and returns text only after the tag has
 * been verified.
 */
#include "cofre/cofre.h"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "apperr/apperr.h"

namespace tivra::cofre {
namespace {

constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

[[noreturn]] void Falha(const std::string& causa) {
  throw apperr::Internal(std::make_exception_ptr(std::runtime_error(causa)));
}

// Frees the context on every exit, including when Falha throws while it is alive.
struct CtxDel {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDel>;

// EVP takes lengths as int, so a larger size would not survive the cast; anything above INT32_MAX
// - 64 throws first.
int Tamanho(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX) - 64) throw std::length_error("conteúdo grande demais para o cofre");
  return static_cast<int>(n);
}

}  // namespace

struct Cofre::Aead {
  EVP_CIPHER* cifra = nullptr;
  std::array<unsigned char, 32> chave{};
  // Runs when the last vault sharing this state goes, and wipes the key before its memory is
  // released.
  ~Aead() {
    OPENSSL_cleanse(chave.data(), chave.size());
    EVP_CIPHER_free(cifra);
  }
};

Cofre NovoCofre(std::string_view chave) {
  Cofre c;
  if (chave.empty()) return c;
  auto a = std::make_shared<Cofre::Aead>();
  a->cifra = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  unsigned int n = 0;
  if (!a->cifra || !EVP_Digest(chave.data(), chave.size(), a->chave.data(), &n, EVP_sha256(), nullptr) ||
      n != a->chave.size())
    return c;
  // Attached only once both the cipher and the 32-byte digest are ready; any earlier return leaves
  // the vault unavailable.
  c.aead_ = std::move(a);
  return c;
}

std::string Cofre::Cifrar(std::string_view plano) const {
  if (!aead_) Falha("cofre indisponível: FISCAL_ENCRYPTION_KEY não configurada");
  // For a 3-byte text this is 31 bytes: nonce at 0-11, ciphertext at 12-14, tag at 15-30.
  std::string saida(kNonce + plano.size() + kTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(saida.data());
  // GCM must not repeat a nonce under one key, so each call draws a new one, straight into its
  // place in the output.
  if (RAND_bytes(out, static_cast<int>(kNonce)) != 1) Falha("falha ao gerar o nonce do cofre");

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, fim = 0;
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aead_->cifra, aead_->chave.data(), out, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kNonce, &len, reinterpret_cast<const unsigned char*>(plano.data()),
                        Tamanho(plano.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonce + len, &fim) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out + kNonce + plano.size()) != 1)
    Falha("falha ao cifrar");
  return saida;
}

std::string Cofre::Decifrar(std::string_view guardado) const {
  if (!aead_) Falha("cofre indisponível: FISCAL_ENCRYPTION_KEY não configurada");
  if (guardado.size() < kNonce) Falha("conteúdo cifrado inválido");
  const char* const kAdulterado = "falha ao decifrar: conteúdo adulterado ou chave de criptografia trocada";
  // Shorter than the tag cannot be authentic.
  if (guardado.size() < kNonce + kTag) Falha(kAdulterado);

  const auto* in = reinterpret_cast<const unsigned char*>(guardado.data());
  // Cannot wrap below zero because of the size check above; exactly 28 bytes means an empty
  // plaintext.
  size_t nCifrado = guardado.size() - kNonce - kTag;
  std::array<unsigned char, kTag> tag;
  // Copied because the control call below takes a non-const pointer.
  std::copy(in + kNonce + nCifrado, in + guardado.size(), tag.begin());
  std::string plano(nCifrado, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plano.data());

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, fim = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aead_->cifra, aead_->chave.data(), in, nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonce, Tamanho(nCifrado)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1)
    Falha("falha ao decifrar");
  // The tag is compared here, so the bytes already in plano are unverified until this call
  // succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &fim) != 1) {
    // Nothing of an unauthenticated plaintext may leave.
    OPENSSL_cleanse(plano.data(), plano.size());
    Falha(kAdulterado);
  }
  return plano;
}

}  // namespace tivra::cofre
