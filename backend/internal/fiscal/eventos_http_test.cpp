// Cancellation, consultation, correction letters and number voiding over real HTTP. Simulated
// documents go through the simulated provider; documents of the direct provider reach a
// scripted provider standing in for it, so refusals, slow answers and call counts are ours
// to set.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "fiscal/loja_na_sefaz_test.h"
#include "fiscal/pfx_test.h"
#include "fiscal/sefaz_de_teste.h"
#include "fiscal/service.h"
#include "server/router.h"
#include "testsupport/servidor.h"

using namespace tivra;
using nlohmann::json;
namespace ft = fiscal::teste;

namespace {

// The direct provider's place, answering what each test scripts and counting the calls.
struct Roteiro final : fiscal::Provider {
  // Each test sets the functions it expects to be called. One left unset throws
  // std::bad_function_call when its method is reached, after the call has been counted.
  std::function<fiscal::RespostaFiscal(const fiscal::PedidoCancelamento&)> cancelar;
  std::function<fiscal::RespostaFiscal(const fiscal::PedidoCorrecao&)> carta;
  std::function<fiscal::RespostaFiscal(const fiscal::DocumentoConsultado&)> consultar;
  std::function<fiscal::RespostaFiscal(const fiscal::PedidoInutilizacao&)> inutilizar;
  // Atomic because requests run on the server's threads, at times two at once, while the test
  // reads the count. Mutable because the provider's methods are const.
  mutable std::atomic<int> chamadas{0};
  // Guards sequencias while two letters may be in progress. The tests read the vector without it,
  // once their requests have been answered.
  mutable std::mutex mu;
  mutable std::vector<int> sequencias;

