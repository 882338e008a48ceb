#pragma once
// The audit trail's service: application events (Registrar), the filtered list, the
// history of one record and the purge of old rows. Row changes of the audited tables are
// recorded by database triggers and need nothing from here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auditoria/model.h"
#include "auditoria/repository.h"
#include "authctx/authctx.h"
#include "core/contexto.h"

namespace tivra::auditoria {

// Retention the purge keeps at the very least.
inline constexpr int kDiasMinimosDeRetencao = 30;

class Service {
 public:
  explicit Service(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}

  // Records one application event and never throws: a failed write is logged ("falha ao
  // registrar auditoria"). Empty members of the event come from the identity (the
  // context's, else the one authentication left in the request's holder) and from the
  // request record. Inside a transaction the row commits or rolls back with the caller's
  // work, and a failed write leaves that transaction failed. Cancellation of ctx does not
  // stop the write.
  void Registrar(const Context& ctx, const Evento& ev) const noexcept;

  // The login module's Auditor: an event on entity "users" about `userID`.
  void RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                       const std::string& usuario, const std::string& descricao) const noexcept;

  // The caller's company's rows matching the filter (its CompanyID is overwritten), newest
  // first, with the total count. 401 UNAUTHENTICATED without identity.
  std::pair<std::vector<Registro>, int64_t> Listar(const Context& ctx, Filtro f) const;
  // Rows about one record of the caller's company, oldest first, at most 500.
  std::vector<Registro> Historico(const Context& ctx, const Uuid& entityID) const;
  // Removes the caller's company's rows older than midnight UTC of `anteriores_a`, which
  // must lie at least 30 calendar days back; records AUDIT_PURGE afterwards.
  int64_t Expurgar(const Context& ctx, const ExpurgarRequest& req) const;

  // The clock of the retention test (tests).
  Service& ComRelogio(std::function<tempo::Instante()> agora);

 private:
  std::shared_ptr<Repository> repo_;
  std::function<tempo::Instante()> agora_ = tempo::Agora;
};

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo);

}  // namespace tivra::auditoria
