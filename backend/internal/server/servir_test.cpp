/*
 * Runs the serve command on a second thread and drives it from outside through its stop token and
 * its port. The cases cover an orderly stop, a port already taken and a shutdown that exceeds its
 * limit. An exception is carried out of the thread in an exception_ptr, which is read only after
 * the join.
 */
#include "server/servir.h"

#include <gtest/gtest.h>

#include <thread>

#include "testsupport/servidor.h"
#include "testsupport/banco.h"

namespace tivra::server {
namespace {

using namespace std::chrono_literals;

// False covers a refused connection as well as any status other than 200, so it serves to wait for
// the start and to confirm the end.
bool Responde(int porta) {
  httplib::Client c("127.0.0.1", porta);
  c.set_connection_timeout(1, 0);
  auto r = c.Get("/live");
  return r && r->status == 200;
}

TEST(Servir, AteOCancelamentoDepoisEncerraEmOrdem) {
  testsupport::LogDeTeste log;
  auto cfg = testsupport::ConfigDeTeste();
  // Servir does not report its port, so the test has to choose one beforehand.
  cfg.App.Port = testsupport::PortaLivre();
  std::stop_source parar;
  std::exception_ptr erro;
  std::thread t([&] {
    try {
      Servir(Context::Background().WithStopToken(parar.get_token()), cfg, nullptr, log.Logger());
    } catch (...) {
      // An exception that left the thread function would end the whole program.
      erro = std::current_exception();
    }
  });
  bool respondeu = false;
  // Allows at least 90 s for the start, but stops at the first good answer.
  for (int i = 0; i < 9000 && !(respondeu = Responde(cfg.App.Port)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(respondeu);
  parar.request_stop();
  t.join();
  EXPECT_FALSE(erro);
  EXPECT_FALSE(Responde(cfg.App.Port));
  for (std::string msg : {"servidor HTTP iniciado", "sinal de encerramento recebido", "encerrando servidor HTTP",
                          "servidor HTTP encerrado"})
    EXPECT_EQ(log.ComMensagem(msg).size(), 1u) << msg;
  EXPECT_EQ(log.ComMensagem("servidor HTTP iniciado")[0]["port"], cfg.App.Port);
}

TEST(Servir, PortaOcupadaRetornaOErroNaHora) {
  testsupport::LogDeTeste log;
  testsupport::ServidorDeTeste ocupante(testsupport::ConfigDeTeste(), nullptr, nullptr, log.Logger());
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.Port = ocupante.Porta();
  // Never triggered, so Servir can end only through the listen error.
  std::stop_source nunca;
  auto t0 = Clock::now();
  try {
    Servir(Context::Background().WithStopToken(nunca.get_token()), cfg, nullptr, log.Logger());
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("falha ao iniciar servidor HTTP: ", 0), 0u) << e.what();
  }
  EXPECT_LT(Clock::now() - t0, 2s);
}

class ServirComBanco : public testsupport::ComBanco {};

TEST_F(ServirComBanco, EncerramentoForaDoPrazoJuntaEncerramentoIncompleto) {
  // /health waits up to 3 s for a hung database: longer than the shutdown limit given here.
  testsupport::LogDeTeste log;
  // The pool connects through this relay, so the database can be made to hang without touching the
  // real one.
  auto rele = std::make_unique<testsupport::Rele>(Banco().Config().Port);
  auto cfgBanco = Banco().Config();
  cfgBanco.Host = "127.0.0.1";
  cfgBanco.Port = rele->Porta();
  auto db = database::DB::Connect(Context::Background(), log.Logger(), cfgBanco);
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.Port = testsupport::PortaLivre();
  std::stop_source parar;
  std::exception_ptr erro;
  std::thread t([&] {
    try {
      Servir(Context::Background().WithStopToken(parar.get_token()), cfg, db, log.Logger(), 500ms);
    } catch (...) {
      erro = std::current_exception();
    }
  });
  // Start-up decodes the fiscal tables, which takes seconds under the sanitizers.
  for (int i = 0; i < 9000 && !Responde(cfg.App.Port); ++i) std::this_thread::sleep_for(10ms);
  rele->Silenciar();
  std::thread lenta([&] {
    httplib::Client c("127.0.0.1", cfg.App.Port);
    c.Get("/health");
  });
  // Gives /health time to be in flight, waiting on the silent relay, before the stop is requested.
  std::this_thread::sleep_for(300ms);
  parar.request_stop();
  t.join();
  lenta.join();
  // Comes after both joins because a failed ASSERT returns at once.
  ASSERT_TRUE(erro);
  try {
    std::rethrow_exception(erro);
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "falha ao encerrar servidor HTTP: context deadline exceeded\nencerramento incompleto");
  }
  rele.reset();  // ends the connection stuck on the silent relay
  db->Close();
}

}  // namespace
}  // namespace tivra::server
