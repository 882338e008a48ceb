#pragma once
// The postal address shared by companies, branches, customers and suppliers, and the
// person-type rules of their documents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apperr/apperr.h"
#include "httpx/decode.h"

namespace tivra::database {
class Linha;
}
namespace tivra::sqlx {
class Setter;
}

namespace tivra::brasil {

// Stored and answered address; absent members are written as null.
struct Endereco {
  std::optional<std::string> Logradouro, Numero, Complemento, Bairro, Cidade;
  std::optional<std::string> UF;          // two upper-case letters
  std::optional<std::string> CEP;         // 8 digits
  std::optional<std::string> CodigoIBGE;  // 7 digits
  bool operator==(const Endereco&) const = default;
};
void to_json(nlohmann::json& j, const Endereco& e);
// The address from eight consecutive columns of a row, starting at `primeira`: logradouro,
// numero, complemento, bairro, cidade, uf, cep, codigo_ibge.
Endereco LerEndereco(const database::Linha& l, int primeira);

// Address input; request records embed its members at their own top level.
struct EnderecoRequest {
  std::string Logradouro, Numero, Complemento, Bairro, Cidade, UF, CEP, CodigoIBGE;

  // Embedded with httpx::Embutido, these fields are read from the outer body's top level.
  static httpx::Campos<EnderecoRequest> Campos() {
    return {{"logradouro", &EnderecoRequest::Logradouro, "omitempty,max=255"},
            {"numero", &EnderecoRequest::Numero, "omitempty,max=20"},
            {"complemento", &EnderecoRequest::Complemento, "omitempty,max=100"},
            {"bairro", &EnderecoRequest::Bairro, "omitempty,max=100"},
            {"cidade", &EnderecoRequest::Cidade, "omitempty,max=100"},
            {"uf", &EnderecoRequest::UF, "omitempty,len=2"},
            {"cep", &EnderecoRequest::CEP, "omitempty,max=10"},
            {"codigo_ibge", &EnderecoRequest::CodigoIBGE, "omitempty,max=7"}};
  }

  // Adds "cep", "codigo_ibge" and "uf" messages for filled fields that do not pass.
  void Validar(apperr::Campos& campos) const;
  Endereco Normalizar() const;
};
// Empty members are omitted.
void to_json(nlohmann::json& j, const EnderecoRequest& e);

// Without a municipality code, the one the IBGE table gives the city and state, if any: the
// invoices need it to carry the address at all.
void CompletarMunicipio(Endereco& e);

// Address input of a partial update, embedded with httpx::Embutido like EnderecoRequest: an
// absent (or null) key leaves its column unchanged; a key present with empty text clears it.
struct EnderecoParcial {
  httpx::Opcional<std::string> Logradouro, Numero, Complemento, Bairro, Cidade, UF, CEP, CodigoIBGE;

  // The same keys and rules as EnderecoRequest.
  static httpx::Campos<EnderecoParcial> Campos() {
    return {{"logradouro", &EnderecoParcial::Logradouro, "omitempty,max=255"},
            {"numero", &EnderecoParcial::Numero, "omitempty,max=20"},
            {"complemento", &EnderecoParcial::Complemento, "omitempty,max=100"},
            {"bairro", &EnderecoParcial::Bairro, "omitempty,max=100"},
            {"cidade", &EnderecoParcial::Cidade, "omitempty,max=100"},
            {"uf", &EnderecoParcial::UF, "omitempty,len=2"},
            {"cep", &EnderecoParcial::CEP, "omitempty,max=10"},
            {"codigo_ibge", &EnderecoParcial::CodigoIBGE, "omitempty,max=7"}};
  }

  // Adds "cep", "codigo_ibge" and "uf" messages for present, filled fields that do not pass.
  void Validar(apperr::Campos& campos) const;
  // Adds one assignment per present field to `s`, in column order, normalised the way
  // EnderecoRequest::Normalizar stores a new address (empty text becomes NULL).
  void Aplicar(sqlx::Setter& s) const;
  // The same, with the municipality code kept in step with the city and state: it is looked
  // up again (see CompletarMunicipio) when the result would have none, or when the city or the
  // state changes and the code sent, if any, is still `atual`'s; not found, it is cleared.
  void AplicarComMunicipio(sqlx::Setter& s, const Endereco& atual) const;
};

// One of the 27 state codes, after trimming and upper-casing.
bool UFValida(std::string_view texto);
// "PF", "PJ" or "ES", after trimming and upper-casing.
bool TipoPessoaValido(std::string_view texto);
// The text trimmed and upper-cased, or `padrao` when that is empty.
std::string TipoPessoaPadrao(std::string_view texto, std::string_view padrao);
// The document to store (normalised, or empty) for a person type already passed through
// TipoPessoaPadrao; adds at most one message under "cpf_cnpj".
std::string ValidarDocumento(std::string_view tipo, std::string_view documento, apperr::Campos& campos);
// State-registration indicator: 1, 2 or 9.
bool IndicadorIEValido(int16_t indicador);

}  // namespace tivra::brasil
