#pragma once
// Per-company tax defaults for the Simples Nacional and MEI, the catalogue summary, and the
// check of a note's lines before any number is taken.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tempo.h"
#include "httpx/decode.h"

namespace tivra::fiscal {

struct PadraoFiscal {
  std::string CFOP = "5102", CSOSN = "102", CSTPIS = "49", CSTCOFINS = "49", CFOPST = "5405", CSOSNST = "500";

  bool operator==(const PadraoFiscal&) const = default;
};

// The request body: absent keys arrive empty and mean the factory value.
struct PadraoFiscalRequest {
  std::string CFOP, CSOSN, CSTPIS, CSTCOFINS, CFOPST, CSOSNST;
  static httpx::Campos<PadraoFiscalRequest> Campos() {
    return {{"cfop", &PadraoFiscalRequest::CFOP},      {"csosn", &PadraoFiscalRequest::CSOSN},
            {"cst_pis", &PadraoFiscalRequest::CSTPIS}, {"cst_cofins", &PadraoFiscalRequest::CSTCOFINS},
            {"cfop_st", &PadraoFiscalRequest::CFOPST}, {"csosn_st", &PadraoFiscalRequest::CSOSNST}};
  }
};

struct SituacaoFiscalPadrao {
  PadraoFiscal Padrao;
  std::string Regime;
  bool Aplica = false;
  bool Personalizado = false;
  std::optional<tempo::Instante> AtualizadoEm;
  int64_t ProdutosSemNCM = 0, ProdutosSemTributacao = 0, ProdutosComST = 0, ProdutosSemCEST = 0,
          ProdutosCESTIncompativel = 0;
};
void to_json(nlohmann::json& j, const SituacaoFiscalPadrao& s);

// Trims, fills the factory values and gathers every field failure (422).
PadraoFiscal ValidarPadrao(const PadraoFiscalRequest& req);

// What the pre-issue check reads of a note's line.
struct LinhaParaConferir {
  std::string Descricao, NCM, CFOP, CSOSN, CSTICMS;
};
// PRODUTO_SEM_NCM first, then PRODUTO_SEM_TRIBUTACAO; both 422.
void ConferirItens(const std::vector<LinhaParaConferir>& linhas);
// Distinct names in order of first appearance; beyond five, " e mais N".
std::string ListarNomes(const std::vector<std::string>& nomes);

}  // namespace tivra::fiscal
