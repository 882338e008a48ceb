#pragma once
// Per-company settings of the reform taxes (IBSCBS group on every line of a note).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "httpx/decode.h"

namespace tivra::fiscal {

struct IBSCBS {
  bool Ativo = false;
  std::string CST = "000";
  std::string Classificacao = "000001";
  Decimal AliquotaCBS = Decimal::Parse("0.9");
  Decimal AliquotaUF = Decimal::Parse("0.1");
  Decimal AliquotaMun = Decimal::Parse("0");
  bool Simples = false;
  bool Personalizado = false;
  std::optional<tempo::Instante> AtualizadoEm;
};
void to_json(nlohmann::json& j, const IBSCBS& s);

struct DefinirIBSCBSRequest {
  std::optional<bool> Ativo;
  std::string CST, Classificacao;
  std::optional<Decimal> AliquotaCBS, AliquotaUF, AliquotaMun;

  static httpx::Campos<DefinirIBSCBSRequest> Campos() {
    return {{"ativo", &DefinirIBSCBSRequest::Ativo},
            {"cst", &DefinirIBSCBSRequest::CST},
            {"classificacao", &DefinirIBSCBSRequest::Classificacao},
            {"aliquota_cbs", &DefinirIBSCBSRequest::AliquotaCBS, "omitempty,digitos=7.4"},
            {"aliquota_ibs_uf", &DefinirIBSCBSRequest::AliquotaUF, "omitempty,digitos=7.4"},
            {"aliquota_ibs_mun", &DefinirIBSCBSRequest::AliquotaMun, "omitempty,digitos=7.4"}};
  }
};

// Factory values, then the request's; every field failure gathered (422).
IBSCBS ValidarIBSCBS(const DefinirIBSCBSRequest& req);
// The audit description of a saved setting.
std::string DescreverIBSCBS(const IBSCBS& s);

}  // namespace tivra::fiscal
