#pragma once
// HTTP side of the daily dump, mounted at /api/v1/sistema/backups: the status of the dumps
// and the daily trigger. Both routes pass authentication; the status also needs the
// permission companies.read.
#include <memory>

#include "backup/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::backup {

class Handler {
 public:
  // `autenticar` puts the caller's identity into the request or refuses it. It is required:
  // the trigger asks for no permission, so authentication is all that guards it.
  Handler(std::shared_ptr<Servico> servico, httpx::Middleware autenticar);

  // Registers the routes on the module's group (the one at /sistema/backups).
  void Rotas(rotas::Grupo& g);

  // GET /: 200 with the Situacao.
  void Situacao(httpx::Request& r, httpx::Response& w);
  // POST /diario (no body): 200 with the Resultado; starts the day's dump when there is
  // none. A failed dump shows only in the status and the log.
  void Diario(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Servico> servico_;
  httpx::Middleware autenticar_;
};

}  // namespace tivra::backup
