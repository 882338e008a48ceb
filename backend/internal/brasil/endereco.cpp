#include "brasil/endereco.h"

#include <algorithm>
#include <array>

#include "brasil/documentos.h"
#include "brasil/texto.h"

namespace tivra::brasil {
namespace {

constexpr std::array<std::string_view, 27> kUFs{"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

std::string Maiusculo(std::string_view texto) {
  return UF(texto).value_or("");
}

}  // namespace

void to_json(nlohmann::json& j, const Endereco& e) {
  auto v = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(nullptr); };
  j = nlohmann::json{{"logradouro", v(e.Logradouro)},
                     {"numero", v(e.Numero)},
                     {"complemento", v(e.Complemento)},
                     {"bairro", v(e.Bairro)},
                     {"cidade", v(e.Cidade)},
                     {"uf", v(e.UF)},
                     {"cep", v(e.CEP)},
                     {"codigo_ibge", v(e.CodigoIBGE)}};
}

void to_json(nlohmann::json& j, const EnderecoRequest& e) {
  j = nlohmann::json::object();
  auto put = [&](const char* chave, const std::string& s) {
    if (!s.empty()) j[chave] = s;
  };
  put("logradouro", e.Logradouro);
  put("numero", e.Numero);
  put("complemento", e.Complemento);
  put("bairro", e.Bairro);
  put("cidade", e.Cidade);
  put("uf", e.UF);
  put("cep", e.CEP);
  put("codigo_ibge", e.CodigoIBGE);
}

void EnderecoRequest::Validar(apperr::Campos& campos) const {
  if (!CEP.empty() && !ValidarCEP(CEP)) campos["cep"] = "CEP inválido";
  if (!CodigoIBGE.empty() && !ValidarCodigoIBGE(CodigoIBGE)) campos["codigo_ibge"] = "Código IBGE deve ter 7 dígitos";
  if (!UF.empty() && !UFValida(UF)) campos["uf"] = "UF inválida";
}

Endereco EnderecoRequest::Normalizar() const {
  return Endereco{
      .Logradouro = Texto(Logradouro),
      .Numero = Texto(Numero),
      .Complemento = Texto(Complemento),
      .Bairro = Texto(Bairro),
      .Cidade = Texto(Cidade),
      .UF = brasil::UF(UF),
      .CEP = Digitos(CEP),
      .CodigoIBGE = Digitos(CodigoIBGE),
  };
}

bool UFValida(std::string_view texto) {
  std::string s = Maiusculo(texto);
  return std::find(kUFs.begin(), kUFs.end(), s) != kUFs.end();
}

bool TipoPessoaValido(std::string_view texto) {
  std::string s = Maiusculo(texto);
  return s == "ES" || s == "PF" || s == "PJ";
}

std::string TipoPessoaPadrao(std::string_view texto, std::string_view padrao) {
  std::string s = Maiusculo(texto);
  return s.empty() ? std::string(padrao) : s;
}

std::string ValidarDocumento(std::string_view tipo, std::string_view documento, apperr::Campos& campos) {
  std::string doc = NormalizarDocumento(documento);
  if (doc.empty()) {
    if (tipo == "PJ") campos["cpf_cnpj"] = "CNPJ é obrigatório para pessoa jurídica";
    return "";
  }
  if (tipo == "ES") {
    campos["cpf_cnpj"] = "Pessoa estrangeira não deve informar CPF/CNPJ";
    return "";
  }
  if (tipo == "PF" && !ValidarCPF(doc)) campos["cpf_cnpj"] = "CPF inválido";
  if (tipo == "PJ" && !ValidarCNPJ(doc)) campos["cpf_cnpj"] = "CNPJ inválido";
  return doc;
}

bool IndicadorIEValido(int16_t indicador) {
  return indicador == 1 || indicador == 2 || indicador == 9;
}

}  // namespace tivra::brasil