  fiscal::RespostaFiscal Autorizar(const Context&, const fiscal::EnvioDocumento&) const override {
    ++chamadas;
    throw std::runtime_error("não roteirizado");
  }
  fiscal::RespostaFiscal Cancelar(const Context&, const fiscal::PedidoCancelamento& p) const override {
    ++chamadas;
    return cancelar(p);
  }
  fiscal::RespostaFiscal CartaDeCorrecao(const Context&, const fiscal::PedidoCorrecao& p) const override {
    // The inner block releases the lock before the scripted answer runs, so an answer that sleeps
    // does not hold back another call at this mutex.
    ++chamadas;
    {
      std::lock_guard l(mu);
      sequencias.push_back(p.Sequencia);
    }
    return carta(p);
  }
  fiscal::RespostaFiscal Consultar(const Context&, const fiscal::Credenciais&,
                                   const fiscal::DocumentoConsultado& d) const override {
    ++chamadas;
    return consultar(d);
  }
  fiscal::RespostaFiscal Inutilizar(const Context&, const fiscal::PedidoInutilizacao& p) const override {
    ++chamadas;
    return inutilizar(p);
  }
  std::string Nome() const override { return "SEFAZ"; }
};

// Builds the authority's answer. Just a registered event gets a protocol; a refusal leaves it
// empty, as the checks on unchanged protocols need.
fiscal::RespostaFiscal Evento(bool registrado, const std::string& codigo, const std::string& motivo,
                              const std::string& status, const std::string& xml = "") {
  fiscal::RespostaFiscal r;
  r.Autorizado = registrado;
  r.Status = status;
  r.Codigo = codigo;
  r.Motivo = motivo;
  if (registrado) r.Protocolo = "135260000077777";
  r.XML = xml;
  r.ProcessadoEm = tempo::Agora();
  return r;
}

// Runs the real server on the scenario's database and talks to it over HTTP. The tests put rows in
// place with SQL, script the direct provider through roteiro, call a route, then compare both the
// answer and the stored rows.
class FiscalEventos : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    roteiro = std::make_shared<Roteiro>();
    // The hook puts roteiro in the direct provider's place inside the running server. Both share
    // the object, so a script changed between two requests takes effect on the next. The logger
    // drops its lines.
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg_, db_, [this](rotas::Grupo&, server::Router& rt) { rt.Fiscal()->ComSefaz(roteiro); },
        logger::New("error", "json", [](std::string_view) {}));
    // Needed before the first Chamar, which uses this token when none is given.
    tudo = Token({"*"});
    // The CNPJ is the one ChaveDe writes into the keys and the one a cancellation is expected to
    // name as issuer.
    Banco().Consultar(
        "UPDATE companies SET cnpj = '11222333000181', inscricao_estadual = '110042490114', "
        "codigo_ibge = '3550308', uf = 'SP', cidade = 'São Paulo', logradouro = 'Rua A', numero = '1', "
        "bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL' WHERE id = $1",
        {empresaA.String()});
    // No provider is named here, and the tests that need the direct one for new documents or
    // voidings switch it themselves. The CSC is what ConsultaSimulada needs for its QR code.
    auto cfg = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"csc_id", "000001"}, {"csc_token", "TOKEN-CSC-1"}});
    // A fatal failure in SetUp keeps the test body from running, so a broken configuration is
    // reported here and not as a chain of odd answers.
    ASSERT_EQ(cfg.status, 200) << cfg.bruto;
    const auto& certs = nfe::teste::CertificadosDeTeste();
    auto cert =
        Chamar("POST", "/api/v1/fiscal/certificados",
               json{{"nome", "A1 da loja"}, {"arquivo", ft::Base64(certs.Bytes("loja.p12"))}, {"senha", certs.senha}});
    ASSERT_EQ(cert.status, 201) << cert.bruto;
    produto = Produto(empresaA, "CAFE", "Café torrado", false);
  }
  void TearDown() override {
    // The server goes first, while the base scenario whose database it uses is still up.
    srv_.reset();
    Cenario::TearDown();
  }

  // Stores a session for the user and signs a token tied to it, carrying just the given
  // permissions. Passing false for a switches user, company and branch together to those of
  // company B.
  std::string Token(const std::vector<std::string>& perms, bool a = true) {
    auto sessao = *Uuid::Parse(
        testsupport::SessaoDeTeste(Banco(), (a ? usuarioA : usuarioB).String(), (a ? empresaA : empresaB).String()));
    return tokens_
        ->GerarAcesso(a ? usuarioA : usuarioB, a ? empresaA : empresaB, a ? matrizA : matrizB, a ? "ana" : "bruno", {},
                      perms, sessao)
        .Token;
  }

  // A status of 0 means that no HTTP answer came at all, as when the connection failed or the read
  // timed out.
  struct Resposta {
    int status = 0;
    json corpo;
    std::string bruto;
    bool replay = false;
    std::string disposicao;
  };
  // An empty token stands for the one with all permissions, and an empty chave sends no
  // Idempotency-Key. Any method other than GET or POST is sent as PUT.
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<json>& corpo = std::nullopt, const std::string& chave = "",
                  const std::string& token = "") {
    auto c = srv_->Cliente();
    // Some scripted answers sleep or wait for another request, so the client is given a full
    // minute.
    c.set_read_timeout(60);
    httplib::Headers h{{"Authorization", "Bearer " + (token.empty() ? tudo : token)}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    std::string b = corpo ? corpo->dump() : "";
    httplib::Result res = metodo == "GET"    ? c.Get(caminho, h)
                          : metodo == "POST" ? c.Post(caminho, h, b, "application/json")
                                             : c.Put(caminho, h, b, "application/json");
    if (!res) return {};
    // Parsing without exceptions: a body that is not JSON gives a discarded value, and bruto still
    // holds the text for the failure message.
    return {res->status, json::parse(res->body, nullptr, false), res->body,
            res->get_header_value("Idempotent-Replay") == "true", res->get_header_value("Content-Disposition")};
  }
  static std::string NovaChave() { return "chave-" + Uuid::V4().String(); }

  std::string Caminho(const Uuid& doc, const std::string& resto = "") {
    return "/api/v1/fiscal/documentos/" + doc.String() + resto;
  }
  // The default text has spaces around it to show that they are trimmed. Without a key each call
  // gets a fresh one, so two calls are two separate requests and not a replay of the first.
  Resposta Cancelar(const Uuid& doc, const std::string& justificativa = "  Venda desfeita a pedido do cliente  ",
                    const std::string& chave = "") {
    return Chamar("POST", Caminho(doc, "/cancelar"), json{{"justificativa", justificativa}},
                  chave.empty() ? NovaChave() : chave);
  }
  Resposta Carta(const Uuid& doc, const std::string& texto = "Endereço de entrega: Rua B, 15") {
    return Chamar("POST", Caminho(doc, "/cartas"), json{{"correcao", texto}}, NovaChave());
  }
  // Adds a valid justification when the test gives none, so a refusal comes from the part of the
  // body the test is about.
  Resposta Inutilizar(json corpo) {
    if (!corpo.contains("justificativa")) corpo["justificativa"] = "Numeração pulada por falha no sistema";
    return Chamar("POST", "/api/v1/fiscal/inutilizacoes", corpo, NovaChave());
  }

  // All parts but model, number and series are fixed, so the same arguments give the same key. A
  // test can thus rebuild a note's key to look for it in an answer.
  static std::string ChaveDe(int modelo, int64_t numero, int serie = 1) {
    return nfe::teste::Chave("35", "2603", "11222333000181", modelo, serie, static_cast<int>(numero), 1, "87654321");
  }
  // A document row as issuing leaves it.
  Uuid Documento(int modelo, int64_t numero, const std::string& status, const std::string& provider = "SIMULADO",
                 const std::optional<std::string>& chave = std::nullopt, const std::string& xml = "",
                 const std::string& ambiente = "HOMOLOGACAO") {
    // Protocol and authorisation date are filled for AUTORIZADO and CANCELADO and stay NULL for
    // the other statuses. With no key given, ChaveDe makes one; an empty string is different and
    // becomes NULL through NULLIF, which gives a note without a key. An empty XML becomes NULL
    // too.
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, "
        "provider, valor_total, protocolo, autorizado_em, xml_retorno) VALUES ($1, $2, $3, 1, $4, NULLIF($5, ''), $6, "
        "$7, $8, "
        "31.45, CASE WHEN $7 IN ('AUTORIZADO', 'CANCELADO') THEN '135260000012345' END, "
        "CASE WHEN $7 IN ('AUTORIZADO', 'CANCELADO') THEN '2026-03-05 14:08:00-03'::timestamptz END, "
        "NULLIF($9, '')) RETURNING id",
        {empresaA.String(), matrizA.String(), std::to_string(modelo), std::to_string(numero),
         chave.value_or(ChaveDe(modelo, numero)), ambiente, status, provider, xml}));
  }
  // Takes any SQL expression over the row. Unlike a plain read, NULL comes back as an empty
  // string.
  std::string Coluna(const std::string& coluna, const Uuid& id) {
    return Banco().Valor("SELECT COALESCE(" + coluna + "::text, '') FROM fiscal_documents WHERE id = $1",
                         {id.String()});
  }
  // type:status:sequence of the document's events, oldest first.
  std::string Eventos(const Uuid& id) {
    // A note without events gives an empty string. Ordering by time first keeps a refused letter
    // ahead of the later one that reuses its sequence.
    return Banco().Valor(
        "SELECT COALESCE(string_agg(tipo || ':' || status || ':' || sequencia, ',' ORDER BY created_at, sequencia), "
        "'') FROM fiscal_events WHERE document_id = $1",
        {id.String()});
  }

  // A finalised sale of two lines with their tax snapshot, paid in cash with change.
  Uuid Venda() { return ft::VendaDeCafeEPao(Banco(), empresaA, matrizA, produto, std::to_string(++vendas_)); }

  std::shared_ptr<Roteiro> roteiro;
  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
  Uuid produto;
  // Raised before each sale so that sales in one test get different numbers.
  int vendas_ = 0;
};

TEST_F(FiscalEventos, CancelamentoSimuladoRepeteComAMesmaChaveESoUmaVez) {
  auto doc = Documento(65, 10, "AUTORIZADO");
  Banco().Consultar(
      "UPDATE fiscal_documents SET recibo = '351000012345678', danfe_url = 'https://danfe.exemplo/10', "
      "provider_ref = 'ref-10' WHERE id = $1",
      {doc.String()});
  // Kept for the second request: the same key with the same body must give back the stored answer,
  // marked as a replay, and leave a single event.
  auto chave = NovaChave();
  auto r = Cancelar(doc, "  Venda desfeita a pedido do cliente  ", chave);
  ASSERT_EQ(r.status, 200) << r.bruto;
  // What the authorisation recorded stays beside the cancellation.
  EXPECT_EQ(Coluna("recibo || ' ' || danfe_url || ' ' || provider_ref", doc),
            "351000012345678 https://danfe.exemplo/10 ref-10");
  EXPECT_EQ(r.corpo["message"], "Documento fiscal cancelado");
  EXPECT_EQ(r.corpo["data"]["status"], "CANCELADO");
  EXPECT_EQ(r.corpo["data"]["protocolo"], "135260000012345");  // the authorisation's protocol stays
  EXPECT_FALSE(r.corpo["data"]["cancelado_em"].is_null());
  auto eventos = r.corpo["data"]["eventos"];
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0]["tipo"], "CANCELAMENTO");
  EXPECT_EQ(eventos[0]["status"], "CANCELADO");
  EXPECT_EQ(eventos[0]["justificativa"], "Venda desfeita a pedido do cliente");
  // The cancellation's own protocol goes on the event, while the note above keeps the
  // authorisation's.
  EXPECT_FALSE(eventos[0]["protocolo"].is_null());

  auto de_novo = Cancelar(doc, "  Venda desfeita a pedido do cliente  ", chave);
  EXPECT_EQ(de_novo.status, 200);
  EXPECT_TRUE(de_novo.replay);
  EXPECT_EQ(Eventos(doc), "CANCELAMENTO:CANCELADO:1");

  // A new key makes this a real second request, so it is judged by the note's present status and
  // refused.
  auto outra = Cancelar(doc);
  EXPECT_EQ(outra.status, 409);
  EXPECT_EQ(outra.corpo["error"]["code"], "FISCAL_DOCUMENT_NOT_CANCELABLE");
  EXPECT_EQ(outra.corpo["error"]["message"], "Só é possível cancelar documento autorizado; este está CANCELADO");
}

