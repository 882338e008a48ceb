// The sync worker against the fake cloud: cycles called by the test, clock fixed.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "httpx/httpx.h"
#include "nuvem/teste.h"
#include "testsupport/filho.h"
#include "testsupport/gravador_do_log.h"
#include "testsupport/temporario.h"

namespace tivra::nuvem::teste {
namespace {

using nlohmann::json;

// Runs a one-line Python program through the shell and returns its standard output without the
// trailing line breaks. The program sits between single quotes in the command, so it must not
// contain one itself. If the process can't be started the result is an empty string, which makes
// the caller's comparison fail.
std::string Python(const std::string& programa) {
  std::string cmd = "python3 -c '" + programa + "'";
  FILE* f = popen(cmd.c_str(), "r");
  std::string r;
  char buf[256];
  while (f && fgets(buf, sizeof buf, f)) r += buf;
  if (f) pclose(f);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r;
}

// The ids are checked against Python's own uuid5, so an error in building the name can't hide on
// both sides. The last version is 2^53 + 1, which a double can't hold: a version that passed
// through floating point would become 9007199254740992 and give another id.
TEST(EventoId, IgualAoUUIDv5CalculadoPorOutroCodigo) {
  struct Caso {
    std::string tipo, registro;
    int64_t versao;
  } casos[] = {
      {"venda.upsert", "0b7e1a52-3f1d-4c3a-9d2e-5f6a7b8c9d0e", 1734450000123456},
      {"titulo.upsert", "ffffffff-ffff-4fff-bfff-ffffffffffff", 1},
      {"usuario.upsert", "00000000-0000-4000-8000-0000000000a1", 9007199254740993},
  };
  for (const auto& c : casos) {
    // The name is hashed byte for byte, so the separators drop the spaces json.dumps adds by
    // default. The second case hashes ["titulo.upsert","ffffffff-ffff-4fff-bfff-ffffffffffff",1].
    std::string py =
        "import uuid,json; print(uuid.uuid5(uuid.UUID(\"6f1c2b0e-5d3a-4c8e-9a47-0b9d8e1f7a21\"),"
        " json.dumps([\"" +
        c.tipo + "\",\"" + c.registro + "\"," + std::to_string(c.versao) + "], separators=(\",\",\":\"))))";
    EXPECT_EQ(IdDoEvento(c.tipo, *Uuid::Parse(c.registro), c.versao).String(), Python(py)) << c.tipo;
  }
  // The event type enters the name, not the queue kind: both titles share "titulo.upsert".
  auto u = *Uuid::Parse("0b7e1a52-3f1d-4c3a-9d2e-5f6a7b8c9d0e");
  // A new version of the same record must get a new id, or the cloud would take the change for a
  // duplicate.
  EXPECT_NE(IdDoEvento("venda.upsert", u, 1), IdDoEvento("venda.upsert", u, 2));
}

TEST(Agente, CorteDoErroNaoPartePalavraAcentuada) {
  // "é" takes two bytes in UTF-8, here the 500th and 501st. A cut at 500 would leave half of it,
  // so the whole character goes and 499 bytes remain.
  std::string s(499, 'a');
  s += "é depois";
  EXPECT_EQ(httpx::CortarUTF8(s, 500), std::string(499, 'a'));
  EXPECT_EQ(httpx::CortarUTF8("curto", 500), "curto");
  // The opposite edge: 498 + 2 bytes fill the limit exactly, so the accented letter stays and only
  // the "x" is cut.
  std::string exato(498, 'a');
  exato += "é";
  EXPECT_EQ(httpx::CortarUTF8(exato + "x", 500), exato);
}

TEST(Agente, HashDescartavelEhBcryptCusto4ESempreOutro) {
  auto a = HashDescartavel(), b = HashDescartavel();
  // rfind with position 0 matches only at the start, so this is a prefix test. The prefix carries
  // the bcrypt variant and the cost, and a full bcrypt string is 60 characters long.
  EXPECT_EQ(a.rfind("$2b$04$", 0), 0u) << a;
  EXPECT_EQ(a.size(), 60u);
  EXPECT_NE(a, b);
}

class Sincronizacao : public ComNuvem {
 protected:
  // Finds the event of a record among those the cloud stored and returns the whole event, so
  // callers still index "dados". User events carry the record in "origem_id" instead of "id",
  // hence the fallback. A missing record marks the test as failed and gives a null json, without
  // stopping the test here.
  json Dados(const std::string& registro) {
    for (const auto& [id, e] : nuvem_.Eventos()) {
      const auto& d = e["dados"];
      if (d.value("id", d.value("origem_id", "")) == registro) return e;
    }
    ADD_FAILURE() << "a nuvem não recebeu " << registro;
    return json();
  }
  // The version a record has in the queue now. Read it before the cycle that confirms the row,
  // since confirmation takes the row out of the queue.
  int64_t Versao(const std::string& tipo, const std::string& chave) {
    return std::stoll(Valor("SELECT versao FROM nuvem_pendencias WHERE tipo = $1 AND chave = $2", {tipo, chave}));
  }
};

// The expected waits follow from the sequence of calls on one agent, because ProximaEspera keeps
// the back-off between calls. Their order matters: each failure doubles the wait, and a success
// starts it over.
TEST_F(Sincronizacao, EsperasDepoisDeFalhasEDeLotesCheios) {
  auto& a = NovoAgente();
  using std::chrono::seconds;
  EXPECT_EQ(a.ProximaEspera(true, 0), seconds(15));
  EXPECT_EQ(a.ProximaEspera(true, 0), seconds(30));
  EXPECT_EQ(a.ProximaEspera(true, 0), seconds(60));
  // 99 rows are fewer than kLote, so the queue was drained and the normal interval applies. 100
  // rows may have left more behind, so the next cycle starts at once.
  EXPECT_EQ(a.ProximaEspera(false, 99), seconds(15));
  EXPECT_EQ(a.ProximaEspera(false, 100), seconds(0));
  EXPECT_EQ(a.ProximaEspera(true, 0), seconds(15)) << "a success resets the back-off";
  // After the 15 s above, these eight failures go 30, 60, 120, 240 and then stay at 300, since 480
  // is over kEsperaMaxima. The next one must still give 300.
  for (int i = 0; i < 8; ++i) a.ProximaEspera(true, 0);
  EXPECT_EQ(a.ProximaEspera(true, 0), seconds(300));
  // The limit also binds the first failure: a ten-minute interval would start at 600 s and is cut
  // to 300.
  auto& longo = NovoAgente(std::chrono::minutes(10));
  EXPECT_EQ(longo.ProximaEspera(true, 0), seconds(300));
}

TEST_F(Sincronizacao, SemConfiguracaoNadaEhLidoNemEnviado) {
  Config vazio;
  Agente a(db_, vazio, log_, nullptr, nuvem_.AutoridadePem());
  NovaVenda();
  // A zero alone could also mean an empty queue, so the next two checks show that the rows are
  // still there and that no request was made.
  EXPECT_EQ(a.Ciclo(Context::Background()), 0u);
  EXPECT_EQ(Pendentes(), 2);  // the sale and its product
  EXPECT_EQ(nuvem_.Pedidos().size(), 0u);
  // A saved configuration switched off wins over the environment.
  auto& ligado = NovoAgente();
  ligado.ComFonte([](const Context&) { return ConfigSalva{Config{}, true}; });
  EXPECT_EQ(ligado.Ciclo(Context::Background()), 0u);
  EXPECT_EQ(nuvem_.Pedidos().size(), 0u);
}

// A sale's commit may free its locks before the disk has it, and a crash of the database
// server must not take back a sale the cloud already has: when a batch reaches the cloud, the
// log is on disk past the last asynchronous commit before it. The log writer is held, so only
// a flush someone asks for puts that commit there.
TEST_F(Sincronizacao, LoteSoChegaANuvemComOUltimoCommitAssincronoNoDisco) {
  auto ctx = Context::Background();
  auto& a = NovoAgente();
  NovaVenda();
  // This first cycle takes the identification and the first sale out of the way, so the measured
  // cycle below has only the second sale's rows to send.
  ASSERT_EQ(a.Ciclo(ctx), 2u);  // the shop identified and the queue empty again
  auto venda = NovaVenda();
  testsupport::GravadorDoLogParado gravador(Banco().Config());
  ASSERT_TRUE(gravador.Parado()) << "o gravador do log do cluster de teste não pôde ser parado";
  db_->ExecSemEsperarODisco(ctx, "UPDATE sales SET desconto = 1, total = 99 WHERE id = $1", {venda});
  // Read after the commit has returned, so this log position is at or past the commit's own
  // record. Once the flushed position reaches it, the commit is on disk.
  const auto ultimo = Valor("SELECT pg_current_wal_insert_lsn()::text");
  std::mutex mu;
  std::vector<std::string> noDisco;
  nuvem_.Ajustar([&](auto& aj) {
    // Runs as the batch arrives, before the cycle can finish, which is the moment the rule is
    // about. A check after Ciclo returned could be satisfied by a later flush. The mutex guards
    // the vector because the cycle and the callback may be on different threads.
    aj.AoChegarLote = [&] {
      auto v = Valor("SELECT (pg_current_wal_flush_lsn() >= $1::pg_lsn)::text", {ultimo});
      std::lock_guard lk(mu);
      noDisco.push_back(v);
    };
  });
  EXPECT_EQ(a.Ciclo(ctx), 2u);  // the sale and its product
  // The callback holds references to locals of this test, so it is removed before they go out of
  // scope.
  nuvem_.Ajustar([](auto& aj) { aj.AoChegarLote = nullptr; });
  std::lock_guard lk(mu);
  // Exactly one entry: one batch arrived, and the log was already flushed far enough at that
  // point.
  EXPECT_EQ(noDisco, std::vector<std::string>{"true"});
}

TEST_F(Sincronizacao, IdentificaUmaVezPorChaveEEnviaComIdsEstaveis) {
  std::string venda = NovaVenda();
  auto& a = NovoAgente();
  // Kept now because the cycle removes the row. It is needed below for the sent-sales record and
  // to rebuild the event id.
  int64_t versao = Versao("venda", venda);
  EXPECT_EQ(a.Ciclo(Context::Background()), 2u);  // the sale and its product
  EXPECT_EQ(a.Ciclo(Context::Background()), 0u);
  EXPECT_EQ(nuvem_.Chamadas("/api/v1/sync/loja"), 1);
  // The state keeps a hash of the key beside the company code. That ties the code to the key it
  // was learned with, without storing the key itself there.
  EXPECT_EQ(Valor("SELECT empresa_codigo || '|' || empresa_nome || '|' || empresa_chave_hash FROM nuvem_estado"),
            "LOJA42|Loja Teste|" + Sha256Hex(nuvem_.Chave));
  EXPECT_EQ(Pendentes(), 0);
  EXPECT_EQ(Valor("SELECT versao FROM nuvem_vendas_enviadas WHERE sale_id = $1", {venda}), std::to_string(versao));
  auto e = Dados(venda);
  // The id depends only on type, record and version, so the test can rebuild it without asking the
  // agent. Sending the same version again therefore repeats the same id.
  EXPECT_EQ(e["id"], IdDoEvento("venda.upsert", *Uuid::Parse(venda), versao).String());
  EXPECT_EQ(e["ocorrido_em"], "2026-12-17T12:00:00.000-03:00");
  for (const auto& p : nuvem_.Pedidos()) {
    EXPECT_EQ(p.Cabecalho("User-Agent"), "tivra-pdv/1.0.14");
    EXPECT_EQ(p.Cabecalho("Authorization"), "Bearer " + nuvem_.Chave);
  }
  EXPECT_EQ(Valor("SELECT (ultimo_envio_em IS NOT NULL)::text FROM nuvem_estado"), "true");

  // Another key is another shop in the cloud: the code is asked again.
  nuvem_.Chave = "tsk_outra-chave";
  NovaVenda();
  auto& b = NovoAgente();
  b.Ciclo(Context::Background());
  // The count covers both agents: one call for the first key, none in its second cycle, and one
  // more for the new key.
  EXPECT_EQ(nuvem_.Chamadas("/api/v1/sync/loja"), 2);
}

TEST_F(Sincronizacao, RetratoDeCadaTipo) {
  // A reopened sale the cloud already counts, with a line without cost and two payments.
  Sql("INSERT INTO customers (id, company_id, tipo_pessoa, nome, celular) VALUES"
      " ('00000000-0000-4000-8000-0000000000c1', $1, 'PF', 'Maria Souza', '11999990000')",
      {kEmpresa});
  Sql("INSERT INTO products (id, company_id, codigo, descricao, unidade, preco_custo, preco_venda) VALUES"
      " ('00000000-0000-4000-8000-0000000000d1', $1, '001', 'Café 500g', 'UN', 30, 50)",
      {kEmpresa});
  // The sale is open but has a finalization time, as after a reopening. An open sale the cloud
  // never received would be discarded instead of sent; the row put in nuvem_vendas_enviadas
  // further down is what makes this one go.
  Sql("INSERT INTO sales (id, company_id, branch_id, user_id, customer_id, numero, serie, status, subtotal,"
      " desconto, total, created_at, finalizada_em) VALUES ('00000000-0000-4000-8000-000000000051', $1, $2, $3,"
      " '00000000-0000-4000-8000-0000000000c1', NULL, '1', 'ABERTA', 100, 10, 90, '2026-12-17T10:00:00-03',"
      " '2026-12-17T10:05:00.5-03')",
      {kEmpresa, kFilial, kUsuario});
  // The line has no cost of its own while its product costs 30. The event must show "0" for it, so
  // the product's present cost is not borrowed.
  Sql("INSERT INTO sale_items (id, sale_id, product_id, sequencia, quantidade, preco_unitario, desconto, total,"
      " codigo, descricao, unidade) VALUES ('00000000-0000-4000-8000-000000000061',"
      " '00000000-0000-4000-8000-000000000051', '00000000-0000-4000-8000-0000000000d1', 1, 2, 50, 10, 90, '001',"
      " 'Café 500g', 'UN')");
  // The PIX payment has the lower id and is inserted first, but was made a minute after the cash
  // one. The event lists DINHEIRO first, so the order comes from the payment time and not from the
  // id or the insertion.
  Sql("INSERT INTO sale_payments (id, sale_id, forma, valor, created_at) VALUES"
      " ('00000000-0000-4000-8000-000000000071', '00000000-0000-4000-8000-000000000051', 'PIX', 40,"
      "  '2026-12-17T10:04:00-03'),"
      " ('00000000-0000-4000-8000-000000000072', '00000000-0000-4000-8000-000000000051', 'DINHEIRO', 50.5,"
      "  '2026-12-17T10:03:00-03')");
  Sql("INSERT INTO nuvem_vendas_enviadas (sale_id, versao) VALUES ('00000000-0000-4000-8000-000000000051', 1)");
  // An app user whose access was removed.
  Sql("INSERT INTO mobile_acessos (user_id, password_hash, permissoes) VALUES ($1, '$2b$12$x', '{mobile.dashboard}')",
      {kUsuario});
  // The removal must reach the cloud too: the user goes as inactive, with no permissions and a
  // throwaway hash in place of the stored one.
  Sql("DELETE FROM mobile_acessos WHERE user_id = $1", {kUsuario});
  // A receivable of 100, paid 30 with 10 off.
  Sql("INSERT INTO accounts_receivable (id, company_id, branch_id, customer_id, documento, descricao, parcela,"
      " total_parcelas, vencimento, valor_original, valor_pago, desconto, status) VALUES"
      " ('00000000-0000-4000-8000-000000000081', $1, $2, '00000000-0000-4000-8000-0000000000c1', NULL,"
      "  'Venda 7', 2, 3, '2027-01-05', 100, 30, 10, 'PARCIAL')",
      {kEmpresa, kFilial});
  // A cash session with no payment.
  Sql("INSERT INTO cash_registers (id, company_id, branch_id, codigo, nome) VALUES"
      " ('00000000-0000-4000-8000-000000000091', $1, $2, '1', 'Caixa 1')",
      {kEmpresa, kFilial});
  Sql("INSERT INTO cash_sessions (id, company_id, branch_id, cash_register_id, user_id, valor_abertura, aberta_em)"
      " VALUES ('00000000-0000-4000-8000-000000000092', $1, $2, '00000000-0000-4000-8000-000000000091', $3, 100,"
      " '2026-12-17T08:00:00-03')",
      {kEmpresa, kFilial, kUsuario});
  Sql("INSERT INTO cash_movements (company_id, session_id, tipo, forma_pagamento, valor, saldo_posterior) VALUES"
      " ($1, '00000000-0000-4000-8000-000000000092', 'ABERTURA', 'DINHEIRO', 100, 100)",
      {kEmpresa});

  auto versao = [&](const std::string& tipo, const std::string& chave) { return Versao(tipo, chave); };
  // All versions are read before the cycle, while the rows are still queued, because each expected
  // event below contains its own.
  int64_t vVenda = versao("venda", "00000000-0000-4000-8000-000000000051");
  int64_t vUsuario = versao("usuario", kUsuario);
  int64_t vTitulo = versao("receber", "00000000-0000-4000-8000-000000000081");
  int64_t vCaixa = versao("caixa", "00000000-0000-4000-8000-000000000092");
  NovoAgente().Ciclo(Context::Background());

  json venda = Dados("00000000-0000-4000-8000-000000000051");
  EXPECT_EQ(venda["tipo"], "venda.upsert");
  // The whole object is compared, so an extra or missing field also fails. Amounts travel as
  // strings without trailing zeros (50.5, not 50.50), times carry milliseconds and the shop's
  // offset (10:05:00.5 becomes 10:05:00.500-03:00), and absent values are null.
  EXPECT_EQ(venda["dados"], json::parse(R"({
    "id": "00000000-0000-4000-8000-000000000051", "filial_id": "00000000-0000-4000-8000-00000000f001",
    "numero": null, "serie": "1", "status": "ABERTA",
    "operador_id": "00000000-0000-4000-8000-0000000000a1", "operador_nome": "Vera Lima",
    "cliente_id": "00000000-0000-4000-8000-0000000000c1", "cliente_nome": "Maria Souza",
    "subtotal": "100", "desconto": "10", "acrescimo": "0", "frete": "0", "total": "90", "observacoes": "",
    "criada_em": "2026-12-17T10:00:00.000-03:00", "finalizada_em": "2026-12-17T10:05:00.500-03:00",
    "cancelada_em": null, "versao": )" + std::to_string(vVenda) +
                                        R"(,
    "itens": [{"id": "00000000-0000-4000-8000-000000000061", "produto_id": "00000000-0000-4000-8000-0000000000d1",
               "descricao": "Café 500g", "quantidade": "2", "preco_unitario": "50", "desconto": "10",
               "acrescimo": "0", "total": "90", "custo_unitario": "0"}],
    "pagamentos": [{"id": "00000000-0000-4000-8000-000000000072", "forma": "DINHEIRO", "valor": "50.5"},
                   {"id": "00000000-0000-4000-8000-000000000071", "forma": "PIX", "valor": "40"}]})"));

