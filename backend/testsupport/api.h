/*
 * Gives each test a running API over its own database and reads the answers back as JSON. SetUp
 * builds from the bottom up: database, pool, two companies, settings, token manager, then the
 * server, and TearDown releases the server and the pool before the database is dropped. Token
 * stores a session row and signs a token that names it, and Chamar sends that token in a request
 * and packs the answer into a RespostaApi. The token manager and the server take their settings
 * from the same cfg_, so signing and checking agree.
 */
#pragma once
// Fixture for module tests over real HTTP (include from tests only): a fresh database with
// two companies, the server built by the real NewRouter on a loopback port, real access
// tokens, and the fake lookup service behind LOOKUP_BRASILAPI_URL.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "database/database.h"
#include "testsupport/banco.h"
#include "testsupport/consulta_falsa.h"
#include "testsupport/servidor.h"

namespace tivra::testsupport {

struct RespostaApi {
  int status = 0;
  nlohmann::json corpo;
  httplib::Headers cabecalhos;
  // A header that is absent and one that is present but empty both read as "".
  std::string Cabecalho(const std::string& k) const {
    auto it = cabecalhos.find(k);
    return it == cabecalhos.end() ? "" : it->second;
  }
  std::string Codigo() const {
    return corpo.is_object() && corpo.contains("error") ? corpo["error"].value("code", "") : "";
  }
  // For {"error":{"fields":{"cnpj":"inválido"}}}, Campo("cnpj") gives "inválido" and Campo("cep")
  // gives "".
  std::string Campo(const std::string& k) const {
    if (!corpo.is_object() || !corpo.contains("error") || !corpo["error"].contains("fields")) return "";
    return corpo["error"]["fields"].value(k, "");
  }
};

class ComApiReal : public ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresaA = NovaEmpresa("Empresa A Ltda", "11444777000161");
    empresaB = NovaEmpresa("Empresa B Ltda", "45723174000110");
    cfg_ = ConfigDeTeste();
    cfg_.Lookup.Enabled = true;
    cfg_.Lookup.BaseURL = falsa.URL();
    cfg_.Lookup.Timeout = std::chrono::seconds(5);
    cfg_.Lookup.CacheCNPJTTL = std::chrono::hours(24);
    cfg_.Lookup.CacheCEPTTL = std::chrono::hours(168);
    cfg_.Lookup.CacheMaxItens = 5000;
    cfg_.Lookup.RateLimit = 30;
    // Runs after the defaults, so a test can override them, and before the token manager, so a
    // changed JWT secret or expiration reaches it as well as the server.
    Ajustar(cfg_);
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
  }
  void TearDown() override {
    // The server goes first because it works on db_, and the pool goes before the base class drops
    // the database it connects to.
    srv_.reset();
    db_.reset();
    ComBanco::TearDown();
  }
  // Changes the settings before the server starts.
  virtual void Ajustar(config::Config&) {}

  Uuid NovaEmpresa(const std::string& razao, const std::string& cnpj) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ($1, $2) RETURNING id", {razao, cnpj}));
  }

  // An access token of a user of `empresa` (a new user id unless given).
  std::string Token(const Uuid& empresa, const std::vector<std::string>& permissoes,
                    std::optional<Uuid> usuario = std::nullopt, const std::string& nome = "ana") {
    // The session row must exist before the token is signed, since the token carries its id.
    // Passing the same `usuario` again opens another session for that user.
    Uuid u = usuario.value_or(Uuid::V4());
    auto sessao = *Uuid::Parse(SessaoDeTeste(Banco(), u.String(), empresa.String()));
    return tokens_->GerarAcesso(u, empresa, std::nullopt, nome, {}, permissoes, sessao).Token;
  }

  RespostaApi Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                     const std::optional<nlohmann::json>& corpo = std::nullopt) {
    auto c = srv_->Cliente();
    httplib::Headers h;
    // An empty token sends no Authorization header at all, which is how a test makes an anonymous
    // request.
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    std::string texto = corpo ? corpo->dump() : "";
    // GET and DELETE ignore `corpo`; a method other than GET, PUT or POST goes out as DELETE.
    httplib::Result res = metodo == "GET"    ? c.Get(caminho, h)
                          : metodo == "PUT"  ? c.Put(caminho, h, texto, "application/json")
                          : metodo == "POST" ? c.Post(caminho, h, texto, "application/json")
                                             : c.Delete(caminho, h);
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with status
    // 0 and a null body.
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    RespostaApi r{res->status, nlohmann::json(), res->headers};
    // Parsing does not throw here: a body that is not JSON becomes a discarded value, for which
    // Codigo and Campo return "".
    if (!res->body.empty()) r.corpo = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }

  // The server's loopback port, for requests Chamar does not make (headers, raw bodies).
  int PortaDoServidor() const { return srv_->Porta(); }

  std::string Contar(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) {
    return Banco().Valor(sql, params);
  }

  // Built before SetUp runs, so its port is already known there, and destroyed after TearDown, so
  // it outlives the server that calls it.
  ConsultaFalsa falsa;
  LogDeTeste log_;
  config::Config cfg_;
  std::shared_ptr<database::DB> db_;
  Uuid empresaA, empresaB;

 private:
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<ServidorDeTeste> srv_;
};

}  // namespace tivra::testsupport
