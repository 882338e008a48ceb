#pragma once
// The development seed: a demonstration company, its head office and a superuser
// "admin" with the system profile "Administrador". Rerunning it changes nothing of
// substance. The caller (the server's seed command) refuses to run it in production.
#include <string>

#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"
#include "logger/logger.h"

namespace tivra::seed {

struct Resultado {
  Uuid CompanyID;
  Uuid BranchID;
  Uuid UserID;
  std::string Username;  // always "admin"
  // The password this run gave the administrator; empty when the user already existed
  // (its password was left as it was, so there is nothing to show).
  std::string Senha;
  bool Criado = false;  // the administrator's row was inserted by this run
};

// Reads SEED_ADMIN_PASSWORD (unset or empty: a random password for this run, with a
// warning; it is returned in Senha and never logged). A password the rule refuses stops the seed before anything is
// written.
Resultado Executar(const Context& ctx, database::DB& db, const logger::Logger& log);

// What the seed command prints as the initial access.
std::string TextoAcessoInicial(const Resultado& r);

}  // namespace tivra::seed
