/*
 * Drives the redirect catcher through the app's named calls, with real HTTP requests to the
 * loopback port and a fake browser that only records addresses. A typical case opens the catcher,
 * takes the port from the returned URL, starts the wait on another thread and then sends the
 * redirect itself. The cases cover success, escaped errors, repeated redirects, cancelling,
 * time-out and refused addresses, and many of them also check that the port closes afterwards.
 */
#include "retornolocal/retornolocal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace tivra::retornolocal {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Makes a real TCP connection and drops it without sending a request, so the pending wait is not
// affected.
bool Aceita(int porta) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Whether the port stops accepting within 2 s.
bool FechaEmDoisSegundos(int porta) {
  // Closing only signals another thread, so the port can still accept for a moment after the call
  // returns; hence polling instead of a single check.
  auto prazo = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < prazo) {
    if (!Aceita(porta)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int PortaDe(const std::string& url) {
  // std::stoi stops at the trailing slash: "40123/" gives 40123.
  return std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
}

// Records what it was asked to open; the test plays the browser.
class NavegadorFalso : public Navegador {
 public:
  void Abrir(const std::string& endereco) override {
    // Abrir can run on the thread started by Aguardar, so the list needs a lock.
    std::lock_guard l(m);
    abertos.push_back(endereco);
  }
  std::mutex m;
  std::vector<std::string> abertos;
};

// Inside this unnamed namespace the name Retorno means the fixture, not the struct of the
// enclosing namespace.
class Retorno : public ::testing::Test {
 protected:
  app::App NovoApp(std::chrono::steady_clock::duration limite = 10min) {
    app::Dependencias d;
    // The app keeps a pointer to the fixture's browser, which outlives the app objects local to
    // each test.
    d.navegador = &navegador_;
    d.limiteDoRetorno = limite;
    return app::App(std::move(d));
  }
  std::future<app::Resultado> Aguardar(app::App& app, std::stop_token parar = {}) {
    // std::launch::async forces a thread; a deferred call would not start before get(), and
    // wait_for would not report a timeout. The app is captured by reference and must outlive the
    // future.
    return std::async(std::launch::async, [&app, parar] {
      return app.Chamar("AguardarRetornoGoogle", json{"https://accounts.google.com/o/oauth2/v2/auth?x=1"}, parar);
    });
  }
  NavegadorFalso navegador_;
};

TEST_F(Retorno, RedirecionamentoComCodigoTerminaAEspera) {
  auto app = NovoApp();
  auto aberto = app.Chamar("AbrirRetornoGoogle", json::array(), {});
  ASSERT_TRUE(aberto.ok) << aberto.erro;
  std::string url = aberto.valor.get<std::string>();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/")) << url;
  int porta = PortaDe(url);
  auto espera = Aguardar(app);

  httplib::Client navegador("127.0.0.1", porta);
  auto favicon = navegador.Get("/favicon.ico");
  ASSERT_TRUE(favicon);
  EXPECT_EQ(favicon->status, 404);
  EXPECT_EQ(favicon->body, "404 page not found\n");
  // A state with neither code nor error is not a redirect and must not end the wait.
  auto vazio = navegador.Get("/?state=b");
  ASSERT_TRUE(vazio);
  EXPECT_EQ(vazio->status, 404);
  EXPECT_EQ(espera.wait_for(100ms), std::future_status::timeout);  // stray requests do not end it

  auto r = navegador.Get("/?code=a&state=b");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<h1>Pronto!</h1>"), std::string::npos);
  EXPECT_NE(r->body.find("lang=\"pt-BR\""), std::string::npos);
  auto resultado = espera.get();
  ASSERT_TRUE(resultado.ok) << resultado.erro;
  EXPECT_EQ(resultado.valor, json::parse(R"({"codigo":"a","estado":"b","erro":""})"));
  EXPECT_EQ(navegador_.abertos, std::vector<std::string>{"https://accounts.google.com/o/oauth2/v2/auth?x=1"});
  // Receiving the redirect closes the catcher without a cancel call.
  EXPECT_TRUE(FechaEmDoisSegundos(porta));
  // Waiting again on the closed catcher ends at once.
  EXPECT_EQ(app.Chamar("AguardarRetornoGoogle", json{"https://accounts.google.com/"}, {}).erro,
            "login do Google cancelado");
}

TEST_F(Retorno, ErroComEtiquetaHTMLVemEscapado) {
  auto app = NovoApp();
  int porta = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  auto espera = Aguardar(app);
  httplib::Client navegador("127.0.0.1", porta);
  // The query is the percent-encoded form of a script element, which the server decodes before the
  // handler sees it.
  auto r = navegador.Get("/?error=%3Cscript%3Ealert(%27x%27)%3C%2Fscript%3E");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("<h1>Não foi autorizado</h1>"), std::string::npos);
  EXPECT_NE(r->body.find("O Google não liberou o acesso (&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;). "
                         "Volte ao Tivra e tente de novo."),
            std::string::npos)
      << r->body;
  EXPECT_EQ(r->body.find("<script>"), std::string::npos);
  auto resultado = espera.get();
  // Escaping applies to the page only; the caller gets the raw text.
  EXPECT_EQ(resultado.valor["erro"], "<script>alert('x')</script>");
  EXPECT_EQ(resultado.valor["codigo"], "");
}

TEST_F(Retorno, SegundoRedirecionamentoEhRespondidoMasDescartado) {
  auto app = NovoApp();
  int porta = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  httplib::Client navegador("127.0.0.1", porta);
  // Only GET is routed, so a POST carrying a code gets 404 and stores nothing.
  auto post = navegador.Post("/?code=x", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 404);
  EXPECT_EQ(post->body, "404 page not found\n");
  auto primeiro = navegador.Get("/?code=1&state=s");
  // Nobody is waiting yet, so the catcher is still open. The second redirect gets the normal page,
  // but the stored code stays 1.
  auto segundo = navegador.Get("/?code=2&state=s");
  ASSERT_TRUE(primeiro && segundo);
  EXPECT_EQ(primeiro->status, 200);
  EXPECT_EQ(segundo->status, 200);
  // The wait begins after both redirects and returns the stored one at once.
  EXPECT_EQ(Aguardar(app).get().valor["codigo"], "1");
}

TEST_F(Retorno, SegundoAbrirDeixaUmSoOuvinte) {
  auto app = NovoApp();
  int primeira = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  int segunda = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  EXPECT_NE(primeira, segunda);
  EXPECT_TRUE(FechaEmDoisSegundos(primeira));
  // Opening again must close the first listener only; the second stays up until it is cancelled.
  EXPECT_TRUE(Aceita(segunda));
  app.Chamar("CancelarRetornoGoogle", json::array(), {});
  EXPECT_TRUE(FechaEmDoisSegundos(segunda));
}

TEST_F(Retorno, CancelarJanelaFechandoELimite) {
  auto app = NovoApp();
  EXPECT_EQ(app.Chamar("AguardarRetornoGoogle", json{"https://accounts.google.com/"}, {}).erro,
            "abra o retorno antes de ir ao Google");

  int porta = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  auto espera = Aguardar(app);
  // Gives the wait time to take hold of the catcher. Cancelling earlier would clear it, and the
  // error would be the one about opening first.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(app.Chamar("CancelarRetornoGoogle", json::array(), {}).ok);
  EXPECT_EQ(espera.get().erro, "login do Google cancelado");
  EXPECT_TRUE(FechaEmDoisSegundos(porta));

  std::stop_source janela;
  porta = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  // Stopping the token must have the same outcome as cancelling: the same error and a closed port.
  espera = Aguardar(app, janela.get_token());
  std::this_thread::sleep_for(50ms);
  janela.request_stop();
  EXPECT_EQ(espera.get().erro, "login do Google cancelado");
  EXPECT_TRUE(FechaEmDoisSegundos(porta));

  // The short limit makes the time-out testable. The fake browser does not visit the address, so
  // no redirect arrives and the error must differ from the cancelled one.
  auto curto = NovoApp(150ms);
  porta = PortaDe(curto.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
  EXPECT_EQ(curto.Chamar("AguardarRetornoGoogle", json{"http://127.0.0.1:1/x"}, {}).erro,
            "o login do Google não foi concluído a tempo");
  EXPECT_TRUE(FechaEmDoisSegundos(porta));
}

TEST_F(Retorno, SoEnderecoHttpAbsolutoVaiAoNavegador) {
  auto app = NovoApp();
  // The list mixes other schemes, addresses without a scheme, a leading space, an empty host and
  // an empty string.
  for (auto endereco : {"file:///etc/passwd", "javascript:alert(1)", "//accounts.google.com/x", "accounts.google.com",
                        " https://accounts.google.com/", "https://", "mailto:a@b", ""}) {
    // Each refusal closes the pending catcher, so every address needs a fresh one.
    int porta = PortaDe(app.Chamar("AbrirRetornoGoogle", json::array(), {}).valor.get<std::string>());
    auto r = app.Chamar("AguardarRetornoGoogle", json{endereco}, {});
    EXPECT_EQ(r.erro, "endereço inválido para o login do Google") << endereco;
    EXPECT_TRUE(FechaEmDoisSegundos(porta)) << endereco;
  }
  // Validation runs before the browser is asked, so none of these addresses may have reached it.
  EXPECT_TRUE(navegador_.abertos.empty());
}

}  // namespace
}  // namespace tivra::retornolocal
