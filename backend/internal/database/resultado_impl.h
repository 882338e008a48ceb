/*
 * Owns a PGresult, possibly null, and clears it on destruction; copying is barred to prevent a
 * double PQclear.
 */
#pragma once
#include <libpq-fe.h>

#include "database/database.h"

namespace tivra::database {

struct Resultado::Impl {
  explicit Impl(PGresult* r) : res(r) {}
  ~Impl() {
    if (res) PQclear(res);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  PGresult* res;
};

}  // namespace tivra::database
