// The invoice mail queue: automatic NF-e mails, the mail of one note on demand and the lists
// of sends. A due row is claimed by one conditional update before Google is called, so no
// second pass, instance or process sends it; the send and the recording of its outcome run
// apart from the worker's cancellation.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "email/service.h"

namespace tivra::email {

namespace {

// The join leaves out companies without a linked account, and the date test leaves out notes
// authorised before the link. A row of type NFE in any status, IGNORADO included, keeps its note
// from being queued again. NOT EXISTS alone would not hold when two instances insert together; ON
// CONFLICT makes the later insert do nothing.
constexpr std::string_view kEnfileirar =
    "INSERT INTO email_envios (company_id, document_id, tipo) "
    "SELECT d.company_id, d.id, 'NFE' FROM fiscal_documents d "
    "JOIN email_contas c ON c.company_id = d.company_id "
    "WHERE c.enviar_nfe_cliente AND d.modelo = 55 AND d.status = 'AUTORIZADO' AND d.provider <> 'SIMULADO' "
    "AND strpos(d.xml_retorno, '<nfeProc') > 0 AND COALESCE(d.autorizado_em, d.created_at) >= c.conectada_em "
    "AND NOT EXISTS (SELECT 1 FROM email_envios e WHERE e.document_id = d.id AND e.tipo = 'NFE') "
    "ON CONFLICT (document_id) WHERE tipo = 'NFE' DO NOTHING";
// A claim this old was left by a process that died during the send: whether Gmail took the
// message is unknown, so it is never retried automatically.
constexpr std::string_view kInterrompidos =
    "UPDATE email_envios SET status = 'FALHOU', tentativas = GREATEST(tentativas, 5), erro = $2, "
    "enviando_desde = NULL WHERE status = 'ENVIANDO' AND enviando_desde < NOW() - $1::interval";
// The switch and the note's status are selected, not filtered, so that enviarDaFila can close such
// rows with a reason. Rows of an account that is not ATIVA stay untouched until it is linked
// again. A pass takes the 20 oldest due rows and leaves the rest for the next.
constexpr std::string_view kFila =
    "SELECT e.id, e.company_id, e.tentativas, c.enviar_nfe_cliente, e.status, d.id, d.modelo, d.numero, d.serie, "
    "COALESCE(d.chave, ''), d.ambiente, d.status, COALESCE(d.xml_retorno, '') "
    "FROM email_envios e JOIN email_contas c ON c.company_id = e.company_id AND c.situacao = 'ATIVA' "
    "JOIN fiscal_documents d ON d.id = e.document_id "
    "WHERE e.tipo = 'NFE' AND e.status IN ('PENDENTE', 'FALHOU') AND e.tentativas < 5 "
    "AND e.proxima_tentativa <= NOW() ORDER BY e.created_at, e.id LIMIT 20";
// The attempt count must still be the one kFila read. If this pass read 1 and another instance has
// since failed the row, the count is 2 and the update changes nothing, so the stale copy is not
// sent.
constexpr std::string_view kReivindicar =
    "UPDATE email_envios SET status = 'ENVIANDO', enviando_desde = NOW() WHERE id = $1 "
    "AND status IN ('PENDENTE', 'FALHOU') AND tentativas = $2 AND tentativas < 5 AND proxima_tentativa <= NOW()";
// Attempt count and next date stay as they were, so a refused account costs the note none of its
// five attempts.
constexpr std::string_view kDevolver =
    "UPDATE email_envios SET status = $2, enviando_desde = NULL WHERE id = $1 AND status = 'ENVIANDO'";
// The status test keeps a row that another instance has just claimed from being marked as ignored.
constexpr std::string_view kIgnorar =
    "UPDATE email_envios SET status = 'IGNORADO', erro = $2 WHERE id = $1 AND status IN ('PENDENTE', 'FALHOU')";
// Only a row still in ENVIANDO takes an outcome: a late result cannot overwrite one that
// encerrarInterrompidos has already closed.
constexpr std::string_view kFalhou =
    "UPDATE email_envios SET status = 'FALHOU', para = $2, assunto = $3, tentativas = tentativas + 1, erro = $4, "
    "proxima_tentativa = NOW() + $5::interval, enviando_desde = NULL WHERE id = $1 AND status = 'ENVIANDO'";
constexpr std::string_view kEnviado =
    "UPDATE email_envios SET status = 'ENVIADO', para = $2, assunto = $3, tentativas = tentativas + 1, "
    "enviado_em = NOW(), erro = NULL, enviando_desde = NULL WHERE id = $1 AND status = 'ENVIANDO'";
// The company is part of the key, so another company's note looks exactly like one that does not
// exist.
constexpr std::string_view kNota =
    "SELECT id, modelo, numero, serie, COALESCE(chave, ''), ambiente, status, COALESCE(xml_retorno, '') "
    "FROM fiscal_documents WHERE id = $1 AND company_id = $2";
// A null $2 lists the whole company and a null $3 means no limit in PostgreSQL. The left joins
// keep rows without a note, such as test mails, and rows without a user, such as automatic sends.
// The id breaks ties between equal creation times.
constexpr std::string_view kListar =
    "SELECT e.id, e.document_id, d.modelo, d.numero, e.tipo, e.para, e.assunto, e.status, e.tentativas, e.erro, "
    "u.nome, e.created_at, e.enviado_em FROM email_envios e "
    "LEFT JOIN fiscal_documents d ON d.id = e.document_id LEFT JOIN users u ON u.id = e.user_id "
    "WHERE e.company_id = $1 AND ($2::uuid IS NULL OR e.document_id = $2) "
    "ORDER BY e.created_at DESC, e.id DESC LIMIT $3";

constexpr std::string_view kPortal = "https://www.nfe.fazenda.gov.br/portal";

// The cast matters because isspace is undefined for negative values, which bytes of accented UTF-8
// text can be where char is signed.
std::string Aparar(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

using apperr::NoBanco;

// Gives the text PostgreSQL reads as an interval: five minutes become "300 seconds". Fractions of
// a second are cut off.
std::string Segundos(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " seconds";
}

// Reads eight columns starting at c, in the order that kFila (from column 5) and kNota (from
// column 0) share; a change to one select must be made in the other and here. A null number or
// series becomes 0.
NotaParaEnviar LerNota(const database::Linha& l, int c) {
  NotaParaEnviar n;
  n.ID = l.Get<Uuid>(c);
  n.Modelo = l.Get<int16_t>(c + 1);
  n.Numero = l.Get<std::optional<int64_t>>(c + 2).value_or(0);
  n.Serie = l.Get<std::optional<int16_t>>(c + 3).value_or(0);
  n.Chave = l.Get<std::string>(c + 4);
  n.Ambiente = l.Get<std::string>(c + 5);
  n.Status = l.Get<std::string>(c + 6);
  n.XML = l.Get<std::string>(c + 7);
  return n;
}

// Looks for the same text marker as kEnfileirar, so the manual and the automatic path agree on
// which notes have their authorised XML.
bool TemNfeProc(const std::string& xml) {
  return xml.find("<nfeProc") != std::string::npos;
}

// Returns the first child element with that name, compared without its namespace. A null parent
// gives null, which lets a caller chain lookups and test only the last result.
const xmlNode* Filho(const xmlNode* pai, std::string_view nome) {
  for (auto* n = pai ? pai->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(n->name)) return n;
  return nullptr;
}

}  // namespace

// Absent optional values are written as null and not left out, so a reader finds the same keys in
// each send.
nlohmann::json ParaJSON(const Envio& e) {
  auto opc = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"id", e.ID.String()},
          {"document_id", e.DocumentID ? nlohmann::json(e.DocumentID->String()) : nlohmann::json(nullptr)},
          {"modelo", opc(e.Modelo)},
          {"numero", opc(e.Numero)},
          {"tipo", e.Tipo},
          {"para", e.Para},
          {"assunto", e.Assunto},
          {"status", e.Status},
          {"tentativas", e.Tentativas},
          {"erro", opc(e.Erro)},
          {"usuario", opc(e.Usuario)},
          {"criado_em", tempo::FormatarRFC3339Milli(e.CriadoEm)},
          {"enviado_em",
           e.EnviadoEm ? nlohmann::json(tempo::FormatarRFC3339Milli(*e.EnviadoEm)) : nlohmann::json(nullptr)}};
}

