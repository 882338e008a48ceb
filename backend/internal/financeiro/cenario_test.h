/*
 * Starts a server and a service on one test database for each test and gives the test ways to call
 * both. SetUp builds the token manager from the same cfg_ the server gets, then a user and a token
 * with the "*" permission. Requests go through Chamar, which returns a Resposta; NovaConta uses it
 * to create titles, and Conta reads the database directly to check what was stored.
 */
#pragma once
// Payables and receivables behind the real router on a loopback port: real tokens of real
// users, the permission gate and the idempotency store on a fresh database.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auditoria/cenario_test.h"
#include "auth/tokens.h"
#include "financeiro/service.h"
#include "testsupport/servidor.h"

namespace tivra::financeiro::teste {

// The parts of an HTTP answer the tests compare: corpo is null JSON for an empty body, and replay
// is empty when the Idempotent-Replay header is absent.
struct Resposta {
  int status = 0;
  nlohmann::json corpo;
  std::string replay;
};

class ComServidor : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    // The base goes first: db_ and empresaA are inherited from it and used below.
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
    financeira = NovoUsuario(empresaA, std::nullopt, "fin");
    gerente = Token(empresaA, financeira, std::nullopt, {"*"});
    svc = NovoService(NovoRepository(db_), db_);
  }
  void TearDown() override {
    // The server was given the database and the logger, so it goes before the base is torn down.
    srv_.reset();
    Cenario::TearDown();
  }

  // One user can hold several tokens: perms and filial vary by call, which is how tests change the
  // caller's rights.
  std::string Token(const Uuid& empresa, const Uuid& usuario, const std::optional<Uuid>& filial,
                    const std::vector<std::string>& perms) {
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuario.String(), empresa.String()));
    return tokens_->GerarAcesso(usuario, empresa, filial, "fin", {}, perms, sessao).Token;
  }

  // A caller of the service as the same user.
  Context ComoFinanceira() const {
    auto id = std::make_shared<authctx::Identity>();
    id->CompanyID = empresaA;
    id->UserID = financeira;
    id->Username = "fin";
    id->Permissions = {"*"};
    id->SessionID = Uuid::V4();
    return authctx::Into(Context::Background(), id);
  }

  // An empty token or chave leaves its header out. A metodo other than GET, PUT or POST is sent as
  // DELETE, without corpo.
  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                  const std::optional<nlohmann::json>& corpo = std::nullopt, const std::string& chave = "") {
    auto c = srv_->Cliente();
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    std::string texto = corpo ? corpo->dump() : "";
    auto res = metodo == "GET"    ? c.Get(caminho, h)
               : metodo == "PUT"  ? c.Put(caminho, h, texto, "application/json")
               : metodo == "POST" ? c.Post(caminho, h, texto, "application/json")
                                  : c.Delete(caminho, h);
    // No answer gives status 0 as well as a recorded failure, so the caller's status check fails
    // too.
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    return {res->status, res->body.empty() ? nlohmann::json() : nlohmann::json::parse(res->body),
            res->get_header_value("Idempotent-Replay")};
  }

  // One payable of `valor` due on `vencimento`, created through the API; its id.
  std::string NovaConta(const std::string& valor, const std::string& vencimento, const std::string& carteira = "pagar",
                        const std::string& descricao = "Conta de luz") {
    auto r = Chamar("POST", "/api/v1/financeiro/contas-" + carteira, gerente,
                    nlohmann::json{{"descricao", descricao}, {"valor", valor}, {"vencimento", vencimento}});
    EXPECT_EQ(r.status, 201) << r.corpo;
    // If the creation failed, id is null here and the conversion to a string throws, which ends
    // the test.
    return r.corpo["data"]["id"];
  }

  // The value comes back as text, so counts are compared to "3" and not to 3.
  std::string Conta(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(sql, p);
  }

  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::shared_ptr<Service> svc;
  Uuid financeira;
  std::string gerente;
};

// AAAA-MM-DD `dias` from today in the process zone.
inline std::string DiaRelativo(int dias) {
  return tempo::DataLocal(tempo::Agora() + std::chrono::hours(24) * dias);
}

}  // namespace tivra::financeiro::teste
