/*
 * Builds the fixture that the mail tests derive from. SetUp adds two users to company A and one to
 * company B, then wires a Google client and the mail service to the fake server. Client and
 * service both read the time from Agora, so raising avanco moves them forward without waiting.
 * Ligar runs the consent flow from IniciarConexao through the fake's redirect to Conectar, and a
 * company has no account to send from until a test calls it. De makes the context that says which
 * company and user act.
 */
#pragma once
// A mail scenario: two companies on a fresh database, a fake Google over HTTPS, the client
// pointed at it and the account service on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>

#include "auditoria/cenario_test.h"
#include "authctx/authctx.h"
#include "email/service.h"
#include "fiscal/documento.h"
#include "fiscal/impressao.h"
#include "testsupport/google_falso.h"

namespace tivra::email::teste {

using testsupport::GoogleFalso;

// The note's printing as the composition root wires it.
inline email::Service& ComDesenhoFiscal(email::Service& s) {
  return s.ComPdfDaNota([](const Context&, const email::NotaParaEnviar& n) {
    return fiscal::PdfDaNota(n.Modelo, n.XML, n.Status == fiscal::kCancelado);
  });
}

class EmailCenario : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    ana = NovoUsuario(empresaA, matrizA, "ana");
    beto = NovoUsuario(empresaA, matrizA, "beto");
    bruno = NovoUsuario(empresaB, matrizB, "bruno");
    google = std::make_shared<email::Google>(Opcoes(GoogleFalso::kClientID));
    cofre = cofre::NovoCofre("chave-de-teste-do-cofre");
    svc = std::make_shared<email::Service>(db_, cofre, google, [this] { return Agora(); });
    svc->ComAuditoria(auditoria::NovoService(auditoria::NovoRepository(db_)));
    ComDesenhoFiscal(*svc);
  }
  email::OpcoesGoogle Opcoes(const std::string& id) {
    email::OpcoesGoogle o;
    o.ClientID = id;
    o.ClientSecret = GoogleFalso::kClientSecret;
    o.BaseTeste = falso.Base();
    o.AutoridadesExtras = falso.AutoridadePem();
    o.Relogio = [this] { return Agora(); };
    return o;
  }
  tempo::Instante Agora() const { return inicio + std::chrono::seconds(avanco.load()); }

  Context De(const Uuid& empresa, const Uuid& usuario) const {
    auto id = std::make_shared<authctx::Identity>();
    id->CompanyID = empresa;
    id->UserID = usuario;
    id->Username = "u";
    id->Permissions = {"*"};
    id->SessionID = Uuid::V4();
    return authctx::Into(Context::Background(), id);
  }

  // Follows the consent page the way the terminal's browser would; returns code and state.
  std::pair<std::string, std::string> Consentir(const std::string& url) {
    saida::Opcoes o;
    o.AutoridadesExtras = falso.AutoridadePem();
    saida::Cliente navegador(o);
    saida::Requisicao r;
    r.URL = url;
    auto resp = navegador.Enviar(Context::Background(), r);
    // The redirect itself is the wanted answer: code and state sit in its Location header, so
    // nothing has to listen at the loopback address.
    EXPECT_EQ(resp.Status, 302) << resp.Corpo;
    auto local = resp.Cabecalho("Location");
    auto valor = [&](const std::string& nome) {
      auto i = local.find(nome + "=");
      if (i == std::string::npos) return std::string();
      i += nome.size() + 1;
      // For the last parameter find returns npos; the count is then huge and substr stops at the
      // end of the string.
      return local.substr(i, local.find('&', i) - i);
    };
    return {valor("code"), valor("state")};
  }

  email::Situacao Ligar(const Context& ctx) {
    auto ini = svc->IniciarConexao(ctx, "http://127.0.0.1:4567/", "");
    auto [code, state] = Consentir(ini.URL);
    EXPECT_EQ(state, ini.Estado);
    return svc->Conectar(ctx, ini.Estado, code);
  }

  // Declared before google and svc, so the fixture releases those two first and the fake server
  // outlives their use here.
  GoogleFalso falso;
  tempo::Instante inicio = tempo::Agora();
  std::atomic<long long> avanco{0};
  std::shared_ptr<email::Google> google;
  cofre::Cofre cofre;
  std::shared_ptr<email::Service> svc;
  Uuid ana, beto, bruno;
};

}  // namespace tivra::email::teste