// Splits the key into groups of four for reading: "123456" becomes "1234 56", and 44 digits become
// eleven groups with ten spaces. An empty key stays empty.
std::string chaveFormatada(std::string_view chave) {
  std::string r;
  for (size_t i = 0; i < chave.size(); i += 4) {
    if (!r.empty()) r += ' ';
    r += chave.substr(i, 4);
  }
  return r;
}

// Returns the first address of the note's recipient, or an empty string when the XML is empty,
// broken or has no such element. The text is not checked as an address here; both callers pass it
// to ValidarEndereco.
std::string emailDoDestinatario(std::string_view xml) {
  // xmlReadMemory takes the size as an int, so a larger document is turned away before the cast
  // could change its length.
  if (xml.empty() || xml.size() > static_cast<size_t>(INT32_MAX)) return "";
  // No network, no entity substitution, and a document with a DTD is not read at all.
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return "";
  std::string r;
  if (!doc->intSubset && !doc->extSubset) {
    const xmlNode* n = xmlDocGetRootElement(doc);
    // The walk starts below the root, whose own name is not compared. Going through dest matters
    // because the issuer's block can hold an email too. A missing step leaves n null for the rest
    // of the loop.
    for (std::string_view nome : {"NFe", "infNFe", "dest", "email"}) n = Filho(n, nome);
    if (n) {
      xmlChar* t = xmlNodeGetContent(n);
      if (t) {
        std::string_view v(reinterpret_cast<const char*>(t));
        r = Aparar(v.substr(0, v.find(';')));
        xmlFree(t);
      }
    }
  }
  xmlFreeDoc(doc);
  return r;
}

