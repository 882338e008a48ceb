#pragma once
// Records of the update check: the version the update source publishes and the answer of
// GET /api/v1/atualizacao.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tivra::atualizacao {

struct VersaoPublicada {
  std::string Versao;
  std::string URL;
  int64_t Tamanho = 0;
  std::string SHA256;
  // Standard Base64 of the maker's Ed25519 signature over version, SHA-256 and size.
  std::string Assinatura;
  std::optional<std::string> Notas;
  std::optional<std::string> PublicadaEm;  // RFC 3339 text, as published
};

struct Atualizacao {
  std::string VersaoInstalada;
  std::optional<VersaoPublicada> Disponivel;
  bool Nova = false;
  std::optional<std::chrono::system_clock::time_point> VerificadaEm;
  bool FalhaNaConsulta = false;
};

void to_json(nlohmann::json& j, const VersaoPublicada& v);
// Strict: every required member with its type; throws std::runtime_error naming the member.
VersaoPublicada VersaoDoJSON(const nlohmann::json& j);
void to_json(nlohmann::json& j, const Atualizacao& a);

}  // namespace tivra::atualizacao
