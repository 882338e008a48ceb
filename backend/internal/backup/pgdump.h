#pragma once
// The dump function of a real server: PostgreSQL's dump program run as a child process.
#include <string>
#include <vector>

#include "backup/service.h"
#include "config/config.h"

namespace tivra::backup {

// Runs `programa` (a path, or a name looked up in PATH) without a shell, in the custom
// format, writing `destino` with permissions 0600. The password and the SSL mode travel
// in the child's environment, never on its command line. Killed when the context ends.
// Failure: "pg_dump: " + the program's error output, or the run's own error.
Dump PgDump(std::string programa, config::Database db);

// The argument list PgDump runs (argv[0] is the program).
std::vector<std::string> ArgumentosPgDump(const std::string& programa, const config::Database& db,
                                          const std::string& destino);

}  // namespace tivra::backup
