#pragma once
// Records of the first-use setup: company, head office and first administrator in one step.
#include <string>

#include <nlohmann/json.hpp>

#include "apperr/apperr.h"
#include "brasil/endereco.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::setup {

// Answer of GET.
struct Estado {
  bool Configurado = false;  // at least one row in users, whatever its state
  bool Local = false;        // the connection's peer is a loopback address
};
void to_json(nlohmann::json& j, const Estado& e);

// The company block; the address members sit at its own top level.
struct Empresa {
  std::string CNPJ;  // a CPF or a CNPJ, punctuation allowed
  std::string RazaoSocial;
  std::string NomeFantasia;
  std::string Telefone;
  std::string Email;
  brasil::EnderecoRequest Endereco;

  static httpx::Campos<Empresa> Campos() {
    return {{"cnpj", &Empresa::CNPJ, "required"},
            {"razao_social", &Empresa::RazaoSocial, "required,min=3,max=255"},
            {"nome_fantasia", &Empresa::NomeFantasia, "omitempty,max=255"},
            {"telefone", &Empresa::Telefone, "omitempty,max=20"},
            {"email", &Empresa::Email, "required,email,max=255"},
            httpx::Embutido(&Empresa::Endereco)};
  }
};

// The first user, a superuser.
struct Administrador {
  std::string Nome;
  std::string Username;
  std::string Senha;

  static httpx::Campos<Administrador> Campos() {
    return {{"nome", &Administrador::Nome, "required,min=2,max=120"},
            {"username", &Administrador::Username, "required,min=3,max=64"},
            {"senha", &Administrador::Senha, "required"}};
  }
};

// Body of POST.
struct Pedido {
  setup::Empresa Empresa;
  setup::Administrador Administrador;

  static httpx::Campos<Pedido> Campos() {
    return {{"empresa", &Pedido::Empresa, "required"}, {"administrador", &Pedido::Administrador, "required"}};
  }

  // Every problem keyed by its dotted path ("empresa.cnpj", "administrador.senha", …);
  // also rewrites the administrator's user name into its stored form (trimmed, lower case).
  apperr::Campos Validar();
};

// Answer of a successful POST.
struct Resultado {
  Uuid CompanyID;
  Uuid BranchID;
  Uuid UserID;
  std::string Username;  // as stored
};
void to_json(nlohmann::json& j, const Resultado& r);

}  // namespace tivra::setup
