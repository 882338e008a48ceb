// The document store on a real database: how answers land on a row, event numbering, the
// list's date bounds, and the simulated provider's protocol and XML.
#include <gtest/gtest.h>

#include "estoque/cenario_test.h"
#include "fiscal/repository.h"

using namespace tivra;
using namespace tivra::fiscal;

namespace {

// Rows go in through repo and are checked with raw SQL through Banco(), so a test sees what was
// really stored, not what the repository chooses to return. SetUp must run the base scenario
// first, because NovoRepository needs its db_ and Novo needs its company and branch ids.
class Store : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    repo = NovoRepository(db_);
  }
  // Number and status are the free parts; branch, model 65 and series 1 stay fixed. Calling it
  // twice with the same number is therefore a clash, which ListaPorDiaECompletaAFaixa relies on to
  // see apperr::Error. The returned d carries the ID by which later queries find the row.
  Documento Novo(int64_t numero, const std::string& status = "PENDENTE") {
    Documento d;
    d.CompanyID = empresaA;
    d.BranchID = matrizA;
    d.Modelo = 65;
    d.Serie = 1;
    d.Numero = numero;
    d.Ambiente = "HOMOLOGACAO";
    d.Status = status;
    d.Provider = "SIMULADO";
    d.ValorTotal = Decimal::Parse("10");
    repo->CriarDocumento(ctx, d);
    return d;
  }
  // The text of expr is pasted into the SELECT, so a test may pass a whole SQL expression as well
  // as a column name. A NULL value and a missing row both give "NULL". Joining columns with ||
  // yields NULL as soon as one of them is NULL, so the joined expectations below also prove that
  // each part is filled.
  std::string Coluna(const Uuid& id, const std::string& expr) {
    auto r = Banco().Consultar("SELECT (" + expr + ")::text FROM fiscal_documents WHERE id = $1", {id.String()});
    return r.empty() || !r[0] ? "NULL" : *r[0];
  }
  Context ctx = Context::Background();
  std::shared_ptr<Repository> repo;
};

// The code follows the flag: 100 when granted, 999 when not. Each answer carries the receipt REC1,
// so a test that wants an answer without one must clear Recibo itself.
RespostaFiscal Resposta(bool autorizado, std::string status, std::string protocolo, std::string xml = "") {
  RespostaFiscal r;
  r.Autorizado = autorizado;
  r.Status = std::move(status);
  r.Codigo = autorizado ? "100" : "999";
  // Reads r.Status and not the parameter, which was moved from two lines above.
  r.Motivo = "motivo " + r.Status;
  r.Protocolo = std::move(protocolo);
  r.Recibo = "REC1";
  r.XML = std::move(xml);
  return r;
}

}  // namespace

