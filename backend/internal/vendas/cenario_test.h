/*
 * Gives the sales tests a running server and short helpers for building a sale from nothing. SetUp
 * fixes the time zone, prepares the database through the base scenario, then starts the server
 * with the settings that also sign the tokens. Post, Get and the helpers that create registers,
 * sessions, sales and stock go through Chamar, while customers, prices and direct checks use SQL.
 * A typical test stocks a product, opens a cash session, builds a sale with Venda, and compares
 * Estado before and after an operation that should be refused.
 */
#pragma once
// The counter over real HTTP: the server as the router builds it on a loopback port, a
// fresh database with two companies, a user in each, products and customers made by SQL
// and stock brought in through the stock routes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "testsupport/servidor.h"

namespace tivra::vendas::teste {

using nlohmann::json;

struct Resposta {
  // Stays 0 when the server gave no response at all.
  int status = 0;
  json corpo;
  std::string replay;  // Idempotent-Replay header
  // Call it only on a reply that has "data": the const operator[] of the JSON library does not add
  // a missing key.
  const json& data() const { return corpo["data"]; }
  // Empty when the reply has no "error", including a reply with no body, where corpo is null.
  std::string codigo() const { return corpo.contains("error") ? corpo["error"].value("code", "") : ""; }
  std::string mensagem() const { return corpo.contains("error") ? corpo["error"].value("message", "") : ""; }
};

class Balcao : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    // The shop's zone, as the server runs: the pool's sessions take it when they connect.
    zonaAnterior_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal("America/Sao_Paulo");
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    // High enough that the many requests of a test do not run into the limiter.
    cfg_.App.RateLimit = 1000000;
    // Built from the same secret, issuer and lifetimes the server receives, so that the server
    // accepts what Token signs.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, log_.Logger());
    tudo = Token({"*"});
  }
  void TearDown() override {
    // Reverse of SetUp: the server is released while the database is still there, and the zone,
    // which is global to the process, is put back last for the tests that follow.
    srv_.reset();
    Cenario::TearDown();
    tempo::DefinirZonaLocal(zonaAnterior_);
  }

  // The flag switches user, company, branch and name together, so a token never mixes the two
  // companies. The session id is a random one made up for each call; no session row is inserted
  // here.
  std::string Token(const std::vector<std::string>& perms, bool empresaDeA = true) {
    return tokens_
        ->GerarAcesso(empresaDeA ? usuarioA : usuarioB, empresaDeA ? empresaA : empresaB,
                      empresaDeA ? matrizA : matrizB, empresaDeA ? "ana" : "bruno", {}, perms, Uuid::V4())
        .Token;
  }

  // `corpo` nullopt sends no body at all.
  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::optional<json>& corpo = {},
                  const std::string& token = "", const std::string& chave = "") {
    auto c = srv_->Cliente();
    // An empty token means tudo, so an Authorization header goes out with each call; to test a
    // narrower user, pass a token made with fewer permissions.
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    std::string b = corpo ? corpo->dump() : "";
    auto enviar = [&]() -> httplib::Result {
      if (metodo == "GET") return c.Get(caminho, h);
      if (metodo == "DELETE") return c.Delete(caminho, h);
      if (metodo == "PATCH") return c.Patch(caminho, h, b, "application/json");
      if (metodo == "PUT") return c.Put(caminho, h, b, "application/json");
      // Without corpo, POST takes the overload that sends neither content nor content type, which
      // exercises the routes whose body is optional.
      return corpo ? c.Post(caminho, h, b, "application/json") : c.Post(caminho, h);
    };
    auto res = enviar();
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // A body that is not JSON makes parse throw, which fails the test at this call.
    Resposta r{res->status, res->body.empty() ? json() : json::parse(res->body), ""};
    if (res->has_header("Idempotent-Replay")) r.replay = res->get_header_value("Idempotent-Replay");
    return r;
  }
  // The default body is an empty object, not an absent one; pass nullopt to send none.
  Resposta Post(const std::string& caminho, const std::optional<json>& corpo = json::object(),
                const std::string& token = "", const std::string& chave = "") {
    return Chamar("POST", caminho, corpo, token, chave);
  }
  Resposta Get(const std::string& caminho, const std::string& token = "") {
    return Chamar("GET", caminho, std::nullopt, token);
  }

  // A stock-controlled product of company A with `preco` and `estoque` units at unit cost `custo`.
  std::string ProdutoComEstoque(const std::string& codigo, const std::string& preco, const std::string& estoque,
                                const std::string& custo = "4") {
    auto p = Produto(empresaA, codigo, "Produto " + codigo).String();
    Banco().Consultar("UPDATE products SET preco_venda = $2 WHERE id = $1", {p, preco});
    // Only the exact text "0" skips the entry; "0.00" would still be posted.
    if (estoque != "0") {
      // Going through the route rather than SQL lets the application record the entry and its unit
      // cost itself.
      auto r =
          Post("/api/v1/estoque/entradas", json{{"product_id", p}, {"quantidade", estoque}, {"custo_unitario", custo}});
      EXPECT_EQ(r.status, 201) << r.corpo;
    }
    return p;
  }
  std::string Cliente(const std::string& nome) {
    return Banco().Valor("INSERT INTO customers (company_id, nome) VALUES ($1, $2) RETURNING id",
                         {empresaA.String(), nome});
  }
  std::string Caixa(const std::string& codigo) {
    auto r = Post("/api/v1/caixas", json{{"codigo", codigo}, {"nome", "Caixa " + codigo}});
    EXPECT_EQ(r.status, 201) << r.corpo;
    return r.data().value("id", "");
  }
  // Opens a session of usuarioA on a new register with `abertura`.
  std::string AbrirSessao(const std::string& abertura, const std::string& codigo = "01") {
    auto r = Post("/api/v1/caixas/sessoes", json{{"cash_register_id", Caixa(codigo)}, {"valor_abertura", abertura}});
    EXPECT_EQ(r.status, 201) << r.corpo;
    return r.data().value("id", "");
  }
  // An open sale with the given (product, quantity) lines.
  std::string Venda(const std::vector<std::pair<std::string, std::string>>& itens,
                    const std::optional<std::string>& cliente = {}) {
    json corpo = json::object();
    if (cliente) corpo["customer_id"] = *cliente;
    auto v = Post("/api/v1/vendas", corpo);
    EXPECT_EQ(v.status, 201) << v.corpo;
    std::string id = v.data().value("id", "");
    // Lines are posted one by one in the given order. A refused line is reported but the rest are
    // still sent, and the sale is left unfinalised.
    for (const auto& [p, q] : itens) {
      auto r = Post("/api/v1/vendas/" + id + "/itens", json{{"product_id", p}, {"quantidade", q}});
      EXPECT_EQ(r.status, 201) << r.corpo;
    }
    return id;
  }
  // Returns the first value only; "-" stands both for no row and for NULL.
  std::string Sql(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    auto r = Banco().Consultar(sql, p);
    return r.empty() || !r[0] ? "-" : *r[0];
  }
  // Everything a refused operation must leave as it was.
  std::string Estado() {
    // concat_ws drops NULL parts, and string_agg over no rows is NULL: with all these tables empty
    // the result is just the eight counts, "0|0|0|0|0|0|0|0". No company filter is applied, so a
    // change in either company shows. Compare whole strings rather than picking fields by
    // position.
    return Sql(
        "SELECT concat_ws('|', (SELECT string_agg(id::text || ':' || status || ':' || coalesce(numero::text, '-') || "
        "':' "
        "|| total::text, ',' ORDER BY id) FROM sales), (SELECT count(*) FROM sale_items), "
        "(SELECT count(*) FROM sale_payments), (SELECT count(*) FROM cash_movements), "
        "(SELECT count(*) FROM accounts_receivable), (SELECT count(*) FROM inventory_movements), "
        "(SELECT string_agg(quantidade::text || '/' || quantidade_reservada::text, ',' ORDER BY id) FROM inventories), "
        "(SELECT string_agg(ultimo_numero::text, ',') FROM sale_sequences), (SELECT count(*) FROM sale_returns), "
        "(SELECT count(*) FROM sale_item_removals), (SELECT count(*) FROM cash_sessions WHERE status = 'ABERTA'))");
  }

  std::string zonaAnterior_;
  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
};

}  // namespace tivra::vendas::teste
