// Operations that must not run twice, over real HTTP, when their client or their database
// vanishes at the worst moment: the client hangs up while the operation's COMMIT is on its
// way, or the database goes away while the operation runs. The suite runs on a PostgreSQL
// cluster of its own, which it kills; the server's pool reaches it through a relay the test
// can cut. Letters go through the direct provider to the fake authority.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "database/database.h"
#include "fiscal/loja_na_sefaz_test.h"
#include "fiscal/sefaz_de_teste.h"
#include "testsupport/banco.h"
#include "testsupport/servidor.h"

using namespace tivra;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Waits for `pronto`, polling, up to `limite`.
bool Esperar(const std::function<bool()>& pronto, Clock::duration limite = 30s) {
  for (auto fim = Clock::now() + limite; Clock::now() < fim;) {
    if (pronto()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pronto();
}

class QuedasComChave : public fiscal::teste::LojaNaSefaz {
 protected:
  // A cluster of this suite's own: one test kills it.
  static void SetUpTestSuite() { cluster_ = std::make_unique<testsupport::ClusterProprio>(); }
  static void TearDownTestSuite() { cluster_.reset(); }
  std::shared_ptr<fiscal::Sefaz> Provedor() override { return sefaz.autoridade.sefaz; }
  void AntesDoServidor(config::Config& c) override { c.Fiscal.Sincronizacao = {}; }
  std::shared_ptr<database::DB> BancoDoServidor() override {
    rele_ = std::make_unique<testsupport::Rele>(Banco().Config().Port);
    auto cfg = Banco().Config();
    cfg.Port = rele_->Porta();
    dbServidor_ =
        database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}), cfg);
    return dbServidor_;
  }
  // The request to `alvo_` loses its client once its `commitAlvo_`-th COMMIT has left, as a
  // client that hangs up a few milliseconds too late; the server goes on once its transport saw
  // it go.
  void NaApi(rotas::Grupo& api) override {
    api.Use([this](httpx::Handler next) {
      return [this, next](httpx::Request& r, httpx::Response& w) {
        if (r.Caminho == Alvo()) {
          auto pedido = r.ctx.StopToken();
          r.ctx = database::ComAposEnviarOCommit(r.ctx, [this, pedido](const Context&) {
            if (++commits_ != commitAlvo_) return;
            int fd = cliente_.exchange(-1);
            if (fd < 0) return;
            ::close(fd);
            ouvido_ = Esperar([&] { return pedido.stop_requested(); });
          });
        }
        next(r, w);
      };
    });
  }
  void SetUp() override {
    LojaNaSefaz::SetUp();
    produto = Produto(empresaA, "CAFE", "Café torrado");
    Banco().Consultar("UPDATE products SET preco_venda = 12.5 WHERE id = $1", {produto.String()});
    auto entrada = Chamar("POST", "/api/v1/estoque/entradas",
                          json{{"product_id", produto.String()}, {"quantidade", "20"}, {"custo_unitario", "4"}});
    ASSERT_EQ(entrada.status, 201) << entrada.bruto;
    auto caixa = Chamar("POST", "/api/v1/caixas", json{{"codigo", "01"}, {"nome", "Caixa 01"}});
    ASSERT_EQ(caixa.status, 201) << caixa.bruto;
    auto s = Chamar("POST", "/api/v1/caixas/sessoes",
                    json{{"cash_register_id", caixa.corpo["data"]["id"]}, {"valor_abertura", "100"}});
    ASSERT_EQ(s.status, 201) << s.bruto;
    sessao = s.corpo["data"]["id"];
  }
  void TearDown() override {
    srv_.reset();
    if (dbServidor_) dbServidor_->Close();
    rele_.reset();
    if (int fd = cliente_.exchange(-1); fd >= 0) ::close(fd);
    LojaNaSefaz::TearDown();
  }

  std::string Alvo() {
    std::lock_guard lk(mu_);
    return alvo_;
  }
  // An open sale of two coffees (25.00) in the session.
  std::string VendaAberta() {
    auto v = Chamar("POST", "/api/v1/vendas", json::object());
    EXPECT_EQ(v.status, 201) << v.bruto;
    std::string id = v.corpo["data"]["id"];
    auto i =
        Chamar("POST", "/api/v1/vendas/" + id + "/itens", json{{"product_id", produto.String()}, {"quantidade", "2"}});
    EXPECT_EQ(i.status, 201) << i.bruto;
    return id;
  }
  static json PagamentoEmDinheiro() {
    return json{{"pagamentos", json::array({{{"forma", "DINHEIRO"}, {"valor", "25"}}})}};
  }
  // Sends the request on a connection of its own and leaves it to the hook to close.
  void EnviarSemEsperar(const std::string& caminho, const std::string& chave, const std::string& corpo) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(srv_->Porta()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string pedido = "POST " + caminho + " HTTP/1.1\r\nHost: loja\r\nAuthorization: Bearer " + tudo +
                         "\r\nIdempotency-Key: " + chave +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) +
                         "\r\n\r\n" + corpo;
    cliente_ = s;
    ASSERT_EQ(::send(s, pedido.data(), pedido.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pedido.size()));
  }
  std::string Chave(const std::string& chave, const std::string& expr) {
    auto r = Banco().Consultar("SELECT (" + expr + ")::text FROM idempotency_keys WHERE chave = $1", {chave});
    return r.empty() || !r[0] ? "-" : *r[0];
  }

  fiscal::teste::SefazProgramavel sefaz;
  std::string sessao;
  std::unique_ptr<testsupport::Rele> rele_;
  std::shared_ptr<database::DB> dbServidor_;
  std::mutex mu_;
  std::string alvo_;
  std::atomic<int> cliente_{-1};
  std::atomic<bool> ouvido_{false};
  std::atomic<int> commits_{0}, commitAlvo_{1};
  static inline std::unique_ptr<testsupport::ClusterProprio> cluster_;
};