// One row takes a run of answers, and each step depends on what the previous one left there.
// Reordering the steps changes the expected XML, receipt and attempt count.
TEST_F(Store, RespostasSobreALinha) {
  auto d = Novo(1);
  auto rej = Resposta(false, "REJEITADO", "");
  // The refusal brings an XML so that the next answer, which has none, can show that an empty
  // field does not wipe a stored one.
  rej.XML = "<nota/>";
  repo->AtualizarRetorno(ctx, d.ID, "REJEITADO", rej);
  EXPECT_EQ(Coluna(d.ID, "motivo_rejeicao"), "motivo REJEITADO");
  EXPECT_EQ(Coluna(d.ID, "autorizado_em IS NULL"), "true");

  auto aut = Resposta(true, "AUTORIZADO", "P-AUT");
  aut.QRCodeURL = "https://qr";
  repo->AtualizarRetorno(ctx, d.ID, "AUTORIZADO", aut);
  // No XML in this answer: the earlier one stays; the reason is cleared.
  EXPECT_EQ(Coluna(d.ID, "xml_retorno"), "<nota/>");
  EXPECT_EQ(Coluna(d.ID, "motivo_rejeicao"), "NULL");
  EXPECT_EQ(Coluna(d.ID, "autorizado_em IS NOT NULL"), "true");
  // Kept to compare later: a refused cancellation comes with status AUTORIZADO and must not date
  // the authorisation anew.
  auto autorizadoEm = Coluna(d.ID, "autorizado_em");

  // A refused cancellation: only the code and the count move.
  auto recusa = Resposta(false, "AUTORIZADO", "P-RECUSA", "<recusa/>");
  recusa.Codigo = "218";
  recusa.Recibo = "";
  repo->AtualizarRetorno(ctx, d.ID, "AUTORIZADO", recusa);
  EXPECT_EQ(Coluna(d.ID, "status || protocolo || recibo || codigo_retorno || xml_retorno || qrcode_url"),
            "AUTORIZADOP-AUTREC1218<nota/>https://qr");
  EXPECT_EQ(Coluna(d.ID, "autorizado_em"), autorizadoEm);

  // The cancellation keeps what the authorisation recorded (protocol, receipt) and its own
  // XML goes apart.
  // Learnt from a consultation, it is dated by the authority's registration.
  auto canc = Resposta(true, "CANCELADO", "P-CANC");
  canc.Recibo = "";
  canc.XMLCancelamento = "<evento/>";
  // A fixed second, so the stored date can be compared exactly; a date taken from the clock at
  // storing time would not match.
  canc.CanceladoEm = tempo::Instante{std::chrono::seconds(1772802005)};
  repo->AtualizarRetorno(ctx, d.ID, "CANCELADO", canc);
  EXPECT_EQ(Coluna(d.ID, "status || protocolo || xml_retorno || xml_cancelamento"), "CANCELADOP-AUT<nota/><evento/>");
  EXPECT_EQ(Coluna(d.ID, "recibo"), "REC1");
  EXPECT_EQ(Coluna(d.ID, "extract(epoch FROM cancelado_em)::bigint"), "1772802005");
  // Four answers so far: rejection, authorisation, refused cancellation and cancellation. Granted
  // or refused, each adds one to the count.
  EXPECT_EQ(Coluna(d.ID, "tentativas"), "4");
  // A note is cancelled once: a later answer's copy of the cancellation leaves the first.
  canc.XMLCancelamento = "<outro/>";
  // With no date in the second answer, the check below shows that the first date is neither
  // cleared nor replaced by the current time.
  canc.CanceladoEm.reset();
  repo->AtualizarRetorno(ctx, d.ID, "CANCELADO", canc);
  EXPECT_EQ(Coluna(d.ID, "xml_cancelamento || ' ' || extract(epoch FROM cancelado_em)::bigint"),
            "<evento/> 1772802005");

  // An unknown id changes nothing and is no error.
  EXPECT_NO_THROW(repo->AtualizarRetorno(ctx, Uuid::V4(), "AUTORIZADO", aut));
}

// Sequences run per event type within a document: the two AUTORIZACAO events get 1 and 2, and the
// CONSULTA that follows starts again at 1.
TEST_F(Store, EventosNumeradosPorTipoEXMLDoCancelamento) {
  auto d = Novo(1);
  auto r = Resposta(true, "AUTORIZADO", "P1", "<nota/>");
  repo->RegistrarEvento(ctx, d.ID, "AUTORIZACAO", "AUTORIZADO", r, "");
  repo->RegistrarEvento(ctx, d.ID, "AUTORIZACAO", "AUTORIZADO", r, "");
  repo->RegistrarEvento(ctx, d.ID, "CONSULTA", "AUTORIZADO", r, "");
  // r still holds <nota/> in XML, so the event must pick XMLCancelamento for a CANCELAMENTO;
  // otherwise the note's own XML would be stored as the cancellation's.
  r.XMLCancelamento = "<cancelamento/>";
  repo->RegistrarEvento(ctx, d.ID, "CANCELAMENTO", "CANCELADO", r, "justificativa do cancelamento");
  // The checks by index rely on the list coming back in the order of recording: two
  // authorisations, the consultation, then the cancellation.
  auto evs = repo->ListarEventos(ctx, d.ID);
  ASSERT_EQ(evs.size(), 4u);
  EXPECT_EQ(evs[0].Sequencia, 1);
  EXPECT_EQ(evs[1].Sequencia, 2);
  EXPECT_EQ(evs[2].Tipo, "CONSULTA");
  EXPECT_EQ(evs[2].Sequencia, 1);
  // The empty text passed to RegistrarEvento is stored as no justification at all, not as an empty
  // string.
  EXPECT_EQ(evs[0].Justificativa, std::nullopt);
  EXPECT_EQ(evs[3].Justificativa, "justificativa do cancelamento");
  EXPECT_EQ(Banco().Valor("SELECT xml FROM fiscal_events WHERE tipo = 'CANCELAMENTO'"), "<cancelamento/>");
  // The refusal comes from the database, so it holds for plain SQL too and not just for the
  // repository's methods.
  EXPECT_THROW(Banco().Consultar("DELETE FROM fiscal_events"), std::runtime_error);
}