// Builds the whole mail, both attachments included, for the automatic and the manual path. It
// throws when the PDF cannot be drawn, so no mail leaves with only the XML.
Mensagem Service::mensagemDaNota(const Context& ctx, const std::string& para, const Uuid& companyID,
                                 const NotaParaEnviar& n) const {
  auto loja = nomeDaLoja(ctx, companyID);
  std::string pdf;
  try {
    // The composition root hands in the fiscal module's drawing; mail has none of its own.
    if (!pdfDaNota_) throw std::logic_error("o desenho do DANFE não foi ligado ao envio de e-mail");
    pdf = pdfDaNota_(ctx, n);
  } catch (const apperr::Error&) {
    // An application error keeps its own code and message; other standard exceptions are wrapped
    // below, with the DANFE named as the step that failed.
    throw;
  } catch (const std::exception& e) {
    throw apperr::Internal(std::make_exception_ptr(std::runtime_error(std::string("DANFE da nota: ") + e.what())));
  }
  bool nfe = n.Modelo == 55;
  std::string tipo = nfe ? "NF-e" : "NFC-e", sufixo = nfe ? "nfe" : "nfce";
  bool homologacao = n.Ambiente == "HOMOLOGACAO";
  Mensagem m;
  m.DeNome = loja;
  m.Para = para;
  // A test-environment note 12 of Empresa A Ltda gives "[HOMOLOGAÇÃO] NF-e nº 12 - Empresa A
  // Ltda". The mark is in the subject as well as the text, so it shows before the mail is opened.
  m.Assunto = (homologacao ? "[HOMOLOGAÇÃO] " : "") + tipo + " nº " + std::to_string(n.Numero) + " - " + loja;
  if (homologacao) m.Texto = "Atenção: nota de homologação, sem valor fiscal.\n\n";
  m.Texto += "Olá,\n\nSegue a " + tipo + " nº " + std::to_string(n.Numero) + ", série " + std::to_string(n.Serie) +
             ", emitida por " + loja + ".\n\nChave de acesso: " + chaveFormatada(n.Chave) +
             "\n\nEm anexo estão o XML (arquivo fiscal, guarde-o) e o DANFE em PDF.\nA nota pode ser consultada em " +
             std::string(kPortal) + " com a chave de acesso.\n";
  // The XML is attached exactly as stored, since reformatting it could break its digital
  // signature.
  m.Anexos.push_back({n.Chave + "-" + sufixo + ".xml", "application/xml", n.XML});
  m.Anexos.push_back({n.Chave + "-" + sufixo + ".pdf", "application/pdf", std::move(pdf)});
  return m;
}

