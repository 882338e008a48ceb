/*
 * Moves addresses between request, database row and JSON, and checks person types and their CPF or
 * CNPJ. A full request is checked by Validar and cleaned by Normalizar; a partial one hands only
 * its present fields to a SQL Setter. CompletarMunicipio fills a missing IBGE code from city and
 * state, and AplicarComMunicipio uses it to keep the code in step when an edit moves the address.
 * Validation errors are collected in campos by field name, so campos must be looked at before the
 * values are used.
 */
#include "brasil/endereco.h"

#include <algorithm>
#include <array>

#include "brasil/documentos.h"
#include "brasil/municipios.h"
#include "brasil/texto.h"
#include "database/database.h"
#include "httpx/envelope.h"
#include "sqlx/sqlx.h"

namespace tivra::brasil {
namespace {

// Not in alphabetical order (AP comes before AM), so UFValida has to search it linearly.
constexpr std::array<std::string_view, 27> kUFs{"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

std::string Maiusculo(std::string_view texto) {
  return UF(texto).value_or("");
}

}  // namespace

void to_json(nlohmann::json& j, const Endereco& e) {
  using httpx::OuNulo;
  j = nlohmann::json{{"logradouro", OuNulo(e.Logradouro)},
                     {"numero", OuNulo(e.Numero)},
                     {"complemento", OuNulo(e.Complemento)},
                     {"bairro", OuNulo(e.Bairro)},
                     {"cidade", OuNulo(e.Cidade)},
                     {"uf", OuNulo(e.UF)},
                     {"cep", OuNulo(e.CEP)},
                     {"codigo_ibge", OuNulo(e.CodigoIBGE)}};
}

// The query must select the eight columns in this order from primeira on; with primeira 5, the CEP
// is column 11. All are read as text, so a swapped pair would raise no type error.
Endereco LerEndereco(const database::Linha& l, int primeira) {
  auto col = [&](int i) { return l.Get<std::optional<std::string>>(primeira + i); };
  return Endereco{.Logradouro = col(0),
                  .Numero = col(1),
                  .Complemento = col(2),
                  .Bairro = col(3),
                  .Cidade = col(4),
                  .UF = col(5),
                  .CEP = col(6),
                  .CodigoIBGE = col(7)};
}

void to_json(nlohmann::json& j, const EnderecoRequest& e) {
  // Starting from an object makes a request with no filled field serialise as {}, not null.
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

void EnderecoParcial::Validar(apperr::Campos& campos) const {
  // A field without a value becomes empty, which the request's rules skip.
  EnderecoRequest{.UF = UF.ValorOu(""), .CEP = CEP.ValorOu(""), .CodigoIBGE = CodigoIBGE.ValorOu("")}.Validar(campos);
}

void EnderecoParcial::Aplicar(sqlx::Setter& s) const {
  if (Logradouro) s.Set("logradouro", Texto(*Logradouro));
  if (Numero) s.Set("numero", Texto(*Numero));
  if (Complemento) s.Set("complemento", Texto(*Complemento));
  if (Bairro) s.Set("bairro", Texto(*Bairro));
  if (Cidade) s.Set("cidade", Texto(*Cidade));
  // Qualified because the member UF hides the function of that name.
  if (UF) s.Set("uf", brasil::UF(*UF));
  if (CEP) s.Set("cep", Digitos(*CEP));
  if (CodigoIBGE) s.Set("codigo_ibge", Digitos(*CodigoIBGE));
}

void CompletarMunicipio(Endereco& e) {
  // A code already present is never overwritten, and the lookup needs both city and state.
  if (e.CodigoIBGE || !e.Cidade || !e.UF) return;
  e.CodigoIBGE = CodigoDoMunicipio(*e.UF, *e.Cidade);
}

void EnderecoParcial::AplicarComMunicipio(sqlx::Setter& s, const Endereco& atual) const {
  EnderecoParcial resto = *this;
  // Held back from Aplicar, because the code's column is decided at the end.
  resto.CodigoIBGE = {};
  resto.Aplicar(s);
  Endereco depois = atual;
  if (Cidade) depois.Cidade = Texto(*Cidade);
  if (UF) depois.UF = brasil::UF(*UF);
  if (CodigoIBGE) depois.CodigoIBGE = Digitos(*CodigoIBGE);
  // With 3550308 stored, a new city sent with 3550308 gets its code looked up again; sent with a
  // different code, it keeps the one sent.
  bool lugarMudou = depois.Cidade != atual.Cidade || depois.UF != atual.UF;
  // A form that keeps the old code beside a new city sends that code back unchanged.
  if (!depois.CodigoIBGE || (lugarMudou && depois.CodigoIBGE == atual.CodigoIBGE)) {
    // Cleared first, because CompletarMunicipio leaves an existing code alone.
    depois.CodigoIBGE.reset();
    CompletarMunicipio(depois);
  }
  // Compared even when no code was sent: if the new place ends up without one, the old code is
  // cleared instead of staying beside it.
  if (CodigoIBGE || depois.CodigoIBGE != atual.CodigoIBGE) s.Set("codigo_ibge", depois.CodigoIBGE);
}

bool UFValida(std::string_view texto) {
  std::string s = Maiusculo(texto);
  return std::find(kUFs.begin(), kUFs.end(), s) != kUFs.end();
}

bool TipoPessoaValido(std::string_view texto) {
  std::string s = Maiusculo(texto);
  return s == "ES" || s == "PF" || s == "PJ";
}

// An unknown type comes back raised, not replaced by the default, so TipoPessoaValido can still
// refuse it.
std::string TipoPessoaPadrao(std::string_view texto, std::string_view padrao) {
  std::string s = Maiusculo(texto);
  return s.empty() ? std::string(padrao) : s;
}

// tipo is compared exactly, so it must already be upper case. An invalid CPF or CNPJ is still
// returned normalised; only campos tells that it was refused.
std::string ValidarDocumento(std::string_view tipo, std::string_view documento, apperr::Campos& campos) {
  std::string doc = NormalizarDocumento(documento);
  // Punctuation alone also counts as no document, which is an error for PJ only.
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
  // The values are not contiguous: a range from 1 to 9 would let 3 to 8 through.
  return indicador == 1 || indicador == 2 || indicador == 9;
}

}  // namespace tivra::brasil
