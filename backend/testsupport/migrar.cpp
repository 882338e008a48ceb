/*
 * Runs the embedded migrations through a logger whose sink discards its output, so test runs stay
 * quiet.
 */
#include "testsupport/migrar.h"

#include "core/contexto.h"
#include "database/migrate.h"
#include "logger/logger.h"

namespace tivra::testsupport {

void MigrarModelo(const config::Database& cfg) {
  auto silencioso = logger::New("error", "json", [](std::string_view) {});
  database::MigrateUp(Context::Background(), silencioso, cfg);
}

}  // namespace tivra::testsupport
