#pragma once
// Records of the daily database dump.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"

namespace tivra::backup {

inline constexpr const char* kPronto = "PRONTO";
inline constexpr const char* kEmAndamento = "EM_ANDAMENTO";
inline constexpr const char* kDesligado = "DESLIGADO";

// One dump file in the folder.
struct Arquivo {
  std::string Nome;            // tivra-YYYY-MM-DD.dump
  std::string Caminho;         // full path
  std::string Data;            // YYYY-MM-DD
  int64_t Tamanho = 0;         // bytes
  tempo::Instante CriadoEm{};  // modification time
};
void to_json(nlohmann::json& j, const Arquivo& a);

// Answer of the daily request; Ultimo only with PRONTO.
struct Resultado {
  std::string Status;
  std::optional<Arquivo> Ultimo;
};
void to_json(nlohmann::json& j, const Resultado& r);

// Answer of the status request.
struct Situacao {
  bool Ligado = false;
  std::string Pasta;
  int Manter = 0;
  bool Rodando = false;
  std::optional<Arquivo> Ultimo;
  std::string UltimoErro;
  std::optional<tempo::Instante> ErroEm;
  std::vector<Arquivo> Backups;  // newest first
};
void to_json(nlohmann::json& j, const Situacao& s);

}  // namespace tivra::backup
