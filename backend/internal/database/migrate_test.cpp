/*
 * Exercises the migration code against PostgreSQL databases, and the text parser on its own. The
 * parser test needs no server; two others each start from an empty database and drive it through
 * the Migrate functions, judging the result by schema_migrations, captured log lines and pg_dump
 * output. The catalogue test only reads seeded rows and SQL functions. Expected counts follow the
 * embedded SQL files, so a migration that adds permissions or changes system roles means updating
 * them here.
 */
#include "database/migrate.h"

#include <array>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "database/database.h"
#include "testsupport/banco.h"

using namespace tivra;
using testsupport::BancoDeTeste;

namespace {

// Passes log output to a callback instead of printing it. The lambda keeps the bare pointer, so
// the vector must outlive the logger; with null the lines are dropped.
logger::Logger Silencioso(std::vector<std::string>* linhas = nullptr) {
  return logger::New("info", "json", [linhas](std::string_view l) {
    if (linhas) linhas->emplace_back(l);
  });
}

std::string Esquema(const BancoDeTeste& b) {
  std::string cmd = "/usr/lib/postgresql/15/bin/pg_dump --schema-only --no-owner -h " + b.Config().Host + " -p " +
                    std::to_string(b.Config().Port) + " -U postgres " + b.Nome();
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // Without this check, two failed dumps would both be empty and compare equal.
  EXPECT_EQ(pclose(p), 0);
  // pg_dump writes a random restriction key into every dump
  return std::regex_replace(out, std::regex(R"(\\(un)?restrict [^\n]*\n)"), "");
}

// A full rollback is expected to give 0, so an applied row with version 0 has to remain: MAX over
// no rows is NULL, not 0.
int64_t Versao(const BancoDeTeste& b) { return std::stoll(b.Valor("SELECT MAX(version_id) FROM schema_migrations WHERE is_applied")); }

}  // namespace

TEST(Migracoes, LeituraDasSecoesEComandos) {
  auto m = database::LerMigration("00042_x.sql",
                                  "-- cabeçalho; ignorado\n"
                                  "-- +tivra Up\n"
                                  "CREATE TABLE a (x int);\n"
                                  "-- comentário solto\n"
                                  "INSERT INTO a\n  VALUES (1);\n"
                                  "-- +tivra StatementBegin\n"
                                  "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql;\n"
                                  "-- +tivra StatementEnd\n"
                                  "-- +tivra Down\n"
                                  "DROP FUNCTION f();\nDROP TABLE a;\n");
  EXPECT_EQ(m.versao, 42);
  ASSERT_EQ(m.up.size(), 3u);
  // The loose comment is dropped, while the line break inside the statement and the final newline
  // are kept.
  EXPECT_EQ(m.up[1], "INSERT INTO a\n  VALUES (1);\n");
  EXPECT_NE(m.up[2].find("RETURN 1; END;"), std::string::npos);
  ASSERT_EQ(m.down.size(), 2u);
  // Rejected inputs: a one-digit prefix with no statements, then a StatementBegin that is never
  // closed.
  EXPECT_THROW(database::LerMigration("1_x.sql", "-- +tivra Up\n"), std::runtime_error);
  EXPECT_THROW(database::LerMigration("00001_x.sql", "-- +tivra Up\n-- +tivra StatementBegin\nX;\n"), std::runtime_error);

  // the embedded chain: numbered as released, 00021 and 00046 never existed
  const auto& todas = database::Migrations();
  ASSERT_FALSE(todas.empty());
  EXPECT_EQ(todas.front().arquivo, "00001_base.sql");
  // Later migrations start at 00060, so the released chain stays 51 files up to 00053.
  size_t ate53 = 0;
  // Each comparison adds 0 or 1: 53 numbers less the two gaps leaves 51.
  for (const auto& m : todas) ate53 += m.versao <= 53;
  EXPECT_EQ(ate53, 51u);
  EXPECT_GE(todas.back().versao, 53);
}