  json usuario = Dados(kUsuario)["dados"];
  // The hash differs on each run, so only its prefix is checked. It is then erased to let the
  // other fields be compared exactly.
  std::string hash = usuario["senha_hash"];
  EXPECT_EQ(hash.rfind("$2b$04$", 0), 0u);
  usuario.erase("senha_hash");
  EXPECT_EQ(usuario, json::parse(R"({"origem_id": "00000000-0000-4000-8000-0000000000a1", "username": "vera",
    "nome": "Vera Lima", "permissoes": [], "ativo": false, "versao": )" +
                                 std::to_string(vUsuario) + "}"));

  // The balance is 100 - 30 - 10 = 60. The missing document and phone become empty strings, while
  // the missing settlement date stays null.
  EXPECT_EQ(Dados("00000000-0000-4000-8000-000000000081")["dados"], json::parse(R"({
    "id": "00000000-0000-4000-8000-000000000081", "tipo": "receber",
    "filial_id": "00000000-0000-4000-8000-00000000f001", "pessoa_id": "00000000-0000-4000-8000-0000000000c1",
    "pessoa_nome": "Maria Souza", "telefone": "", "celular": "11999990000", "documento": "",
    "descricao": "Venda 7", "parcela": 2, "total_parcelas": 3, "vencimento": "2027-01-05",
    "valor_original": "100", "valor_pago": "30", "desconto": "10", "saldo": "60", "status": "PARCIAL",
    "quitado_em": null, "versao": )" + std::to_string(vTitulo) + "}"));

