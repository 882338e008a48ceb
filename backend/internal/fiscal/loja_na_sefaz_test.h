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
#include "testsupport/banco.h"
#include "testsupport/servidor.h"

namespace tivra::fiscal::teste {

// A finalised sale of 2 coffees (25.00) and 0.43 kg of bread (6.45) with their tax snapshot,
// paid with 50.00 cash; `cliente` is a customer id or empty.
inline Uuid VendaDeCafeEPao(testsupport::BancoDeTeste& banco, const Uuid& empresa, const Uuid& filial,
                            const Uuid& produto, const std::string& numero, const std::string& cliente = "") {
  auto id = banco.Valor(
      "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total, finalizada_em, customer_id) "
      "VALUES ($1, $2, $3, 'FINALIZADA', 31.45, 31.45, now(), NULLIF($4, '')::uuid) RETURNING id",
      {empresa.String(), filial.String(), numero, cliente});
  banco.Consultar(
      "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, "
      "descricao, unidade, ncm, cfop, csosn, cst_pis, cst_cofins) VALUES "
      "($1, $2, 1, 2, 12.5, 25.00, 'CAFE', 'Café torrado', 'UN', '09012100', '5102', '102', '49', '49'), "
      "($1, $2, 2, 0.43, 15, 6.45, 'PAO', 'Pão francês', 'KG', '09012100', '5102', '102', '49', '49')",
      {id, produto.String()});
  banco.Consultar(
      "INSERT INTO sale_payments (sale_id, forma, valor, valor_recebido, troco) VALUES ($1, 'DINHEIRO', 31.45, 50, "
      "18.55)",
      {id});
  return *Uuid::Parse(id);
}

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
  // A finished sale made by SQL, numbered clear of the sales the counter numbers: two coffees
  // (25.00) and 0.43 kg of bread (6.45) paid with 50.00 cash; with a customer, for an NF-e.
  Uuid VendaPorSQL(bool cliente = false) {
    std::string c;
    if (cliente)
      c = Banco().Valor(
          "INSERT INTO customers (company_id, nome, cpf_cnpj, logradouro, numero, bairro, cidade, uf, cep, "
          "codigo_ibge) "
          "VALUES ($1, 'Maria Souza', '52998224725', 'Rua B', '15', 'Centro', 'São Paulo', 'SP', '01001000', "
          "'3550308') RETURNING id",
          {empresaA.String()});
    return VendaDeCafeEPao(Banco(), empresaA, matrizA, produto, std::to_string(900 + ++vendas_), c);
  }
  // An NFC-e (or an NF-e, of a sale with a customer) of such a sale, authorised by the fake.
  nlohmann::json NotaAutorizada(int modelo = 65) {
    auto r = Chamar("POST", "/api/v1/fiscal/documentos",
                    nlohmann::json{{"sale_id", VendaPorSQL(modelo == 55).String()}, {"modelo", modelo}});
    EXPECT_EQ(r.status, 201) << r.bruto;
    EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO") << r.bruto;
    return r.corpo["data"];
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
