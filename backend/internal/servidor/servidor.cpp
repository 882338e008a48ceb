/*
 * Sets the process up in a fixed order and then picks one branch by the command word. The seed and
 * serve branches each connect to the database themselves and close that connection pool on both
 * the normal and the throwing path, while the migrate branches hand the database settings straight
 * to the migration functions. Every failure leaves as an exception for the caller to report.
 */
#include "servidor/servidor.h"

#include <cstdio>
#include <stdexcept>

#include "apperr/apperr.h"
#include "config/config.h"
#include "core/tempo.h"
#include "database/database.h"
#include "auth/seed.h"
#include "database/migrate.h"
#include "server/servir.h"
#include "logger/logger.h"

namespace tivra::servidor {
namespace {

// The seed command: the first administrator, and the access printed for the operator.
void Semear(const Context& ctx, const config::Config& cfg, const logger::Logger& log) {
  auto db = database::DB::Connect(ctx, log, cfg.Database);
  seed::Resultado r;
  try {
    r = seed::Executar(ctx, *db, log);
  } catch (...) {
    // Closed before the same exception goes on, so a failed seed leaves the pool closed just as a
    // finished one does.
    db->Close();
    throw;
  }
  std::fputs(seed::TextoAcessoInicial(r).c_str(), stdout);
  std::fflush(stdout);
  db->Close();
}

// The serve command: the pool lives exactly as long as the server.
void Servir(const Context& ctx, const config::Config& cfg, const logger::Logger& log) {
  auto db = database::DB::Connect(ctx, log, cfg.Database);
  try {
    // the version is only reported; a failure to read it does not stop the server
    auto v = database::MigrateVersion(ctx.WithTimeout(std::chrono::seconds(10)), cfg.Database);
    log.Info("versão do schema", {{"version", v}});
  } catch (...) {
    log.Warn("não foi possível verificar a versão das migrations", {{"error", apperr::Texto(std::current_exception())}});
  }
  try {
    server::Servir(ctx, cfg, db, log);
  } catch (...) {
    db->Close();
    throw;
  }
  db->Close();
}

}  // namespace

void Executar(const Context& ctx, const std::string& comando, const std::string& arquivoConfig) {
  try {
    config::LoadDotEnv(arquivoConfig);
  } catch (...) {
    apperr::RethrowWrapped("falha ao carregar " + arquivoConfig);
  }
  // Comes after the settings file and before the rest, because time zone, logger and command all
  // read from cfg.
  config::Config cfg = config::Load();
  try {
    tempo::DefinirZonaLocal(cfg.App.Timezone);
  } catch (...) {
    apperr::RethrowWrapped("timezone inválido");
  }
  auto log = logger::New(cfg.Log.Level, cfg.Log.Format)
                 .With({{"service", cfg.App.Name}, {"version", cfg.App.Version}, {"env", cfg.App.Env}});
  logger::SetDefault(log);

  if (comando == "seed") {
    // Checked before Semear, so a refused seed opens no connection.
    if (cfg.App.IsProduction()) throw std::runtime_error("o comando seed não pode ser executado em produção");
    return Semear(ctx, cfg, log);
  }
  if (comando == "migrate-up") return database::MigrateUp(ctx, log, cfg.Database);
  if (comando == "migrate-down") return database::MigrateDown(ctx, log, cfg.Database);
  if (comando == "migrate-status") return database::MigrateStatus(ctx, log, cfg.Database);
  if (comando == "serve") return Servir(ctx, cfg, log);
  // The match is exact and case-sensitive: "Serve" ends here, after time zone and logger have
  // already been set.
  throw std::runtime_error("comando desconhecido: " + comando);
}

}  // namespace tivra::servidor