// Starts nothing when the service is not available or the interval is zero or negative. The task
// holds a shared pointer to the service, which keeps it alive while the scheduler can still run
// it.
void Service::Iniciar(rotas::Agendador& agendador, Clock::duration intervalo, Clock::duration primeira) {
  if (!Disponivel() || intervalo <= Clock::duration::zero()) return;
  agendador.Iniciar("email", primeira, intervalo,
                    [self = shared_from_this()](const Context& ctx) { self->ProcessarNotas(ctx); });
}

// One pass: close dead claims, queue new notes, read the due rows and send them one by one. The
// mutex keeps passes of this instance apart; between instances the claim in enviarDaFila does
// that. If queueing or reading fails, the pass ends there and the next one starts afresh.
void Service::ProcessarNotas(const Context& ctx) {
  std::lock_guard passe(passe_);
  encerrarInterrompidos(ctx);
  try {
    enfileirar(ctx);
  } catch (const std::exception& e) {
    log_.Error("e-mail: não deu para enfileirar as notas", {{"error", e.what()}});
    return;
  }
  std::vector<NaFila> fila;
  try {
    fila = filaDeNotas(ctx);
  } catch (const std::exception& e) {
    log_.Error("e-mail: não deu para ler a fila", {{"error", e.what()}});
    return;
  }
  for (const auto& f : fila) {
    // Cancellation is looked at between notes, so the one in hand is finished and the rest keep
    // their status for a later pass.
    if (ctx.Done()) return;
    enviarDaFila(ctx, f);
  }
}

// A send and its record share one limiteDoEnvio_, so a claim three times that old is taken for
// dead: with a limit of 1 second, a claim of 2 seconds stays and one of 4 is closed. Raising the
// count to at least 5 keeps the row out of kFila. An error here is logged and does not stop the
// pass.
void Service::encerrarInterrompidos(const Context& ctx) {
  try {
    auto r = db_->Q(ctx).Exec(ctx, kInterrompidos, {Segundos(limiteDoEnvio_ * 3), std::string(kEnvioInterrompido)});
    if (r->Afetadas() > 0) log_.Warn("e-mail: envios interrompidos encerrados sem reenvio", {{"total", r->Afetadas()}});
  } catch (const std::exception& e) {
    log_.Error("e-mail: não deu para encerrar os envios interrompidos", {{"error", e.what()}});
  }
}

void Service::enfileirar(const Context& ctx) {
  db_->Q(ctx).Exec(ctx, kEnfileirar);
}

// The list is a snapshot read before the first send, and a row may change while earlier notes go
// out. The claim therefore checks status, count and date again.
std::vector<Service::NaFila> Service::filaDeNotas(const Context& ctx) {
  auto r = db_->Q(ctx).Query(ctx, kFila);
  std::vector<NaFila> fila;
  for (int i = 0; i < r->Linhas(); ++i) {
    auto l = (*r)[i];
    NaFila f;
    f.id = l.Get<Uuid>(0);
    f.companyID = l.Get<Uuid>(1);
    f.tentativas = l.Get<int32_t>(2);
    f.ligado = l.Get<bool>(3);
    f.status = l.Get<std::string>(4);
    f.nota = LerNota(l, 5);
    fila.push_back(std::move(f));
  }
  return fila;
}