// The client hangs up while the COMMIT is on its way and the server hears it before the
// answer comes back. The work is committed, so the operation finishes and its answer is
// recorded: the retry with the same key and body replays it, and the work happened once.
TEST_F(QuedasComChave, ClienteQueDesligaComOCommitACaminhoTemARespostaGravada) {
  struct Caso {
    const char* nome;
    std::function<std::string()> caminho;  // prepares what the operation needs
    std::function<json()> corpo;
    int status;
    std::function<std::string()> efeito;
    const char* esperado;
    int commit = 1;  // the COMMIT, counted from the request's first, that carries the work
  };
  std::string vendaAberta, item, vendaDevolvida, conta, nota;
  const std::string movimentos = "/api/v1/caixas/sessoes/";
  auto contar = [&](const std::string& sql, const std::vector<std::optional<std::string>>& p) {
    return Banco().Valor("SELECT (" + sql + ")::text", p);
  };
  const Caso casos[] = {
      {"suprimento", [&] { return movimentos + sessao + "/suprimento"; },
       [] {
         return json{{"valor", "10"}, {"motivo", "Troco"}};
       },
       201, [&] { return contar("SELECT count(*) FROM cash_movements WHERE tipo = 'SUPRIMENTO'", {}); }, "1"},
      {"sangria", [&] { return movimentos + sessao + "/sangria"; },
       [] {
         return json{{"valor", "5"}, {"motivo", "Banco"}};
       },
       201, [&] { return contar("SELECT count(*) FROM cash_movements WHERE tipo = 'SANGRIA'", {}); }, "1"},
      {"baixa parcial",
       [&] {
         auto r = Chamar("POST", "/api/v1/financeiro/contas-pagar",
                         json{{"descricao", "Conta de luz"}, {"valor", "100"}, {"vencimento", "2026-06-10"}});
         EXPECT_EQ(r.status, 201) << r.bruto;
         conta = r.corpo["data"].value("id", "");
         return "/api/v1/financeiro/contas-pagar/" + conta + "/baixar";
       },
       [] {
         return json{{"valor", "40"}, {"forma", "PIX"}};
       },
       200,
       [&] {
         return contar(
             "SELECT valor_pago || ' ' || (SELECT count(*) FROM financial_transactions WHERE payable_id = "
             "$1) FROM accounts_payable WHERE id = $1",
             {conta});
       },
       "40.00 1"},
      {"devolução parcial",
       [&] {
         vendaDevolvida = VendaAberta();
         auto f = Chamar("POST", "/api/v1/vendas/" + vendaDevolvida + "/finalizar", PagamentoEmDinheiro());
         EXPECT_EQ(f.status, 200) << f.bruto;
         item = f.corpo["data"]["itens"][0].value("id", "");
         return "/api/v1/vendas/" + vendaDevolvida + "/devolucoes";
       },
       [&] {
         return json{{"itens", json::array({{{"sale_item_id", item}, {"quantidade", "1"}}})}};
       },
       201,
       [&] {
         return contar(
             "SELECT quantidade_devolvida || ' ' || (SELECT count(*) FROM sale_returns) FROM sale_items "
             "WHERE id = $1",
             {item});
       },
       "1.0000 1"},
      {"carta de correção",
       [&] {
         nota = NotaAutorizada(55).value("id", "");
         return "/api/v1/fiscal/documentos/" + nota + "/cartas";
       },
       [] {
         return json{{"correcao", "Endereço de entrega: Rua B, 15, fundos"}};
       },
       200,
       [&] {
         return contar("SELECT count(*) FROM fiscal_events WHERE document_id = $1 AND tipo = 'CARTA_CORRECAO'",
                       {nota}) +
                " " + std::to_string(sefaz.Pedidos("110110"));
       },
       // the first settles what a stopped process may have left of the note's events
       "1 1", 2},
      {"finalização",
       [&] {
         vendaAberta = VendaAberta();
         return "/api/v1/vendas/" + vendaAberta + "/finalizar";
       },
       PagamentoEmDinheiro, 200,
       [&] {
         return contar(
             "SELECT status || ' ' || (SELECT count(*) FROM sale_payments WHERE sale_id = $1) || ' ' || "
             "(SELECT count(*) FROM cash_movements WHERE documento_id = $1) FROM sales WHERE id = $1",
             {vendaAberta});
       },
       "FINALIZADA 1 1"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto caminho = c.caminho();
    auto corpo = c.corpo();
    const std::string chave = "desliga-" + std::to_string(++n), texto = corpo.dump();
    {
      std::lock_guard lk(mu_);
      alvo_ = caminho;
    }
    ouvido_ = false;
    commits_ = 0;
    commitAlvo_ = c.commit;
    EnviarSemEsperar(caminho, chave, texto);
    // Done with the first request: its answer recorded, or its key freed.
    ASSERT_TRUE(Esperar([&] { return cliente_ == -1 && Chave(chave, "concluido_em IS NOT NULL") != "false"; }));
    EXPECT_TRUE(ouvido_) << "o servidor não viu o cliente sair";
    EXPECT_EQ(Chave(chave, "efeito_em IS NOT NULL"), "true");

    auto r = Chamar("POST", caminho, corpo, chave);
    EXPECT_EQ(r.status, c.status) << r.bruto;
    EXPECT_TRUE(r.replay) << r.bruto;
    EXPECT_EQ(c.efeito(), c.esperado);
  }
}

// A finalisation in flight when the database goes away, killed with -9 or cut off from this
// server: its key could not be freed then, and it names this live server. Once the database
// is back, the same key and body finalise the sale once, on the same server, without waiting
// for the key to expire.
TEST_F(QuedasComChave, ChaveEmCursoQuandoOBancoCaiRodaQuandoEleVolta) {
  struct Caso {
    const char* nome;
    bool matar;  // kill -9 of the database server; otherwise the network to it is cut
  };
  int n = 0;
  for (const auto& c : {Caso{"banco morto", true}, Caso{"banco inalcançável", false}}) {
    SCOPED_TRACE(c.nome);
    auto venda = VendaAberta();
    const std::string caminho = "/api/v1/vendas/" + venda + "/finalizar",
                      chave = "finalizar-na-queda-" + std::to_string(++n);
    int primeira = 0;
    {
      // Holds the sale, so the finalisation waits inside its transaction, its key reserved.
      database::Conexao trava(Banco().Config());
      trava.Exec(Context::Background(), "BEGIN");
      trava.Exec(Context::Background(), "SELECT id FROM sales WHERE id = $1 FOR UPDATE", {venda});
      std::thread pedido([&] {
        auto r = srv_->Cliente().Post(caminho, {{"Authorization", "Bearer " + tudo}, {"Idempotency-Key", chave}},
                                      PagamentoEmDinheiro().dump(), "application/json");
        if (r) primeira = r->status;
      });
      bool parado = Esperar([&] {
        return Banco().Valor(
                   "SELECT count(*)::text FROM pg_stat_activity WHERE datname = current_database() AND "
                   "wait_event_type = 'Lock'") != "0";
      });
      if (c.matar) {
        // The reservation went without waiting for the disk; a commit that waits takes it
        // to the log first, so the crash leaves the key as it stood. It must write to the log
        // itself: one that wrote nothing before its commit record does not wait.
        Banco().Consultar("SELECT pg_logical_emit_message(true, 'teste', '')");
        cluster_->Matar();
      } else {
        rele_->Interromper(true);
      }
      pedido.join();
      if (!c.matar) trava.Exec(Context::Background(), "ROLLBACK");
      ASSERT_TRUE(parado);
    }
    EXPECT_EQ(primeira, 500);
    // Read while the database may still be recovering.
    auto chaveAgora = [&](const std::string& expr) {
      try {
        return Chave(chave, expr);
      } catch (const std::exception&) {
        return std::string("?");
      }
    };
    if (c.matar) {
      cluster_->Subir();
    } else {
      // The release failed with the database: the key is still unfinished.
      EXPECT_EQ(Chave(chave, "concluido_em IS NULL AND efeito_em IS NULL"), "true");
      rele_->Interromper(false);
      // The server's mark in the database died with its connection; its watch takes it back,
      // so the key names a live server again (unless this server already freed it).
      EXPECT_TRUE(Esperar([&] {
        auto viva = chaveAgora("idempotency_instancia_viva(instancia)");
        return viva == "true" || viva == "-";
      }));
    }
    // Nobody retries meanwhile: the server frees the key by itself once the database is back,
    // within a few rounds of its job for what it could not free.
    EXPECT_TRUE(Esperar([&] { return chaveAgora("id") == "-"; }, 15s));
    EXPECT_EQ(Banco().Valor("SELECT status FROM sales WHERE id = $1", {venda}), "ABERTA");

    auto r = Chamar("POST", caminho, PagamentoEmDinheiro(), chave);
    ASSERT_EQ(r.status, 200) << r.bruto;
    EXPECT_FALSE(r.replay);
    EXPECT_EQ(r.corpo["data"]["status"], "FINALIZADA");
    auto de_novo = Chamar("POST", caminho, PagamentoEmDinheiro(), chave);
    EXPECT_EQ(de_novo.status, 200);
    EXPECT_TRUE(de_novo.replay);
    EXPECT_EQ(Banco().Valor("SELECT count(*)::text FROM sale_payments WHERE sale_id = $1", {venda}), "1");
    EXPECT_EQ(Banco().Valor("SELECT count(*)::text FROM cash_movements WHERE documento_id = $1", {venda}), "1");
  }
}

}  // namespace
