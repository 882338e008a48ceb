#pragma once
// Fiscal settings of a branch: environment, series, the sealed NFC-e CSC and the provider.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::fiscal {

inline constexpr std::string_view kProducao = "PRODUCAO";
inline constexpr std::string_view kHomologacao = "HOMOLOGACAO";
inline constexpr std::string_view kSimulado = "SIMULADO";
inline constexpr std::string_view kSefaz = "SEFAZ";

// The settings as the API shows them; the CSC token itself never leaves the server.
struct Configuracao {
  Uuid ID;
  Uuid CompanyID;
  Uuid BranchID;
  std::string Ambiente;
  int SerieNFe = 1;
  int SerieNFCe = 1;
  std::optional<std::string> CSCID;
  bool CSCDefinido = false;
  std::string Provider;
  bool EmissaoAutomatica = false;
  std::string Filial;
  tempo::Instante CreatedAt{}, UpdatedAt{};

  // 65 (NFC-e) gives the NFC-e series, any other model the NF-e one.
  int SerieDoModelo(int modelo) const { return modelo == 65 ? SerieNFCe : SerieNFe; }
};
void to_json(nlohmann::json& j, const Configuracao& c);

// Every member optional: an absent (or null) member keeps the stored value.
struct DefinirConfiguracaoRequest {
  std::optional<Uuid> BranchID;
  std::optional<std::string> Ambiente;
  std::optional<int> SerieNFe, SerieNFCe;
  std::optional<std::string> CSCID, CSCToken;
  std::optional<std::string> Provider;
  std::optional<bool> EmissaoAutomatica;

  static httpx::Campos<DefinirConfiguracaoRequest> Campos() {
    return {{"branch_id", &DefinirConfiguracaoRequest::BranchID},
            {"ambiente", &DefinirConfiguracaoRequest::Ambiente},
            {"serie_nfe", &DefinirConfiguracaoRequest::SerieNFe, "omitempty,min=1,max=999"},
            {"serie_nfce", &DefinirConfiguracaoRequest::SerieNFCe, "omitempty,min=1,max=999"},
            {"csc_id", &DefinirConfiguracaoRequest::CSCID, "omitempty,max=20"},
            {"csc_token", &DefinirConfiguracaoRequest::CSCToken, "omitempty,max=100"},
            {"provider", &DefinirConfiguracaoRequest::Provider},
            {"emissao_automatica", &DefinirConfiguracaoRequest::EmissaoAutomatica}};
  }
};

// The issuer of a branch, as every issuing path needs it. CNPJ may hold an 11-digit CPF.
struct Emitente {
  std::string CNPJ, InscricaoEstadual, RazaoSocial, NomeFantasia;
  int CRT = 3;
  std::string Logradouro, Numero, Complemento, Bairro, Municipio, CEP, Telefone;
  std::string CodigoIBGE, UF;  // empty when neither the branch nor the company has one
};

}  // namespace tivra::fiscal
