#pragma once
// Records of brands: a manufacturer's or product line's name the company's products point to.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::marcas {

struct Marca {
  Uuid ID;
  Uuid CompanyID;
  std::string Nome;
  std::optional<std::string> Descricao;
  bool Ativo = true;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Marca& m);

struct CriarRequest {
  std::string Nome, Descricao;
  std::optional<bool> Ativo;

  static httpx::Campos<CriarRequest> Campos() {
    return {{"nome", &CriarRequest::Nome, "required,min=2,max=100"},
            {"descricao", &CriarRequest::Descricao, "omitempty,max=255"},
            {"ativo", &CriarRequest::Ativo}};
  }
};

// Absent or null leaves a member; an empty `descricao` clears it.
struct AtualizarRequest {
  httpx::Opcional<std::string> Nome, Descricao;
  httpx::Opcional<bool> Ativo;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"nome", &AtualizarRequest::Nome, "omitempty,min=2,max=100"},
            {"descricao", &AtualizarRequest::Descricao, "omitempty,max=255"},
            {"ativo", &AtualizarRequest::Ativo}};
  }
};

struct Filtro {
  Uuid CompanyID;
  std::string Search;
  std::optional<bool> Ativo;
  std::string Sort, Order;
  int Limit = 50;
  int64_t Offset = 0;
};

}  // namespace tivra::marcas