  // The opening movement of 100 counts only as valor_abertura, not as a suprimento. The expected
  // balance is thus 100 and not 200. With no payments por_forma is an empty list, and the counted
  // value and difference are null while the session is open.
  EXPECT_EQ(Dados("00000000-0000-4000-8000-000000000092")["dados"], json::parse(R"({
    "id": "00000000-0000-4000-8000-000000000092", "filial_id": "00000000-0000-4000-8000-00000000f001",
    "filial_nome": "Matriz", "caixa_nome": "Caixa 1", "operador_nome": "Vera Lima", "status": "ABERTA",
    "aberta_em": "2026-12-17T08:00:00.000-03:00", "fechada_em": null, "valor_abertura": "100",
    "suprimentos": "0", "sangrias": "0", "vendas_dinheiro": "0", "devolucoes": "0", "cancelamentos": "0",
    "saldo_esperado": "100", "valor_contado": null, "diferenca": null, "por_forma": [],
    "versao": )" + std::to_string(vCaixa) + "}"));
  EXPECT_EQ(Pendentes(), 0);
}

TEST_F(Sincronizacao, SaldoDoTituloTabela) {
  // The balance is original - paid - discount, never below zero: 100 - 130 gives 0, not -30. A
  // settled or cancelled title has balance 0 whatever the amounts say, as in the second row, where
  // the sum would give 60. The last row needs decimal arithmetic: 10.25 - 0.3 is exactly 9.95.
  struct Caso {
    const char *original, *pago, *desconto, *status, *saldo;
  } casos[] = {
      {"100", "30", "10", "PARCIAL", "60"},    {"100", "30", "10", "QUITADO", "0"},
      {"100", "130", "0", "PARCIAL", "0"},     {"100", "0", "0", "CANCELADO", "0"},
      {"10.25", "0", "0.3", "ABERTO", "9.95"},
  };
  auto& a = NovoAgente();
  for (const auto& c : casos) {
    std::string id = Valor(
        "INSERT INTO accounts_payable (company_id, descricao, vencimento, valor_original, valor_pago, desconto,"
        " status) VALUES ($1, 'T', '2027-01-01', $2, $3, $4, $5) RETURNING id",
        {kEmpresa, c.original, c.pago, c.desconto, c.status});
    // The queue kind is "pagar", but the event type is "titulo.upsert", the one receivables use as
    // well.
    Pendencia p{"pagar", *Uuid::Parse(id), Versao("pagar", id)};
    auto e = a.Construir(Context::Background(), p);
    // Must stop the test here: the lines below dereference the optional.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Tipo, "titulo.upsert");
    EXPECT_EQ(e->Dados["saldo"], c.saldo) << c.original << " " << c.pago << " " << c.status;
  }
}

