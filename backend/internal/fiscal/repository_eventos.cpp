#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/repository.h"

namespace tivra::fiscal {
namespace {

constexpr std::string_view kCartasRegistradas =
    "SELECT count(*) FROM fiscal_events WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'";

constexpr std::string_view kRegistrarCarta =
    "INSERT INTO fiscal_events (document_id, tipo, sequencia, protocolo, status, motivo, justificativa, xml, user_id) "
    "VALUES ($1, 'CARTA_CORRECAO', $2, NULLIF($3, ''), $4, NULLIF($5, ''), $6, NULLIF($7, ''), $8)";

constexpr std::string_view kRegistrarCartaSemResposta =
    "INSERT INTO fiscal_events (document_id, tipo, sequencia, status, motivo) "
    "VALUES ($1, 'CARTA_CORRECAO', $2, 'REGISTRADO', $3)";

constexpr std::string_view kCartaDoDocumento =
    "SELECT id, sequencia, COALESCE(xml, '') FROM fiscal_events WHERE id = $1 AND document_id = $2 "
    "AND tipo = 'CARTA_CORRECAO' AND status = 'REGISTRADO'";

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

void Repository::RegistrarCarta(const Context& ctx, int sequencia, const RespostaFiscal& r, const std::string& correcao,
                                const Uuid& documento) {
  std::optional<Uuid> usuario;
  if (auto id = authctx::From(ctx)) usuario = id->UserID;
  try {
    db_->Q(ctx).Exec(ctx, kRegistrarCarta,
                     {documento, sequencia, r.Protocolo, std::string(r.Autorizado ? "REGISTRADO" : "REJEITADO"),
                      r.Motivo, correcao, r.XML, usuario});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

void Repository::RegistrarCartaSemResposta(const Context& ctx, int sequencia, const std::string& motivo,
                                           const Uuid& documento) {
  try {
    db_->Q(ctx).Exec(ctx, kRegistrarCartaSemResposta, {documento, sequencia, motivo});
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
