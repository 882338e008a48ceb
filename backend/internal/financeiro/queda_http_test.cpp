// A settlement whose server is killed with -9 mid-request, retried with the same key on the
// restarted server, as the settle form does after a failure.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "database/database.h"
#include "financeiro/cenario_test.h"
#include "testsupport/servidor_filho.h"

using namespace tivra;
using nlohmann::json;

namespace {

class FinanceiroQueda : public financeiro::teste::ComServidor {
 protected:
  std::unique_ptr<testsupport::ServidorFilho> Filho() {
    return std::make_unique<testsupport::ServidorFilho>(
        Banco().Nome(), std::vector<std::string>{"JWT_SECRET=" + cfg_.JWT.Secret, "JWT_ISSUER=" + cfg_.JWT.Issuer});
  }
  httplib::Result Baixar(httplib::Client cli, const std::string& id, const std::string& chave) {
    return cli.Post("/api/v1/financeiro/contas-pagar/" + id + "/baixar",
                    {{"Authorization", "Bearer " + gerente}, {"Idempotency-Key", chave}},
                    json{{"valor", "40"}, {"forma", "PIX"}}.dump(), "application/json");
  }
  static bool Esperar(const std::function<bool()>& pronto) {
    for (int i = 0; i < 3000; ++i) {
      if (pronto()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pronto();
  }
};

// The test holds a lock the child's request must wait for: the title's row (the settlement
// has committed nothing) or the audit table (the settlement committed and the server is
// writing its audit line, before the answer is recorded). The child is killed there and
// started again; the retry with the same key and body either settles (nothing had committed)
// or says the settlement was done and its answer lost, and the title is settled once. While
// the first request runs, the same key is still "in progress" on the child and on another
// server (the in-process one) on the same database.
TEST_F(FinanceiroQueda, BaixaMortaComMenos9ARepeticaoComAMesmaChaveNaoEsperaUmDia) {
  struct Caso {
    const char* nome;
    const char* trava;
    bool efeito;  // the settlement committed before the kill
    int status;
    const char* codigo;
  };
  const Caso casos[] = {
      {"morto antes do commit", "SELECT id FROM accounts_payable WHERE id = $1 FOR UPDATE", false, 200, ""},
      {"morto depois do commit, antes de gravar a resposta", "LOCK TABLE audit_logs IN SHARE MODE", true, 409,
       "IDEMPOTENCY_ANSWER_LOST"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = NovaConta("100", "2026-06-10"), chave = "baixa-morta-" + std::to_string(++n);
    auto linha = [&](const std::string& expr) {
      return Conta("SELECT " + expr + " FROM idempotency_keys WHERE chave = $1", {chave});
    };
    auto baixas = [&] { return Conta("SELECT count(*) FROM financial_transactions WHERE payable_id = $1", {id}); };
    std::string instancia;
    {
      database::Conexao trava(Banco().Config());
      trava.Exec(Context::Background(), "BEGIN");
      if (std::string(c.trava).find("$1") != std::string::npos)
        trava.Exec(Context::Background(), c.trava, {id});
      else
        trava.Exec(Context::Background(), c.trava);

      auto filho = Filho();
      std::thread pedido([&] { Baixar(filho->Cliente(), id, chave); });
      bool parado = Esperar([&] {
        return Conta(
                   "SELECT (count(*) > 0)::text FROM pg_stat_activity WHERE datname = current_database() AND "
                   "wait_event_type = 'Lock'") == "true" &&
               linha("(efeito_em IS NOT NULL)::text") == (c.efeito ? "true" : "false");
      });
      if (parado) {
        instancia = linha("instancia::text");
        // A live request: a repeat is in progress on its server and on any other.
        for (auto* srv : {"filho", "outro"}) {
          auto r =
              std::string(srv) == "filho" ? Baixar(filho->Cliente(), id, chave) : Baixar(srv_->Cliente(), id, chave);
          ASSERT_TRUE(r) << srv;
          EXPECT_EQ(r->status, 409) << srv;
          EXPECT_EQ(json::parse(r->body)["error"]["code"], "IDEMPOTENCY_IN_PROGRESS") << srv;
        }
      }
      EXPECT_TRUE(filho->Parar(SIGKILL));
      pedido.join();
      ASSERT_TRUE(parado);
      trava.Exec(Context::Background(), "ROLLBACK");
    }
    EXPECT_EQ(linha("(concluido_em IS NULL)::text || ' ' || (efeito_em IS NOT NULL)::text"),
              std::string("true ") + (c.efeito ? "true" : "false"));
    EXPECT_EQ(baixas(), c.efeito ? "1" : "0");
    // The dead process's session is gone once PostgreSQL sees its connection closed.
    ASSERT_TRUE(
        Esperar([&] { return Conta("SELECT idempotency_instancia_viva($1::integer)::text", {instancia}) == "false"; }));

    auto filho = Filho();
    auto r = Baixar(filho->Cliente(), id, chave);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    auto corpo = json::parse(r->body);
    if (*c.codigo) {
      EXPECT_EQ(corpo["error"]["code"], c.codigo);
    } else {
      EXPECT_EQ(corpo["data"]["valor_pago"], "40");
    }
    auto de_novo = Baixar(filho->Cliente(), id, chave);
    ASSERT_TRUE(de_novo);
    EXPECT_EQ(de_novo->status, c.status);
    EXPECT_EQ(de_novo->get_header_value("Idempotent-Replay"), "true");
    EXPECT_EQ(baixas(), "1");
    EXPECT_EQ(Conta("SELECT valor_pago::text FROM accounts_payable WHERE id = $1", {id}), "40.00");
  }
}

}  // namespace
