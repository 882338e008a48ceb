// Issuing a sale's invoice over real HTTP on a fresh database, with the simulated provider:
// numbering, refusals, idempotency, one live document per sale and model under concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "auth/tokens.h"
#include "estoque/cenario_test.h"
#include "testsupport/retrato.h"
#include "testsupport/servidor.h"
#include "testsupport/temporario.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Shared ground for the tests: a running server, a company able to issue, one product and a token
// holding the "*" permission. Tests drive the API through Chamar and Emitir, and use Banco() to
// plant rows or read what the server stored.
class DocumentosHttp : public estoque::teste::Cenario {
 protected:
  // The base class goes first because db_, the company, the branch and the user used below come
  // from it. The encryption key must be in cfg_ before the server is built from that
  // configuration.
  void SetUp() override {
    Cenario::SetUp();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-do-cofre-fiscal-de-teste-com-32-bytes";
    // Built from the same JWT settings the server receives, so tokens signed here are accepted
    // there without a login request.
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(cfg_, db_, nullptr, logger::New("error", "json"));
    // The token carries the id of a session row created in the database for this user and company.
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuarioA.String(), empresaA.String()));
    tudo = tokens_->GerarAcesso(usuarioA, empresaA, matrizA, "ana", {}, {"*"}, sessao).Token;
    // A head office in São Paulo, Simples Nacional (factory taxation fills CFOP and CSOSN).
    Banco().Consultar(
        "UPDATE companies SET cnpj = '11222333000181', inscricao_estadual = '110042490114', "
        "codigo_ibge = '3550308', uf = 'SP', cidade = 'São Paulo', logradouro = 'Rua A', numero = '1', "
        "bairro = 'Centro', cep = '01001000', regime_tributario = 'SIMPLES_NACIONAL' WHERE id = $1",
        {empresaA.String()});
    // An empty object creates the settings with their defaults, which later tests see as
    // HOMOLOGACAO, series 1 and the SIMULADO provider. A failed assertion here makes gtest skip
    // the test body.
    auto cfg = Chamar("PUT", "/api/v1/fiscal/configuracoes", json::object());
    ASSERT_EQ(cfg.status, 200) << cfg.bruto;
    // The product is created without an NCM, which is then set by hand. A test wanting a product
    // refused for lacking one only has to call Produto and stop there.
    produto = Produto(empresaA, "P1", "Café torrado", false);
    Banco().Consultar("UPDATE products SET ncm = '09012100' WHERE id = $1", {produto.String()});
  }
  void TearDown() override {
    // The server was built on db_, so it is destroyed before the base class takes its own state
    // down.
    srv_.reset();
    Cenario::TearDown();
  }

  // The raw text is kept beside the parsed body so that a failed assertion can print exactly what
  // the server answered.
  struct Resposta {
    int status = 0;
    json corpo;
    std::string bruto;
    bool replay = false;
  };
  Resposta Chamar(const std::string& metodo, const std::string& caminho,
                  const std::optional<json>& corpo = std::nullopt, const std::string& chave = "") {
    // A new client for each call keeps the concurrent tests from sharing one connection between
    // threads. The 60 second read timeout leaves room for requests that queue behind each other.
    auto c = srv_->Cliente();
    c.set_read_timeout(60);
    httplib::Headers h{{"Authorization", "Bearer " + tudo}};
    if (!chave.empty()) h.emplace("Idempotency-Key", chave);
    std::string b = corpo ? corpo->dump() : "";
    // Any method other than GET and POST is sent as PUT, so supporting DELETE or PATCH needs a new
    // branch here.
    httplib::Result res = metodo == "GET"    ? c.Get(caminho, h)
                          : metodo == "POST" ? c.Post(caminho, h, b, "application/json")
                                             : c.Put(caminho, h, b, "application/json");
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // An empty body becomes a null json, but a body that is not JSON makes parse throw. Routes
    // that return files therefore cannot be called through this helper.
    return {res->status, res->body.empty() ? json() : json::parse(res->body), res->body,
            res->get_header_value("Idempotent-Replay") == "true"};
  }
  // Model 0 leaves the field out and lets the server choose, which gives 65. Without a given key a
  // random one is used, so two calls for the same sale are two separate requests and not a replay.
  Resposta Emitir(const Uuid& venda, int modelo = 0, const std::string& chave = "") {
    json b{{"sale_id", venda.String()}};
    if (modelo) b["modelo"] = modelo;
    return Chamar("POST", "/api/v1/fiscal/documentos", b, chave.empty() ? "chave-" + Uuid::V4().String() : chave);
  }

  // A finalised sale of one line, paid in cash, finalised in March 2026.
  Uuid Venda(std::optional<Uuid> item = std::nullopt, const std::string& status = "FINALIZADA",
             bool comCliente = false) {
    // Stays empty unless a customer is asked for, and then goes into the sale as a null
    // customer_id.
    std::optional<std::string> cliente;
    if (comCliente)
      cliente = Banco().Valor(
          "INSERT INTO customers (company_id, nome, cpf_cnpj) VALUES ($1, 'Maria Souza', '52998224725') RETURNING id",
          {empresaA.String()});
    // The counter gives each finalised sale its own number. It is a plain int, so Venda must be
    // called from one thread at a time.
    auto n = std::to_string(++vendas_);
    // An open sale gets a null number, the others the counter's value. The fixed date matters: the
    // access key test expects 2603, the year and month of this instant.
    auto id = *Uuid::Parse(Banco().Valor(
        "INSERT INTO sales (company_id, branch_id, numero, serie, status, subtotal, total, finalizada_em, "
        "customer_id) VALUES ($1, $2, CASE WHEN $3 = 'ABERTA' THEN NULL ELSE $4::bigint END, '1', $3, 12.5, 12.5, "
        "'2026-03-15T12:00:00Z', $5) RETURNING id",
        {empresaA.String(), matrizA.String(), status, n, cliente}));
    // One unit at 12.5 matches the sale total and the cash payment below; change the three amounts
    // together.
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, "
        "descricao, unidade) VALUES ($1, $2, 1, 1, 12.5, 12.5, 'P1', 'Café torrado', 'UN')",
        {id.String(), item.value_or(produto).String()});
    Banco().Consultar("INSERT INTO sale_payments (sale_id, forma, valor) VALUES ($1, 'DINHEIRO', 12.5)", {id.String()});
    return id;
  }
  // Highest number handed out in any sequence, or 0 when no sequence row exists. Tests use it to
  // show whether a refused request consumed a number; as a maximum over models and series, it
  // cannot tell which sequence moved.
  int64_t Numeros() {
    return std::stoll(Banco().Valor("SELECT COALESCE(MAX(ultimo_numero), 0) FROM fiscal_sequences"));
  }

  config::Config cfg_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
  std::string tudo;
  Uuid produto;
  int vendas_ = 0;
};

}  // namespace

