/*
 * Writes application events to the audit trail and answers the filtered list, one record's history
 * and the purge of old rows, leaving the SQL to the repository. Listar, Historico and Expurgar
 * first demand an identity and hand its company to the repository, so a caller cannot pick another
 * one. Registrar instead takes whatever identity and request data the context holds and works
 * without either. A purge checks its date, deletes, and then records itself through Registrar.
 */
#include "auditoria/service.h"

#include <date/date.h>
#include <date/tz.h>

#include "apperr/apperr.h"
#include "logger/logger.h"

namespace tivra::auditoria {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> NaoVazio(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Strictly YYYY-MM-DD, read as midnight UTC.
std::optional<tempo::Instante> DataUTC(std::string_view s) {
  // The length keeps the format strict, because LerMomento also reads longer forms with a time and
  // offset. 2025-5-01 has 9 characters and stops here.
  if (s.size() != 10) return std::nullopt;
  auto m = LerMomento(s, date::locate_zone("UTC"));
  if (!m) return std::nullopt;
  return m->Instante;
}

// `agora` moved back `dias` calendar days in the shop's zone, keeping the wall-clock time.
tempo::Instante DiasAtras(tempo::Instante agora, int dias) {
  using namespace std::chrono;
  const date::time_zone* z = tempo::ZonaLocal();
  auto local = z->to_local(agora);
  auto dia = date::floor<days>(local);
  // Whole days are taken off the local date and the time of day is added back, so a change of
  // offset in between does not shift the clock: 15 June 09:00 less 30 days is 16 May 09:00.
  auto alvo = (dia - days{dias}) + (local - dia);
  // A local time that a clock change repeats or skips would make to_sys throw without this choice.
  return time_point_cast<microseconds>(z->to_sys(alvo, date::choose::earliest));
}

}  // namespace

void Service::Registrar(const Context& ctx, const Evento& ev) const noexcept {
  try {
    // Detached from the request's cancellation so that an event is written even when the
    // client has gone; still bounded, so a stuck database cannot hold the request forever.
    Context c = ctx.WithoutCancel().WithTimeout(15s);
    auto id = authctx::Autenticado(c);

    NovaLinha l;
    // Each field falls back by itself, and the event's own value wins over the identity's.
    l.CompanyID = ev.CompanyID ? ev.CompanyID : (id ? std::optional<Uuid>(id->CompanyID) : std::nullopt);
    l.BranchID = id ? id->BranchID : std::nullopt;
    l.UserID = ev.UserID ? ev.UserID : (id ? std::optional<Uuid>(id->UserID) : std::nullopt);
    l.Usuario = !ev.Usuario.empty() ? NaoVazio(ev.Usuario) : (id ? NaoVazio(id->Username) : std::nullopt);
    l.Acao = ev.Acao;
    l.Entidade = ev.Entidade;
    l.EntityID = ev.EntityID;
    l.Descricao = NaoVazio(ev.Descricao);
    if (auto r = authctx::RequisicaoFrom(c)) {
      l.Rota = NaoVazio(r->Rota);
      l.Metodo = NaoVazio(r->Metodo);
      l.IP = NaoVazio(r->IP);
      l.UserAgent = NaoVazio(r->UserAgent);
      l.RequestID = NaoVazio(r->RequestID);
    }
    repo_->Registrar(c, l);
  } catch (...) {
    // The function is noexcept, so an exception escaping from the logging itself would end the
    // process.
    try {
      logger::FromContext(ctx).Error(
          "falha ao registrar auditoria",
          {{"acao", ev.Acao}, {"entidade", ev.Entidade}, {"error", apperr::Texto(std::current_exception())}});
    } catch (...) {
      // nothing left to report to
    }
  }
}

void Service::RegistrarAcesso(const Context& ctx, const std::string& acao, const Uuid& userID, const Uuid& companyID,
                              const std::string& usuario, const std::string& descricao) const noexcept {
  Registrar(ctx, Evento{.Acao = acao,
                        .Entidade = "users",
                        .EntityID = userID,
                        .Descricao = descricao,
                        .UserID = userID,
                        .Usuario = usuario,
                        .CompanyID = companyID});
}

std::pair<std::vector<Registro>, int64_t> Service::Listar(const Context& ctx, Filtro f) const {
  auto id = authctx::ExigirIdentidade(ctx);
  f.CompanyID = id->CompanyID;
  return repo_->Listar(ctx, f);
}

std::vector<Registro> Service::Historico(const Context& ctx, const Uuid& entityID) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->HistoricoDaEntidade(ctx, id->CompanyID, entityID);
}

int64_t Service::Expurgar(const Context& ctx, const ExpurgarRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto antes = DataUTC(req.AnterioresA);
  if (!antes) throw apperr::ValidationFields({{"anteriores_a", "Data inválida: use AAAA-MM-DD"}});
  // With the clock at 15 June 12:00 UTC and no change of offset, the limit is 16 May 12:00 UTC:
  // 2025-05-16 passes and 2025-05-17 is refused.
  if (*antes > DiasAtras(agora_(), kDiasMinimosDeRetencao))
    throw apperr::Validation("AUDIT_RETENTION_TOO_SHORT", "Só é possível expurgar registros com mais de 30 dias");

  int64_t removidos = repo_->Expurgar(ctx, id->CompanyID, *antes);

  // Recorded after the delete, so a purge that throws leaves no event.
  Registrar(ctx, Evento{.Acao = kAcaoExpurgo,
                        .Entidade = "audit_logs",
                        .Descricao = "Expurgo de registros anteriores a " + req.AnterioresA});
  logger::FromContext(ctx).Warn("expurgo de auditoria executado", {{"removidos", removidos},
                                                                   {"anteriores_a", req.AnterioresA},
                                                                   {"usuario", id->Username},
                                                                   {"empresa", id->CompanyID.String()}});
  return removidos;
}

Service& Service::ComRelogio(std::function<tempo::Instante()> agora) {
  // Expurgar reads agora_ without a lock, so set the clock before threads share the service.
  agora_ = std::move(agora);
  return *this;
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo) {
  return std::make_shared<Service>(std::move(repo));
}

}  // namespace tivra::auditoria