// What a consultation brings fills the events settled without the authority's XML, once: the
// note's cancellation and each letter by its sequence, never replacing what is stored; a
// consultation that leaves something missing is counted for the note. An event row takes its XML
// and protocol while they are NULL, and nothing else ever changes on it.
TEST_F(Store, EventoSemXMLRecebeOXMLDaConsultaUmaVez) {
  auto d = Novo(1);
  // Turns the simulated row into a cancelled note of the direct provider, with a key of 44
  // characters: 43 times 3, then 5.
  Banco().Consultar("UPDATE fiscal_documents SET provider = 'SEFAZ', status = 'CANCELADO', chave = $2 WHERE id = $1",
                    {d.ID.String(), std::string(43, '3') + "5"});
  // Neither XML nor protocol here, so the cancellation event starts with both open to be filled.
  auto r = Resposta(true, "CANCELADO", "");
  repo->RegistrarEvento(ctx, d.ID, "CANCELAMENTO", "CANCELADO", r, "justificativa do cancelamento");
  // Two letters that differ in one point: sequence 2 has no XML, sequence 3 already has
  // <guardada/>. Neither has a protocol. The first must be filled by a later consultation, the
  // second left as it is.
  for (const char* seq : {"2", "3"})
    Banco().Consultar(
        "INSERT INTO fiscal_events (document_id, tipo, sequencia, status, xml) VALUES ($1, 'CARTA_CORRECAO', $2, "
        "'REGISTRADO', CASE WHEN $2::smallint = 3 THEN '<guardada/>' END)",
        {d.ID.String(), seq});
  // Puts the whole state in one string: the note's cancellation XML, then its events as
  // type:sequence:xml:protocol, then the count of consultations that left something missing. A
  // dash stands for NULL or for no counting row. Without the COALESCE calls a single NULL would
  // turn the whole string into NULL.
  const auto estado = [&] {
    return Banco().Valor(
        "SELECT COALESCE((SELECT xml_cancelamento FROM fiscal_documents WHERE id = $1), '-') || ' ' || "
        "(SELECT string_agg(tipo || ':' || sequencia || ':' || COALESCE(xml, '-') || ':' || COALESCE(protocolo, '-'), "
        "',' ORDER BY tipo, sequencia) FROM fiscal_events WHERE document_id = $1) || ' ' || "
        "COALESCE((SELECT consultas::text FROM fiscal_eventos_sem_xml WHERE document_id = $1), '-')",
        {d.ID.String()});
  };
  RespostaFiscal consulta;
  repo->CompletarEventos(ctx, d.ID, consulta);
  // Type 110110 lands on the letters and 110111, further down, on the cancellation. Here letter 2
  // comes with a protocol but no XML, so its row takes nothing, not even the protocol. Letter 3
  // brings another XML for a row that already has one and is ignored.
  consulta.Eventos = {{"110110", 2, "P-2", ""}, {"110110", 3, "P-3", "<outra/>"}};
  repo->CompletarEventos(ctx, d.ID, consulta);
  // The count is 2: one for the consultation without events and one for the one that brought
  // nothing usable.
  EXPECT_EQ(estado(), "- CANCELAMENTO:1:-:-,CARTA_CORRECAO:2:-:-,CARTA_CORRECAO:3:<guardada/>:- 2");
  // Now both open events get their XML and protocol. Nothing is missing any more, so the counting
  // row is gone and the last field turns from 2 into a dash.
  consulta.Eventos = {{"110111", 1, "P-C", "<canc/>"}, {"110110", 2, "P-2", "<carta2/>"}};
  repo->CompletarEventos(ctx, d.ID, consulta);
  EXPECT_EQ(estado(),
            "<canc/> CANCELAMENTO:1:<canc/>:P-C,CARTA_CORRECAO:2:<carta2/>:P-2,CARTA_CORRECAO:3:<guardada/>:- -");
  consulta.Eventos = {{"110111", 1, "P-X", "<outro/>"}};
  repo->CompletarEventos(ctx, d.ID, consulta);
  EXPECT_EQ(estado(),
            "<canc/> CANCELAMENTO:1:<canc/>:P-C,CARTA_CORRECAO:2:<carta2/>:P-2,CARTA_CORRECAO:3:<guardada/>:- -");

  // Each statement breaks one rule: replacing a stored XML, replacing a stored protocol, changing
  // another column, filling an open protocol together with another column, and deleting. The
  // fourth matters because its protocol change alone would be accepted.
  const std::string recusadas[] = {
      "UPDATE fiscal_events SET xml = '<x/>' WHERE tipo = 'CANCELAMENTO'",
      "UPDATE fiscal_events SET protocolo = 'P-Y' WHERE tipo = 'CANCELAMENTO'",
      "UPDATE fiscal_events SET status = 'REJEITADO' WHERE sequencia = 3",
      "UPDATE fiscal_events SET protocolo = 'P-Z', motivo = 'outro' WHERE sequencia = 3",
      "DELETE FROM fiscal_events WHERE sequencia = 3",
  };
  for (const auto& sql : recusadas) EXPECT_THROW(Banco().Consultar(sql), std::runtime_error) << sql;
  // Letter 3 has its XML but still a NULL protocol, so this single fill is allowed by the same
  // rule that refused the statements above.
  EXPECT_NO_THROW(Banco().Consultar("UPDATE fiscal_events SET protocolo = 'P-3' WHERE sequencia = 3"));
}