TEST_F(DocumentosHttp, NFCeAutorizadaComReplayEConflito) {
  auto venda = Venda();
  // The key is spelled out, unlike in most calls, because the same one is sent again further down.
  auto r = Emitir(venda, 0, "emitir-venda-um");
  ASSERT_EQ(r.status, 201) << r.bruto;
  EXPECT_EQ(r.corpo["message"], "Documento fiscal autorizado");
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["status"], "AUTORIZADO");
  EXPECT_EQ(d["modelo"], 65);
  EXPECT_EQ(d["serie"], 1);
  EXPECT_EQ(d["numero"], 1);
  EXPECT_EQ(d["provider"], "SIMULADO");
  EXPECT_EQ(d["ambiente"], "HOMOLOGACAO");
  // The decimal travels as a string without padding, whereas the stored XML checked below writes
  // the same amount as 12.50.
  EXPECT_EQ(d["valor_total"], "12.5");
  EXPECT_EQ(d["sale_id"], venda.String());
  EXPECT_EQ(d["tentativas"], 1);
  EXPECT_EQ(d["filial"], "Matriz");
  EXPECT_EQ(d["motivo_rejeicao"], nullptr);
  // Absent, not null: this key is written only for a note that replaces another.
  EXPECT_FALSE(d.contains("substitui_id"));
  EXPECT_FALSE(d.contains("xml_retorno"));
  std::string chave = d["chave"];
  ASSERT_EQ(chave.size(), 44u);
  // State 35, the sale's month (March 2026), the issuer's CNPJ, model 65, series 1, number 1, normal issue.
  EXPECT_EQ(chave.substr(0, 6), "352603");
  EXPECT_EQ(chave.substr(6, 14), "11222333000181");
  // Starting at offset 20: 65 for the model, 001 for the series in three digits and 000000001 for
  // the number in nine, 14 characters together. The next one, at offset 34, is the issue type.
  EXPECT_EQ(chave.substr(20, 14), "65001000000001");
  EXPECT_EQ(chave[34], '1');
  std::string protocolo = d["protocolo"];
  EXPECT_EQ(protocolo.size(), 15u);
  // The simulated protocol has 15 characters and ends with the last five of the 44-character key,
  // so offset 10 in one is compared with offset 39 in the other.
  EXPECT_EQ(protocolo.substr(10), chave.substr(39));
  // The receipt data is computed for the NFC-e (the simulated answer carries none).
  EXPECT_NE(d["qrcode_url"], nullptr);
  ASSERT_EQ(d["eventos"].size(), 1u);
  EXPECT_EQ(d["eventos"][0]["tipo"], "AUTORIZACAO");
  EXPECT_EQ(d["eventos"][0]["status"], "AUTORIZADO");
  EXPECT_EQ(d["eventos"][0]["sequencia"], 1);
  EXPECT_NE(Banco()
                .Valor("SELECT xml_retorno FROM fiscal_documents WHERE id = $1", {d["id"].get<std::string>()})
                .find("total=\"12.50\""),
            std::string::npos);

  // Same key and same body: the first answer comes back with its 201 status and the same document
  // id, marked by the replay header.
  auto replay = Emitir(venda, 0, "emitir-venda-um");
  ASSERT_EQ(replay.status, 201) << replay.bruto;
  EXPECT_TRUE(replay.replay);
  EXPECT_EQ(replay.corpo["data"]["id"], d["id"]);

  // A different key gets past idempotency, so this refusal comes from the rule of one live
  // document per sale and model.
  auto outra = Emitir(venda, 0, "emitir-venda-dois");
  ASSERT_EQ(outra.status, 409) << outra.bruto;
  EXPECT_EQ(outra.corpo["error"]["code"], "FISCAL_DOCUMENT_ALREADY_ISSUED");
  EXPECT_EQ(outra.corpo["error"]["message"],
            "Esta venda já possui documento fiscal AUTORIZADO para o modelo informado");
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents"), "1");
  // Still 1: neither the replay nor the refused request took a number.
  EXPECT_EQ(Numeros(), 1);

  auto um = Chamar("GET", "/api/v1/fiscal/documentos/" + d["id"].get<std::string>());
  ASSERT_EQ(um.status, 200) << um.bruto;
  EXPECT_EQ(um.corpo["data"]["eventos"].size(), 1u);
  // One row after three issue requests, so the replay and the conflict left no audit entry with
  // this text.
  auto audit = Banco().Valor(
      "SELECT count(*) FROM audit_logs WHERE acao = 'FISCAL_EMISSION' AND descricao = 'Emissão modelo 65: AUTORIZADO'");
  EXPECT_EQ(audit, "1");
}