TEST_F(Sincronizacao, CarrinhoNuncaEnviadoEhDescartadoEVaiQuandoFinaliza) {
  std::string venda = NovaVenda("ABERTA");
  auto& a = NovoAgente();
  Pendencia p{"venda", *Uuid::Parse(venda), Versao("venda", venda)};
  // An empty result is not an error. Construir has also removed the row, so an open cart doesn't
  // come back in every cycle.
  EXPECT_FALSE(a.Construir(Context::Background(), p));
  EXPECT_EQ(Pendentes("venda"), 0);
  // The change of status puts the sale in the queue again, so discarding the open cart loses
  // nothing.
  Sql("UPDATE sales SET status = 'FINALIZADA', numero = 99, finalizada_em = now() WHERE id = $1", {venda});
  a.Ciclo(Context::Background());
  EXPECT_EQ(Dados(venda)["dados"]["status"], "FINALIZADA");
}

// Each answer must fail the cycle with its exact message and leave both rows queued. Even a 201 is
// a failure, although it is a success code in HTTP: the batch counts as answered only when the
// reply has the expected form.
TEST_F(Sincronizacao, RespostasQueFalhamOCicloNaoMexemNaFila) {
  NovaVenda();
  struct Caso {
    std::function<void(testsupport::NuvemFalsa::Ajustes&)> ajuste;
    std::string erro;
  } casos[] = {
      {[](auto& a) { a.StatusEventos = 201; }, "a nuvem respondeu 201 "},
      {[](auto& a) { a.FalharEventos = true; }, "a nuvem respondeu 200 FALHA: indisponível"},
      {[](auto& a) { a.NaoJSON = true; }, "a nuvem respondeu 200 "},
      {[](auto& a) { a.NaoAutorizado = true; }, "a nuvem respondeu 401 UNAUTHORIZED: chave inválida"},
  };
  for (const auto& c : casos) {
    // The settings are reset first so that the cases don't add up: without it the 201 of the first
    // case would still hold in the next ones.
    nuvem_.Ajustar([&](auto& a) {
      a = {};
      c.ajuste(a);
    });
    auto& a = NovoAgente();
    try {
      a.Ciclo(Context::Background());
      ADD_FAILURE() << "o ciclo devia falhar: " << c.erro;
    } catch (const ErroNuvem& e) {
      // When the reply has no error code to show, the text ends right after the status and a
      // space. The comparison is exact, so that space counts.
      EXPECT_EQ(std::string(e.what()), c.erro);
    }
    EXPECT_EQ(Pendentes(), 2) << c.erro;
  }
  // A stalled cloud: the cycle ends with its context.
  nuvem_.Ajustar([](auto& a) {
    a = {};
    a.Travar = true;
  });
  auto& a = NovoAgente();
  EXPECT_ANY_THROW(a.Ciclo(Context::Background().WithTimeout(std::chrono::milliseconds(1500))));
  EXPECT_EQ(Pendentes(), 2);
  // A failure is recorded cut at 500 bytes, without splitting a character.
  a.RegistrarErro(Context::Background(), std::string(499, 'x') + "ção");
  // 499 bytes plus the two of "ç" would pass the limit in the middle of the letter, so the letter
  // is dropped and 499 bytes are stored.
  EXPECT_EQ(Valor("SELECT octet_length(ultimo_erro) FROM nuvem_estado"), "499");
}