// IGNORADO is final for the queue, as kFila does not select it. If the update fails the row stays
// due and the next pass judges it again.
void Service::ignorar(const Context& ctx, const NaFila& f, const std::string& motivo) {
  try {
    db_->Q(ctx).Exec(ctx, kIgnorar, {f.id, motivo});
  } catch (const std::exception& e) {
    log_.Error("e-mail: envio não marcado como ignorado", {{"envio", f.id.String()}, {"error", e.what()}});
  }
}

// Takes one row from the checks through the claim and the send to its record. The checks come
// before the claim, so an ignored note uses no attempt.
void Service::enviarDaFila(const Context& ctx, const NaFila& f) {
  if (!f.ligado) return ignorar(ctx, f, "O envio automático foi desligado antes de a nota sair");
  if (f.nota.Status != "AUTORIZADO") return ignorar(ctx, f, "A nota foi cancelada antes de sair por e-mail");
  // A missing address and an invalid one end with the same reason; neither would get better by
  // retrying.
  auto [para, ok] = ValidarEndereco(emailDoDestinatario(f.nota.XML));
  if (!ok || para.empty()) return ignorar(ctx, f, "A nota não tem e-mail do destinatário");

  // The claim: whoever changes the row first sends it; everyone else leaves it.
  try {
    if (db_->Q(ctx).Exec(ctx, kReivindicar, {f.id, f.tentativas})->Afetadas() == 0) return;
  } catch (const std::exception& e) {
    log_.Error("e-mail: envio não reservado", {{"envio", f.id.String()}, {"error", e.what()}});
    return;
  }

  // From here on a stop of the worker waits for the send and its record; both share one limit,
  // a sixth of it kept for the record.
  auto reserva = limiteDoEnvio_ / 6;
  // With a limit of 60 seconds the send gets 50 and the record 10, so a send that uses up its time
  // still leaves time to write the outcome.
  auto envio = ctx.WithoutCancel().WithTimeout(limiteDoEnvio_ - reserva);
  std::string assunto;
  std::exception_ptr falha;
  try {
    auto m = mensagemDaNota(envio, para, f.companyID, f.nota);
    // Kept before the message is moved away. When building the message fails it stays empty, and
    // the failure is recorded with no subject.
    assunto = m.Assunto;
    Enviar(envio, f.companyID, std::move(m));
  } catch (...) {
    // The failure is only held here, because the record needs its own context and not the one that
    // may just have expired.
    falha = std::current_exception();
  }

  // Made after the send, so its time starts counting now.
  auto registro = ctx.WithoutCancel().WithTimeout(reserva);
  try {
    if (!falha) {
      db_->Q(registro).Exec(registro, kEnviado, {f.id, para, assunto});
      return;
    }
    auto erro = apperr::From(falha);
    if (erro->code() == "EMAIL_RECONECTAR") {
      // The account needs a new link; the row waits as it was.
      db_->Q(registro).Exec(registro, kDevolver, {f.id, f.status});
      return;
    }
    // The count is the one from before this failure: 0 gives 5 minutes, 1 gives 10, 2 gives 20 and
    // 3 gives 40. The fifth failure stores 80, but the limit of five attempts stops the row first.
    // The cap of 20 keeps the shift within an int.
    auto pausa = std::chrono::minutes(5) * (1 << std::min(f.tentativas, 20));
    db_->Q(registro).Exec(registro, kFalhou, {f.id, para, assunto, erro->message(), Segundos(pausa)});
    log_.Warn("e-mail: NF-e não enviada", {{"documento", f.nota.ID.String()}, {"error", erro->message()}});
  } catch (const std::exception& e) {
    // The row then stays in ENVIANDO, which kFila does not select, until encerrarInterrompidos
    // closes it. A mail that did go out is thus not sent twice for want of its record.
    log_.Error("e-mail: resultado do envio não registrado", {{"envio", f.id.String()}, {"error", e.what()}});
  }
}