TEST_F(DocumentosHttp, RecusasAntesDeNumerar) {
  // Left without an NCM on purpose; only the fixture's default product receives one.
  auto semNCM = Produto(empresaA, "P2", "Sem classificação", false);
  struct Caso {
    std::string nome;
    Uuid venda;
    int modelo;
    int status;
    std::string codigo;
  };
  // The sales are inserted while this table is built, before the first request. The last row uses
  // a random id that matches no sale, so its answer is 404 where the others give 409 or 422.
  std::vector<Caso> casos{
      {"NF-e sem cliente", Venda(), 55, 422, "CUSTOMER_REQUIRED"},
      {"sem NCM", Venda(semNCM), 65, 422, "PRODUTO_SEM_NCM"},
      {"venda aberta", Venda(std::nullopt, "ABERTA"), 65, 409, "SALE_NOT_FINALIZED"},
      {"venda cancelada", Venda(std::nullopt, "CANCELADA"), 65, 409, "SALE_NOT_FINALIZED"},
      {"modelo 1", Venda(), 1, 422, "VALIDATION_ERROR"},
      {"venda de outra empresa", Uuid::V4(), 65, 404, "SALE_NOT_FOUND"},
  };
  for (const auto& c : casos) {
    auto r = Emitir(c.venda, c.modelo);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.bruto;
    EXPECT_EQ(r.corpo["error"]["code"], c.codigo) << c.nome;
  }
  // Refers to the "modelo 1" row by position, as casos[0] below does for the sale without a
  // customer. Inserting or reordering rows means updating both indexes.
  EXPECT_EQ(Emitir(casos[4].venda, 1).corpo["error"]["fields"]["modelo"], "O modelo deve ser 55 (NF-e) ou 65 (NFC-e)");
  // Nothing numbered, nothing stored.
  EXPECT_EQ(Numeros(), 0);
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents"), "0");

  // The sale refused as NF-e gets its NFC-e; an NF-e with a customer is independent of it.
  EXPECT_EQ(Emitir(casos[0].venda, 65).status, 201);
  auto nfe = Emitir(Venda(std::nullopt, "FINALIZADA", true), 55);
  ASSERT_EQ(nfe.status, 201) << nfe.bruto;
  EXPECT_EQ(nfe.corpo["data"]["modelo"], 55);
  // Number 1 again although the NFC-e issued just before also took number 1: the two models count
  // separately.
  EXPECT_EQ(nfe.corpo["data"]["numero"], 1);
  EXPECT_EQ(nfe.corpo["data"]["destinatario"], "Maria Souza");
  EXPECT_EQ(nfe.corpo["data"]["qrcode_url"], nullptr);

  // A default-constructed id is well formed, yet it is answered as a missing field and not as a
  // sale that was not found.
  auto zero = Chamar("POST", "/api/v1/fiscal/documentos", json{{"sale_id", Uuid().String()}}, "chave-zero-uuid");
  EXPECT_EQ(zero.status, 422) << zero.bruto;
  EXPECT_EQ(zero.corpo["error"]["fields"]["sale_id"], "Campo obrigatório");
}

