#pragma once
// The company's A1 certificates: metadata in clear, the PKCS#12 file and its password
// sealed by the vault; exactly one active per company.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::fiscal {

inline constexpr size_t kMaxCertificado = 524288;

struct Certificado {
  Uuid ID;
  Uuid CompanyID;
  std::string Nome;
  std::optional<std::string> Titular, CNPJ;
  std::optional<tempo::Instante> ValidadeInicio;
  tempo::Instante ValidadeFim{};
  std::optional<std::string> ImpressaoDigital;
  bool Ativo = true;
  int64_t DiasParaVencer = 0;
  bool Vencido = false;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Certificado& c);

struct EnviarCertificadoRequest {
  std::string Nome;
  std::string Arquivo;  // the .pfx in Base64
  std::string Senha;
  std::optional<bool> Ativar;

  static httpx::Campos<EnviarCertificadoRequest> Campos() {
    return {{"nome", &EnviarCertificadoRequest::Nome, "required,min=2,max=100"},
            {"arquivo", &EnviarCertificadoRequest::Arquivo, "required"},
            {"senha", &EnviarCertificadoRequest::Senha, "required"},
            {"ativar", &EnviarCertificadoRequest::Ativar}};
  }
};

// What reading a PKCS#12 file yields.
struct DadosDoCertificado {
  std::string Titular;  // the subject's common name as written
  std::vector<std::string> Organizacoes;
  std::string CNPJ;
  tempo::Instante ValidadeInicio{}, ValidadeFim{};
  std::string ImpressaoDigital;  // SHA-256 of the leaf's DER, 64 lower-case hex digits
};

// Validation errors: field `senha` for a wrong password, `arquivo` for anything else. The
// password never appears in any message.
DadosDoCertificado LerCertificado(std::string_view pkcs12, std::string_view senha);
// The holder's CPF or CNPJ from the common name ("NAME:DOC") or an organisation name.
std::string ExtrairCNPJ(std::string_view nomeComum, const std::vector<std::string>& organizacoes);
std::string NomeDoTitular(std::string_view nomeComum);
// Whole days to the end of validity, truncated toward zero (23 h past gives 0).
int64_t DiasParaVencer(tempo::Instante fim, tempo::Instante agora);
// Standard Base64; surrounding white space and line breaks inside are skipped.
std::optional<std::string> DecodificarBase64(std::string_view texto);
// dd/mm/aaaa in the local zone.
std::string DataBR(tempo::Instante t);

}  // namespace tivra::fiscal