TEST_F(FiscalEventos, CancelamentoRecusadoAntesDoProviderOuPorEle) {
  auto contingencia = Documento(65, 11, "CONTINGENCIA");
  auto r = Cancelar(contingencia);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["message"], "Só é possível cancelar documento autorizado; este está CONTINGENCIA");

  auto doc = Documento(65, 12, "AUTORIZADO");
  // The token column is empty for full permissions. The cases cover a text that is too short, a
  // user who may only read, and a user of company B, who gets 404 for company A's note and not
  // 403.
  struct {
    std::string justificativa, token;
    int status;
    const char* codigo;
  } casos[] = {
      {"curta demais", "", 422, "VALIDATION_ERROR"},
      {"Venda desfeita a pedido do cliente", Token({"fiscal.documents.read"}), 403, "PERMISSION_DENIED"},
      {"Venda desfeita a pedido do cliente", Token({"*"}, false), 404, "FISCAL_DOCUMENT_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    auto x = Chamar("POST", Caminho(doc, "/cancelar"), json{{"justificativa", c.justificativa}}, NovaChave(), c.token);
    EXPECT_EQ(x.status, c.status) << c.codigo;
    EXPECT_EQ(x.corpo["error"]["code"], c.codigo);
  }
  // The simulated provider never speaks for production.
  Banco().Consultar("UPDATE fiscal_documents SET ambiente = 'PRODUCAO' WHERE id = $1", {doc.String()});
  auto producao = Cancelar(doc);
  EXPECT_EQ(producao.status, 409);
  EXPECT_EQ(producao.corpo["error"]["code"], "SIMULATED_PROVIDER_IN_PRODUCTION");
  // The note is still authorised and without events, which covers the three refused cases above as
  // well as the production one.
  EXPECT_EQ(Coluna("status", doc), "AUTORIZADO");
  EXPECT_EQ(Eventos(doc), "");
}

TEST_F(FiscalEventos, CancelamentoQueASefazRecusaOuNaoResponde) {
  auto doc = Documento(65, 20, "AUTORIZADO", "SEFAZ");
  auto autorizadoEm = Coluna("autorizado_em", doc);
  // The checks inside run on the server's side and show what the service hands over: the
  // authorisation's protocol read from the row, the issuer's CNPJ and the loaded certificate.
  roteiro->cancelar = [](const fiscal::PedidoCancelamento& p) {
    EXPECT_EQ(p.Protocolo, "135260000012345");
    EXPECT_EQ(p.DocumentoEmitente, "11222333000181");
    EXPECT_FALSE(p.Credenciais.Certificado.empty());
    return Evento(false, "501", "Rejeição: Prazo de Cancelamento Superior ao Previsto na Legislação", "REJEITADO");
  };
  auto r = Cancelar(doc);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.corpo["error"]["code"], "FISCAL_CANCEL_REJECTED");
  EXPECT_EQ(r.corpo["error"]["message"],
            "A SEFAZ recusou o cancelamento: Rejeição: Prazo de Cancelamento Superior ao Previsto na Legislação");
  EXPECT_EQ(Coluna("status", doc), "AUTORIZADO");
  EXPECT_EQ(Coluna("protocolo", doc), "135260000012345");
  // The refusal updates the return code and the attempt count but must not touch the
  // authorisation's protocol or date.
  EXPECT_EQ(Coluna("autorizado_em", doc), autorizadoEm);
  EXPECT_EQ(Coluna("codigo_retorno", doc), "501");
  EXPECT_EQ(Coluna("tentativas", doc), "1");
  EXPECT_EQ(Eventos(doc), "CANCELAMENTO:REJEITADO:1");
  EXPECT_EQ(Banco().Valor("SELECT justificativa FROM fiscal_events WHERE document_id = $1", {doc.String()}),
            "Venda desfeita a pedido do cliente");

  // No answer: the authority may hold the cancellation, so nothing is stored on the note but
  // the cancellation stays in flight and the note counts as pending; the same key may try
  // again after the 5xx, and the retry first asks the authority about the note.
  roteiro->cancelar = [](const fiscal::PedidoCancelamento&) -> fiscal::RespostaFiscal {
    throw apperr::ExternalService("SEFAZ_SEM_RESPOSTA",
                                  "A SEFAZ não respondeu: tempo esgotado. Tente de novo em instantes.");
  };
  // The key is kept because the retry must be the same request as the unanswered one.
  auto chave = NovaChave();
  auto mudo = Cancelar(doc, "Venda desfeita a pedido do cliente", chave);
  EXPECT_EQ(mudo.status, 502);
  EXPECT_EQ(mudo.corpo["error"]["code"], "SEFAZ_SEM_RESPOSTA");
  // Both values are the same as after the refusal: an exchange without an answer adds neither an
  // event nor an attempt.
  EXPECT_EQ(Eventos(doc), "CANCELAMENTO:REJEITADO:1");
  EXPECT_EQ(Coluna("tentativas", doc), "1");
  EXPECT_EQ(
      Banco().Valor("SELECT tipo || ' ' || texto FROM fiscal_eventos_em_voo WHERE document_id = $1", {doc.String()}),
      "CANCELAMENTO Venda desfeita a pedido do cliente");
  // The note's status is AUTORIZADO, yet it is counted, because its cancellation is still in
  // flight.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias").corpo["data"]["processando"], 1);
  // The authority still reports the note as authorised, which means the lost cancellation was
  // never registered. That settles the one in flight and lets a new one be sent.
  roteiro->consultar = [](const fiscal::DocumentoConsultado& d) {
    auto r = Evento(true, "100", "Autorizado o uso da NF-e", "AUTORIZADO");
    r.Chave = d.Chave;
    return r;
  };
  roteiro->cancelar = [](const fiscal::PedidoCancelamento&) {
    auto r = Evento(true, "135", "Evento registrado e vinculado a NF-e", "CANCELADO");
    r.XMLCancelamento = "<procEventoNFe/>";
    return r;
  };
  // Taken just before the retry, so the difference counts its calls alone: one consultation and
  // one cancellation.
  const int chamadas = roteiro->chamadas;
  auto ok = Cancelar(doc, "Venda desfeita a pedido do cliente", chave);
  ASSERT_EQ(ok.status, 200) << ok.bruto;
  // The 502 was not kept as the key's answer; had it been, the retry would have returned it
  // without reaching the provider.
  EXPECT_FALSE(ok.replay);
  EXPECT_EQ(roteiro->chamadas - chamadas, 2) << "a consulta e o cancelamento";
  EXPECT_EQ(Coluna("status", doc), "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", doc), "135260000012345");
  EXPECT_EQ(Coluna("xml_cancelamento", doc), "<procEventoNFe/>");
  // The one in flight ends as the authority held it: never registered.
  EXPECT_EQ(Eventos(doc), "CANCELAMENTO:REJEITADO:1,CANCELAMENTO:REJEITADO:2,CANCELAMENTO:CANCELADO:3");
  EXPECT_EQ(Banco().Valor("SELECT motivo FROM fiscal_events WHERE document_id = $1 AND sequencia = 2", {doc.String()}),
            "A SEFAZ não registrou o cancelamento: a nota continua autorizada.");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_eventos_em_voo"), "0");
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/pendencias").corpo["data"]["processando"], 0);
}