TEST_F(Sincronizacao, LoteCheioVoltaNaHoraMenosQueCheioEsperaOIntervalo) {
  Sql("INSERT INTO customers (company_id, tipo_pessoa, nome) SELECT $1, 'PF', 'Cliente ' || g"
      " FROM generate_series(1, 199) g",
      {kEmpresa});
  auto& a = NovoAgente();
  size_t n = a.Ciclo(Context::Background());
  // 199 rows make one full batch and one of 99, one short of full. The pair covers both sides of
  // the rule that a full batch is followed by another cycle without waiting.
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(a.ProximaEspera(false, n), std::chrono::seconds(0));
  n = a.Ciclo(Context::Background());
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(a.ProximaEspera(false, n), std::chrono::seconds(15));
  EXPECT_EQ(nuvem_.Eventos().size(), 199u);
}

// The row changes between the sending and the confirmation. Confirming by key alone would delete
// the new change unsent; confirming at the version sent leaves the row in place for the next
// cycle.
TEST_F(Sincronizacao, LinhaMarcadaDuranteOEnvioSobreviveAConfirmacao) {
  std::string venda = NovaVenda();
  nuvem_.Ajustar([](auto& a) { a.SegurarEventos = true; });
  auto& a = NovoAgente();
  // The cycle blocks until the cloud answers, so it needs a thread of its own while this one
  // changes the sale.
  auto ciclo = std::async(std::launch::async, [&] { return a.Ciclo(Context::Background()); });
  for (int i = 0; i < 500 && nuvem_.LotesChegados() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(nuvem_.LotesChegados(), 1);
  // Read while the answer is held: the row is still in the queue with the version that was sent.
  // The update must come after this and before Soltar, or the test wouldn't exercise the race.
  int64_t enviada = Versao("venda", venda);
  Sql("UPDATE sales SET observacao = 'mudou no caminho' WHERE id = $1", {venda});
  nuvem_.Soltar();
  // Waits for the cycle to end and passes on an exception it may have thrown, so the checks below
  // see the confirmation done.
  ciclo.get();
  ASSERT_EQ(Pendentes("venda"), 1);
  EXPECT_GT(Versao("venda", venda), enviada);
  a.Ciclo(Context::Background());
  EXPECT_EQ(Pendentes("venda"), 0);
  std::vector<json> daVenda;
  for (const auto& e : nuvem_.Recebidos())
    if (e["dados"].value("id", "") == venda) daVenda.push_back(e);
  // Recebidos holds each delivery, in order. The sale must appear twice, with the old and the new
  // text, under different ids because the versions differ.
  ASSERT_EQ(daVenda.size(), 2u);
  EXPECT_EQ(daVenda[0]["dados"]["observacoes"], "");
  EXPECT_EQ(daVenda[1]["dados"]["observacoes"], "mudou no caminho");
  EXPECT_NE(daVenda[0]["id"], daVenda[1]["id"]);
}

TEST_F(Sincronizacao, DuplicadosSaoConfirmadosComoAceitosEIdsAlheiosIgnorados) {
  std::string venda = NovaVenda();
  int64_t versao = Versao("venda", venda);
  auto& a = NovoAgente();
  a.Ciclo(Context::Background());
  ASSERT_EQ(Pendentes(), 0);
  // The same version queued again (a confirmation lost): the cloud answers a duplicate.
  Sql("INSERT INTO nuvem_pendencias (tipo, chave, versao) VALUES ('venda', $1, $2)", {venda, std::to_string(versao)});
  nuvem_.Ajustar([](auto& x) { x.IdsAlheios = true; });
  EXPECT_EQ(a.Ciclo(Context::Background()), 1u);
  EXPECT_EQ(Pendentes(), 0);
  // Two events from the first cycle and the repeated one. The cloud did receive it again; what
  // empties the queue is that the agent treats the duplicate answer as a confirmation.
  EXPECT_EQ(nuvem_.Recebidos().size(), 3u);
}

TEST_F(Sincronizacao, RecusadoSaiDaFilaAteMudarDeNovo) {
  std::string cliente = Valor(
      "INSERT INTO customers (company_id, tipo_pessoa, nome) VALUES ($1, 'PF', 'Recusado') RETURNING id", {kEmpresa});
  nuvem_.Ajustar([&](auto& x) { x.RecusarRegistros = {cliente}; });
  auto& a = NovoAgente();
  EXPECT_EQ(a.Ciclo(Context::Background()), 1u);
  // A refused row stays, marked with the refused version. While that equals the row's version the
  // cycles skip it, which is why the next one reads 0 rows and sends nothing.
  EXPECT_EQ(Valor("SELECT (rejeitada_versao = versao)::text || '|' || tentativas || '|' || ultimo_erro"
                  " FROM nuvem_pendencias WHERE chave = $1",
                  {cliente}),
            "true|1|registro recusado pela nuvem");
  EXPECT_EQ(a.Ciclo(Context::Background()), 0u);
  EXPECT_EQ(nuvem_.Recebidos().size(), 1u);
  EXPECT_EQ(logs_.ComMensagem("a nuvem recusou o registro; ele fica na fila para o suporte").size(), 1u);
  nuvem_.Ajustar([&](auto& x) { x.RecusarRegistros.clear(); });
  // The edit gives the row a new version. It no longer matches the refused one, so the record is
  // sent again without any manual release.
  Sql("UPDATE customers SET nome = 'Corrigido' WHERE id = $1", {cliente});
  EXPECT_EQ(a.Ciclo(Context::Background()), 1u);
  EXPECT_EQ(Pendentes(), 0);
  EXPECT_EQ(Dados(cliente)["dados"]["nome"], "Corrigido");
}

TEST_F(Sincronizacao, UmTipoQueNaoMontaNaoParaOsOutros) {
  std::string venda = NovaVenda();
  Sql("INSERT INTO cash_registers (id, company_id, branch_id, codigo, nome) VALUES"
      " ('00000000-0000-4000-8000-000000000091', $1, $2, '1', 'Caixa 1')",
      {kEmpresa, kFilial});
  std::string sessao = Valor(
      "INSERT INTO cash_sessions (company_id, branch_id, cash_register_id) VALUES ($1, $2,"
      " '00000000-0000-4000-8000-000000000091') RETURNING id",
      {kEmpresa, kFilial});
  // Break the cash builder only.
  Sql("ALTER TABLE cash_registers RENAME COLUMN nome TO nome_antigo");
  auto& a = NovoAgente();
  // Three rows were read: the sale, its product and the cash session. The count includes the one
  // that could not be built, so a full batch with failures still counts as full.
  EXPECT_EQ(a.Ciclo(Context::Background()), 3u);
  EXPECT_EQ(Pendentes("venda"), 0);
  EXPECT_EQ(Pendentes("caixa"), 1);
  // The failure is recorded on the row itself, which stays queued for a later try.
  EXPECT_NE(Valor("SELECT ultimo_erro FROM nuvem_pendencias WHERE chave = $1", {sessao}), "");
  // Only that kind queued: every build fails, so the cycle fails.
  EXPECT_ANY_THROW(a.Ciclo(Context::Background()));
  Sql("ALTER TABLE cash_registers RENAME COLUMN nome_antigo TO nome");
  a.Ciclo(Context::Background());
  EXPECT_EQ(Pendentes(), 0);
}

// After a crash with a batch stored but unanswered, records change; the next agent sends the
// same ids again, the cloud answers duplicates, and it ends with every record's last version,
// no version under two ids.
class Queda : public Sincronizacao {
 protected:
  void ConferirRetomada(const std::vector<std::string>& vendas) {
    // Five sales with one product each give ten rows. All are still there, so the interrupted
    // sending confirmed nothing.
    EXPECT_EQ(Pendentes(), 10);
    // Two of the five sales get a new version. The other rows keep theirs and must therefore be
    // sent again under the ids the cloud already has.
    Sql("UPDATE sales SET observacao = 'depois da queda' WHERE id = $1", {vendas[0]});
    Sql("UPDATE sales SET observacao = 'depois da queda' WHERE id = $1", {vendas[3]});
    nuvem_.Ajustar([](auto& x) { x.SegurarEventos = false; });
    auto& b = NovoAgente(std::chrono::milliseconds(50));
    b.Ciclo(Context::Background());
    EXPECT_EQ(Pendentes(), 0);
    // Groups the ids of all deliveries by record and version. A version sent both before and after
    // the crash must still have a single id, or the cloud would store it twice.
    std::map<std::pair<std::string, int64_t>, std::set<std::string>> idsPorVersao;
    for (const auto& e : nuvem_.Recebidos())
      idsPorVersao[{e["dados"].value("id", ""), e["dados"].value("versao", int64_t(0))}].insert(e["id"]);
    for (const auto& [chave, ids] : idsPorVersao) EXPECT_EQ(ids.size(), 1u) << chave.first;
    for (size_t i = 0; i < vendas.size(); ++i) {
      std::string ultima;
      int64_t maior = 0;
      // The cloud can hold two versions of a sale, and the order of the events says nothing about
      // which is newer. The highest version decides what it ends with.
      for (const auto& [id, e] : nuvem_.Eventos())
        if (e["dados"].value("id", "") == vendas[i] && e["dados"]["versao"].get<int64_t>() > maior) {
          maior = e["dados"]["versao"];
          ultima = e["dados"]["observacoes"];
        }
      EXPECT_EQ(ultima, (i == 0 || i == 3) ? "depois da queda" : "") << i;
    }
    EXPECT_EQ(Valor("SELECT count(*) FROM nuvem_vendas_enviadas"), "5");
  }
  // Waits up to about 30 seconds (3000 times 10 ms) for a batch to arrive. Returns false if none
  // came or if more than one did.
  bool EsperarLote() {
    for (int i = 0; i < 3000 && nuvem_.LotesChegados() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return nuvem_.LotesChegados() == 1;
  }
};

TEST_F(Queda, AgenteParadoComLoteEmVoo) {
  std::vector<std::string> vendas;
  for (int i = 0; i < 5; ++i) vendas.push_back(NovaVenda());
  nuvem_.Ajustar([](auto& a) { a.SegurarEventos = true; });
  auto& a = NovoAgente(std::chrono::milliseconds(50));
  a.Iniciar(Context::Background());
  ASSERT_TRUE(EsperarLote());
  // The answer is still held, so Parar has to break off the call in flight. The cloud has the
  // batch, but the agent never learns it.
  a.Parar();
  ConferirRetomada(vendas);
}

// The same with the sending process killed outright (-9) while the cloud holds its answer.
TEST_F(Queda, ProcessoMortoComLoteEmVoo) {
  std::vector<std::string> vendas;
  for (int i = 0; i < 5; ++i) vendas.push_back(NovaVenda());
  nuvem_.Ajustar([](auto& a) { a.SegurarEventos = true; });
  testsupport::Temporario arquivoDaAc("nuvem-ac.pem");
  const auto& ac = arquivoDaAc.Caminho();
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the child opens it.
  std::ofstream(ac) << nuvem_.AutoridadePem();
  pid_t pid =
      testsupport::IniciarFilho("NuvemFilho.DISABLED_UmCiclo",
                                {"TIVRA_NUVEM_FILHO_BANCO=" + Banco().Nome(), "TIVRA_NUVEM_FILHO_URL=" + nuvem_.Base(),
                                 "TIVRA_NUVEM_FILHO_CHAVE=" + nuvem_.Chave, "TIVRA_NUVEM_FILHO_AC=" + ac});
  bool chegou = EsperarLote();
  // The child is killed and reaped before the assertion, so a failed wait doesn't leave the
  // process running.
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(chegou);
  // Shows that the child died by the signal. Had it ended by itself before, the cycle would not
  // have been cut short and the test would prove nothing.
  EXPECT_TRUE(WIFSIGNALED(st));
  ConferirRetomada(vendas);
}

TEST_F(Sincronizacao, PararEncerraAEsperaNaHora) {
  auto& a = NovoAgente(std::chrono::minutes(5));
  a.Iniciar(Context::Background());
  // Gives the loop time to finish its first cycle and enter the five-minute wait. Parar must then
  // wake that wait instead of letting it run out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = Clock::now();
  a.Parar();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tivra::nuvem::teste

// The child of the crash test (disabled: it runs only when the parent starts it): one cycle in
// a process of its own, killed by the parent while the cloud holds the batch's answer.
TEST(NuvemFilho, DISABLED_UmCiclo) {
  using namespace tivra;
  const char* banco = std::getenv("TIVRA_NUVEM_FILHO_BANCO");
  // Without the parent's variables there is no database to use, so a run that includes disabled
  // tests skips this one.
  if (!banco) GTEST_SKIP() << "só como processo filho";
  auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                  testsupport::Cluster(banco));
  std::ifstream f(std::getenv("TIVRA_NUVEM_FILHO_AC"));
  std::string ac((std::istreambuf_iterator<char>(f)), {});
  nuvem::Config c{std::getenv("TIVRA_NUVEM_FILHO_URL"), std::getenv("TIVRA_NUVEM_FILHO_CHAVE"),
                  std::chrono::seconds(15), "1.0.14"};
  nuvem::Agente a(db, c, logger::New("error", "json", [](std::string_view) {}), nullptr, ac);
  // The parent normally kills the process inside this call, so nothing after it may be relied on.
  a.Ciclo(Context::Background());
}
