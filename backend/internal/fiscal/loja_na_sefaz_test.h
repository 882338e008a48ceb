// A shop issuing through the direct provider over real HTTP: the server as the router builds
// it, its provider pointed at a fake authority (mutual TLS), the company's fiscal data, the
// branch set to SEFAZ and an A1 uploaded; a fresh database per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "fiscal/pfx_test.h"
#include "fiscal/sefaz_provider.h"
#include "fiscal/service.h"
#include "nfe/notas_de_teste.h"
#include "server/router.h"
#include "testsupport/servidor.h"

namespace tivra::fiscal::teste {

class LojaNaSefaz : public estoque::teste::Cenario {
 protected:
  // The direct provider the server uses.
  virtual std::shared_ptr<Sefaz> Provedor() = 0;
  // Branch settings sent besides the provider.
  virtual nlohmann::json Configuracao() { return nlohmann::json::object(); }
  virtual void AntesDoServidor(config::Config&) {}
  virtual void NoRoteador(server::Router&) {}
  // Middleware of the test's own for every route under /api/v1.
  virtual void NaApi(rotas::Grupo&) {}
  // The pool the server runs on.
  virtual std::shared_ptr<database::DB> BancoDoServidor() { return db_; }

  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    AntesDoServidor(cfg_);
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg_, BancoDoServidor(),
        [this](rotas::Grupo& api, server::Router& rt) {
          rt.Fiscal()->ComSefaz(Provedor());
          NoRoteador(rt);
          NaApi(api);
        },
        logger::New("error", "json", [](std::string_view) {}));
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuarioA.String(), empresaA.String()));
    tudo = tokens_->GerarAcesso(usuarioA, empresaA, matrizA, "ana", {}, {"*"}, sessao).Token;
    Banco().Consultar(
        "UPDATE companies SET cnpj = '11222333000181', inscricao_estadual = '110042490114', "
        "codigo_ibge = '3550308', uf = 'SP', cidade = 'São Paulo', logradouro = 'Rua A', numero = '1', "
        "bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL' WHERE id = $1",
        {empresaA.String()});
    auto ajustes = Configuracao();
    ajustes["provider"] = "SEFAZ";
    auto cfg = Chamar("PUT", "/api/v1/fiscal/configuracoes", ajustes);
    ASSERT_EQ(cfg.status, 200) << cfg.bruto;
    const auto& certs = nfe::teste::CertificadosDeTeste();
    auto cert = Chamar(
        "POST", "/api/v1/fiscal/certificados",
        nlohmann::json{{"nome", "A1 da loja"}, {"arquivo", Base64(certs.Bytes("loja.p12"))}, {"senha", certs.senha}});
    ASSERT_EQ(cert.status, 201) << cert.bruto;
  }
  void TearDown() override {
    srv_.reset();
    Cenario::TearDown();
  }

  struct Resposta {
    int status = 0;
    nlohmann::json corpo;
    std::string bruto;
    bool replay = false;
  };
  // A fresh idempotency key goes with every call unless `chave` names one.
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<nlohmann::json>& corpo = std::nullopt, const std::string& chave = "") {
    auto c = srv_->Cliente();
    c.set_read_timeout(60);
    httplib::Headers h{{"Authorization", "Bearer " + tudo},
                       {"Idempotency-Key", chave.empty() ? "k-" + Uuid::V4().String() : chave}};
    std::string b = corpo ? corpo->dump() : "";
    httplib::Result res = metodo == "GET"    ? c.Get(caminho, h)
                          : metodo == "POST" ? c.Post(caminho, h, b, "application/json")
                                             : c.Put(caminho, h, b, "application/json");
    if (!res) return {};
    return {res->status, nlohmann::json::parse(res->body, nullptr, false), res->body,
            res->get_header_value("Idempotent-Replay") == "true"};
  }
  std::string Coluna(const std::string& coluna, const std::string& id) {
    return Banco().Valor("SELECT COALESCE(" + coluna + "::text, '') FROM fiscal_documents WHERE id = $1", {id});
  }

  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
  Uuid produto;
  int vendas_ = 0;
};

}  // namespace tivra::fiscal::teste
