#pragma once
// Answers of the CNPJ and CEP lookup.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "brasil/endereco.h"

namespace tivra::consultas {

struct CNAE {
  std::string Codigo, Descricao;
};

// A company found by CNPJ; texts normalised, empty ones absent.
struct DadosEmpresa {
  std::string CNPJ;
  std::string RazaoSocial;
  std::optional<std::string> NomeFantasia;
  std::string SituacaoCadastral;
  bool Ativa = false;   // registry situation 2
  bool Matriz = false;  // head office
  std::optional<std::string> DataAbertura, NaturezaJuridica, Porte;
  std::optional<CNAE> CNAEPrincipal;
  std::optional<bool> OptanteSimples, OptanteMEI;
  std::optional<std::string> RegimeTributarioSugerido;
  std::optional<std::string> Telefone, Email;
  brasil::Endereco Endereco;
  std::string Fonte;
  bool Cache = false;
};
void to_json(nlohmann::json& j, const DadosEmpresa& d);

// An address found by CEP.
struct DadosEndereco {
  std::string CEP;
  std::optional<std::string> Logradouro, Bairro, Cidade, UF, CodigoIBGE;
  std::string Fonte;
  bool Cache = false;
};
void to_json(nlohmann::json& j, const DadosEndereco& d);

}  // namespace tivra::consultas
