#pragma once
#include "config/config.h"

namespace tivra::testsupport {
// Brings a fresh database to the current schema (every embedded migration).
void MigrarModelo(const config::Database& cfg);
}
