/*
 * Stores and reads fiscal documents, their events and the voided number ranges, and gathers a sale
 * with its customer, items and payments for issuing. A document is inserted first, may then have
 * its signed XML saved, and is later updated from the authority's answer by a single UPDATE whose
 * CASE expressions decide which fields may change. Rows are read by column position, so each
 * SELECT list and its reader must change together. Empty strings in an answer are stored as NULL,
 * and the UPDATE relies on that to keep earlier values. Database failures become apperr errors,
 * with duplicates and failed checks on insert reported separately.
 */
#include <date/date.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/repository.h"
#include "sqlx/sqlx.h"

namespace tivra::fiscal {
namespace {

// EscanearDocumento reads these columns as positions 0 to 30, so a new one belongs at the end. The
// text ends in a space because callers append their WHERE clause directly. The join supplies the
// branch name at position 27.
constexpr std::string_view kColunasDocumento =
    "SELECT d.id, d.company_id, d.branch_id, d.sale_id, d.modelo, d.serie, d.numero, d.chave, d.ambiente, d.status, "
    "d.protocolo, d.recibo, d.autorizado_em, d.cancelado_em, d.motivo_rejeicao, d.codigo_retorno, d.provider, "
    "d.provider_ref, d.danfe_url, d.valor_total, d.destinatario, d.tentativas, d.qrcode_url, d.url_consulta, "
    "d.tipo_emissao, d.contingencia_em, d.substitui_id, b.nome, d.created_at, d.updated_at, d.nfe_avulsa_id "
    "FROM fiscal_documents d JOIN branches b ON b.id = d.branch_id ";

// Selects from one table only, so the lock falls on the document row and not on its branch.
constexpr std::string_view kTravarDocumento =
    "SELECT id, company_id, branch_id, modelo, serie, numero, chave, ambiente, status, protocolo, provider, "
    "valor_total FROM fiscal_documents WHERE id = $1 AND company_id = $2 FOR UPDATE";

constexpr std::string_view kCriarDocumento =
    "INSERT INTO fiscal_documents (company_id, branch_id, sale_id, modelo, serie, numero, chave, ambiente, status, "
    "provider, valor_total, destinatario, user_id, tipo_emissao, contingencia_em, justificativa_contingencia, "
    "substitui_id, nfe_avulsa_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, "
    "$18) RETURNING id, created_at, updated_at";

// A refused cancellation stores AUTORIZADO again on an authorised row without the flag: only
// the code and the attempt count change, so the authorisation stays whole.
constexpr std::string_view kRecusa = "(status = 'AUTORIZADO' AND $2::text = 'AUTORIZADO' AND NOT $13::boolean)";

// Builds the UPDATE used by AtualizarRetorno. manter wraps a column so that a refused cancellation
// leaves it as it was. Every right-hand side sees the row as it stood before the UPDATE, so the
// tests on status still compare against the old status although status is assigned first.
std::string SqlAtualizarRetorno() {
  auto manter = [](std::string_view col, std::string_view novo) {
    return std::string(col) + " = CASE WHEN " + std::string(kRecusa) + " THEN " + std::string(col) + " ELSE " +
           std::string(novo) + " END";
  };
  std::string s = "UPDATE fiscal_documents SET ";
  s += manter("status", "$2::text") + ", ";
  // A cancellation keeps the authorisation's protocolo if there is one; the cancellation's own
  // number has to be kept through its event. Any other status writes $3 even when it is NULL.
  s += manter("protocolo", "CASE WHEN $2::text = 'CANCELADO' AND protocolo IS NOT NULL THEN protocolo ELSE $3 END") +
       ", ";
  // A cancellation changes only its own fields: what the authorisation recorded stays.
  auto guardado = [](std::string_view col, std::string_view novo) {
    return "CASE WHEN $2::text = 'CANCELADO' THEN COALESCE(" + std::string(col) + ", " + std::string(novo) + ") ELSE " +
           std::string(novo) + " END";
  };
  // On CANCELADO a stored value wins and the new one only fills a gap. On other statuses the new
  // value replaces the old, NULL included: an answer without a recibo clears the one stored
  // before.
  s += manter("recibo", guardado("recibo", "$4")) + ", ";
  s += "codigo_retorno = $5, ";
  s += manter("motivo_rejeicao", "CASE WHEN $2::text = 'AUTORIZADO' THEN NULL ELSE $6 END") + ", ";
  s += manter("danfe_url", guardado("danfe_url", "$7")) + ", ";
  s += manter("provider_ref", guardado("provider_ref", "$8")) + ", ";
  // An answer without XML keeps what is stored, so the signed XML saved before sending survives an
  // answer that brings none.
  s += manter("xml_retorno", "COALESCE($9, xml_retorno)") + ", ";
  // A note is cancelled once: the first copy of its cancellation stays.
  s += manter("xml_cancelamento", "COALESCE(xml_cancelamento, $10)") + ", ";
  s += manter("qrcode_url", "COALESCE($11, qrcode_url)") + ", ";
  s += manter("url_consulta", "COALESCE($12, url_consulta)") + ", ";
  // Set only when the row enters AUTORIZADO. Storing the same authorisation again keeps the first
  // time.
  s += manter("autorizado_em",
              "CASE WHEN $2::text = 'AUTORIZADO' AND status <> 'AUTORIZADO' THEN now() ELSE autorizado_em END") +
       ", ";
  // The authority's registration time when a consultation learnt the cancellation late.
  s += "cancelado_em = CASE WHEN $2::text = 'CANCELADO' AND status <> 'CANCELADO' THEN COALESCE($14::timestamptz, "
       "now()) ELSE cancelado_em END, ";
  // Outside manter, like codigo_retorno, so a refused cancellation counts as an attempt too: 2
  // becomes 3 while the status stays AUTORIZADO.
  s += "tentativas = tentativas + 1 WHERE id = $1";
  return s;
}

// Numbers events per document and tipo: after events 1 and 2 of a tipo the next gets 3, while
// another tipo starts again at 1. MAX without GROUP BY yields one row even when nothing matches,
// so the first event is inserted as well, with COALESCE giving 0 + 1.
constexpr std::string_view kRegistrarEvento =
    "INSERT INTO fiscal_events (document_id, tipo, sequencia, protocolo, status, motivo, justificativa, xml, user_id) "
    "SELECT $1::uuid, $2::text, COALESCE(MAX(sequencia), 0) + 1, $3, $4, $5, $6, $7, $8::uuid "
    "FROM fiscal_events WHERE document_id = $1::uuid AND tipo = $2::text";

constexpr std::string_view kListarEventos =
    "SELECT id, document_id, tipo, sequencia, status, protocolo, motivo, justificativa, created_at "
    "FROM fiscal_events WHERE document_id = $1 ORDER BY created_at, sequencia";

// The customer is optional, so its text columns fall back to empty strings. c.id is left as it is,
// because its NULL is how the reader knows there is no customer. A sale without finalizada_em uses
// its creation time as the issue time.
constexpr std::string_view kVendaParaEmissao =
    "SELECT v.id, v.branch_id, v.numero, v.serie, v.status, v.total, v.desconto, v.acrescimo, v.frete, "
    "COALESCE(v.observacao, ''), COALESCE(v.finalizada_em, v.created_at), c.id, COALESCE(c.cpf_cnpj, ''), "
    "COALESCE(c.nome, ''), COALESCE(c.inscricao_estadual, ''), COALESCE(c.email::text, ''), "
    "COALESCE(c.telefone, ''), COALESCE(c.logradouro, ''), COALESCE(c.numero, ''), COALESCE(c.complemento, ''), "
    "COALESCE(c.bairro, ''), COALESCE(c.cidade, ''), COALESCE(c.codigo_ibge, ''), COALESCE(c.uf, ''), "
    "COALESCE(c.cep, '') FROM sales v LEFT JOIN customers c ON c.id = v.customer_id "
    "WHERE v.id = $1 AND v.company_id = $2";

// A line's own snapshot wins; the product's effective taxation fills what the line lacks.
constexpr std::string_view kItensDaVenda =
    "SELECT i.sequencia, i.codigo, COALESCE(p.gtin, ''), i.descricao, i.unidade, i.quantidade, i.preco_unitario, "
    "i.total, i.desconto, i.acrescimo, COALESCE(NULLIF(i.ncm, ''), f.ncm, ''), COALESCE(NULLIF(i.cest, ''), f.cest, "
    "''), "
    "COALESCE(NULLIF(i.cfop, ''), f.cfop, ''), COALESCE(i.origem, f.origem, 0), "
    "COALESCE(NULLIF(i.cst_icms, ''), f.cst_icms, ''), COALESCE(NULLIF(i.csosn, ''), f.csosn, ''), "
    "COALESCE(i.aliquota_icms, f.aliquota_icms, 0), COALESCE(NULLIF(i.cst_pis, ''), f.cst_pis, ''), "
    "COALESCE(i.aliquota_pis, f.aliquota_pis, 0), COALESCE(NULLIF(i.cst_cofins, ''), f.cst_cofins, ''), "
    "COALESCE(i.aliquota_cofins, f.aliquota_cofins, 0) "
    "FROM sale_items i LEFT JOIN produtos_fiscal_efetivo f ON f.product_id = i.product_id "
    "LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = $1 ORDER BY i.sequencia";

constexpr std::string_view kPagamentosDaVenda =
    "SELECT forma, valor, troco FROM sale_payments WHERE sale_id = $1 ORDER BY created_at, ordem";

constexpr std::string_view kTravarVenda = "SELECT status FROM sales WHERE id = $1 AND company_id = $2 FOR UPDATE";

// Both ends of the range are included. REJEITADO rows do not count, so a number whose only
// document was refused is treated as unused.
constexpr std::string_view kContarNaFaixa =
    "SELECT count(*) FROM fiscal_documents WHERE branch_id = $1 AND modelo = $2 AND serie = $3 "
    "AND numero BETWEEN $4 AND $5 AND status <> 'REJEITADO'";

constexpr std::string_view kColunasInutilizacao =
    "SELECT i.id, i.company_id, i.branch_id, i.modelo, i.serie, i.numero_inicial, i.numero_final, i.ambiente, "
    "i.justificativa, i.status, i.protocolo, i.motivo_rejeicao, i.provider, i.created_at "
    "FROM fiscal_inutilizations i ";

constexpr std::string_view kCriarInutilizacao =
    "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, ambiente, "
    "justificativa, status, provider, user_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
    "RETURNING id, created_at";

// HOMOLOGADA clears the refusal reason. protocolo and xml_retorno are overwritten as given, so an
// answer that lacks them sets them to NULL.
constexpr std::string_view kAtualizarInutilizacao =
    "UPDATE fiscal_inutilizations SET status = $2::text, protocolo = $3, "
    "motivo_rejeicao = CASE WHEN $2::text = 'HOMOLOGADA' THEN NULL ELSE $4 END, xml_retorno = $5 WHERE id = $1";

apperr::Error DocumentoNaoEncontrado() {
  return apperr::NotFound("FISCAL_DOCUMENT_NOT_FOUND", "Documento fiscal não encontrado");
}

// Turns an empty answer field into NULL. The COALESCE calls in the UPDATE depend on this: an empty
// string is not NULL and would replace a stored XML or URL with nothing.
std::optional<std::string> OuAusente(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Without an identity in the context the row is stored with no user instead of failing.
std::optional<Uuid> UsuarioDo(const Context& ctx) {
  auto id = authctx::From(ctx);
  if (!id) return std::nullopt;
  return id->UserID;
}

// Positions follow kColunasDocumento. Columns that may be NULL are read as optional; the others
// are read as plain values.
Documento EscanearDocumento(const database::Linha& l) {
  Documento d;
  d.ID = l.Get<Uuid>(0);
  d.CompanyID = l.Get<Uuid>(1);
  d.BranchID = l.Get<Uuid>(2);
  d.SaleID = l.Get<std::optional<Uuid>>(3);
  d.Modelo = static_cast<int>(l.Get<int64_t>(4));
  d.Serie = static_cast<int>(l.Get<int64_t>(5));
  d.Numero = l.Get<int64_t>(6);
  d.Chave = l.Get<std::optional<std::string>>(7);
  d.Ambiente = l.Get<std::string>(8);
  d.Status = l.Get<std::string>(9);
  d.Protocolo = l.Get<std::optional<std::string>>(10);
  d.Recibo = l.Get<std::optional<std::string>>(11);
  d.AutorizadoEm = l.Get<std::optional<tempo::Instante>>(12);
  d.CanceladoEm = l.Get<std::optional<tempo::Instante>>(13);
  d.MotivoRejeicao = l.Get<std::optional<std::string>>(14);
  d.CodigoRetorno = l.Get<std::optional<std::string>>(15);
  d.Provider = l.Get<std::string>(16);
  d.ProviderRef = l.Get<std::optional<std::string>>(17);
  d.DanfeURL = l.Get<std::optional<std::string>>(18);
  d.ValorTotal = l.Get<Decimal>(19);
  d.Destinatario = l.Get<std::optional<std::string>>(20);
  d.Tentativas = static_cast<int>(l.Get<int64_t>(21));
  d.QRCodeURL = l.Get<std::optional<std::string>>(22);
  d.URLConsulta = l.Get<std::optional<std::string>>(23);
  d.TipoEmissao = static_cast<int>(l.Get<int64_t>(24));
  d.ContingenciaEm = l.Get<std::optional<tempo::Instante>>(25);
  d.SubstituiID = l.Get<std::optional<Uuid>>(26);
  d.Filial = l.Get<std::string>(27);
  d.CreatedAt = l.Get<tempo::Instante>(28);
  d.UpdatedAt = l.Get<tempo::Instante>(29);
  d.NotaAvulsaID = l.Get<std::optional<Uuid>>(30);
  return d;
}

Inutilizacao EscanearInutilizacao(const database::Linha& l) {
  Inutilizacao i;
  i.ID = l.Get<Uuid>(0);
  i.CompanyID = l.Get<Uuid>(1);
  i.BranchID = l.Get<Uuid>(2);
  i.Modelo = static_cast<int>(l.Get<int64_t>(3));
  i.Serie = static_cast<int>(l.Get<int64_t>(4));
  i.NumeroInicial = l.Get<int64_t>(5);
  i.NumeroFinal = l.Get<int64_t>(6);
  i.Ambiente = l.Get<std::string>(7);
  i.Justificativa = l.Get<std::string>(8);
  i.Status = l.Get<std::string>(9);
  i.Protocolo = l.Get<std::optional<std::string>>(10);
  i.MotivoRejeicao = l.Get<std::optional<std::string>>(11);
  i.Provider = l.Get<std::string>(12);
  i.CreatedAt = l.Get<tempo::Instante>(13);
  return i;
}

// The midnight that starts the day after the instant's calendar day, in its zone.
tempo::Instante FimDoDia(const FiltroDocumentos& f) {
  using namespace std::chrono;
  // With a real time zone the next midnight is worked out in local time and then converted, so
  // days of 23 or 25 hours come out right. Where a clock change makes midnight occur twice or not
  // at all, choose::earliest settles on one instant; a conversion without it would throw.
  if (f.FimZona) {
    auto local = date::make_zoned(f.FimZona, *f.Fim).get_local_time();
    auto dia = floor<date::days>(local) + date::days(1);
    return time_point_cast<microseconds>(f.FimZona->to_sys(dia, date::choose::earliest));
  }
  // With only a fixed offset, shift to local time, cut to the day, add one and shift back. For an
  // offset of -3 hours, 01:30 UTC on the 10th is 22:30 on the 9th locally; the next local midnight
  // is the 10th at 00:00, which is 03:00 UTC. Cutting in UTC would have given midnight of the
  // 11th.
  auto local = *f.Fim + f.FimOffset;
  auto dia = floor<date::days>(local) + date::days(1);
  return time_point_cast<microseconds>(dia - f.FimOffset);
}

}  // namespace

// The company condition is added unconditionally and the others only when the filter sets them.
// Values are passed as parameters; only the sort direction goes into the SQL text, by way of
// sqlx::Direcao.
std::pair<std::vector<Documento>, int64_t> Repository::ListarDocumentos(const Context& ctx, const FiltroDocumentos& f) {
  sqlx::Builder b;
  b.Add("d.company_id = $%d", f.CompanyID);
  if (f.BranchID) b.Add("d.branch_id = $%d", *f.BranchID);
  if (f.SaleID) b.Add("d.sale_id = $%d", *f.SaleID);
  if (f.Modelo) b.Add("d.modelo = $%d", *f.Modelo);
  if (!f.Status.empty()) b.Add("d.status = $%d", f.Status);
  if (!f.Chave.empty()) b.Add("d.chave = $%d", f.Chave);
  if (f.Inicio) b.Add("d.created_at >= $%d", *f.Inicio);
  // Strictly less than the following midnight, so the whole last day is included, down to its
  // final fraction of a second.
  if (f.Fim) b.Add("d.created_at < $%d", FimDoDia(f));
  try {
    return sqlx::Pagina(ctx, db_->Q(ctx), b, "SELECT count(*) FROM fiscal_documents d ", kColunasDocumento,
                        "d.created_at " + sqlx::Direcao(f.Ordem), f.Limite, f.Deslocamento, EscanearDocumento);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Documento Repository::BuscarDocumento(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasDocumento) + "WHERE d.id = $1 AND d.company_id = $2",
                                {id, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try block, since the catch-all there would turn it into a database error. A
  // document of another company gives the same answer as one that does not exist.
  if (!l) throw DocumentoNaoEncontrado();
  return EscanearDocumento(*l);
}

// Reads the document and locks its row until the surrounding transaction ends, so a status checked
// here cannot change before the caller acts on it; without a transaction the lock ends with the
// statement. Only twelve fields are filled. SaleID, Recibo, Filial and the rest keep their
// defaults, so use BuscarDocumento when they matter.
Documento Repository::TravarDocumento(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, kTravarDocumento, {id, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw DocumentoNaoEncontrado();
  Documento d;
  d.ID = l->Get<Uuid>(0);
  d.CompanyID = l->Get<Uuid>(1);
  d.BranchID = l->Get<Uuid>(2);
  d.Modelo = static_cast<int>(l->Get<int64_t>(3));
  d.Serie = static_cast<int>(l->Get<int64_t>(4));
  d.Numero = l->Get<int64_t>(5);
  d.Chave = l->Get<std::optional<std::string>>(6);
  d.Ambiente = l->Get<std::string>(7);
  d.Status = l->Get<std::string>(8);
  d.Protocolo = l->Get<std::optional<std::string>>(9);
  d.Provider = l->Get<std::string>(10);
  d.ValorTotal = l->Get<Decimal>(11);
  return d;
}

// Despite its name this also matches documents that are PENDENTE, PROCESSANDO or CONTINGENCIA, so
// a sale with an attempt under way counts as taken for that modelo. exceto leaves one document out
// of the search, and when absent excludes nothing. If several match, which one comes back is not
// defined.
std::optional<Documento> Repository::DocumentoAutorizadoDaVenda(const Context& ctx, const Uuid& empresa,
                                                                const Uuid& venda, int modelo,
                                                                const std::optional<Uuid>& exceto) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx,
                                     std::string(kColunasDocumento) +
                                         "WHERE d.company_id = $1 AND d.sale_id = $2 AND d.modelo = $3 "
                                         "AND d.status IN ('PENDENTE', 'PROCESSANDO', 'AUTORIZADO', 'CONTINGENCIA') "
                                         "AND ($4::uuid IS NULL OR d.id <> $4::uuid) LIMIT 1",
                                     {empresa, venda, modelo, exceto});
    if (!l) return std::nullopt;
    return EscanearDocumento(*l);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Inserts the document and writes the generated id and timestamps back into d. The parameters must
// follow the order of $1 to $18 in kCriarDocumento.
void Repository::CriarDocumento(const Context& ctx, Documento& d) {
  // Zero means the caller chose no emission type, and is stored as 1. The change is made in d
  // itself, so the caller sees it too.
  if (d.TipoEmissao == 0) d.TipoEmissao = 1;
  try {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kCriarDocumento,
        {d.CompanyID, d.BranchID, d.SaleID, d.Modelo, d.Serie, static_cast<int64_t>(d.Numero), d.Chave, d.Ambiente,
         d.Status, d.Provider, d.ValorTotal, d.Destinatario, UsuarioDo(ctx), d.TipoEmissao, d.ContingenciaEm,
         d.JustificativaContingencia, d.SubstituiID, d.NotaAvulsaID});
    d.ID = l.Get<Uuid>(0);
    d.CreatedAt = l.Get<tempo::Instante>(1);
    d.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (...) {
    auto e = std::current_exception();
    // A unique violation means the numbering or chave is already taken, which the caller can tell
    // apart by its own error code. On this path d has no id yet.
    if (database::IsUniqueViolation(e))
      throw apperr::Conflict("FISCAL_DOCUMENT_DUPLICATE", "Já existe documento com esta numeração ou chave");
    throw apperr::Database(e);
  }
}

// Applies an answer to the document. r.Autorizado matters when status is AUTORIZADO on a row
// already authorised: false marks a refused cancellation, and only the code and the attempt count
// change.
void Repository::AtualizarRetorno(const Context& ctx, const Uuid& id, std::string_view status,
                                  const RespostaFiscal& r) {
  // The text does not depend on the arguments, so it is built on the first call and reused;
  // initialisation of a local static is thread-safe.
  static const std::string sql = SqlAtualizarRetorno();
  try {
    db_->Q(ctx).Exec(ctx, sql,
                     {id, status, OuAusente(r.Protocolo), OuAusente(r.Recibo), OuAusente(r.Codigo), OuAusente(r.Motivo),
                      OuAusente(r.DanfeURL), OuAusente(r.Referencia), OuAusente(r.XML), OuAusente(r.XMLCancelamento),
                      OuAusente(r.QRCodeURL), OuAusente(r.URLConsulta), r.Autorizado, r.CanceladoEm});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Uses the same column that later holds the answer's XML, and overwrites it without condition.
// Calling this after an answer was stored would lose that answer's XML.
void Repository::GuardarXMLAssinado(const Context& ctx, const Uuid& id, const std::string& xml) {
  try {
    db_->Q(ctx).Exec(ctx, "UPDATE fiscal_documents SET xml_retorno = $2 WHERE id = $1", {id, xml});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns an empty string both when the document does not exist and when it has no XML yet. The
// lookup is by id alone, so the company has to be checked by the caller.
std::string Repository::XMLDoDocumento(const Context& ctx, const Uuid& id) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, "SELECT xml_retorno FROM fiscal_documents WHERE id = $1", {id});
    if (!l) return "";
    return l->Get<std::optional<std::string>>(0).value_or("");
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

void Repository::RegistrarEvento(const Context& ctx, const Uuid& documento, std::string_view tipo,
                                 std::string_view status, const RespostaFiscal& r, std::string_view justificativa) {
  // A cancellation's own XML takes precedence; other events store the general XML. The reference
  // points into r, so nothing is copied here.
  const std::string& xml = !r.XMLCancelamento.empty() ? r.XMLCancelamento : r.XML;
  try {
    db_->Q(ctx).Exec(ctx, kRegistrarEvento,
                     {documento, tipo, OuAusente(r.Protocolo), status, OuAusente(r.Motivo),
                      OuAusente(std::string(justificativa)), OuAusente(xml), UsuarioDo(ctx)});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

std::vector<Evento> Repository::ListarEventos(const Context& ctx, const Uuid& documento) {
  try {
    auto res = db_->Q(ctx).Query(ctx, kListarEventos, {documento});
    std::vector<Evento> out;
    out.reserve(std::max(4, res->Linhas()));
    for (int i = 0; i < res->Linhas(); ++i) {
      auto l = (*res)[i];
      Evento e;
      e.ID = l.Get<Uuid>(0);
      e.DocumentID = l.Get<Uuid>(1);
      e.Tipo = l.Get<std::string>(2);
      e.Sequencia = static_cast<int>(l.Get<int64_t>(3));
      e.Status = l.Get<std::string>(4);
      e.Protocolo = l.Get<std::optional<std::string>>(5);
      e.Motivo = l.Get<std::optional<std::string>>(6);
      e.Justificativa = l.Get<std::optional<std::string>>(7);
      e.CreatedAt = l.Get<tempo::Instante>(8);
      out.push_back(std::move(e));
    }
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Loads the sale, then its items, then its payments. The first query is the only one that checks
// the company, so it must come first: the other two search by sale id alone. A sale without items
// or payments is returned with empty lists, not as an error.
VendaParaEmissao Repository::BuscarVendaParaEmissao(const Context& ctx, const Uuid& empresa, const Uuid& venda) {
  VendaParaEmissao v;
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kVendaParaEmissao, {venda, empresa});
    if (!l) throw apperr::NotFound("SALE_NOT_FOUND", "Venda não encontrada");
    v.ID = l->Get<Uuid>(0);
    v.BranchID = l->Get<Uuid>(1);
    v.Numero = l->Get<std::optional<int64_t>>(2);
    v.Serie = l->Get<std::string>(3);
    v.Status = l->Get<std::string>(4);
    v.Total = l->Get<Decimal>(5);
    v.Desconto = l->Get<Decimal>(6);
    v.Acrescimo = l->Get<Decimal>(7);
    v.Frete = l->Get<Decimal>(8);
    v.Observacao = l->Get<std::string>(9);
    v.Emissao = l->Get<tempo::Instante>(10);
    // Without a customer Destinatario stays absent. A customer with blank fields still produces a
    // Parte with empty strings.
    if (!l->IsNull(11)) {
      Parte p;
      p.Documento = l->Get<std::string>(12);
      p.Nome = l->Get<std::string>(13);
      p.InscricaoEstadual = l->Get<std::string>(14);
      p.Email = l->Get<std::string>(15);
      p.Telefone = l->Get<std::string>(16);
      p.Logradouro = l->Get<std::string>(17);
      p.Numero = l->Get<std::string>(18);
      p.Complemento = l->Get<std::string>(19);
      p.Bairro = l->Get<std::string>(20);
      p.Municipio = l->Get<std::string>(21);
      p.CodigoIBGE = l->Get<std::string>(22);
      p.UF = l->Get<std::string>(23);
      p.CEP = l->Get<std::string>(24);
      v.Destinatario = std::move(p);
    }
    auto itens = db_->Q(ctx).Query(ctx, kItensDaVenda, {venda});
    v.Itens.reserve(std::max(16, itens->Linhas()));
    for (int i = 0; i < itens->Linhas(); ++i) {
      auto r = (*itens)[i];
      ItemDocumento it;
      it.Sequencia = static_cast<int>(r.Get<int64_t>(0));
      it.Codigo = r.Get<std::string>(1);
      it.GTIN = r.Get<std::string>(2);
      it.Descricao = r.Get<std::string>(3);
      it.Unidade = r.Get<std::string>(4);
      it.Quantidade = r.Get<Decimal>(5);
      it.ValorUnitario = r.Get<Decimal>(6);
      it.ValorTotal = r.Get<Decimal>(7);
      it.Desconto = r.Get<Decimal>(8);
      it.Acrescimo = r.Get<Decimal>(9);
      it.NCM = r.Get<std::string>(10);
      it.CEST = r.Get<std::string>(11);
      it.CFOP = r.Get<std::string>(12);
      it.Origem = static_cast<int>(r.Get<int64_t>(13));
      it.CSTICMS = r.Get<std::string>(14);
      it.CSOSN = r.Get<std::string>(15);
      // A rate of 0 on the line is a value and is kept; only NULL falls back to the product. Text
      // codes fall back when empty too. A line rate of 0 against a product rate of 18 gives 0,
      // while an empty line code takes the product's.
      it.AliquotaICMS = r.Get<Decimal>(16);
      it.CSTPIS = r.Get<std::string>(17);
      it.AliquotaPIS = r.Get<Decimal>(18);
      it.CSTCOFINS = r.Get<std::string>(19);
      it.AliquotaCOFINS = r.Get<Decimal>(20);
      v.Itens.push_back(std::move(it));
    }
    auto pags = db_->Q(ctx).Query(ctx, kPagamentosDaVenda, {venda});
    v.Pagamentos.reserve(std::max(4, pags->Linhas()));
    for (int i = 0; i < pags->Linhas(); ++i) {
      auto r = (*pags)[i];
      v.Pagamentos.push_back({r.Get<std::string>(0), r.Get<Decimal>(1), r.Get<Decimal>(2)});
    }
  } catch (const apperr::Error&) {
    // Lets the not-found error raised inside the try block through unchanged. This handler must
    // stay ahead of the catch-all, which would wrap it as a database error.
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return v;
}

// Locks the sale's row until the transaction ends and returns its status. A missing sale, or one
// of another company, gives an empty result instead of an exception, so the caller must test it.
std::optional<std::string> Repository::TravarVenda(const Context& ctx, const Uuid& empresa, const Uuid& venda) {
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kTravarVenda, {venda, empresa});
    if (!l) return std::nullopt;
    return l->Get<std::string>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

int64_t Repository::ContarDocumentosNaFaixa(const Context& ctx, const Uuid& filial, int modelo, int serie, int64_t de,
                                            int64_t ate) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kContarNaFaixa, {filial, modelo, serie, de, ate}).Get<int64_t>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

void Repository::CriarInutilizacao(const Context& ctx, Inutilizacao& i) {
  try {
    auto l = db_->Q(ctx).QueryRow(ctx, kCriarInutilizacao,
                                  {i.CompanyID, i.BranchID, i.Modelo, i.Serie, i.NumeroInicial, i.NumeroFinal,
                                   i.Ambiente, i.Justificativa, i.Status, i.Provider, UsuarioDo(ctx)});
    i.ID = l.Get<Uuid>(0);
    i.CreatedAt = l.Get<tempo::Instante>(1);
  } catch (...) {
    auto e = std::current_exception();
    // Any failed CHECK constraint on the table ends here, not only the one on the justification's
    // length that the message mentions.
    if (database::IsCheckViolation(e))
      throw apperr::Validation(
          "INVALID_INUTILIZATION",
          "Dados inválidos para a inutilização (a justificativa precisa de ao menos 15 caracteres)");
    throw apperr::Database(e);
  }
}

// Unlike the document's UPDATE, this one does not look at the current status, so a late answer
// replaces whatever was recorded before.
void Repository::AtualizarInutilizacao(const Context& ctx, const Uuid& id, std::string_view status,
                                       const RespostaFiscal& r) {
  try {
    db_->Q(ctx).Exec(ctx, kAtualizarInutilizacao,
                     {id, status, OuAusente(r.Protocolo), OuAusente(r.Motivo), OuAusente(r.XML)});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Inutilizacao Repository::BuscarInutilizacao(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  std::optional<database::Linha> l;
  try {
    l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunasInutilizacao) + "WHERE i.id = $1 AND i.company_id = $2",
                                {id, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  if (!l) throw apperr::NotFound("FISCAL_INUTILIZATION_NOT_FOUND", "Inutilização não encontrada");
  return EscanearInutilizacao(*l);
}

// Tells whether another HOMOLOGADA range of the same branch, modelo and serie overlaps this one:
// it must start no later than this one ends and end no earlier than this one starts. For 10 to 20,
// a range of 15 to 30 overlaps (15 <= 20 and 30 >= 10) and 21 to 30 does not. The range's own row
// is excluded by id, so it never conflicts with itself.
bool Repository::OutraInutilizacaoNaFaixa(const Context& ctx, const Inutilizacao& i) {
  try {
    return db_->Q(ctx)
        .QueryRow(ctx,
                  "SELECT EXISTS (SELECT 1 FROM fiscal_inutilizations WHERE branch_id = $1 AND modelo = $2 "
                  "AND serie = $3 AND status = 'HOMOLOGADA' AND id <> $4 AND numero_inicial <= $6 "
                  "AND numero_final >= $5)",
                  {i.BranchID, i.Modelo, i.Serie, i.ID, i.NumeroInicial, i.NumeroFinal})
        .Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Returns requests still PENDENTE after idadeMinima, oldest first and across all companies. The
// age keeps out requests made a moment ago whose answer may still be on its way.
std::vector<Inutilizacao> Repository::InutilizacoesInterrompidas(const Context& ctx, std::chrono::seconds idadeMinima,
                                                                 int limite) {
  try {
    auto res =
        db_->Q(ctx).Query(ctx,
                          std::string(kColunasInutilizacao) +
                              "WHERE i.status = 'PENDENTE' AND i.provider = 'SEFAZ' "
                              "AND i.created_at < now() - make_interval(secs => $1) ORDER BY i.created_at LIMIT $2",
                          {static_cast<long long>(idadeMinima.count()), limite});
    std::vector<Inutilizacao> out;
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearInutilizacao((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

// Shows the newest 200 of a company; older ones are cut off without any sign to the caller.
std::vector<Inutilizacao> Repository::ListarInutilizacoes(const Context& ctx, const Uuid& empresa) {
  try {
    auto res = db_->Q(ctx).Query(
        ctx, std::string(kColunasInutilizacao) + "WHERE i.company_id = $1 ORDER BY i.created_at DESC LIMIT 200",
        {empresa});
    std::vector<Inutilizacao> out;
    out.reserve(std::max(8, res->Linhas()));
    for (int i = 0; i < res->Linhas(); ++i) out.push_back(EscanearInutilizacao((*res)[i]));
    return out;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

}  // namespace tivra::fiscal
