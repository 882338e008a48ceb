/*
 * Fixture base that lets tests call the server as a user of either company and read status and
 * JSON back. SetUp feeds the server and the token manager from one configuration, so the server
 * can verify the tokens signed here. Tests then use Chamar, or Criar when they need a new record's
 * id.
 */
#pragma once
// The catalogue routes over real HTTP: the real router and server on a loopback port, a
// fresh database with two companies, and access tokens of a user of either.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auditoria/cenario_test.h"
#include "auth/tokens.h"
#include "testsupport/servidor.h"

namespace tivra::catalogo_teste {

// A status of 0 means no answer arrived; corpo is null for an empty body and a discarded value for
// text that is not JSON.
struct Resposta {
  int status = 0;
  nlohmann::json corpo;
};

class ComCatalogo : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    // The base goes first, as the server below is built on its db_.
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    // High enough that a test's many requests are not refused by the rate limiter.
    cfg_.App.RateLimit = 100000;
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
    tokenA = Token(empresaA);
    tokenB = Token(empresaB);
  }
  void TearDown() override {
    // Destroyed before the base tears down, because it was built with the base's db_.
    srv_.reset();
    Cenario::TearDown();
  }

  std::string Token(const Uuid& empresa, const std::vector<std::string>& permissoes = {"*"}) {
    // User and company must match, so each company has its own user; an id other than empresaA
    // gets usuarioB.
    return tokens_
        ->GerarAcesso(empresa == empresaA ? usuarioA : usuarioB, empresa, std::nullopt,
                      empresa == empresaA ? "ana" : "bruno", {}, permissoes, Uuid::V4())
        .Token;
  }

  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                  const std::optional<nlohmann::json>& corpo = std::nullopt) {
    auto c = srv_->Cliente();
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string texto = corpo ? corpo->dump() : "";
    // A method other than GET, DELETE and PUT is sent as POST, and GET and DELETE ignore corpo.
    httplib::Result res = metodo == "GET"      ? c.Get(caminho, h)
                          : metodo == "DELETE" ? c.Delete(caminho, h)
                          : metodo == "PUT"    ? c.Put(caminho, h, texto, "application/json")
                                               : c.Post(caminho, h, texto, "application/json");
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    Resposta r{res->status, nlohmann::json()};
    if (!res->body.empty()) r.corpo = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }

  // Creates and answers the id; fails the test on anything but 201.
  std::string Criar(const std::string& caminho, const nlohmann::json& corpo, const std::string& token = "") {
    auto r = Chamar("POST", caminho, token.empty() ? tokenA : token, corpo);
    EXPECT_EQ(r.status, 201) << caminho << " " << corpo << " → " << r.corpo;
    // EXPECT_EQ does not stop the test, so a failed creation returns an empty id instead of
    // reading a missing field.
    return r.status == 201 ? r.corpo["data"]["id"].get<std::string>() : std::string();
  }

  std::string Contar(const std::string& tabela) { return Banco().Valor("SELECT COUNT(*) FROM " + tabela); }

  std::string tokenA, tokenB;
  testsupport::LogDeTeste log_;

 private:
  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

}  // namespace tivra::catalogo_teste