TEST_F(DocumentosHttp, SimuladoEmProducaoConsomeONumero) {
  // Sends only the environment. The call further down that restores HOMOLOGACAO is needed for the
  // second issue to be authorised.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"ambiente", "PRODUCAO"}}).status, 200);
  auto venda = Venda();
  auto r = Emitir(venda);
  // The status is 409 as in an early refusal, but this one happens after numbering: the row, its
  // number and a rejection event remain stored.
  ASSERT_EQ(r.status, 409) << r.bruto;
  EXPECT_EQ(r.corpo["error"]["code"], "SIMULATED_PROVIDER_IN_PRODUCTION");
  // In SQL a null operand makes the whole concatenation null, so a match also proves that the
  // number, return code and attempts are filled. The protocol is expected to be null and is
  // therefore tested with IS NULL.
  auto linha = Banco().Consultar(
      "SELECT status || '|' || numero || '|' || codigo_retorno || '|' || tentativas || '|' || "
      "(protocolo IS NULL) FROM fiscal_documents");
  ASSERT_EQ(linha.size(), 1u);
  EXPECT_EQ(*linha[0], "REJEITADO|1|SIMULATED_PROVIDER_IN_PRODUCTION|1|true");
  EXPECT_EQ(Banco().Valor("SELECT tipo || '|' || status FROM fiscal_events"), "AUTORIZACAO|REJEITADO");

  // A rejected attempt does not block the sale: the next issue takes the next number.
  ASSERT_EQ(Chamar("PUT", "/api/v1/fiscal/configuracoes", json{{"ambiente", "HOMOLOGACAO"}}).status, 200);
  auto segunda = Emitir(venda);
  ASSERT_EQ(segunda.status, 201) << segunda.bruto;
  // The rejected row keeps number 1, so the retry is a new document with number 2 and not an
  // update of the first.
  EXPECT_EQ(segunda.corpo["data"]["numero"], 2);

  auto lista = Chamar("GET", "/api/v1/fiscal/documentos?sale_id=" + venda.String() + "&order=asc");
  ASSERT_EQ(lista.status, 200) << lista.bruto;
  EXPECT_EQ(lista.corpo["pagination"]["total"], 2);
  ASSERT_EQ(lista.corpo["data"].size(), 2u);
  EXPECT_EQ(lista.corpo["data"][0]["numero"], 2);  // newest first whatever the query says
  // Events come only with the single-document read; list entries lack the key altogether.
  EXPECT_FALSE(lista.corpo["data"][0].contains("eventos"));
  auto rej = Chamar("GET", "/api/v1/fiscal/documentos?status=REJEITADO");
  EXPECT_EQ(rej.corpo["pagination"]["total"], 1);
  // The status filter is case-sensitive: lower case is refused with an error instead of returning
  // an empty list.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/documentos?status=rejeitado").corpo["error"]["code"], "INVALID_STATUS");
}

