#pragma once
// The serve command once the pool is open: builds the HTTP server and serves until ctx is
// cancelled, then shuts down within the limit.
#include <memory>

#include "config/config.h"
#include "core/contexto.h"
#include "database/database.h"
#include "logger/logger.h"

namespace tivra::server {

// Returns when ctx is cancelled and the shutdown finished. Throws the listen error at once
// when the server cannot start, and, when the shutdown does not finish within `limite`, the
// shutdown error joined with "encerramento incompleto". Opening and closing the pool are
// the caller's.
void Servir(const Context& ctx, const config::Config& cfg, std::shared_ptr<database::DB> db, const logger::Logger& log,
            Clock::duration limite = std::chrono::seconds(20));

}  // namespace tivra::server
