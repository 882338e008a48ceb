#pragma once
// What the server and the terminals share about published versions: comparing version
// texts, the file-name form of a version, and the maker's signature over an installer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tivra::atualizacao {

// "1.4.0", "v1.4.0-rc1", "1.4.0+abc": three decimal numbers after an optional "v", before the
// first "-" or "+". Anything else is nullopt.
struct Numeros {
  uint64_t maior = 0, menor = 0, correcao = 0;
};
std::optional<Numeros> Partes(std::string_view versao);

// 1 when `a` is newer, -1 when older, 0 when equal; an unreadable text counts as 0.0.0.
int CompararVersoes(std::string_view a, std::string_view b);

// Digits, a–z, "." and "-" stay; every other byte becomes "_" ("1.5.0-RC" → "1.5.0-__").
std::string NomeSeguro(std::string_view versao);

// The exact bytes the maker signs for one installer.
std::string MensagemAssinada(std::string_view versao, std::string_view sha256, int64_t tamanho);

// True when `assinatura` (standard Base64 with padding) is an Ed25519 signature by the key
// `chave` (standard Base64 of its 32 raw bytes) over MensagemAssinada. Any malformed input
// is false; `sha256` must already be 64 lower-case hex digits.
bool AssinaturaValida(std::string_view chave, std::string_view versao, std::string_view sha256, int64_t tamanho,
                      std::string_view assinatura);

// The maker's public key fixed at build time (Base64), or "" in a build without one.
const std::string& ChaveDaCompilacao();
// The update source fixed at build time, or "".
const std::string& FonteDaCompilacao();

// Standard Base64 with padding, nothing else tolerated.
std::optional<std::string> Base64Estrito(std::string_view texto);

// The lower-case hex SHA-256 when the text is 64 hex digits (any case) after trimming, else "".
std::string Sha256Normalizado(std::string_view texto);

}  // namespace tivra::atualizacao
