/*
 * Stores what becomes of a note's fiscal events, cancellations and correction letters. An exchange
 * starts as a row in fiscal_eventos_em_voo and leaves it by being concluded into fiscal_events or
 * discarded; a letter may also move on to its next sequence. Advisory locks keyed by an id let
 * callers serialise that work. A second path serves events registered without their XML: notes are
 * selected for consultation, the answer fills the gaps, and fiscal_eventos_sem_xml counts the
 * attempts. Failures while a statement runs or its result is read leave as apperr::Database.
 */
#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/repository.h"

namespace tivra::fiscal {
namespace {

// Counts sequences that AvancarCartaEmVoo recorded as taken too, since they are stored as
// REGISTRADO like a letter that was answered.
constexpr std::string_view kCartasRegistradas =
    "SELECT count(*) FROM fiscal_events WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'";

// Class of the advisory locks of exchanges in flight (the category tree is 7301, idempotency
// keys 7302).
constexpr std::string_view kTravarEvento = "SELECT pg_advisory_xact_lock(7303, hashtext($1::text))";
// Must keep the class and hash of kTravarEvento: the two exclude each other only because they
// compute the same key. Ids whose hashes collide share a lock, which costs a needless wait or a
// false "busy" but lets no two holders in.
constexpr std::string_view kTentarTravarEvento = "SELECT pg_try_advisory_xact_lock(7303, hashtext($1::text))";

// The id and the date come from the database, so the age tested by EventosEmVoo is measured on the
// same clock that wrote it.
constexpr std::string_view kRegistrarEventoEmVoo =
    "INSERT INTO fiscal_eventos_em_voo (document_id, tipo, sequencia, texto, user_id) VALUES ($1, $2, $3, $4, $5) "
    "RETURNING id, created_at";

// EscanearEmVoo reads these columns by position, so a change in order here must be made there too.
// Company, branch and provider come from the note, not from the exchange. The trailing space lets
// callers append their WHERE.
constexpr std::string_view kColunasEmVoo =
    "SELECT v.id, v.document_id, d.company_id, d.branch_id, v.tipo, v.sequencia, v.texto, v.user_id, d.provider, "
    "v.created_at FROM fiscal_eventos_em_voo v JOIN fiscal_documents d ON d.id = v.document_id ";

// The letter's number is its own; a cancellation is numbered among the note's cancellations.
// Dated when the outcome is stored, not when the transaction that waited for it began, so it
// follows what was learnt and committed meanwhile.
constexpr std::string_view kConcluirEventoEmVoo =
    "WITH v AS (DELETE FROM fiscal_eventos_em_voo WHERE id = $1 RETURNING document_id, tipo, sequencia, texto, "
    "user_id) "
    "INSERT INTO fiscal_events (document_id, tipo, sequencia, protocolo, status, motivo, justificativa, xml, user_id, "
    "created_at) "
    "SELECT v.document_id, v.tipo, CASE WHEN v.tipo = 'CARTA_CORRECAO' THEN v.sequencia ELSE "
    "(SELECT COALESCE(MAX(e.sequencia), 0) + 1 FROM fiscal_events e WHERE e.document_id = v.document_id "
    "AND e.tipo = v.tipo) END, NULLIF($2, ''), $3, NULLIF($4, ''), v.texto, NULLIF($5, ''), v.user_id, "
    "clock_timestamp() FROM v";

// The twentieth taken leaves no next sequence: the letter is no longer in flight.
constexpr std::string_view kAvancarCartaEmVoo =
    "WITH a AS (UPDATE fiscal_eventos_em_voo SET sequencia = sequencia + 1 WHERE id = $1 AND tipo = 'CARTA_CORRECAO' "
    "AND sequencia < 20 RETURNING document_id, sequencia - 1 AS perdida), "
    "f AS (DELETE FROM fiscal_eventos_em_voo WHERE id = $1 AND tipo = 'CARTA_CORRECAO' AND sequencia >= 20 "
    "RETURNING document_id, sequencia AS perdida) "
    "INSERT INTO fiscal_events (document_id, tipo, sequencia, status, motivo) "
    "SELECT document_id, 'CARTA_CORRECAO', perdida, 'REGISTRADO', $2 FROM (SELECT * FROM a UNION ALL SELECT * FROM f) "
    "v";

// Both ids must match, so an event of another note gives no row. A registered letter may still
// lack its XML, and COALESCE turns that NULL into an empty string for the read.
constexpr std::string_view kCartaDoDocumento =
    "SELECT id, sequencia, COALESCE(xml, '') FROM fiscal_events WHERE id = $1 AND document_id = $2 "
    "AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'";

// The authority's copy of a cancellation goes on the note, and on its CANCELAMENTO event.
constexpr std::string_view kCompletarCancelamento =
    "WITH d AS (UPDATE fiscal_documents SET xml_cancelamento = $2 WHERE id = $1 AND status = 'CANCELADO' "
    "AND xml_cancelamento IS NULL RETURNING id) "
    "UPDATE fiscal_events SET xml = $2, protocolo = COALESCE(protocolo, NULLIF($3, '')) WHERE document_id = $1 "
    "AND tipo = 'CANCELAMENTO' AND status = 'CANCELADO' AND xml IS NULL";

// The sequence picks one letter among the note's. A letter that already has XML is left alone, so
// the same consultation can be applied twice, and a protocol already stored wins over the one
// brought now.
constexpr std::string_view kCompletarCarta =
    "UPDATE fiscal_events SET xml = $2, protocolo = COALESCE(protocolo, NULLIF($3, '')) WHERE document_id = $1 "
    "AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO' AND sequencia = $4 AND xml IS NULL";

// What a direct-provider note still lacks. The simulation has no XML to wait for.
constexpr std::string_view kSemXMLDeCancelamento =
    "SELECT d.id FROM fiscal_documents d WHERE d.status = 'CANCELADO' AND d.xml_cancelamento IS NULL "
    "AND d.provider = 'SEFAZ' AND d.chave IS NOT NULL ";
// Like the cancellation fragment above, it ends inside its WHERE so that callers can add a
// condition or a UNION. A note with two letters lacking XML comes out twice here; the UNION in the
// callers reduces it to one.
constexpr std::string_view kSemXMLDeCarta =
    "SELECT d.id FROM fiscal_events e JOIN fiscal_documents d ON d.id = e.document_id "
    "WHERE e.tipo = 'CARTA_CORRECAO' AND e.status = 'REGISTRADO' AND e.xml IS NULL "
    "AND d.provider = 'SEFAZ' AND d.chave IS NOT NULL ";

// The counter never goes back. With 120 stored, a call with 100 leaves 120 and a call with 130
// makes it 130; a series without a counter starts at the number given.
constexpr std::string_view kAvancarNumeracao =
    "INSERT INTO fiscal_sequences (branch_id, modelo, serie, ultimo_numero) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (branch_id, modelo, serie) DO UPDATE "
    "SET ultimo_numero = GREATEST(fiscal_sequences.ultimo_numero, EXCLUDED.ultimo_numero)";

}  // namespace

int64_t Repository::CartasRegistradas(const Context& ctx, const Uuid& documento) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kCartasRegistradas, {documento}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Waits until the lock is free. PostgreSQL releases it when the transaction ends and there is no
// explicit unlock, so it protects only work done in the same transaction; outside one, it would be
// gone as soon as the statement finished.
void Repository::TravarEvento(const Context& ctx, const Uuid& id) {
  try {
    db_->Q(ctx).Exec(ctx, kTravarEvento, {id});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns false at once when another transaction holds the lock, instead of waiting for it. On
// true the lock lasts until the end of the transaction, as with TravarEvento.
bool Repository::TentarTravarEvento(const Context& ctx, const Uuid& id) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kTentarTravarEvento, {id}).Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Fills only ID and CriadoEm of the caller's object. CompanyID, BranchID and Provider are not
// loaded here; they come with a row read back through kColunasEmVoo.
void Repository::RegistrarEventoEmVoo(const Context& ctx, EventoEmVoo& e) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kRegistrarEventoEmVoo,
                                  {e.DocumentID, e.Tipo, static_cast<int64_t>(e.Sequencia), e.Texto, e.UsuarioID});
    e.ID = l.Get<Uuid>(0);
    e.CriadoEm = l.Get<tempo::Instante>(1);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

namespace {

EventoEmVoo EscanearEmVoo(const database::Linha& l) {
  EventoEmVoo e;
  e.ID = l.Get<Uuid>(0);
  e.DocumentID = l.Get<Uuid>(1);
  e.CompanyID = l.Get<Uuid>(2);
  e.BranchID = l.Get<Uuid>(3);
  e.Tipo = l.Get<std::string>(4);
  e.Sequencia = static_cast<int>(l.Get<int64_t>(5));
  e.Texto = l.Get<std::string>(6);
  e.UsuarioID = l.Get<std::optional<Uuid>>(7);
  e.Provider = l.Get<std::string>(8);
  e.CriadoEm = l.Get<tempo::Instante>(9);
  return e;
}

}  // namespace

std::optional<EventoEmVoo> Repository::EventoEmVooDoDocumento(const Context& ctx, const Uuid& documento) {
  static const std::string sql = std::string(kColunasEmVoo) + "WHERE v.document_id = $1";
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, sql, {documento});
    if (!l) return std::nullopt;
    return EscanearEmVoo(*l);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns the oldest first, at most limite of them, and only those older than idadeMinima: with 60
// seconds, an exchange recorded 59 seconds ago is left out, which gives a recent one time to
// finish.
std::vector<EventoEmVoo> Repository::EventosEmVoo(const Context& ctx, std::chrono::seconds idadeMinima, int limite) {
  static const std::string sql =
      std::string(kColunasEmVoo) +
      "WHERE v.created_at < now() - make_interval(secs => $1) ORDER BY v.created_at LIMIT $2";
  try {
    auto res = db_->Q(ctx).Query(ctx, sql, {static_cast<long long>(idadeMinima.count()), limite});
    std::vector<EventoEmVoo> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearEmVoo((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Deletes the exchange and inserts its event in one statement, so neither happens without the
// other. Returns false when the row was already gone: the DELETE then yields nothing to insert,
// and a second conclusion of the same exchange adds no duplicate event.
bool Repository::ConcluirEventoEmVoo(const Context& ctx, const EventoEmVoo& e, std::string_view status,
                                     const RespostaFiscal& r) {
  // A cancellation's XML has precedence, and a letter's is used when there is none. If both are
  // empty the event gets NULL, which is what later marks a registered letter as lacking its XML.
  const auto& xml = r.XMLCancelamento.empty() ? r.XML : r.XMLCancelamento;
  try {
    return db_->Q(ctx)
               .Exec(ctx, kConcluirEventoEmVoo, {e.ID, r.Protocolo, std::string(status), r.Motivo, xml})
               ->Afetadas() > 0;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Leaves no trace in fiscal_events, unlike ConcluirEventoEmVoo, which turns the row into an event.
void Repository::DescartarEventoEmVoo(const Context& ctx, const Uuid& id) {
  try {
    db_->Q(ctx).Exec(ctx, "DELETE FROM fiscal_eventos_em_voo WHERE id = $1", {id});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Records the current sequence as taken and moves the letter to the next. At 3, the exchange
// becomes 4 and a REGISTRADO event 3 is stored with motivo; at 20, the exchange is deleted and
// event 20 is stored. Both branches see the row as it was before the statement, so a letter going
// from 19 to 20 is not deleted in the same call. An exchange that is not a letter is left
// untouched.
void Repository::AvancarCartaEmVoo(const Context& ctx, const Uuid& id, const std::string& motivo) {
  try {
    db_->Q(ctx).Exec(ctx, kAvancarCartaEmVoo, {id, motivo});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::optional<Repository::CartaGuardada> Repository::CartaDoDocumento(const Context& ctx, const Uuid& documento,
                                                                      const Uuid& evento) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kCartaDoDocumento, {evento, documento});
    if (!l) return std::nullopt;
    return CartaGuardada{l->Get<Uuid>(0), static_cast<int>(l->Get<int64_t>(1)), l->Get<std::string>(2)};
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Stores the XML of the events a consultation listed, then settles whether the note still lacks
// any. Only gaps are filled, so events already complete keep what they have.
void Repository::CompletarEventos(const Context& ctx, const Uuid& documento, const RespostaFiscal& consulta) {
  // The two branches exclude each other: if nothing is missing the note's tracking row is deleted,
  // otherwise it is inserted or, when it exists, its consultas goes up by one and consultado_em is
  // renewed.
  static const std::string contar =
      "WITH f AS (SELECT EXISTS (" + std::string(kSemXMLDeCancelamento) + "AND d.id = $1) OR EXISTS (" +
      std::string(kSemXMLDeCarta) +
      "AND d.id = $1) AS falta), "
      "l AS (DELETE FROM fiscal_eventos_sem_xml WHERE document_id = $1 AND NOT (SELECT falta FROM f)) "
      "INSERT INTO fiscal_eventos_sem_xml (document_id) SELECT $1 FROM f WHERE falta "
      "ON CONFLICT (document_id) DO UPDATE SET consultas = fiscal_eventos_sem_xml.consultas + 1, "
      "consultado_em = now()";
  try {
    auto& q = db_->Q(ctx);
    for (const auto& e : consulta.Eventos) {
      // An empty string is not NULL: stored, it would make the event look complete and stop
      // further attempts to get its XML.
      if (e.XML.empty()) continue;
      // A plain cancellation and one by substitution are both kept as CANCELAMENTO, so they share
      // a statement. Other event types are ignored.
      if (e.Tipo == "110111" || e.Tipo == "110112")
        q.Exec(ctx, kCompletarCancelamento, {documento, e.XML, e.Protocolo});
      else if (e.Tipo == "110110")
        q.Exec(ctx, kCompletarCarta, {documento, e.XML, e.Protocolo, static_cast<int64_t>(e.Sequencia)});
    }
    // Must come after the updates, to see the XML they have just stored. It runs even if the
    // consultation listed no event, so fruitless attempts still count towards the limit.
    q.Exec(ctx, contar, {documento});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// A note never consulted is eligible at once. After that it needs fewer than maximo attempts and a
// last one older than intervalo: with maximo 5, a note whose consultas has reached 5 is no longer
// returned. Notes with an exchange in flight are skipped until it is settled.
std::vector<PendenteFiscal> Repository::NotasSemXMLDeEvento(const Context& ctx, int maximo,
                                                            std::chrono::seconds intervalo, int limite) {
  static const std::string sql =
      "SELECT d.id, d.company_id, d.branch_id, d.modelo, d.serie, d.numero, d.chave, d.ambiente, '', d.created_at, "
      "d.user_id "
      "FROM fiscal_documents d LEFT JOIN fiscal_eventos_sem_xml x ON x.document_id = d.id "
      "WHERE d.id IN (" +
      std::string(kSemXMLDeCancelamento) + "UNION " + std::string(kSemXMLDeCarta) +
      ") AND NOT EXISTS (SELECT 1 FROM fiscal_eventos_em_voo v WHERE v.document_id = d.id) "
      "AND (x.document_id IS NULL OR (x.consultas < $1 AND x.consultado_em < now() - make_interval(secs => $2))) "
      "ORDER BY d.created_at LIMIT $3";
  try {
    auto res = db_->Q(ctx).Query(ctx, sql, {maximo, static_cast<long long>(intervalo.count()), limite});
    std::vector<PendenteFiscal> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(PendenteDaLinha((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Counts the notes NotasSemXMLDeEvento could still return, without its interval: one waiting for
// its next attempt is included, one that reached kConsultasSemXML is not. Without filial it covers
// the whole company; the uuid cast gives the parameter a type even when it is null.
int64_t Repository::ContarSemXMLDeEvento(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& filial) {
  static const std::string sql =
      "SELECT count(*) FROM fiscal_documents d LEFT JOIN fiscal_eventos_sem_xml x ON x.document_id = d.id "
      "WHERE d.company_id = $1 AND ($2::uuid IS NULL OR d.branch_id = $2::uuid) AND d.id IN (" +
      std::string(kSemXMLDeCancelamento) + "UNION " + std::string(kSemXMLDeCarta) +
      ") AND NOT EXISTS (SELECT 1 FROM fiscal_eventos_em_voo v WHERE v.document_id = d.id) "
      "AND (x.document_id IS NULL OR x.consultas < $3)";
  try {
    return db_->Q(ctx).QueryRow(ctx, sql, {empresa, filial, kConsultasSemXML}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// The status of the replacing note is not looked at, so one that was rejected counts as well.
bool Repository::TemSubstituta(const Context& ctx, const Uuid& documento) {
  try {
    return db_->Q(ctx)
        .QueryRow(ctx, "SELECT EXISTS (SELECT 1 FROM fiscal_documents WHERE substitui_id = $1)", {documento})
        .Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

void Repository::AvancarNumeracao(const Context& ctx, const Uuid& filial, int modelo, int serie, int64_t ultimo) {
  try {
    db_->Q(ctx).Exec(ctx, kAvancarNumeracao,
                     {filial, static_cast<int64_t>(modelo), static_cast<int64_t>(serie), ultimo});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

}  // namespace tivra::fiscal
