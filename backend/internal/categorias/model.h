#pragma once
// Records of product categories: a tree per company, names unique among live siblings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::categorias {

struct Categoria {
  Uuid ID;
  Uuid CompanyID;
  std::optional<Uuid> ParentID;
  std::string Nome;
  std::optional<std::string> Descricao;
  bool Ativo = true;
  bool SubstituicaoTributaria = false;
  std::string Caminho;  // filled only by the tree; omitted when empty
  int Nivel = 0;
  std::vector<Categoria> Filhas;  // filled only by the tree; omitted when empty
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Categoria& c);

struct CriarRequest {
  std::string Nome, Descricao, ParentID;
  std::optional<bool> Ativo;
  bool SubstituicaoTributaria = false;

  static httpx::Campos<CriarRequest> Campos() {
    return {{"nome", &CriarRequest::Nome, "required,min=2,max=100"},
            {"descricao", &CriarRequest::Descricao, "omitempty,max=255"},
            {"parent_id", &CriarRequest::ParentID, "omitempty,uuid"},
            {"ativo", &CriarRequest::Ativo},
            {"substituicao_tributaria", &CriarRequest::SubstituicaoTributaria}};
  }
};

// Absent or null leaves a member; empty `descricao` clears it, empty `parent_id` moves the
// category to the top level.
struct AtualizarRequest {
  httpx::Opcional<std::string> Nome, Descricao, ParentID;
  httpx::Opcional<bool> Ativo, SubstituicaoTributaria;

  static httpx::Campos<AtualizarRequest> Campos() {
    return {{"nome", &AtualizarRequest::Nome, "omitempty,min=2,max=100"},
            {"descricao", &AtualizarRequest::Descricao, "omitempty,max=255"},
            {"parent_id", &AtualizarRequest::ParentID},
            {"ativo", &AtualizarRequest::Ativo},
            {"substituicao_tributaria", &AtualizarRequest::SubstituicaoTributaria}};
  }
};

struct Filtro {
  Uuid CompanyID;
  std::string Search;
  std::optional<Uuid> ParentID;
  bool Raiz = false;
  std::optional<bool> Ativo;
  std::string Sort, Order;
  int Limit = 50;
  int64_t Offset = 0;
};

// Rows in name order → top-level list with nested children, `nivel` and `caminho`. Rows
// whose parent is not among them (or that sit in a loop) are left out.
std::vector<Categoria> MontarArvore(std::vector<Categoria> linhas);

}  // namespace tivra::categorias