std::optional<NotaParaEnviar> Service::nota(const Context& ctx, const Uuid& companyID, const Uuid& id) const {
  auto l = NoBanco([&] { return db_->Q(ctx).QueryRowOpt(ctx, kNota, {id, companyID}); });
  if (!l) return std::nullopt;
  return LerNota(*l, 0);
}

// Sends on request, for NF-e and NFC-e alike, whatever the automatic switch says. The row gets its
// own type, so it neither uses nor blocks the automatic one, and a repeated call sends again.
// Unlike in the queue, errors go straight to the caller.
std::vector<Envio> Service::EnviarNota(const Context& ctx, const Uuid& notaID, std::string_view pedido) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto n = nota(ctx, id->CompanyID, notaID);
  if (!n) throw apperr::NotFound("FISCAL_DOCUMENT_NOT_FOUND", "Documento fiscal não encontrado");
  if (!TemNfeProc(n->XML)) throw apperr::Conflict("EMAIL_NOTA_SEM_XML", "A nota ainda não tem o XML autorizado");
  if (n->Status != "AUTORIZADO")
    throw apperr::Conflict("EMAIL_NOTA_NAO_AUTORIZADA", "Só a nota autorizada pode ser enviada por e-mail");
  std::string para = Aparar(pedido);
  // A typed address wins; one made only of spaces counts as not given and falls back to the XML.
  if (para.empty()) para = emailDoDestinatario(n->XML);
  if (para.empty())
    throw apperr::ValidationFields({{"para", "A nota não tem e-mail do destinatário: informe para quem enviar"}});
  auto [endereco, ok] = ValidarEndereco(para);
  if (!ok) throw apperr::ValidationFields({{"para", "E-mail inválido"}});
  auto m = mensagemDaNota(ctx, endereco, id->CompanyID, *n);
  EnviarRegistrado(ctx, id->CompanyID, "NFE_MANUAL", std::move(m), n->ID);
  return EnviosDaNota(ctx, notaID);
}

std::vector<Envio> Service::EnviosDaNota(const Context& ctx, const Uuid& notaID) const {
  return listarEnvios(ctx, notaID, 0);
}

std::vector<Envio> Service::Envios(const Context& ctx, int limite) const {
  // A limit out of range is replaced and not clamped: 500 gives 50 rows, not 200.
  if (limite < 1 || limite > 200) limite = 50;
  return listarEnvios(ctx, std::nullopt, limite);
}

// The company comes from the caller's identity and not from a parameter, so asking for another
// company's note gives an empty list. A limit of 0 leaves lim null, and the query then returns all
// rows.
std::vector<Envio> Service::listarEnvios(const Context& ctx, const std::optional<Uuid>& notaID, int limite) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::optional<int64_t> lim;
  if (limite > 0) lim = limite;
  auto r = NoBanco([&] { return db_->Q(ctx).Query(ctx, kListar, {id->CompanyID, notaID, lim}); });
  std::vector<Envio> lista;
  for (int i = 0; i < r->Linhas(); ++i) {
    auto l = (*r)[i];
    Envio e;
    e.ID = l.Get<Uuid>(0);
    e.DocumentID = l.Get<std::optional<Uuid>>(1);
    if (auto m = l.Get<std::optional<int16_t>>(2)) e.Modelo = *m;
    e.Numero = l.Get<std::optional<int64_t>>(3);
    e.Tipo = l.Get<std::string>(4);
    e.Para = l.Get<std::string>(5);
    e.Assunto = l.Get<std::string>(6);
    e.Status = l.Get<std::string>(7);
    e.Tentativas = l.Get<int32_t>(8);
    e.Erro = l.Get<std::optional<std::string>>(9);
    e.Usuario = l.Get<std::optional<std::string>>(10);
    e.CriadoEm = l.Get<tempo::Instante>(11);
    e.EnviadoEm = l.Get<std::optional<tempo::Instante>>(12);
    lista.push_back(std::move(e));
  }
  return lista;
}

}  // namespace tivra::email