// The two requests have different keys, so it is not idempotency that keeps the second away from
// the authority but the note's own state.
TEST_F(FiscalEventos, DoisCancelamentosAoMesmoTempoUmSoChegaAAutoridade) {
  auto doc = Documento(65, 21, "AUTORIZADO", "SEFAZ");
  roteiro->cancelar = [](const fiscal::PedidoCancelamento&) {
    // Long enough for the second request to arrive while the first is still in its exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return Evento(true, "135", "Evento registrado e vinculado a NF-e", "CANCELADO");
  };
  Resposta a, b;
  std::thread t1([&] { a = Cancelar(doc); });
  std::thread t2([&] { b = Cancelar(doc); });
  t1.join();
  t2.join();
  EXPECT_EQ(roteiro->chamadas.load(), 1);
  std::multiset<int> st{a.status, b.status};
  // Either thread may win, so the statuses are compared as a set without order, and the loser is
  // picked by its 409.
  EXPECT_EQ(st, (std::multiset<int>{200, 409}));
  const auto& perdedor = a.status == 409 ? a : b;
  // The message says CANCELADO, so the loser was judged after the winner's result had been stored,
  // not on the status both began with.
  EXPECT_EQ(perdedor.corpo["error"]["message"], "Só é possível cancelar documento autorizado; este está CANCELADO");
  EXPECT_EQ(Coluna("status", doc), "CANCELADO");
  EXPECT_EQ(Coluna("protocolo", doc), "135260000012345");
}