// The three rows sit on the edges of the range: a in the last second of 31 March, b at the first
// instant of 1 April, c one second before 03:00 on 1 March, all in UTC.
TEST_F(Store, ListaPorDiaECompletaAFaixa) {
  auto a = Novo(1), b = Novo(2, "REJEITADO"), c = Novo(3);
  Banco().Consultar("UPDATE fiscal_documents SET created_at = '2026-03-31T23:59:59Z' WHERE id = $1", {a.ID.String()});
  Banco().Consultar("UPDATE fiscal_documents SET created_at = '2026-04-01T00:00:00Z' WHERE id = $1", {b.ID.String()});
  Banco().Consultar("UPDATE fiscal_documents SET created_at = '2026-03-01T02:59:59Z' WHERE id = $1", {c.ID.String()});
  // Reads month, day and hour at fixed offsets 5, 8 and 11 and takes the year as 2026 whatever the
  // text says. atoi stops at the first character that is no digit, so "2026-03-31T00" gives 3, 31
  // and 0. Minutes would be ignored.
  auto instante = [](const char* t) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(date::sys_days{
               date::year_month_day{date::year{2026}, date::month{static_cast<unsigned>(std::atoi(t + 5))},
                                    date::day{static_cast<unsigned>(std::atoi(t + 8))}}}) +
           std::chrono::hours{std::atoi(t + 11)};
  };
  FiltroDocumentos f;
  f.CompanyID = empresaA;
  f.Fim = instante("2026-03-31T00");  // a UTC date: the whole day, none of the next
  // a and c are counted; b falls on the next day's midnight and is out.
  auto [lista, total] = repo->ListarDocumentos(ctx, f);
  EXPECT_EQ(total, 2);
  // Start 2026-03-01T00:00:00-03:00 is 03:00 UTC: the document at 02:59:59 UTC is out.
  f.Fim.reset();
  f.Inicio = instante("2026-03-01T03");
  auto [l2, t2] = repo->ListarDocumentos(ctx, f);
  // c is one second too early for the new start, which leaves a and b.
  EXPECT_EQ(t2, 2);
  f.Status = "CANCELADO";
  auto [l3, t3] = repo->ListarDocumentos(ctx, f);
  EXPECT_EQ(t3, 0);
  EXPECT_TRUE(l3.empty());

  // Numbers 2 to 2 hold just the REJEITADO note b, which does not count as used. Numbers 1 to 3
  // hold a and c as well, hence 2.
  EXPECT_EQ(repo->ContarDocumentosNaFaixa(ctx, matrizA, 65, 1, 2, 2), 0);
  EXPECT_EQ(repo->ContarDocumentosNaFaixa(ctx, matrizA, 65, 1, 1, 3), 2);
  // Number 3 already belongs to c in the same branch, model and series.
  EXPECT_THROW(Novo(3), apperr::Error);
}

