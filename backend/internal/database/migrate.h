#pragma once
// Schema migrations: numbered SQL files embedded in the executable, applied in order, each
// in its own transaction together with its row in schema_migrations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/contexto.h"
#include "logger/logger.h"

namespace tivra::database {

struct Migration {
  int64_t versao = 0;
  std::string arquivo;  // e.g. "00001_base.sql"
  std::vector<std::string> up, down;  // statements, in order
};

// Splits a migration file: "-- +tivra Up" / "-- +tivra Down" sections, statements ending with
// a semicolon at the end of a line, "-- +tivra StatementBegin/End" blocks kept whole.
Migration LerMigration(std::string_view arquivo, std::string_view texto);
// Every embedded migration, by ascending version.
const std::vector<Migration>& Migrations();

void MigrateUp(const Context& ctx, const logger::Logger& log, const config::Database& cfg);
void MigrateDown(const Context& ctx, const logger::Logger& log, const config::Database& cfg);
void MigrateStatus(const Context& ctx, const logger::Logger& log, const config::Database& cfg);
// Highest applied version (creating the version table when missing); throws on failure.
int64_t MigrateVersion(const Context& ctx, const config::Database& cfg);

}  // namespace tivra::database
