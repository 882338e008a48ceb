// The daily dump through the real server and router: the file is named by the shop's date,
// which differs from the machine's (UTC) date for part of every day.
#include <date/tz.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "backup/service.h"
#include "testsupport/banco.h"
#include "testsupport/servidor.h"

using namespace tivra;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class BackupPorHttp : public testsupport::ComBanco {};

TEST_F(BackupPorHttp, ArquivoDoDiaTemADataLocal) {
  // A zone whose date differs from UTC's right now, so the test shows the fault at any hour.
  auto agora = std::chrono::system_clock::now();
  int horaUTC = static_cast<int>(
      std::chrono::duration_cast<std::chrono::hours>(agora - std::chrono::floor<date::days>(agora)).count());
  std::string zona = horaUTC < 10 ? "Pacific/Pago_Pago" : "Pacific/Kiritimati";  // UTC-11 / UTC+14
  auto local = date::make_zoned(zona, agora).get_local_time();
  std::string hoje = date::format("%F", std::chrono::floor<date::days>(local));
  ASSERT_NE(hoje, date::format("%F", std::chrono::floor<date::days>(agora)));

  std::string modelo = (fs::temp_directory_path() / "bk_http_XXXXXX").string();
  fs::path pasta = ::mkdtemp(modelo.data());
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.Timezone = zona;
  cfg.Database = Banco().Config();
  cfg.Backup.Pasta = pasta.string();
  cfg.Backup.PgDump = "/usr/lib/postgresql/15/bin/pg_dump";
  auto log = logger::New("error", "json", [](std::string_view) {});
  auto db = database::DB::Connect(Context::Background(), log, Banco().Config());
  {
    testsupport::ServidorDeTeste srv(cfg, db, nullptr, log);
    const auto h = testsupport::AutorizacaoDeLojaNova(Banco(), cfg, {"companies.read"});
    auto cli = srv.Cliente();
    auto r = cli.Post("/api/v1/sistema/backups/diario", h, "", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    nlohmann::json situacao;
    for (int i = 0; i < 600; ++i) {
      auto s = cli.Get("/api/v1/sistema/backups", h);
      ASSERT_TRUE(s);
      situacao = nlohmann::json::parse(s->body)["data"];
      if (situacao.contains("ultimo") || situacao.contains("ultimo_erro")) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(situacao.contains("ultimo")) << situacao;
    EXPECT_EQ(situacao["ultimo"]["nome"], backup::NomeDoDia(hoje)) << situacao;
    EXPECT_TRUE(fs::exists(pasta / backup::NomeDoDia(hoje)));
  }
  db->Close();
  fs::remove_all(pasta);
  tempo::DefinirZonaLocal("America/Sao_Paulo");
}

}  // namespace
