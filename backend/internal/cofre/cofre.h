#pragma once
// The vault for secrets the server keeps in its database (certificates, passwords, API
// credentials, tokens). AES-256-GCM under the SHA-256 of the configured key text; the
// stored form is the 12-byte nonce followed by the ciphertext and the 16-byte tag.
// Immutable after construction and safe to share between threads.
#include <memory>
#include <string>
#include <string_view>

namespace tivra::cofre {

class Cofre {
 public:
  // A vault without cipher: Disponivel is false and every operation fails.
  Cofre() = default;

  // True when a key was configured and the cipher could be built. Callers test it first
  // and answer with their own error codes.
  bool Disponivel() const { return aead_ != nullptr; }

  // Bytes travel in std::string. Failures are apperr::Internal errors whose cause says
  // what happened; clients see only "Erro interno do servidor".
  std::string Cifrar(std::string_view plano) const;
  std::string Decifrar(std::string_view guardado) const;
  std::string CifrarTexto(std::string_view texto) const { return Cifrar(texto); }
  std::string DecifrarTexto(std::string_view guardado) const { return Decifrar(guardado); }

  struct Aead;

 private:
  friend Cofre NovoCofre(std::string_view chave);
  std::shared_ptr<const Aead> aead_;
};

// Empty key text gives a vault without cipher. The derivation has no salt, so every vault
// built from the same text opens what another sealed, also after a restart.
Cofre NovoCofre(std::string_view chave);

}  // namespace tivra::cofre