TEST_F(FiscalEventos, ConsultaSimulada) {
  // An NFC-e left open is authorised, with its online QR code built from the branch's CSC.
  auto aberta = Documento(65, 30, "PROCESSANDO");
  auto r = Chamar("POST", Caminho(aberta, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["message"], "Situação atualizada junto ao provider");
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  // The key after ?p= is rebuilt with ChaveDe, which shows that the code belongs to this note.
  EXPECT_NE(r.corpo["data"]["qrcode_url"].get<std::string>().find("?p=" + ChaveDe(65, 30) + "|"), std::string::npos)
      << r.corpo["data"]["qrcode_url"];
  EXPECT_FALSE(r.corpo["data"]["url_consulta"].is_null());
  EXPECT_EQ(Eventos(aberta), "CONSULTA:AUTORIZADO:1");

  // A cancelled note stays cancelled whatever the answer; the event keeps the answer's status.
  auto cancelada = Documento(65, 31, "CANCELADO");
  r = Chamar("POST", Caminho(cancelada, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "CANCELADO");
  EXPECT_EQ(Eventos(cancelada), "CONSULTA:AUTORIZADO:1");

  // A note without a key has nothing to consult.
  auto semChave = Documento(65, 32, "PENDENTE", "SIMULADO", std::string(""));
  // The empty string given as key was stored as NULL, so the request is refused as a conflict
  // before any provider could be asked.
  r = Chamar("POST", Caminho(semChave, "/consultar"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["code"], "FISCAL_DOCUMENT_WITHOUT_KEY");
  // Permission to make sales does not include consulting fiscal documents.
  EXPECT_EQ(Chamar("POST", Caminho(aberta, "/consultar"), std::nullopt, "", Token({"sales.create"})).status, 403);
}

// A note is bound to the provider and environment it was issued with, not to what the branch uses
// today.
TEST_F(FiscalEventos, NotaSimuladaConsultadaDepoisQueAFilialPassouParaASefazEmProducao) {
  auto doc = Documento(65, 33, "AUTORIZADO");
  auto cfg = Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"provider", "SEFAZ"}, {"ambiente", "PRODUCAO"}});
  ASSERT_EQ(cfg.status, 200) << cfg.bruto;
  // Scripted to say the note is unknown: if the request went to the wrong provider, the call count
  // would show it.
  roteiro->consultar = [](const fiscal::DocumentoConsultado&) {
    return Evento(false, "217", "A SEFAZ não tem esta nota: ela não chegou a ser recebida.", "REJEITADO");
  };
  auto r = Chamar("POST", Caminho(doc, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  EXPECT_EQ(r.corpo["data"]["ambiente"], "HOMOLOGACAO");
  EXPECT_EQ(roteiro->chamadas.load(), 0);
  // Cancelled through its own provider as well.
  EXPECT_EQ(Cancelar(doc).status, 200);
  EXPECT_EQ(roteiro->chamadas.load(), 0);
}

TEST_F(FiscalEventos, ConsultaNaSefazGuardadaContraALinhaComoEstaAgora) {
  // Used at the end, where a cancellation overtakes a slow consultation.
  auto cancelar = [](const fiscal::PedidoCancelamento&) {
    return Evento(true, "135", "Evento registrado e vinculado a NF-e", "CANCELADO");
  };
  roteiro->cancelar = cancelar;
  // Reported cancelled at the authority (101): the authorised note is recorded cancelled.
  auto autorizada = Documento(65, 40, "AUTORIZADO", "SEFAZ");
  roteiro->consultar = [](const fiscal::DocumentoConsultado&) {
    auto r = Evento(true, "101", "Cancelamento de NF-e homologado", "CANCELADO");
    r.Protocolo = "135260000012345";
    return r;
  };
  auto r = Chamar("POST", Caminho(autorizada, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "CANCELADO");
  // The date of cancellation is filled although this system never sent one; the consultation alone
  // is enough.
  EXPECT_EQ(r.corpo["data"]["protocolo"], "135260000012345");
  EXPECT_FALSE(r.corpo["data"]["cancelado_em"].is_null());
  EXPECT_EQ(Eventos(autorizada), "CONSULTA:CANCELADO:1");

  // Unknown to the authority (217): an open note is refused with the fixed text; an
  // authorised one keeps its authorisation.
  roteiro->consultar = [](const fiscal::DocumentoConsultado&) {
    return Evento(false, "217", "A SEFAZ não tem esta nota: ela não chegou a ser recebida.", "REJEITADO");
  };
  auto aberta = Documento(65, 41, "PROCESSANDO", "SEFAZ");
  r = Chamar("POST", Caminho(aberta, "/consultar"));
  EXPECT_EQ(r.corpo["data"]["status"], "REJEITADO");
  EXPECT_EQ(r.corpo["data"]["motivo_rejeicao"], "A SEFAZ não tem esta nota: ela não chegou a ser recebida.");
  auto outra = Documento(65, 42, "AUTORIZADO", "SEFAZ");
  r = Chamar("POST", Caminho(outra, "/consultar"));
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  EXPECT_EQ(r.corpo["data"]["protocolo"], "135260000012345");
  // The answer is still recorded as an event with its own status, even though the note did not
  // follow it.
  EXPECT_EQ(Eventos(outra), "CONSULTA:REJEITADO:1");

  // An authorised answer that lands after a registered cancellation leaves it cancelled.
  auto lenta = Documento(65, 43, "AUTORIZADO", "SEFAZ");
  // The authority's answer is held until the cancellation has been answered, whatever the load.
  std::promise<void> cancelou;
  // Shared because the script is stored in a std::function, which needs a copyable closure; a
  // plain std::future can only be moved.
  auto cancelada_ja = cancelou.get_future().share();
  std::promise<void> consultando;
  // A promise can be set once, and a second set_value would throw, so a repeated consultation must
  // not reach it again.
  std::once_flag uma;
  roteiro->consultar = [&, cancelada_ja](const fiscal::DocumentoConsultado& d) {
    std::call_once(uma, [&] { consultando.set_value(); });
    // The wait has a limit so that a cancellation that never finishes makes the test fail and not
    // hang.
    EXPECT_EQ(cancelada_ja.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = Evento(true, "100", "Autorizado o uso da NF-e", "AUTORIZADO");
    r.Protocolo = "135260000099999";
    r.Chave = d.Chave;
    return r;
  };
  Resposta consulta;
  std::thread t([&] { consulta = Chamar("POST", Caminho(lenta, "/consultar")); });
  // Waits until the consultation has reached the provider. The order is then fixed: consultation
  // begun, cancellation stored, and only then the answer saying authorised.
  consultando.get_future().wait();
  // This returns while the consultation is still waiting for its answer, which shows that a
  // consultation in progress does not block a cancellation of the same note.
  EXPECT_EQ(Cancelar(lenta).status, 200);
  cancelou.set_value();
  t.join();
  ASSERT_EQ(consulta.status, 200) << consulta.bruto;
  EXPECT_EQ(consulta.corpo["data"]["status"], "CANCELADO");
  EXPECT_EQ(Coluna("status", lenta), "CANCELADO");
  // The late answer carried a protocol ending in 99999; the row keeps the one from its
  // authorisation.
  EXPECT_EQ(Coluna("protocolo", lenta), "135260000012345");
  // The cancellation comes first because the consultation is recorded when its answer arrives, not
  // when it was asked.
  EXPECT_EQ(Eventos(lenta), "CANCELAMENTO:CANCELADO:1,CONSULTA:AUTORIZADO:1");
}

TEST_F(FiscalEventos, ConsultaSemVeredictoNaoMexeEmNotaDeContingenciaNemNaTentativaQueElaSubstitui) {
  auto tentativa = Documento(65, 50, "PROCESSANDO", "SEFAZ");
  auto offline = Documento(65, 51, "CONTINGENCIA", "SEFAZ");
  // Links the pair: the offline note 51 replaces attempt 50, which is still PROCESSANDO. That link
  // is what makes the two react differently to the answers below.
  Banco().Consultar(
      "UPDATE fiscal_documents SET substitui_id = $1, tipo_emissao = 9, codigo_retorno = 'CONTINGENCIA' WHERE id = $2",
      {tentativa.String(), offline.String()});
  // Captured by reference, so changing it later switches the script from unknown to authorised
  // without replacing it.
  bool conhecida = false;
  roteiro->consultar = [&](const fiscal::DocumentoConsultado& d) {
    if (!conhecida)
      return Evento(false, "217", "A SEFAZ não tem esta nota: ela não chegou a ser recebida.", "REJEITADO");
    auto r = Evento(true, "100", "Autorizado o uso da NF-e", "AUTORIZADO");
    r.Chave = d.Chave;
    return r;
  };
  // Not yet transmitted: the offline note stays to be sent.
  auto r = Chamar("POST", Caminho(offline, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "CONTINGENCIA");
  // The row keeps its own return code; the 217 is found on the event alone.
  EXPECT_EQ(Coluna("codigo_retorno", offline), "CONTINGENCIA");
  EXPECT_EQ(Eventos(offline), "CONSULTA:REJEITADO:1");

  // The replaced attempt is authorised at the authority: the worker settles it, not this.
  conhecida = true;
  // The attempt is consulted while its replacement exists, so the authorised answer is written
  // down as an event but does not change the note.
  r = Chamar("POST", Caminho(tentativa, "/consultar"));
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["data"]["status"], "PROCESSANDO");
  EXPECT_EQ(Eventos(tentativa), "CONSULTA:AUTORIZADO:1");

  // Once the authority holds the offline note, it is authorised.
  r = Chamar("POST", Caminho(offline, "/consultar"));
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  // The second consultation of the same note gets sequence 2, whatever the result of the first.
  EXPECT_EQ(Eventos(offline), "CONSULTA:REJEITADO:1,CONSULTA:AUTORIZADO:2");
}

TEST_F(FiscalEventos, InutilizacaoSimuladaMoveANumeracao) {
  // The counter starts at 49, so the range 50 to 52 follows it directly. Voiding must move it to
  // 52, which makes the next note 53.
  Banco().Consultar("INSERT INTO fiscal_sequences (branch_id, modelo, serie, ultimo_numero) VALUES ($1, 65, 1, 49)",
                    {matrizA.String()});
  auto r = Inutilizar(json{{"modelo", 65}, {"numero_inicial", 50}, {"numero_final", 52}});
  ASSERT_EQ(r.status, 201) << r.bruto;
  EXPECT_EQ(r.corpo["message"], "Faixa de numeração inutilizada");
  EXPECT_EQ(r.corpo["data"]["status"], "HOMOLOGADA");
  // The request named no series, and 1 was taken.
  EXPECT_EQ(r.corpo["data"]["serie"], 1);
  auto protocolo = r.corpo["data"]["protocolo"].get<std::string>();
  // The simulated protocol ends with five characters taken from the range: model 65, series 1,
  // first number 50.
  EXPECT_TRUE(protocolo.ends_with("65150")) << protocolo;
  EXPECT_TRUE(r.corpo["data"]["motivo_rejeicao"].is_null());

  // The body names no model, yet the number comes from the counter of model 65.
  auto nota = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", Venda().String()}}, NovaChave());
  ASSERT_EQ(nota.status, 201) << nota.bruto;
  EXPECT_EQ(nota.corpo["data"]["numero"], 53);
  // A voiding below the last number leaves the counter where it is.
  ASSERT_EQ(Inutilizar(json{{"modelo", 65}, {"serie", 1}, {"numero_inicial", 20}, {"numero_final", 20}}).status, 201);
  // Still 53 from the note just issued; moving the counter back to 20 would hand out used numbers
  // again.
  EXPECT_EQ(Banco().Valor("SELECT ultimo_numero FROM fiscal_sequences WHERE branch_id = $1 AND modelo = 65",
                          {matrizA.String()}),
            "53");
}

TEST_F(FiscalEventos, InutilizacaoRecusadaOuInterrompida) {
  // Of the three notes, the authorised and the replaced one block their numbers, while the
  // rejected one does not.
  Documento(65, 60, "AUTORIZADO");
  Documento(65, 61, "REJEITADO");
  Documento(65, 62, "SUBSTITUIDO");
  // campo names the field that must appear in the error, or is null for a conflict, which concerns
  // the range as a whole.
  struct {
    json corpo;
    int status;
    const char* codigo;
    const char* campo;
  } casos[] = {
      {{{"modelo", 65}, {"numero_inicial", 59}, {"numero_final", 60}}, 409, "FISCAL_RANGE_IN_USE", nullptr},
      {{{"modelo", 65}, {"numero_inicial", 62}, {"numero_final", 62}}, 409, "FISCAL_RANGE_IN_USE", nullptr},
      {{{"modelo", 99}, {"numero_inicial", 1}, {"numero_final", 2}}, 422, "VALIDATION_ERROR", "modelo"},
      {{{"modelo", 65}, {"numero_inicial", 5}, {"numero_final", 4}}, 422, "VALIDATION_ERROR", "numero_final"},
      {{{"modelo", 65}, {"serie", 1000}, {"numero_inicial", 5}, {"numero_final", 6}}, 422, "VALIDATION_ERROR", "serie"},
  };
  for (const auto& c : casos) {
    auto r = Inutilizar(c.corpo);
    EXPECT_EQ(r.status, c.status) << c.corpo.dump();
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.corpo.dump();
    if (c.campo) {
      EXPECT_TRUE(r.corpo["error"]["fields"].contains(c.campo)) << r.bruto;
    }
  }
  // Only REJEITADO in the range: accepted.
  EXPECT_EQ(Inutilizar(json{{"modelo", 65}, {"numero_inicial", 61}, {"numero_final", 61}}).status, 201);

  // The call fails (the simulated provider refuses production): the row stays PENDENTE, listed.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"ambiente", "PRODUCAO"}}).status, 200);
  // The row is written before the provider is called, so a failed call leaves a trace that can be
  // listed.
  auto falha = Inutilizar(json{{"modelo", 55}, {"numero_inicial", 7}, {"numero_final", 9}});
  EXPECT_EQ(falha.status, 409);
  EXPECT_EQ(falha.corpo["error"]["code"], "SIMULATED_PROVIDER_IN_PRODUCTION");
  // Reading permission is enough for the list, whereas the request at the end of this test shows
  // that it is not enough to void.
  auto lista = Chamar("GET", "/api/v1/fiscal/inutilizacoes", std::nullopt, "", Token({"fiscal.documents.read"}));
  ASSERT_EQ(lista.status, 200);
  EXPECT_FALSE(lista.corpo.contains("pagination"));
  // Two rows: the failed call and the granted 61. The five refused cases above stored nothing.
  ASSERT_EQ(lista.corpo["data"].size(), 2u);
  EXPECT_EQ(lista.corpo["data"][0]["status"], "PENDENTE");
  EXPECT_EQ(lista.corpo["data"][0]["numero_inicial"], 7);
  EXPECT_EQ(lista.corpo["data"][0]["ambiente"], "PRODUCAO");
  EXPECT_EQ(lista.corpo["data"][1]["status"], "HOMOLOGADA");

  // Refused by the authority: REJEITADA with its reason, and the counter untouched.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"provider", "SEFAZ"}}).status, 200);
  // The script also checks that the service fills in what the request left out: the state's code
  // 35 and series 1.
  roteiro->inutilizar = [](const fiscal::PedidoInutilizacao& p) {
    EXPECT_EQ(p.CodigoUF, 35);
    EXPECT_EQ(p.Serie, 1);
    return Evento(false, "241", "Rejeição: Um número da faixa já foi utilizado", "REJEITADO");
  };
  // The range lies well above the counter, so a refusal that wrongly moved it would show as 101
  // below.
  auto recusa = Inutilizar(json{{"modelo", 65}, {"numero_inicial", 100}, {"numero_final", 101}});
  EXPECT_EQ(recusa.status, 502);
  EXPECT_EQ(recusa.corpo["error"]["message"],
            "A SEFAZ recusou a inutilização: Rejeição: Um número da faixa já foi utilizado");
  EXPECT_EQ(
      Banco().Valor("SELECT status || ' ' || motivo_rejeicao FROM fiscal_inutilizations WHERE numero_inicial = 100"),
      "REJEITADA Rejeição: Um número da faixa já foi utilizado");
  // (61 is where the homologated voiding above left it.)
  EXPECT_EQ(Banco().Valor("SELECT ultimo_numero FROM fiscal_sequences WHERE branch_id = $1 AND modelo = 65",
                          {matrizA.String()}),
            "61");
  EXPECT_EQ(Chamar("POST", "/api/v1/fiscal/inutilizacoes",
                   json{{"modelo", 65},
                        {"numero_inicial", 1},
                        {"numero_final", 1},
                        {"justificativa", "Numeração pulada por falha"}},
                   NovaChave(), Token({"fiscal.documents.read"}))
                .status,
            403);
}

TEST_F(FiscalEventos, CartasSimuladas) {
  auto nfe = Documento(55, 70, "AUTORIZADO");
  auto r = Carta(nfe);
  ASSERT_EQ(r.status, 200) << r.bruto;
  EXPECT_EQ(r.corpo["message"], "Carta de correção registrada");
  EXPECT_EQ(r.corpo["data"]["status"], "AUTORIZADO");
  // The letter is the newest event, hence the last in the list.
  auto ev = r.corpo["data"]["eventos"].back();
  EXPECT_EQ(ev["tipo"], "CARTA_CORRECAO");
  EXPECT_EQ(ev["status"], "REGISTRADO");
  EXPECT_EQ(ev["sequencia"], 1);
  EXPECT_EQ(ev["justificativa"], "Endereço de entrega: Rua B, 15");
  // The letter itself was accepted; what is refused is drawing a PDF for a simulated document.
  auto pdf = Chamar("GET", Caminho(nfe, "/cartas/" + ev["id"].get<std::string>() + "/pdf"));
  EXPECT_EQ(pdf.status, 409);
  EXPECT_EQ(pdf.corpo["error"]["code"], "FISCAL_DOCUMENT_SIMULATED");

  // The cases are a note of the wrong model, a note that is no longer authorised, and a text that
  // is too short. The last uses nfe, which has just accepted a letter, so the text alone can be at
  // fault.
  struct {
    Uuid doc;
    std::string texto;
    int status;
    const char* codigo;
  } casos[] = {
      {Documento(65, 71, "AUTORIZADO"), "Endereço de entrega: Rua B, 15", 422, "CCE_ONLY_NFE"},
      {Documento(55, 72, "CANCELADO"), "Endereço de entrega: Rua B, 15", 409, "FISCAL_DOCUMENT_NOT_AUTHORIZED"},
      {nfe, "  Rua B, 15 ok.  ", 422, "VALIDATION_ERROR"},  // 14 characters once trimmed
  };
  for (const auto& c : casos) {
    auto x = Carta(c.doc, c.texto);
    EXPECT_EQ(x.status, c.status) << c.codigo;
    EXPECT_EQ(x.corpo["error"]["code"], c.codigo);
  }
  EXPECT_EQ(Carta(Documento(55, 73, "CANCELADO")).corpo["error"]["message"],
            "Só nota autorizada recebe carta de correção; esta está CANCELADO");
  // The right to issue an NFC-e does not cover correction letters.
  EXPECT_EQ(Chamar("POST", Caminho(nfe, "/cartas"), json{{"correcao", "Endereço de entrega: Rua B"}}, NovaChave(),
                   Token({"fiscal.nfce.emit"}))
                .status,
            403);
  // An id that is no UUID is reported as a field error and not as a letter that was not found.
  EXPECT_EQ(Chamar("GET", Caminho(nfe, "/cartas/nao-e-uuid/pdf")).corpo["error"]["fields"]["evento_id"],
            "Identificador inválido");
}

TEST_F(FiscalEventos, CartasNaSefazSequenciaLimiteEPDF) {
  // A real authorised NF-e from the fake authority, so its letters can be drawn.
  ft::Autoridade a;
  auto envio = ft::Envio(55, 45);
  a.Responder([&](const auto&) { return ft::Protocolo(envio.Chave, 100, "Autorizado o uso da NF-e"); });
  // Goes straight to the fake authority's provider and not through the server, so roteiro neither
  // sees nor counts this call.
  auto aut = a.sefaz->Autorizar(Context::Background(), envio);
  ASSERT_EQ(aut.Status, "AUTORIZADO");
  // The row takes the key and the XML of that authorisation, because the key checked in the script
  // and the XML behind the PDF must belong to the same note.
  auto nfe = Documento(55, 45, "AUTORIZADO", "SEFAZ", envio.Chave, aut.XML);

  // Captured by reference, so the test can turn refusals on and off between letters.
  bool recusar = false;
  roteiro->carta = [&](const fiscal::PedidoCorrecao& p) {
    EXPECT_EQ(p.Chave, envio.Chave);
    if (recusar) return Evento(false, "574", "Rejeição: O autor do evento diverge do emissor da NF-e", "REJEITADO");
    // The sequence is added to the end of the protocol, which gives each letter one of its own.
    return Evento(true, "135", "Evento registrado e vinculado a NF-e", "REGISTRADO",
                  nfe::teste::sefaz::ProcEvento(envio.Chave, "110110", "13526000009999" + std::to_string(p.Sequencia)));
  };
  ASSERT_EQ(Carta(nfe).status, 200);
  ASSERT_EQ(Carta(nfe).status, 200);
  recusar = true;
  auto r = Carta(nfe);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.corpo["error"]["code"], "FISCAL_CCE_REJECTED");
  EXPECT_EQ(r.corpo["error"]["message"],
            "A SEFAZ recusou a carta de correção: Rejeição: O autor do evento diverge do emissor da NF-e");
  recusar = false;
  r = Carta(nfe);
  ASSERT_EQ(r.status, 200) << r.bruto;
  // The refused third letter does not use up its number: the next attempt goes out as 3 again. The
  // events below hold both rows with sequence 3.
  EXPECT_EQ(roteiro->sequencias, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(Eventos(nfe),
            "CARTA_CORRECAO:REGISTRADO:1,CARTA_CORRECAO:REGISTRADO:2,CARTA_CORRECAO:REJEITADO:3,"
            "CARTA_CORRECAO:REGISTRADO:3");
  auto terceira = r.corpo["data"]["eventos"].back();
  ASSERT_EQ(terceira["sequencia"], 3);

  // Uses the HTTP client directly because Chamar does not keep the Content-Type that is checked
  // here.
  auto pdf = srv_->Cliente().Get(Caminho(nfe, "/cartas/" + terceira["id"].get<std::string>() + "/pdf"),
                                 {{"Authorization", "Bearer " + Token({"fiscal.documents.read"})}});
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  // The name is made of the note's number 45, its series 1 and the letter's sequence in two
  // digits.
  EXPECT_EQ(pdf->get_header_value("Content-Disposition"), "inline; filename=\"cce-nfe-45-serie1-03.pdf\"");
  EXPECT_TRUE(pdf->body.starts_with("%PDF-"));
  // The refused row is no letter; another document's letter is not this one's.
  auto recusada =
      Banco().Valor("SELECT id FROM fiscal_events WHERE document_id = $1 AND status = 'REJEITADO'", {nfe.String()});
  EXPECT_EQ(Chamar("GET", Caminho(nfe, "/cartas/" + recusada + "/pdf")).corpo["error"]["code"], "CCE_NOT_FOUND");
  // Another note's path with this letter's id: the letter exists, but it has to belong to the note
  // in the path.
  EXPECT_EQ(Chamar("GET", Caminho(Documento(55, 46, "AUTORIZADO", "SEFAZ"),
                                  "/cartas/" + terceira["id"].get<std::string>() + "/pdf"))
                .status,
            404);

  // Up to 20: the twentieth passes, the twenty-first never reaches the authority.
  for (int i = 4; i <= 20; ++i) ASSERT_EQ(Carta(nfe).status, 200) << i;
  // By now 20 letters are registered: three before the loop and 17 in it. The refused row is a
  // 21st event but does not count towards the limit. The count is read here to show that the next
  // request makes no call.
  auto chamadas = roteiro->chamadas.load();
  auto limite = Carta(nfe);
  EXPECT_EQ(limite.status, 409);
  EXPECT_EQ(limite.corpo["error"]["code"], "CCE_LIMIT_REACHED");
  EXPECT_EQ(limite.corpo["error"]["message"], "A nota já tem 20 cartas de correção, o máximo que a SEFAZ aceita");
  EXPECT_EQ(roteiro->chamadas.load(), chamadas);
}

// The authority's duplicate (573) names a sequence it already holds: the letters whose answers
// were lost count, with no text, and the new one goes under the next free sequence; what was
// learnt stays when the next exchange fails, and at 20 the limit answers.
TEST_F(FiscalEventos, DuplicidadeNaSefazContaAsCartasPerdidas) {
  // Each case is one note with some letters stored here and possibly more held by the authority.
  // The difference between the two is the number of letters whose answers were lost.
  struct Caso {
    const char* nome;
    int registradasAqui, naSefaz;  // letters stored here; letters the authority holds
    bool falhaDepois;              // the exchange after the duplicates gets no answer
    int status;
    const char* codigo;  // of the error, if any
    std::vector<int> enviadas;
    const char* eventos;
  };
  // In the first case one letter is stored and the authority holds three. Sequences 2 and 3 come
  // back as duplicates and are recorded without text, and 4 is registered. In the second, 1 is
  // learnt from the duplicate and stays although 2 gets no answer. In the third, 20 is a duplicate
  // and fills the limit, so 21 is not sent.
  const Caso casos[] = {
      {"duas perdidas", 1, 3, false, 200, "", {2, 3, 4}, "1:REGISTRADO:t,2:REGISTRADO:-,3:REGISTRADO:-,4:REGISTRADO:t"},
      {"sem resposta depois", 0, 1, true, 502, "SEFAZ_SEM_RESPOSTA", {1, 2}, "1:REGISTRADO:-"},
      {"a vigésima perdida", 19, 20, false, 409, "CCE_LIMIT_REACHED", {20}, "20:REGISTRADO:-"},
  };
  // Raised for each case, so that each works on a note of its own with its own key.
  int numero = 500;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto nfe = Documento(55, ++numero, "AUTORIZADO", "SEFAZ");
    for (int s = 1; s <= c.registradasAqui; ++s)
      Banco().Consultar(
          "INSERT INTO fiscal_events (document_id, tipo, sequencia, status, justificativa) "
          "VALUES ($1, 'CARTA_CORRECAO', $2, 'REGISTRADO', 'Endereço de entrega: Rua A, 1')",
          {nfe.String(), std::to_string(s)});
    // The same roteiro serves all the cases, so the sequences of the previous one must be dropped
    // first.
    roteiro->sequencias.clear();
    roteiro->carta = [&](const fiscal::PedidoCorrecao& p) {
      // The authority answers with a duplicate for any sequence it already holds, so the service
      // has to climb one by one until it finds a free number.
      if (p.Sequencia <= c.naSefaz) return Evento(false, "573", "Rejeição: Duplicidade de Evento", "REJEITADO");
      if (c.falhaDepois) throw apperr::ExternalService("SEFAZ_SEM_RESPOSTA", "A SEFAZ não respondeu");
      return Evento(true, "135", "Evento registrado e vinculado a NF-e", "REGISTRADO");
    };
    auto r = Carta(nfe, "Endereço de entrega: Rua B, 15");
    EXPECT_EQ(r.status, c.status) << r.bruto;
    // A successful answer has no error member and is compared as an empty code.
    EXPECT_EQ(r.corpo.contains("error") ? r.corpo["error"].value("code", "") : "", c.codigo);
    EXPECT_EQ(roteiro->sequencias, c.enviadas);
    // The last case starts at sequence 20 to leave out the 19 letters inserted above; the others
    // show all their letters. A t marks a letter with text, a dash one learnt from a duplicate.
    EXPECT_EQ(Banco().Valor("SELECT string_agg(sequencia || ':' || status || ':' || CASE WHEN justificativa IS NULL "
                            "THEN '-' ELSE 't' END, ',' ORDER BY created_at, sequencia) FROM fiscal_events "
                            "WHERE document_id = $1 AND sequencia >= $2",
                            {nfe.String(), std::to_string(c.registradasAqui == 19 ? 20 : 1)}),
              c.eventos);
  }
}

TEST_F(FiscalEventos, DuasCartasAoMesmoTempoTomamUmEDois) {
  auto nfe = Documento(55, 80, "AUTORIZADO", "SEFAZ");
  roteiro->carta = [](const fiscal::PedidoCorrecao&) {
    // Keeps the first letter in its exchange while the second arrives. Were the sequence chosen
    // without waiting for the first, both would go out as 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return Evento(true, "135", "Evento registrado e vinculado a NF-e", "REGISTRADO");
  };
  Resposta a, b;
  std::thread t1([&] { a = Carta(nfe); });
  std::thread t2([&] { b = Carta(nfe, "Quantidade do item 2: 3 caixas"); });
  t1.join();
  t2.join();
  // Unlike two cancellations, both letters succeed: the second is sent under the next sequence and
  // not refused.
  EXPECT_EQ(a.status, 200) << a.bruto;
  EXPECT_EQ(b.status, 200) << b.bruto;
  // Which request gets which number is left to chance; what counts is that 1 and 2 were each sent
  // once.
  std::sort(roteiro->sequencias.begin(), roteiro->sequencias.end());
  EXPECT_EQ(roteiro->sequencias, (std::vector<int>{1, 2}));
  EXPECT_EQ(Banco().Valor("SELECT string_agg(sequencia::text, ',' ORDER BY sequencia) FROM fiscal_events "
                          "WHERE document_id = $1 AND status = 'REGISTRADO'",
                          {nfe.String()}),
            "1,2");
}

}  // namespace
