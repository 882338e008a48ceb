/*
 * Finds the fiscal documents that still lack a final answer and loads them oldest first, up to a
 * limit. Three queries select rows by status, two of them also by a minimum age, and share one row
 * reader, so their leading columns must stay in the same order. A fourth query condenses this
 * backlog, plus sales left with only a refusal, into counters for a company or one of its
 * branches. A failure leaves these methods as an apperr database error.
 */
#include "apperr/apperr.h"
#include "fiscal/repository.h"

namespace tivra::fiscal {
namespace {

// Rows without a chave are left out, which lets the reader take that column as a plain string; a
// missing XML becomes empty text for the same reason.
constexpr std::string_view kPendentesDeTransmissao =
    "SELECT id, company_id, branch_id, modelo, serie, numero, chave, ambiente, COALESCE(xml_retorno, ''), created_at, "
    "user_id FROM fiscal_documents WHERE status = 'CONTINGENCIA' AND provider = 'SEFAZ' AND chave IS NOT NULL "
    "ORDER BY created_at LIMIT $1";

// An attempt qualifies once it is older than $1 seconds and younger than 30 days: with $1 = 120,
// one created a minute ago is skipped and one created five minutes ago is returned. The LEFT JOIN
// keeps attempts that have no replacement.
constexpr std::string_view kTentativasSemResposta =
    "SELECT d.id, d.company_id, d.branch_id, d.modelo, d.serie, d.numero, d.chave, d.ambiente, "
    "COALESCE(d.xml_retorno, ''), d.created_at, d.user_id, s.id, COALESCE(s.chave, ''), COALESCE(s.status, '') "
    "FROM fiscal_documents d LEFT JOIN fiscal_documents s ON s.substitui_id = d.id "
    "WHERE d.status = 'PROCESSANDO' AND d.provider = 'SEFAZ' AND d.chave IS NOT NULL "
    "AND d.created_at < now() - make_interval(secs => $1) AND d.created_at > now() - interval '30 days' "
    "ORDER BY d.created_at LIMIT $2";

constexpr std::string_view kNotasInterrompidas =
    "SELECT id, company_id, branch_id, modelo, serie, numero, chave, ambiente, COALESCE(xml_retorno, ''), created_at, "
    "user_id FROM fiscal_documents WHERE status = 'PENDENTE' AND provider = $1 AND chave IS NOT NULL "
    "AND created_at < now() - make_interval(secs => $2) ORDER BY created_at LIMIT $3";

// An issue still PENDENTE (process stopped before its answer was stored) waits for the
// worker or a consultation like an unanswered attempt, and so does a note whose event (its
// cancellation, a letter) has no stored answer: both count as processing.
constexpr std::string_view kPendencias =
    "SELECT count(*) FILTER (WHERE d.status = 'CONTINGENCIA'), "
    "min(d.created_at) FILTER (WHERE d.status = 'CONTINGENCIA'), "
    "count(*) FILTER (WHERE d.status IN ('PROCESSANDO', 'PENDENTE') AND NOT EXISTS "
    "  (SELECT 1 FROM fiscal_documents s WHERE s.substitui_id = d.id)), "
    "count(DISTINCT d.sale_id) FILTER (WHERE d.status = 'REJEITADO' AND d.sale_id IS NOT NULL "
    "  AND d.created_at > now() - interval '30 days' AND NOT EXISTS "
    "  (SELECT 1 FROM fiscal_documents o WHERE o.sale_id = d.sale_id AND o.modelo = d.modelo AND o.status IN "
    "   ('PENDENTE', 'PROCESSANDO', 'AUTORIZADO', 'CONTINGENCIA', 'CANCELADO', 'DENEGADO'))) "
    ", (SELECT count(*) FROM fiscal_eventos_em_voo v JOIN fiscal_documents e ON e.id = v.document_id "
    "  WHERE e.company_id = $1 AND ($2::uuid IS NULL OR e.branch_id = $2::uuid) "
    "  AND e.status NOT IN ('PROCESSANDO', 'PENDENTE')) "
    "FROM fiscal_documents d WHERE d.company_id = $1 AND ($2::uuid IS NULL OR d.branch_id = $2::uuid) "
    "AND d.status IN ('CONTINGENCIA', 'PROCESSANDO', 'PENDENTE', 'REJEITADO')";

}  // namespace

// Reads by position: columns 0 to 10 mean the same in the three list queries. A column added to
// just one of them has to go after these, as the replacement columns do.
PendenteFiscal Repository::PendenteDaLinha(const database::Linha& l) {
  PendenteFiscal p;
  p.ID = l.Get<Uuid>(0);
  p.CompanyID = l.Get<Uuid>(1);
  p.BranchID = l.Get<Uuid>(2);
  p.Modelo = static_cast<int>(l.Get<int64_t>(3));
  p.Serie = static_cast<int>(l.Get<int64_t>(4));
  p.Numero = l.Get<int64_t>(5);
  p.Chave = l.Get<std::string>(6);
  p.Ambiente = l.Get<std::string>(7);
  p.XML = l.Get<std::string>(8);
  p.CriadoEm = l.Get<tempo::Instante>(9);
  p.UsuarioID = l.Get<std::optional<Uuid>>(10);
  return p;
}

std::vector<PendenteFiscal> Repository::PendentesDeTransmissao(const Context& ctx, int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kPendentesDeTransmissao, {limite});
    std::vector<PendenteFiscal> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(PendenteDaLinha((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::vector<PendenteFiscal> Repository::TentativasSemResposta(const Context& ctx, std::chrono::seconds idadeMinima,
                                                              int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kTentativasSemResposta, {static_cast<long long>(idadeMinima.count()), limite});
    std::vector<PendenteFiscal> out;
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      auto p = PendenteDaLinha(l);
      // Substituta is the field that tells whether a replacement exists; without one it is absent,
      // and the chave and status below are just empty text.
      p.Substituta = l.Get<std::optional<Uuid>>(11);
      p.SubstitutaChave = l.Get<std::string>(12);
      p.SubstitutaStatus = l.Get<std::string>(13);
      out.push_back(std::move(p));
    }
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::vector<PendenteFiscal> Repository::NotasInterrompidas(const Context& ctx, std::string_view provider,
                                                           std::chrono::seconds idadeMinima, int limite) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kNotasInterrompidas,
                                 {std::string(provider), static_cast<long long>(idadeMinima.count()), limite});
    std::vector<PendenteFiscal> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(PendenteDaLinha((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Without a filial the $2 conditions drop out and the whole company is counted. Rejeitadas counts
// sales, not documents: a sale refused twice in the last 30 days counts once, and not at all if it
// also has, say, an AUTORIZADO document of the same modelo. With no matching rows the counts taken
// from the query are 0 and ContingenciaDesde is empty.
Pendencias Repository::BuscarPendencias(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kPendencias, {empresa, filial});
    Pendencias p;
    p.Contingencia = l.Get<int64_t>(0);
    p.ContingenciaDesde = l.Get<std::optional<tempo::Instante>>(1);
    // A note still waiting for an event's XML from the authority counts as processing too.
    p.Processando = l.Get<int64_t>(2) + l.Get<int64_t>(4) + ContarSemXMLDeEvento(ctx, empresa, filial);
    p.Rejeitadas = l.Get<int64_t>(3);
    return p;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

}  // namespace tivra::fiscal
