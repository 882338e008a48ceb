#pragma once
// Cash registers, the sessions operators open on them and the immutable movements of each
// session's drawer, each carrying the running balance it leaves behind. Also the list of
// payment forms that every module taking payments shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "httpx/decode.h"

namespace tivra::caixa {

// DINHEIRO, PIX, CARTAO_CREDITO, CARTAO_DEBITO, BOLETO, TRANSFERENCIA, CHEQUE, VALE, OUTROS.
const std::vector<std::string>& FormasDePagamento();
// Exactly one of the nine, letter case included.
bool FormaValida(std::string_view forma);
// DINHEIRO only: the one form that moves the drawer (and may give change).
bool EntraNoCaixa(std::string_view forma);

// Money inputs are rounded to the columns' two places before any rule looks at them, so
// what is checked, stored and added to the balance is one and the same amount.
inline Decimal Dinheiro(const Decimal& v) {
  return v.Round(2);
}

struct Caixa {
  Uuid ID, CompanyID, BranchID;
  std::string Codigo, Nome;
  std::optional<std::string> Descricao;
  bool Ativo = true;
  std::optional<std::string> Filial;
  std::optional<Uuid> SessaoAbertaID;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Caixa& c);

struct TotalPorForma {
  std::string Forma;
  Decimal Valor;
  int64_t Quantidade = 0;
};
void to_json(nlohmann::json& j, const TotalPorForma& t);

struct Resumo {
  Decimal ValorAbertura, Suprimentos, Sangrias, VendasDinheiro, Devolucoes, Cancelamentos, SaldoEsperado;
  int64_t TotalMovimentos = 0;
  std::vector<TotalPorForma> PorForma;
};
void to_json(nlohmann::json& j, const Resumo& r);

struct Sessao {
  Uuid ID, CompanyID, BranchID, CashRegisterID;
  std::optional<Uuid> UserID;
  std::string Status;
  Decimal ValorAbertura;
  std::optional<Decimal> ValorFechamentoInformado, ValorFechamentoCalculado, Diferenca;
  std::optional<std::string> ObservacaoAbertura, ObservacaoFechamento;
  tempo::Instante AbertaEm{};
  std::optional<tempo::Instante> FechadaEm;
  std::optional<Uuid> FechadaPor;
  std::optional<std::string> Caixa, Operador;
  std::optional<caixa::Resumo> Resumo;
  tempo::Instante CreatedAt{}, UpdatedAt{};
};
void to_json(nlohmann::json& j, const Sessao& s);

struct Movimento {
  Uuid ID, CompanyID, SessionID;
  std::string Tipo;
  std::optional<std::string> FormaPagamento;
  Decimal Valor, SaldoPosterior;
  std::optional<std::string> Motivo, DocumentoTipo;
  std::optional<Uuid> DocumentoID, UserID;
  std::optional<std::string> Usuario;
  tempo::Instante CreatedAt{};
};
void to_json(nlohmann::json& j, const Movimento& m);

struct FiltroCaixas {
  Uuid CompanyID;
  std::optional<Uuid> BranchID;
  std::optional<bool> Ativo;
  std::string Busca, Sort, Order;
  int64_t Limit = 50, Offset = 0;
};

struct FiltroSessoes {
  Uuid CompanyID;
  std::optional<Uuid> BranchID, CashRegisterID, UserID;
  std::string Status, Order;
  int64_t Limit = 50, Offset = 0;
};

// ---- Bodies

struct CriarCaixaRequest {
  std::optional<Uuid> BranchID;
  std::string Codigo, Nome;
  std::optional<std::string> Descricao;
  std::optional<bool> Ativo;
  static httpx::Campos<CriarCaixaRequest> Campos() {
    return {{"branch_id", &CriarCaixaRequest::BranchID},
            {"codigo", &CriarCaixaRequest::Codigo, "required,min=1,max=20"},
            {"nome", &CriarCaixaRequest::Nome, "required,min=2,max=100"},
            {"descricao", &CriarCaixaRequest::Descricao, "omitempty,max=255"},
            {"ativo", &CriarCaixaRequest::Ativo}};
  }
};

struct AtualizarCaixaRequest {
  httpx::Opcional<std::string> Codigo, Nome, Descricao;
  httpx::Opcional<bool> Ativo;
  static httpx::Campos<AtualizarCaixaRequest> Campos() {
    return {{"codigo", &AtualizarCaixaRequest::Codigo, "omitempty,min=1,max=20"},
            {"nome", &AtualizarCaixaRequest::Nome, "omitempty,min=2,max=100"},
            {"descricao", &AtualizarCaixaRequest::Descricao, "omitempty,max=255"},
            {"ativo", &AtualizarCaixaRequest::Ativo}};
  }
};

struct AbrirSessaoRequest {
  Uuid CashRegisterID;
  Decimal ValorAbertura;
  std::optional<std::string> Observacao;
  static httpx::Campos<AbrirSessaoRequest> Campos() {
    return {{"cash_register_id", &AbrirSessaoRequest::CashRegisterID, "required"},
            {"valor_abertura", &AbrirSessaoRequest::ValorAbertura, "omitempty,digitos=15.2"},
            {"observacao", &AbrirSessaoRequest::Observacao, "omitempty,max=500"}};
  }
};

struct FecharSessaoRequest {
  Decimal ValorContado;
  std::optional<std::string> Observacao;
  static httpx::Campos<FecharSessaoRequest> Campos() {
    return {{"valor_contado", &FecharSessaoRequest::ValorContado, "omitempty,digitos=15.2"},
            {"observacao", &FecharSessaoRequest::Observacao, "omitempty,max=500"}};
  }
};

struct MovimentoRequest {
  std::optional<Decimal> Valor;
  std::string Motivo;
  static httpx::Campos<MovimentoRequest> Campos() {
    return {{"valor", &MovimentoRequest::Valor, "required,digitos=15.2"},
            {"motivo", &MovimentoRequest::Motivo, "required,max=255"}};
  }
};

struct GavetaRequest {
  std::string Motivo;
  static httpx::Campos<GavetaRequest> Campos() {
    return {{"motivo", &GavetaRequest::Motivo, "required,min=3,max=255"}};
  }
};

}  // namespace tivra::caixa
