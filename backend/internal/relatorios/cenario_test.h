#pragma once
// One shop's month in SQL, for the reports over real HTTP: company A with two branches and
// company B beside it, sales across the local midnight of 31 August, returns, a cancel after
// a partial return, an open sale given up, stock, a count, purchases, titles paid and
// reversed, fiscal documents of every kind and cash sessions. The process and the database
// sessions run in America/Sao_Paulo; the cluster itself runs in UTC.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auditoria/cenario_test.h"
#include "auth/tokens.h"
#include "relatorios/handler.h"
#include "testsupport/servidor.h"

namespace tivra::relatorios::teste {

struct Resposta {
  int status = 0;
  nlohmann::json corpo;
  std::string bruto;
  httplib::Headers cabecalhos;
  std::string Cabecalho(const std::string& k) const {
    auto it = cabecalhos.find(k);
    return it == cabecalhos.end() ? "" : it->second;
  }
};

class ComLoja : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    zonaAnterior_ = tempo::NomeZonaLocal();
    tempo::DefinirZonaLocal(Zona());  // before the pool connects
    Cenario::SetUp();
    filialA2 = NovaFilial(empresaA, "002", "Loja Centro");
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.App.Timezone = Zona();  // the server sets the process zone from it
    cfg_.Audit.RegistrarConsultas = true;
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, Extra(), log_.Logger());
    gerenteA = Token(empresaA, *Uuid::Parse("aaaaaaaa-0000-4000-8000-0000000000f1"), {"*"});
    gerenteB = Token(empresaB, *Uuid::Parse("bbbbbbbb-0000-4000-8000-0000000000f2"), {"reports.read"});
  }
  void TearDown() override {
    srv_.reset();
    Cenario::TearDown();
    tempo::DefinirZonaLocal(zonaAnterior_);
  }
  // The process and session zone of the shop.
  virtual std::string Zona() const { return "America/Sao_Paulo"; }
  // Routes a test adds beside the real router (none by default).
  virtual testsupport::ServidorDeTeste::Extra Extra() { return nullptr; }

  std::string Token(const Uuid& empresa, const Uuid& usuario, const std::vector<std::string>& perms) {
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuario.String(), empresa.String()));
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, "gerente", {}, perms, sessao).Token;
  }

  Resposta Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                  const std::string& corpo = "", const std::string& tipo = "application/json") {
    auto c = srv_->Cliente();
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto res = metodo == "GET" ? c.Get(caminho, h) : c.Post(caminho, h, corpo, tipo);
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    Resposta r{res->status, nlohmann::json(), res->body, res->headers};
    if (res->get_header_value("Content-Type").starts_with("application/json"))
      r.corpo = nlohmann::json::parse(res->body, nullptr, false);
    return r;
  }
  nlohmann::json Dados(const std::string& caminho, const std::string& token = "") {
    auto r = Chamar("GET", "/api/v1/relatorios" + caminho, token.empty() ? gerenteA : token);
    EXPECT_EQ(r.status, 200) << caminho << " " << r.bruto;
    return r.corpo["data"];
  }

  // Runs statements with :A, :A1, :A2, :B and :B1 standing for the companies and branches.
  void Sql(const std::string& texto) {
    std::string s = texto;
    auto trocar = [&](const std::string& de, const std::string& para) {
      s = std::regex_replace(s, std::regex(de + "\\b"), para);
    };
    trocar(":A1", "'" + matrizA.String() + "'");
    trocar(":A2", "'" + filialA2.String() + "'");
    trocar(":B1", "'" + matrizB.String() + "'");
    trocar(":A", "'" + empresaA.String() + "'");
    trocar(":B", "'" + empresaB.String() + "'");
    Banco().Consultar(s);
  }

  void CarregarLoja();

  config::Config cfg_;
  testsupport::LogDeTeste log_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  Uuid filialA2;
  std::string gerenteA, gerenteB;
  std::string zonaAnterior_;
};

}  // namespace tivra::relatorios::teste
