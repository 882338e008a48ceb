// The zone database built into the executable: what the zone data says, read through the
// date library's API, and a server that starts on a machine whose zone folder is empty.
#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include <date/tz.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "core/tempo.h"
#include "testsupport/banco.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

date::local_seconds Local(const std::string& texto) {
  std::istringstream in(texto);
  date::local_seconds t;
  in >> date::parse("%F %R", t);
  EXPECT_FALSE(in.fail()) << texto;
  return t;
}

date::sys_seconds Utc(const std::string& texto) {
  std::istringstream in(texto);
  date::sys_seconds t;
  in >> date::parse("%F %R", t);
  EXPECT_FALSE(in.fail()) << texto;
  return t;
}

}  // namespace

// Local times of the zones a shop meets, and the rules beyond the data's last explicit
// transition (2037), which come from the zone file's closing rule.
TEST(Fusos, HorasLocaisSegundoOsDados) {
  struct Caso {
    const char* zona;
    const char* local;
    int resultado;  // a date::local_info result
    seconds antes;   // offset of the interval that holds the time, or that ends before it
    seconds depois;  // the later interval's offset when the time is skipped or repeated
    const char* abrev;
    const char* utcMaisCedo;  // to_sys with choose::earliest
  };
  const Caso casos[] = {
      {"America/Sao_Paulo", "2024-06-10 12:00", date::local_info::unique, -3h, 0s, "-03", "2024-06-10 15:00"},
      // daylight time began at midnight: the hour after it does not exist
      {"America/Sao_Paulo", "2018-11-04 00:30", date::local_info::nonexistent, -3h, -2h, "-03", "2018-11-04 03:00"},
      // and ended at midnight: the last hour of the day happened twice
      {"America/Sao_Paulo", "2019-02-16 23:30", date::local_info::ambiguous, -2h, -3h, "-02", "2019-02-17 01:30"},
      {"Brazil/East", "2019-02-16 23:30", date::local_info::ambiguous, -2h, -3h, "-02", "2019-02-17 01:30"},
      {"America/Manaus", "2024-06-10 12:00", date::local_info::unique, -4h, 0s, "-04", "2024-06-10 16:00"},
      {"America/Noronha", "2024-06-10 12:00", date::local_info::unique, -2h, 0s, "-02", "2024-06-10 14:00"},
      {"America/New_York", "2045-03-12 02:30", date::local_info::nonexistent, -5h, -4h, "EST", "2045-03-12 07:00"},
      {"America/New_York", "2045-11-05 01:30", date::local_info::ambiguous, -4h, -5h, "EDT", "2045-11-05 05:30"},
      {"Australia/Lord_Howe", "2046-01-15 12:00", date::local_info::unique, 11h, 0s, "+11", "2046-01-15 01:00"},
      {"Australia/Lord_Howe", "2046-07-15 12:00", date::local_info::unique, 10h + 30min, 0s, "+1030",
       "2046-07-15 01:30"},
      // winter is this zone's daylight time, with a negative saving
      {"Europe/Dublin", "2046-01-15 12:00", date::local_info::unique, 0s, 0s, "GMT", "2046-01-15 12:00"},
      {"Europe/Dublin", "2046-07-15 12:00", date::local_info::unique, 1h, 0s, "IST", "2046-07-15 11:00"},
      // the day this zone crossed the date line did not happen
      {"Pacific/Apia", "2011-12-30 12:00", date::local_info::nonexistent, -10h, 14h, "-10", "2011-12-30 10:00"},
      {"Etc/GMT+3", "2070-01-01 00:00", date::local_info::unique, -3h, 0s, "-03", "2070-01-01 03:00"},
      {"UTC", "1900-01-01 00:00", date::local_info::unique, 0s, 0s, "UTC", "1900-01-01 00:00"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.zona) + " " + c.local);
    const date::time_zone* z = date::locate_zone(c.zona);
    EXPECT_EQ(z->name(), c.zona);
    auto info = z->get_info(Local(c.local));
    EXPECT_EQ(info.result, c.resultado);
    EXPECT_EQ(info.first.offset, c.antes);
    EXPECT_EQ(info.first.abbrev, c.abrev);
    if (c.resultado != date::local_info::unique) {
      EXPECT_EQ(info.second.offset, c.depois);
    }
    EXPECT_EQ(z->to_sys(Local(c.local), date::choose::earliest), Utc(c.utcMaisCedo));
    // and back: an instant's local time and offset
    auto i = z->get_info(Utc(c.utcMaisCedo));
    EXPECT_LE(i.begin, Utc(c.utcMaisCedo));
    EXPECT_GT(i.end, Utc(c.utcMaisCedo));
    // a skipped time's earliest instant is the transition, read in the later offset
    auto local = date::make_zoned(z, Utc(c.utcMaisCedo)).get_local_time();
    if (c.resultado == date::local_info::nonexistent)
      EXPECT_EQ(local, date::local_seconds{Utc(c.utcMaisCedo).time_since_epoch()} + c.depois);
    else
      EXPECT_EQ(local, Local(c.local));
  }
}