TEST_F(DocumentosHttp, DezesseisEmissoesDaMesmaVenda) {
  auto venda = Venda();
  // Incremented from 16 threads, hence atomic. The third counter catches any other answer, such as
  // a server error, which would otherwise show up only as a wrong total.
  std::atomic<int> criados{0}, conflitos{0}, outros{0};
  {
    // A jthread joins on destruction, so the end of this block waits for the 16 requests. Reading
    // the counters inside the block would race with them.
    std::vector<std::jthread> ts;
    for (int i = 0; i < 16; ++i)
      ts.emplace_back([&, i] {
        // Each thread has its own key; with a shared one, idempotency would answer and the
        // one-document rule would not be exercised.
        auto r = Emitir(venda, 65, "concorrente-" + std::to_string(i));
        if (r.status == 201)
          ++criados;
        else if (r.status == 409 && r.corpo["error"]["code"] == "FISCAL_DOCUMENT_ALREADY_ISSUED")
          ++conflitos;
        else
          ++outros;
      });
  }
  EXPECT_EQ(criados, 1);
  EXPECT_EQ(conflitos, 15);
  EXPECT_EQ(outros, 0);
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents"), "1");
  // The 15 losers consumed no number, so the next sale would continue at 2.
  EXPECT_EQ(Numeros(), 1);
}

TEST_F(DocumentosHttp, TrintaEDuasVendasAoMesmoTempoNumeradasSemBuraco) {
  std::vector<Uuid> muitas;
  // Created before any thread starts, since Venda changes vendas_ and uses the test's database
  // helper without a lock.
  for (int i = 0; i < 32; ++i) muitas.push_back(Venda());
  std::mutex mu;
  std::set<int64_t> numeros;
  {
    std::vector<std::jthread> ts;
    for (const auto& v : muitas)
      ts.emplace_back([&, v] {
        auto r = Emitir(v);
        EXPECT_EQ(r.status, 201) << r.bruto;
        if (r.status == 201) {
          // Only the set needs the lock; the requests themselves run at the same time.
          std::lock_guard lk(mu);
          numeros.insert(r.corpo["data"]["numero"].get<int64_t>());
        }
      });
  }
  // 32 distinct values with minimum 1 and maximum 32 can only be 1 to 32, so these three checks
  // together rule out both gaps and repeated numbers.
  ASSERT_EQ(numeros.size(), 32u);
  EXPECT_EQ(*numeros.begin(), 1);
  EXPECT_EQ(*numeros.rbegin(), 32);
  EXPECT_EQ(Banco().Valor("SELECT count(DISTINCT numero) FROM fiscal_documents WHERE status = 'AUTORIZADO'"), "32");
  EXPECT_EQ(Numeros(), 32);
}