TEST(Migracoes, SobemDescemESobemComOMesmoEsquema) {
  BancoDeTeste b{BancoDeTeste::Vazio{}};
  auto ctx = Context::Background();
  EXPECT_EQ(database::MigrateVersion(ctx, b.Config()), 0);  // creates the version table
  std::vector<std::string> log;
  database::MigrateUp(ctx, Silencioso(&log), b.Config());
  const auto& todas = database::Migrations();
  EXPECT_EQ(Versao(b), todas.back().versao);
  // Taken before any rollback, as the reference for the comparison that ends the test.
  std::string antes = Esquema(b);

  log.clear();
  database::MigrateUp(ctx, Silencioso(&log), b.Config());  // nothing pending
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("nenhuma migration pendente"), std::string::npos);

  std::vector<std::string> status;
  database::MigrateStatus(ctx, Silencioso(&status), b.Config());
  // One line per migration plus one more.
  EXPECT_EQ(status.size(), database::Migrations().size() + 1);

  database::MigrateDown(ctx, Silencioso(), b.Config());
  // One call undoes only the newest migration, leaving the second to last as the highest.
  EXPECT_EQ(Versao(b), todas[todas.size() - 2].versao);
  // Starts at 1 because one rollback has already run; 51 migrations would need 50 more.
  for (size_t i = 1; i < database::Migrations().size(); ++i) database::MigrateDown(ctx, Silencioso(), b.Config());
  EXPECT_EQ(Versao(b), 0);
  EXPECT_EQ(b.Valor("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename <> 'schema_migrations'"),
            "0");
  EXPECT_THROW(database::MigrateDown(ctx, Silencioso(), b.Config()), std::exception);

  database::MigrateUp(ctx, Silencioso(), b.Config());
  // A Down section that leaves something behind, or an Up that cannot run again, shows up here or
  // in the call before.
  EXPECT_EQ(Esquema(b), antes);
}

TEST(Migracoes, FalhaParaNaMigrationEMantemAsAnteriores) {
  BancoDeTeste b{BancoDeTeste::Vazio{}};
  // a table the first migration creates already exists: 00001 fails whole, nothing applied
  b.Consultar("CREATE TABLE uf (x int)");
  try {
    database::MigrateUp(Context::Background(), Silencioso(), b.Config());
    FAIL() << "esperava falha";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao aplicar migrations: 00001_base.sql: ")) << e.what();
  }
  EXPECT_EQ(Versao(b), 0);
  // A migrated database has texto_busca, as the catalogue test shows, so its absence means the
  // failed run left none behind.
  EXPECT_EQ(b.Valor("SELECT count(*) FROM pg_proc WHERE proname = 'texto_busca'"), "0");

  config::Database semBanco = b.Config();
  // Changed on a copy, so b keeps its working settings. The different message prefix separates a
  // connection failure from a failing migration.
  semBanco.Port = 1;
  try {
    database::MigrateUp(Context::Background(), Silencioso(), semBanco);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("falha ao abrir conexão para migrations: ")) << e.what();
  }
}

class Catalogo : public testsupport::ComBanco {};

TEST_F(Catalogo, EstadosPermissoesEPerfisDoSistema) {
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM uf"), "27");
  EXPECT_EQ(Banco().Valor("SELECT nome FROM uf WHERE codigo_ibge = 35"), "São Paulo");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM permissions"), "81");
  // The LEFT JOIN keeps a role without permissions in the list, as "=0", instead of hiding it.
  auto perfis = Banco().Consultar(
      "SELECT r.nome || '=' || count(rp.permission_id) FROM roles r LEFT JOIN role_permissions rp ON rp.role_id = r.id "
      "WHERE r.sistema AND r.company_id IS NULL GROUP BY r.nome ORDER BY r.nome");
  std::vector<std::string> v;
  for (auto& p : perfis) v.push_back(*p);
  EXPECT_EQ(v, (std::vector<std::string>{"Administrador=81", "Caixa=13", "Estoque=14", "Financeiro=12", "Fiscal=17",
                                         "Gerente=69"}));
  // search normalisation: combining and precomposed accents compare equal
  EXPECT_EQ(Banco().Valor("SELECT texto_busca(U&'Jo\\0061\\0303o') = texto_busca('JOÃO')"), "t");
  EXPECT_EQ(Banco().Valor("SELECT texto_busca('JOÃO')"), "joao");
  // Separators go and letters stay, in upper case; input with nothing but separators gives NULL,
  // not an empty string.
  EXPECT_EQ(Banco().Valor("SELECT normalizar_documento('ab.c12.345/0001-9x')"), "ABC1234500019X");
  EXPECT_EQ(Banco().Consultar("SELECT normalizar_documento('./-')")[0], std::nullopt);
}
