#pragma once
// Test scenario shared by the audit, companies and branches suites: a fresh database with
// two companies, each with its head office, and contexts acting as a user of either.
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "database/database.h"
#include "logger/logger.h"
#include "testsupport/banco.h"

namespace tivra::auditoria::teste {

// A CNPJ with valid check digits built from 12 base characters (digits or A-Z).
inline std::string CNPJ(std::string base) {
  auto dv = [](const std::string& s, const std::vector<int>& pesos) {
    int soma = 0;
    for (size_t i = 0; i < pesos.size(); ++i) soma += (s[i] - '0') * pesos[i];
    int r = soma % 11;
    return static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
  };
  base += dv(base, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  base += dv(base, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  return base;
}

// Log lines captured from a logger.
struct Registros {
  std::mutex mu;
  std::vector<std::string> linhas;
  logger::Logger Logger() {
    return logger::New("debug", "json", [this](std::string_view l) {
      std::lock_guard g(mu);
      linhas.emplace_back(l);
    });
  }
  bool Contem(std::string_view trecho) {
    std::lock_guard g(mu);
    for (const auto& l : linhas)
      if (l.find(trecho) != std::string::npos) return true;
    return false;
  }
};

class Cenario : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresaA = NovaEmpresa("Empresa A Ltda", CNPJ("112223330001"));
    empresaB = NovaEmpresa("Empresa B Ltda", CNPJ("445556660001"));
    matrizA = NovaFilial(empresaA, "001", "Matriz", true);
    matrizB = NovaFilial(empresaB, "001", "Matriz", true);
    usuarioA = *Uuid::Parse("aaaaaaaa-0000-4000-8000-00000000000a");
    usuarioB = *Uuid::Parse("bbbbbbbb-0000-4000-8000-00000000000b");
  }
  void TearDown() override {
    db_.reset();
    ComBanco::TearDown();
  }

  Uuid NovaEmpresa(const std::string& razao, const std::string& cnpj) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ($1, $2) RETURNING id", {razao, cnpj}));
  }
  Uuid NovaFilial(const Uuid& empresa, const std::string& codigo, const std::string& nome, bool matriz = false) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO branches (company_id, codigo, nome, matriz) VALUES ($1, $2, $3, $4) RETURNING id",
                      {empresa.String(), codigo, nome, matriz ? "true" : "false"}));
  }
  Uuid NovoUsuario(const Uuid& empresa, const std::optional<Uuid>& filial, const std::string& username) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO users (company_id, branch_id, nome, email, username, password_hash) "
                      "VALUES ($1, $2, $3, $4, $3::text, 'x') RETURNING id",
                      {empresa.String(), filial ? std::optional<std::string>(filial->String()) : std::nullopt, username,
                       username + "@exemplo.com.br"}));
  }

  // A caller of `empresa` with these permissions, and a request record when `rota` is set.
  Context Como(const Uuid& empresa, std::set<std::string> permissoes = {"*"}, const std::string& rota = "") const {
    auto id = std::make_shared<authctx::Identity>();
    id->CompanyID = empresa;
    id->UserID = empresa == empresaA ? usuarioA : usuarioB;
    id->Username = empresa == empresaA ? "ana" : "bruno";
    id->Permissions = std::move(permissoes);
    id->SessionID = Uuid::V4();
    Context ctx = authctx::Into(Context::Background(), id);
    if (!rota.empty()) ctx = authctx::IntoRequisicao(ctx, {"10.1.2.3", "teste/1.0", rota, "PUT", "req-123"});
    return ctx;
  }

  // Empties the trail: the template's seeds and the scenario's own inserts were recorded.
  void LimparAuditoria() {
    auto ctx = Context::Background();
    Db().InTx(ctx, [&](const Context& c) {
      Db().Q(c).Exec(c, "SELECT set_config('app.expurgo_auditoria', 'on', true)");
      Db().Q(c).Exec(c, "DELETE FROM audit_logs");
    });
  }

  database::DB& Db() { return *db_; }
  std::shared_ptr<database::DB> db_;
  Uuid empresaA, empresaB, matrizA, matrizB, usuarioA, usuarioB;
};

// Runs fn and gives the application error it throws (fails the test when none is thrown).
template <class F>
apperr::Error ErroDe(F&& fn) {
  try {
    fn();
  } catch (const apperr::Error& e) {
    return e;
  }
  ADD_FAILURE() << "esperava um apperr::Error";
  return apperr::Internal(nullptr);
}

inline std::string Campo(const apperr::Error& e, const std::string& chave) {
  if (!e.fields()) return "";
  auto it = e.fields()->find(chave);
  return it == e.fields()->end() ? "" : it->second;
}

}  // namespace tivra::auditoria::teste