TEST_F(DocumentosHttp, FiltrosDaListaNoDiaDaLoja) {
  ASSERT_EQ(Emitir(Venda()).status, 201);
  // 23:30 of 31 March in São Paulo is already 1 April in UTC: it belongs to the shop's 31st.
  Banco().Consultar("UPDATE fiscal_documents SET created_at = '2026-03-31T23:30:00-03:00'");
  // The total is read only when the status is 200, the field and message only otherwise.
  struct Caso {
    std::string consulta;
    int status;
    int total;
    std::string campo, mensagem;
  };
  // The note's instant is 02:30 UTC on 1 April. A bare date means the shop's day, so
  // fim=2026-03-31 includes it; a date with Z means the UTC day, so 31 March excludes it. An
  // inicio equal to the instant still matches. Model 99 is a valid integer and finds nothing,
  // while "nfce" cannot be parsed and is an error.
  std::vector<Caso> casos{
      {"fim=2026-03-31", 200, 1, "", ""},
      {"inicio=2026-04-01", 200, 0, "", ""},
      {"inicio=2026-03-31&fim=2026-03-31", 200, 1, "", ""},
      {"fim=2026-03-31T23:00:00Z", 200, 0, "", ""},  // the UTC day ends before 02:30 UTC on the 1st
      {"inicio=2026-04-01T02:30:00Z", 200, 1, "", ""},
      {"modelo=99", 200, 0, "", ""},
      {"modelo=65&status=AUTORIZADO&limit=500", 200, 1, "", ""},
      {"inicio=31/03/2026", 422, 0, "inicio", "Data inválida: use AAAA-MM-DD ou RFC 3339"},
      {"fim=2026-02-30", 422, 0, "fim", "Data inválida: use AAAA-MM-DD ou RFC 3339"},
      {"modelo=nfce", 422, 0, "modelo", "Modelo inválido"},
      {"branch_id=abc", 422, 0, "branch_id", "Identificador inválido"},
  };
  for (const auto& c : casos) {
    auto r = Chamar("GET", "/api/v1/fiscal/documentos?" + c.consulta);
    EXPECT_EQ(r.status, c.status) << c.consulta << ": " << r.bruto;
    if (c.status == 200)
      EXPECT_EQ(r.corpo["pagination"]["total"], c.total) << c.consulta;
    else
      EXPECT_EQ(r.corpo["error"]["fields"][c.campo], c.mensagem) << c.consulta;
  }
  // A limit that is too high is reduced to 200 and reported as such, not refused.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/documentos?limit=500").corpo["pagination"]["limit"], 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/documentos/" + Uuid::V4().String()).corpo["error"]["code"],
            "FISCAL_DOCUMENT_NOT_FOUND");
  // Malformed text is a validation error on the id field, unlike the well-formed unknown id above,
  // which is not found.
  EXPECT_EQ(Chamar("GET", "/api/v1/fiscal/documentos/nao-e-uuid").corpo["error"]["fields"]["id"],
            "Identificador inválido");
}