TEST(Simulado, ProtocoloEXML) {
  auto quando = date::sys_days{date::year{2026} / 12 / 16} + std::chrono::hours{14} + std::chrono::minutes{5};
  auto t = std::chrono::time_point_cast<std::chrono::microseconds>(quando);
  // The protocol is ten digits of local date and time, then the last five characters of the key:
  // 2612161405 for 16 December 2026 at 14:05, followed by 23450. The zone is passed in because the
  // date part depends on it.
  EXPECT_EQ(ProtocoloSimulado(t, "3526...0000123450", date::locate_zone("UTC")), "261216140523450");
  // substr(10) skips the ten date digits and leaves the tail of the seven-character key.
  EXPECT_EQ(ProtocoloSimulado(t, "6511234", date::locate_zone("UTC")).substr(10), "11234");
  // The amount is parsed from "10" but must be written with two decimals.
  EXPECT_NE(XMLSimulado("K", 65, 1, 7, Decimal::Parse("10")).find("total=\"10.00\""), std::string::npos);

  auto sim = NovoSimulado();
  EnvioDocumento e;
  // No key is set yet, and still the refusal is about production: the environment is checked
  // before the key.
  e.Credenciais.Ambiente = "PRODUCAO";
  try {
    sim->Autorizar(Context::Background(), e);
    // Marks the test as failed when nothing was thrown. Without it, a call that wrongly succeeds
    // would pass unnoticed.
    ADD_FAILURE() << "produção aceita";
  } catch (const apperr::Error& err) {
    EXPECT_EQ(err.code(), "SIMULATED_PROVIDER_IN_PRODUCTION");
    EXPECT_EQ(err.status(), 409);
  }
  e.Credenciais.Ambiente = "HOMOLOGACAO";
  e.Chave = "123";
  try {
    sim->Autorizar(Context::Background(), e);
    ADD_FAILURE() << "chave inválida aceita";
  } catch (const apperr::Error& err) {
    EXPECT_EQ(err.code(), "INVALID_ACCESS_KEY");
  }
}

TEST_F(Store, InutilizacoesGravadasEListadas) {
  // Serves as the refused example and then as the template for the accepted one, which differs in
  // its justification alone. The success of the second therefore pins the first refusal on the
  // short text.
  Inutilizacao curta;
  curta.CompanyID = empresaA;
  curta.BranchID = matrizA;
  curta.NumeroInicial = 5;
  curta.NumeroFinal = 6;
  curta.Ambiente = "HOMOLOGACAO";
  curta.Justificativa = "curta";
  curta.Status = "PENDENTE";
  curta.Provider = "SIMULADO";
  try {
    repo->CriarInutilizacao(ctx, curta);
    ADD_FAILURE() << "justificativa curta aceita";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INVALID_INUTILIZATION");
  }
  auto i = curta;
  i.Justificativa = "números pulados por falha de energia";
  repo->CriarInutilizacao(ctx, i);
  RespostaFiscal r;
  r.Protocolo = "P-INUT";
  // A reason is given on purpose: with status HOMOLOGADA it must not end up in MotivoRejeicao.
  r.Motivo = "homologada";
  repo->AtualizarInutilizacao(ctx, i.ID, "HOMOLOGADA", r);
  auto lida = repo->BuscarInutilizacao(ctx, empresaA, i.ID);
  EXPECT_EQ(lida.Status, "HOMOLOGADA");
  EXPECT_EQ(lida.Protocolo, "P-INUT");
  EXPECT_EQ(lida.MotivoRejeicao, std::nullopt);  // no reason on a granted voiding
  // The id exists, but it belongs to company A; the search is bound to the company as well as to
  // the id.
  EXPECT_THROW(repo->BuscarInutilizacao(ctx, empresaB, i.ID), apperr::Error);
  // generate_series(10, 210) adds 201 rows, each n minutes old. With the one created through the
  // repository that makes 202, enough to go past the list's limit of 200. The youngest of them is
  // ten minutes old, so i remains the newest.
  Banco().Consultar(
      "INSERT INTO fiscal_inutilizations (company_id, branch_id, modelo, serie, numero_inicial, numero_final, "
      "ambiente, justificativa, provider, created_at) SELECT $1, $2, 65, 1, n, n, 'HOMOLOGACAO', "
      "'justificativa longa o bastante', 'SIMULADO', now() - n * interval '1 minute' FROM generate_series(10, 210) n",
      {empresaA.String(), matrizA.String()});
  auto lista = repo->ListarInutilizacoes(ctx, empresaA);
  ASSERT_EQ(lista.size(), 200u);
  EXPECT_EQ(lista.front().ID, i.ID);  // newest first
}