// Every zone of the data is read, and a name it does not have is refused.
TEST(Fusos, TodasAsZonasSeLeemENomeDesconhecidoERecusado) {
  const auto& db = date::get_tzdb();
  ASSERT_GT(db.zones.size(), 400u);
  EXPECT_NE(db.version, "");
  for (const auto& z : db.zones) {
    for (auto t : {Utc("1950-06-01 00:00"), Utc("2024-06-10 12:00"), Utc("2100-01-01 00:00")}) {
      auto i = z.get_info(t);
      EXPECT_LE(i.begin, t) << z.name();
      EXPECT_GT(i.end, t) << z.name();
      EXPECT_LE(abs(i.offset), 15h) << z.name();
    }
  }
  for (const char* nome : {"Lua/Base", "america/sao_paulo", "", "America/Sao_Paulo/", "posix/UTC"})
    EXPECT_THROW(date::locate_zone(nome), std::runtime_error) << nome;
  try {
    tivra::tempo::Zona("Lua/Base");
    ADD_FAILURE() << "zona desconhecida aceita";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "fuso horário desconhecido: Lua/Base");
  }
}

class FusosSemPastaDoSistema : public tivra::testsupport::ComBanco {};

// The server on a machine without any zone data: a private mount namespace puts an empty
// folder over the system's zone folder. The zone is still found (every log line carries its
// offset) and an unknown one is still refused with the configuration's message.
TEST_F(FusosSemPastaDoSistema, ComandoRodaComAZonaDaConfiguracao) {
  struct Caso {
    const char* zona;
    int codigo;
    const char* erro;  // the whole output of a refused start
  };
  const Caso casos[] = {
      {"America/Sao_Paulo", 0, ""},
      {"Pacific/Chatham", 0, ""},
      {"Lua/Base", 1, "erro: configuração inválida:\n  - APP_TIMEZONE inválido: Lua/Base\n"},
  };
  auto pg = Banco().Config();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.zona);
    std::string ambiente = "APP_TIMEZONE=" + std::string(c.zona) + " JWT_SECRET=" + std::string(40, 'k') +
                           " DATABASE_HOST=" + pg.Host + " DATABASE_PORT=" + std::to_string(pg.Port) +
                           " DATABASE_NAME=" + pg.Name + " DATABASE_USER=" + pg.User + " LOG_LEVEL=info";
    std::string cmd =
        "unshare -m sh -c 'mount -t tmpfs tmpfs /usr/share/zoneinfo || exit 90; "
        "[ -z \"$(ls -A /usr/share/zoneinfo)\" ] || exit 91; exec env -i " +
        ambiente + " " TIVRA_SERVIDOR_BIN " migrate-status' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string saida;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) saida.append(buf.data(), n);
    int st = pclose(p);
    ASSERT_TRUE(WIFEXITED(st)) << saida;
    ASSERT_EQ(WEXITSTATUS(st), c.codigo) << saida;  // 90 or 91: no private, empty zone folder
    if (c.codigo != 0) {
      EXPECT_EQ(saida, c.erro);
      continue;
    }
    // Each record's time is written in the configured zone, with that zone's offset then.
    const date::time_zone* z = date::locate_zone(c.zona);
    std::istringstream linhas(saida);
    std::string linha;
    int registros = 0;
    while (std::getline(linhas, linha)) {
      auto j = nlohmann::json::parse(linha);
      std::string tempo = j.at("time");
      std::istringstream in(tempo);
      date::sys_time<milliseconds> t;
      in >> date::parse("%FT%T%Ez", t);
      ASSERT_FALSE(in.fail()) << tempo;
      EXPECT_EQ(tempo, date::format("%FT%T%Ez", date::zoned_time<milliseconds>(z, t))) << linha;
      ++registros;
    }
    EXPECT_GT(registros, 1) << saida;
  }
}