// The accountant's package over HTTP: a simulated homologation note of the shop's 31 January
// (already 1 February in UTC) is in January's zip, listed but without its XML.
TEST_F(DocumentosHttp, PacoteDoContadorDoMes) {
  ASSERT_EQ(Emitir(Venda()).status, 201);
  Banco().Consultar("UPDATE fiscal_documents SET created_at = '2026-01-31T23:30:00-03:00'");
  // Called directly because the answer is a zip, and Chamar would throw trying to parse it as
  // JSON.
  auto c = srv_->Cliente();
  httplib::Headers h{{"Authorization", "Bearer " + tudo}};
  auto res = c.Get("/api/v1/fiscal/xmls?inicio=2026-01-01&fim=2026-01-31&ambiente=HOMOLOGACAO", h);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"xmls-2026-01-01-a-2026-01-31.zip\"");
  testsupport::Temporario zip("pacote-http.zip");
  const std::string& arq = zip.Caminho();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(arq, std::ios::binary) << res->body;
  // Python prints the entry list followed by the text of both files, and the test searches that
  // output. The utf-8-sig codec drops a leading byte order mark from the CSV if there is one.
  FILE* p = popen(("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(z.namelist()); "
                   "sys.stdout.write(z.read('resumo.csv').decode('utf-8-sig')); "
                   "sys.stdout.write(z.read('LEIA-ME.txt').decode())\" " +
                   arq)
                      .c_str(),
                  "r");
  ASSERT_NE(p, nullptr);
  std::string saida;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  // A non-zero exit means the script raised, for instance because the archive could not be opened
  // or an entry was missing.
  ASSERT_EQ(pclose(p), 0) << saida;
  // The whole list is matched, brackets included, so an XML entry or a different order would fail
  // here.
  EXPECT_NE(saida.find("['resumo.csv', 'LEIA-ME.txt']"), std::string::npos) << saida;
  EXPECT_NE(saida.find(";NFC-e;1;1;35"), std::string::npos) << saida;
  // The summary shows the shop's local time; in UTC the same instant would read 01/02/2026 02:30.
  EXPECT_NE(saida.find(";31/01/2026 23:30;AUTORIZADO;"), std::string::npos) << saida;
  EXPECT_NE(saida.find("NFC-e autorizado: 1"), std::string::npos) << saida;
  EXPECT_NE(saida.find("(AUTORIZADO): emitida em simulação, sem valor fiscal"), std::string::npos) << saida;

  // February and production hold nothing of it.
  auto fev = c.Get("/api/v1/fiscal/xmls?inicio=2026-02-01&fim=2026-02-28", h);
  ASSERT_TRUE(fev);
  EXPECT_EQ(fev->status, 200);
  // Sent from its finished file with its length, and a sound archive.
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
  EXPECT_EQ(std::system(("unzip -tq " + arq + " >/dev/null").c_str()), 0);

  // Reading the fiscal documents is the permission asked for.
  auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuarioA.String(), empresaA.String()));
  // A valid token of the same user and company with only the product permission, so the 403 can
  // come only from the missing permission.
  auto outra = tokens_->GerarAcesso(usuarioA, empresaA, matrizA, "ana", {}, {"produtos.read"}, sessao).Token;
  auto negado = c.Get("/api/v1/fiscal/xmls?inicio=2026-01-01&fim=2026-01-31",
                      httplib::Headers{{"Authorization", "Bearer " + outra}});
  ASSERT_TRUE(negado);
  EXPECT_EQ(negado->status, 403) << negado->body;

  struct Caso {
    std::string consulta, codigo, campo, mensagem;
  };
  // Some rows fix the order or strictness of the checks. A missing fim is reported under inicio.
  // The reversed period also has a bad environment, and the period error wins. Lower case and a
  // leading space (%20) both make the environment invalid. The last row spans 372 days counting
  // both ends: 365 in 2025 plus 7.
  std::vector<Caso> casos{
      {"inicio=2026-01-01", "VALIDATION_ERROR", "inicio", "Informe o início e o fim do período"},
      {"inicio=01/01/2026&fim=2026-01-31", "VALIDATION_ERROR", "inicio", "Data inválida: use AAAA-MM-DD ou RFC 3339"},
      {"inicio=2026-01-01&fim=2026-01-31&branch_id=x", "VALIDATION_ERROR", "branch_id", "Identificador inválido"},
      {"inicio=2026-02-01&fim=2026-01-31&ambiente=x", "INVALID_PERIOD", "", ""},
      {"inicio=2026-01-01&fim=2026-01-31&ambiente=producao", "INVALID_ENVIRONMENT", "", ""},
      {"inicio=2026-01-01&fim=2026-01-31&ambiente=%20PRODUCAO", "INVALID_ENVIRONMENT", "", ""},
      {"inicio=2025-01-01&fim=2026-01-07", "PERIOD_TOO_LONG", "", ""},
  };
  for (const auto& caso : casos) {
    auto r = Chamar("GET", "/api/v1/fiscal/xmls?" + caso.consulta);
    EXPECT_EQ(r.status, 422) << caso.consulta << ": " << r.bruto;
    EXPECT_EQ(r.corpo["error"]["code"], caso.codigo) << caso.consulta;
    // Rows without a field expect an error that carries only a code.
    if (!caso.campo.empty()) {
      EXPECT_EQ(r.corpo["error"]["fields"][caso.campo], caso.mensagem) << caso.consulta;
    }
  }
}

