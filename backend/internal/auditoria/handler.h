#pragma once
// HTTP side of the audit trail, mounted at /api/v1/auditoria (every route behind
// authentication and its permission; no Idempotency-Key), and the read audit that the
// router puts on the whole /api/v1 group.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auditoria/service.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::auditoria {

class Handler {
 public:
  // `autenticar` puts the caller's identity into the request or refuses it.
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // GET / (audit.read), GET /entidades/{entity_id} (audit.read), POST /expurgar (audit.purge).
  void Rotas(rotas::Grupo& g);

  // 200 with the page of rows, newest first, and pagination. Query: page, limit, entidade,
  // acao, user_id, entity_id, inicio, fim (dates without a time are the shop's local days).
  void Listar(httpx::Request& r, httpx::Response& w);
  // 200 with the rows about one record, oldest first, at most 500; no pagination.
  void Historico(httpx::Request& r, httpx::Response& w);
  // 200 with {removidos} and "Expurgo concluído".
  void Expurgar(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

// ---- read audit

// The sensitive prefixes audited by default, in this order; with `todas` the single
// prefix "/api/v1".
std::vector<std::string> RotasAuditadas(bool todas);

// Every GET under one of the prefixes answered below 400 writes a READ event after the
// answer, with the identity the authentication left in the request's holder. Nothing is
// recorded without a service.
httpx::Middleware RegistrarConsultas(std::shared_ptr<Service> servico, std::vector<std::string> prefixos);

// Byte-wise prefix test, no segment boundary.
bool Sensivel(std::string_view caminho, const std::vector<std::string>& prefixos);
// "/api/v1/clientes" -> "clientes"; "/api/v1/fiscal/documentos/x/danfe" ->
// "fiscal/documentos/x/danfe"; a path of fewer than three segments comes back unchanged.
std::string EntidadeDaRota(std::string_view caminho);
// "Consulta com filtros: " + the first 200 bytes of the raw query, or "Consulta".
std::string DescreverConsulta(std::string_view consultaBruta);

}  // namespace tivra::auditoria
