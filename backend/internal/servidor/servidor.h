#pragma once
// The server role's entry: loads the settings file, configuration, time zone and logger,
// then runs one command. Failures are thrown; nothing here ends the process.
#include <string>

#include "core/contexto.h"

namespace tivra::servidor {

// Commands: seed, serve, migrate-up, migrate-down, migrate-status (exact words).
// For serve, cancelling ctx is the order to shut down.
void Executar(const Context& ctx, const std::string& comando, const std::string& arquivoConfig);

}  // namespace tivra::servidor