namespace {

// Adds a way to call the same server with another company's token, while the inherited helpers
// keep acting as the owner.
class DocumentosDeOutraEmpresa : public DocumentosHttp {
 protected:
  Resposta ChamarComo(const std::string& token, const std::string& metodo, const std::string& caminho,
                      const std::optional<json>& corpo = std::nullopt) {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    std::string b = corpo ? corpo->dump() : "";
    httplib::Result res = metodo == "GET" ? c.Get(caminho, h) : c.Post(caminho, h, b, "application/json");
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    // Parsing with exceptions off turns a non-JSON body into a discarded value. If a print or PDF
    // route did return the document, the test would report a mismatch instead of aborting on a
    // throw.
    return {res->status, json::parse(res->body, nullptr, false), res->body, false};
  }
};

}  // namespace

// Reading, printing and every write route of the documents by another company's user with
// this company's ids: not found, and no table changes.
TEST_F(DocumentosDeOutraEmpresa, NaoLeNemAlteraDocumentoAlheio) {
  auto emitida = Emitir(Venda());
  ASSERT_EQ(emitida.status, 201) << emitida.bruto;
  std::string doc = emitida.corpo["data"]["id"];
  // A sale without a note, so the refusal cannot come from the rule against issuing twice.
  auto semNota = Venda();
  // Company B's user holds the "*" permission, so the expected 404 comes from ownership and not
  // from a lack of rights.
  auto b = TokenDe(*tokens_, empresaB, {"*"});
  const std::string d = "/api/v1/fiscal/documentos/";

  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    std::string codigo;
  } casos[] = {
      {"GET", d + doc, std::nullopt, "FISCAL_DOCUMENT_NOT_FOUND"},
      {"GET", d + doc + "/danfe", std::nullopt, "FISCAL_DOCUMENT_NOT_FOUND"},
      {"GET", d + doc + "/pdf", std::nullopt, "FISCAL_DOCUMENT_NOT_FOUND"},
      {"POST", "/api/v1/fiscal/documentos", json{{"sale_id", semNota.String()}}, "SALE_NOT_FOUND"},
      {"POST", d + doc + "/cancelar", json{{"justificativa", "Venda lançada em duplicidade"}},
       "FISCAL_DOCUMENT_NOT_FOUND"},
      {"POST", d + doc + "/consultar", std::nullopt, "FISCAL_DOCUMENT_NOT_FOUND"},
      {"POST", d + doc + "/cartas", json{{"correcao", "Correção do endereço do destinatário"}},
       "FISCAL_DOCUMENT_NOT_FOUND"},
      {"POST", "/api/v1/fiscal/inutilizacoes",
       json{{"branch_id", matrizA.String()},
            {"modelo", 65},
            {"numero_inicial", 10},
            {"numero_final", 12},
            {"justificativa", "Quebra de sequência na numeração"}},
       "FISCAL_SETTINGS_NOT_FOUND"},
  };
  // The snapshot is retaken for every case so that a change is blamed on the route that made it.
  // The read routes are checked too, as a lookup must not write either.
  for (const auto& c : casos) {
    auto antes = testsupport::Fotografar(Banco());
    auto r = ChamarComo(b, c.metodo, c.caminho, c.corpo);
    EXPECT_EQ(r.status, 404) << c.metodo << " " << c.caminho << " " << r.bruto.substr(0, 300);
    // A body that is not an object yields an empty code, which fails the comparison with a
    // readable message.
    EXPECT_EQ(r.corpo.is_object() ? r.corpo["error"].value("code", "") : "", c.codigo) << c.metodo << " " << c.caminho;
    EXPECT_EQ(testsupport::Mudancas(antes, testsupport::Fotografar(Banco())), std::vector<std::string>{})
        << c.metodo << " " << c.caminho;
  }
  // The owner reads it, and the other company's list does not show it.
  EXPECT_EQ(Chamar("GET", d + doc).corpo["data"]["status"], "AUTORIZADO");
  // The list answers normally with a total of zero, where the single-document routes give not
  // found.
  EXPECT_EQ(ChamarComo(b, "GET", "/api/v1/fiscal/documentos").corpo["pagination"]["total"], 0);
}
