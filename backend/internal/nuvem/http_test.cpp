// The /api/v1/nuvem routes over real HTTP, with the fake cloud behind the connection.
#include <filesystem>
#include <fstream>

#include "testsupport/api.h"
#include "testsupport/nuvem_falsa.h"

namespace tivra::nuvem {
namespace {

using nlohmann::json;

// Fixture that runs the API against a fake cloud whose address and credential go into the server's
// configuration. It leaves the environment's own cloud URL and key unset, so each test starts with
// sending switched off until something is saved. Derived fixtures change single settings through
// AjustarMais.
class RotasNuvem : public testsupport::ComApiReal {
 protected:
  void Ajustar(config::Config& c) override {
    // A fresh UUID in the name keeps test processes running at the same time from overwriting each
    // other's certificate file.
    raizes_ = std::filesystem::temp_directory_path() / ("raizes-nuvem-" + Uuid::V4().String() + ".pem");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed to the configuration.
    std::ofstream(raizes_) << nuvem.AutoridadePem();
    // The vault that seals the cloud key depends on this value; with it empty, saving a key is
    // refused with VAULT_UNAVAILABLE.
    c.Fiscal.EncryptionKey = "chave-de-criptografia-de-teste-com-32+";
    c.Boletos.TesteRaizesTLS = raizes_.string();
    c.Nuvem.URLPadrao = nuvem.Base();
    c.Nuvem.Credencial = nuvem.Credencial;
    c.Nuvem.Intervalo = std::chrono::hours(1);  // the server's own agent stays out of the way
    // Must stay last, so that a derived fixture can override the values set above.
    AjustarMais(c);
  }
  virtual void AjustarMais(config::Config&) {}
  // The base fixture is torn down first, so the certificate file still exists for as long as the
  // API may be using it.
  void TearDown() override {
    ComApiReal::TearDown();
    std::filesystem::remove(raizes_);
  }

  // A nil company means company A. The token carries mobile.manage but not "*", so it passes the
  // route check and can still fail the service's server-wide check.
  std::string Gerente(const Uuid& empresa = Uuid()) {
    return Token(empresa.IsNil() ? empresaA : empresa, {"mobile.manage"});
  }
  // Holds "*", which satisfies the server-wide check however many companies exist.
  std::string Admin() { return Token(empresaA, {"*"}); }
  // Inserts a user directly and returns the id. The login doubles as name, username and local part
  // of the e-mail; the stored password is a placeholder, since these tests log in with ready-made
  // tokens.
  Uuid NovoUsuario(const Uuid& empresa, const std::string& login) {
    return *Uuid::Parse(Contar(
        "INSERT INTO users (company_id, nome, email, username, password_hash) VALUES ($1, $2, $2 || '@x.test', $2,"
        " 'x') RETURNING id",
        {empresa.String(), login}));
  }
  // Nothing secret in any answer, log line or audit row.
  void SemSegredos(const std::vector<std::string>& segredos, const std::vector<json>& respostas) {
    // Turning whole rows into JSON text searches every column of the audit table, including
    // columns added later.
    auto auditoria = Banco().Consultar("SELECT row_to_json(a)::text FROM audit_logs a");
    for (const auto& s : segredos) {
      EXPECT_EQ(log_.Tudo().find(s), std::string::npos) << s;
      for (const auto& r : respostas) EXPECT_EQ(r.dump().find(s), std::string::npos) << s;
      for (const auto& a : auditoria) EXPECT_EQ(a.value_or("").find(s), std::string::npos) << s;
    }
  }

  testsupport::NuvemFalsa nuvem;
  std::filesystem::path raizes_;
};

// Follows the manual configuration through its life: nothing saved, refused input, first save,
// switching off, key change and removal. The steps build on one another, so their order matters.
TEST_F(RotasNuvem, ConfiguracaoPelaTela) {
  auto adm = Admin();
  auto r = Chamar("GET", "/api/v1/nuvem/config", adm);
  ASSERT_EQ(r.status, 200);
  // The whole object is compared, so this also proves that updated_at is left out, not sent as
  // null, while nothing is saved.
  EXPECT_EQ(r.corpo["data"],
            json({{"configurada", false}, {"url", ""}, {"tem_chave", false}, {"ativo", false}, {"origem", "nenhuma"}}));

  // Without a key the service only updates an existing row. There is none yet, so zero rows change
  // and the missing key is reported.
  auto semChave = Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", nuvem.Base()}});
  EXPECT_EQ(semChave.status, 422);
  EXPECT_EQ(semChave.Campo("chave"), "Informe a chave de sincronização da nuvem");
  EXPECT_EQ(Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", "nuvem.exemplo"}, {"chave", "k"}}).Campo("url"),
            "Informe o endereço completo da nuvem, começando com https://");

  const std::string chave = "tsk_segredo-muito-secreto-123";
  // The address is trimmed and loses its trailing slashes: two spaces, the base and "//" come back
  // as the bare base, as checked below.
  auto salva = Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", "  " + nuvem.Base() + "//"}, {"chave", chave}});
  ASSERT_EQ(salva.status, 200) << salva.corpo.dump();
  EXPECT_EQ(salva.corpo["message"], "Configuração da nuvem salva");
  EXPECT_EQ(salva.corpo["data"]["url"], nuvem.Base());
  EXPECT_EQ(salva.corpo["data"]["tem_chave"], true);
  EXPECT_EQ(salva.corpo["data"]["origem"], "tela");
  EXPECT_EQ(Contar("SELECT count(*) FROM audit_logs WHERE acao = 'NUVEM_CONFIGURADA'"), "1");

  // Later saves without a key keep the key and the company code.
  Banco().Consultar("UPDATE nuvem_estado SET empresa_codigo = 'C1', empresa_chave_hash = 'h'");
  auto desligada = Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", nuvem.Base()}, {"ativo", false}});
  ASSERT_EQ(desligada.status, 200);
  EXPECT_EQ(desligada.corpo["data"]["ativo"], false);
  EXPECT_EQ(Contar("SELECT empresa_codigo FROM nuvem_estado"), "C1");
  auto st = Chamar("GET", "/api/v1/nuvem/status", adm);
  EXPECT_EQ(st.corpo["data"]["ligada"], false);
  EXPECT_EQ(st.corpo["data"]["empresa_codigo"], "C1");
  // A new key forgets the code until the agent asks again.
  auto nova = Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", nuvem.Base()}, {"chave", chave + "2"}});
  EXPECT_EQ(nova.status, 200);
  EXPECT_TRUE(Chamar("GET", "/api/v1/nuvem/status", adm).corpo["data"]["empresa_codigo"].is_null());

  EXPECT_EQ(Chamar("DELETE", "/api/v1/nuvem/config", adm).status, 200);
  // The row is already gone, so the delete affects zero rows and becomes a 404.
  auto segunda = Chamar("DELETE", "/api/v1/nuvem/config", adm);
  EXPECT_EQ(segunda.status, 404);
  EXPECT_EQ(segunda.Codigo(), "NUVEM_CONFIG_NOT_FOUND");
  // The second key is the first one plus "2", so searching for the first finds a leak of either.
  SemSegredos({chave}, {r.corpo, salva.corpo, desligada.corpo, nova.corpo, st.corpo});
}

// The cloud configuration is shared by the whole server. The fixture has two live companies, so a
// manager of one of them may read the status but not make these writes.
TEST_F(RotasNuvem, EscritasDoServidorPedemDireitoDoServidorComMaisDeUmaEmpresa) {
  auto gerente = Gerente();
  auto usuario = NovoUsuario(empresaA, "caio");
  struct Caso {
    std::string metodo, caminho;
    json corpo;
  } casos[] = {
      {"PUT", "/api/v1/nuvem/config", json{{"url", nuvem.Base()}, {"chave", "k"}}},
      {"DELETE", "/api/v1/nuvem/config", json()},
      {"POST", "/api/v1/nuvem/conectar", json::object()},
      {"PUT", "/api/v1/nuvem/usuarios/" + usuario.String(),
       json{{"senha", "senhaforte123"}, {"permissoes", {"mobile.dashboard"}}}},
  };
  for (const auto& c : casos) {
    // A null JSON value stands for sending no body at all, which differs from the empty object
    // used for the connect call.
    auto r = Chamar(c.metodo, c.caminho, gerente, c.corpo.is_null() ? std::nullopt : std::optional<json>(c.corpo));
    EXPECT_EQ(r.status, 403) << c.metodo << " " << c.caminho;
  }
  // The refusal comes before any network traffic, so connecting must check the right before it
  // contacts the cloud.
  EXPECT_EQ(nuvem.Pedidos().size(), 0u);
  EXPECT_EQ(Chamar("GET", "/api/v1/nuvem/status", gerente).status, 200);
  // One live company: its manager is enough.
  Banco().Consultar("UPDATE companies SET deleted_at = now() WHERE id = $1", {empresaB.String()});
  EXPECT_EQ(Chamar("PUT", "/api/v1/nuvem/config", gerente, json{{"url", nuvem.Base()}, {"chave", "k"}}).status, 200);
  // Here the route's own permission check refuses: the token lacks mobile.manage, whatever the
  // number of companies.
  EXPECT_EQ(Chamar("GET", "/api/v1/nuvem/status", Token(empresaA, {"sales.read"})).status, 403);
}

// Connecting stores the key the cloud hands out and, when the cloud reports a new shop, queues the
// store's data again from scratch. The second half repeats the call with an existing shop, where
// nothing may be queued.
TEST_F(RotasNuvem, ConectarGuardaAChaveNovaEReenviaTudoParaUmaLojaNova) {
  auto adm = Admin();
  // A sale the previous shop in the cloud already had, and one that is too old.
  Contar("INSERT INTO branches (company_id, codigo, nome) VALUES ($1, '1', 'Matriz') RETURNING id",
         {empresaA.String()});
  std::string filial = Contar("SELECT id FROM branches WHERE company_id = $1", {empresaA.String()});
  std::string recente = Contar(
      "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total, finalizada_em) VALUES ($1, $2, 1,"
      " 'FINALIZADA', 1, 1, now() - interval '10 days') RETURNING id",
      {empresaA.String(), filial});
  Contar(
      "INSERT INTO sales (company_id, branch_id, numero, status, subtotal, total, finalizada_em) VALUES ($1, $2,"
      " 2, 'FINALIZADA', 1, 1, now() - interval '120 days') RETURNING id",
      {empresaA.String(), filial});
  // Records the recent sale as already sent. A resend that did not clear this table would leave
  // the row behind, which the count of zero below would catch.
  Banco().Consultar("INSERT INTO nuvem_vendas_enviadas (sale_id, versao) VALUES ($1, 1)", {recente});
  // Empties the queue after the inserts, so that the counts below come from connecting alone.
  Banco().Consultar("DELETE FROM nuvem_pendencias");

  EXPECT_EQ(Chamar("POST", "/api/v1/nuvem/conectar", adm).status, 422) << "a body is required";
  auto r = Chamar("POST", "/api/v1/nuvem/conectar", adm, json::object());
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "Tivra Mobile conectado");
  EXPECT_EQ(r.corpo["data"], json({{"codigo", "LOJA42"}, {"nome", "Empresa A Ltda"}, {"nova", true}}));
  auto pedido = nuvem.Pedidos().back();
  EXPECT_EQ(pedido.Cabecalho("Authorization"), "Bearer " + nuvem.Credencial);
  EXPECT_EQ(json::parse(pedido.Corpo), json({{"nome", "Empresa A Ltda"}, {"novo_codigo", false}}));
  // Sales from the last 90 days are resent: the one from 10 days ago qualifies and the one from
  // 120 days ago does not, leaving 1. The filter on the type ignores other records queued by the
  // same call.
  EXPECT_EQ(Contar("SELECT count(*) FROM nuvem_pendencias WHERE tipo = 'venda'"), "1");
  EXPECT_EQ(Contar("SELECT chave::text FROM nuvem_pendencias WHERE tipo = 'venda'"), recente);
  EXPECT_EQ(Contar("SELECT count(*) FROM nuvem_vendas_enviadas"), "0");
  // PostgreSQL hashes the fake cloud's key independently, which proves that the state row holds
  // the SHA-256 of that same key. In SQL, joining with a NULL gives NULL, so a missing code or
  // hash fails here too.
  EXPECT_EQ(Contar("SELECT empresa_codigo || '|' || empresa_chave_hash FROM nuvem_estado"),
            "LOJA42|" + Contar("SELECT encode(sha256($1::bytea), 'hex')", {nuvem.Chave}));
  auto cfg = Chamar("GET", "/api/v1/nuvem/config", adm);
  EXPECT_EQ(cfg.corpo["data"]["url"], nuvem.Base());

  // An existing shop re-sends nothing; a new code is asked for.
  Banco().Consultar("DELETE FROM nuvem_pendencias");
  // The fake now answers that the shop is not new, so the resend step is skipped and the queue
  // stays empty.
  nuvem.Ajustar([](auto& a) { a.LojaNova = false; });
  auto denovo = Chamar("POST", "/api/v1/nuvem/conectar", adm, json{{"novo_codigo", true}});
  ASSERT_EQ(denovo.status, 200);
  EXPECT_EQ(denovo.corpo["data"]["codigo"], "NOVO2");
  EXPECT_EQ(Contar("SELECT count(*) FROM nuvem_pendencias"), "0");
  // There are two audit rows with this action by now; sorting by creation time picks the one from
  // the second connection.
  EXPECT_EQ(Contar("SELECT descricao FROM audit_logs WHERE acao = 'NUVEM_CONFIGURADA' ORDER BY created_at DESC"
                   " LIMIT 1"),
            "Tivra Mobile conectado: NOVO2 (código novo)");
  SemSegredos({nuvem.Credencial, nuvem.Chave, "tsk_chave-nova-1"}, {r.corpo, cfg.corpo, denovo.corpo});
}

// An address given in the request is accepted only if it equals one the server already has. The
// second part checks that a refused or unreadable answer from the cloud leaves the saved key as it
// was.
TEST_F(RotasNuvem, ACredencialSoVaiParaUmaNuvemConhecida) {
  auto adm = Admin();
  auto r = Chamar("POST", "/api/v1/nuvem/conectar", adm, json{{"url", "https://127.0.0.1:9/"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.Campo("url"), "Use o endereço da nuvem configurado neste servidor");
  // The address is rejected before the request is built, so the credential was not sent anywhere.
  EXPECT_EQ(nuvem.Pedidos().size(), 0u);
  // The default address itself, written with a trailing slash, is known.
  EXPECT_EQ(Chamar("POST", "/api/v1/nuvem/conectar", adm, json{{"url", nuvem.Base() + "/"}}).status, 200);

  struct Caso {
    std::function<void(testsupport::NuvemFalsa::Ajustes&)> ajuste;
    std::string codigo, mensagem;
  } casos[] = {
      {[](auto& a) { a.RecusarConexao = true; }, "NUVEM_RECUSOU", "Loja bloqueada na nuvem"},
      {[](auto& a) { a.NaoJSON = true; }, "NUVEM_RESPOSTA_INVALIDA",
       "A nuvem respondeu algo inesperado. Tente de novo em instantes."},
  };
  // Taken after the successful connection above, so there is a stored key that a failed attempt
  // could wrongly replace.
  std::string antes = Contar("SELECT encode(chave_cifrada, 'hex') FROM nuvem_config");
  for (const auto& c : casos) {
    nuvem.Ajustar([&](auto& a) {
      // Resets the fake first, so that one case's failure mode does not carry over into the next.
      a = {};
      c.ajuste(a);
    });
    auto f = Chamar("POST", "/api/v1/nuvem/conectar", adm, json::object());
    EXPECT_EQ(f.status, 502);
    EXPECT_EQ(f.Codigo(), c.codigo);
    EXPECT_EQ(f.corpo["error"]["message"], c.mensagem);
    EXPECT_EQ(Contar("SELECT encode(chave_cifrada, 'hex') FROM nuvem_config"), antes) << "nothing saved";
  }
}

// Same server without an encryption key, which makes the vault unavailable.
class RotasNuvemSemCofre : public RotasNuvem {
  void AjustarMais(config::Config& c) override { c.Fiscal.EncryptionKey.clear(); }
};

// A cloud key is stored only in sealed form, so both ways of saving one stop with 409. Connecting
// must stop before calling the cloud, or it would obtain a key it cannot keep.
TEST_F(RotasNuvemSemCofre, SemChaveDeCriptografiaNadaSeGuarda) {
  auto adm = Admin();
  auto r = Chamar("POST", "/api/v1/nuvem/conectar", adm, json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.Codigo(), "VAULT_UNAVAILABLE");
  EXPECT_EQ(Chamar("PUT", "/api/v1/nuvem/config", adm, json{{"url", nuvem.Base()}, {"chave", "k"}}).status, 409);
  EXPECT_EQ(nuvem.Pedidos().size(), 0u);
}

// Same server with a working vault but no store credential, so connecting gets past the vault
// check and stops at the next one.
class RotasNuvemSemCredencial : public RotasNuvem {
  void AjustarMais(config::Config& c) override { c.Nuvem.Credencial.clear(); }
};

TEST_F(RotasNuvemSemCredencial, ConectarDizQueFaltaACredencial) {
  auto r = Chamar("POST", "/api/v1/nuvem/conectar", Admin(), json::object());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.Codigo(), "NUVEM_SEM_CREDENCIAL");
  EXPECT_EQ(nuvem.Pedidos().size(), 0u);
}

// Covers granting, suspending, listing and removing app access. The user of company B checks that
// even a "*" token stays within its own company.
TEST_F(RotasNuvem, AcessoAoAplicativo) {
  auto adm = Admin();
  auto caio = NovoUsuario(empresaA, "caio");
  auto deB = NovoUsuario(empresaB, "gil");
  const std::string caminho = "/api/v1/nuvem/usuarios/" + caio.String();

  auto semSenha = Chamar("PUT", caminho, adm, json{{"permissoes", {"mobile.dashboard"}}});
  EXPECT_EQ(semSenha.status, 422);
  EXPECT_EQ(semSenha.Campo("senha"), "Defina a senha do aplicativo para este usuário");
  // One valid and one unknown permission: a single unknown name rejects the whole request, and the
  // message names it.
  EXPECT_EQ(Chamar("PUT", caminho, adm, json{{"senha", "senhaforte123"}, {"permissoes", {"mobile.dashboard", "x"}}})
                .Campo("permissoes"),
            "Permissão desconhecida: x");
  EXPECT_EQ(Chamar("PUT", caminho, adm, json{{"senha", "curta"}, {"permissoes", {"mobile.dashboard"}}}).status, 422);
  auto outra = Chamar("PUT", "/api/v1/nuvem/usuarios/" + deB.String(), adm,
                      json{{"senha", "senhaforte123"}, {"permissoes", {"mobile.dashboard"}}});
  // The lookup filters by the token's company, so a user of another company looks the same as one
  // that does not exist: 404, not 403.
  EXPECT_EQ(outra.status, 404);
  EXPECT_EQ(outra.Codigo(), "USER_NOT_FOUND");

  auto ok = Chamar("PUT", caminho, adm, json{{"senha", "senhaforte123"}, {"permissoes", {"mobile.vendas.ler"}}});
  ASSERT_EQ(ok.status, 200) << ok.corpo.dump();
  EXPECT_EQ(ok.corpo["data"], json({{"user_id", caio.String()},
                                    {"nome", "caio"},
                                    {"username", "caio"},
                                    {"permissoes", {"mobile.vendas.ler"}},
                                    {"ativo", true},
                                    {"liberado", true}}));
  std::string hash = Contar("SELECT password_hash FROM mobile_acessos WHERE user_id = $1", {caio.String()});
  // Searching backwards from position 0 is a "starts with" test. The prefix marks a bcrypt hash
  // with cost 12, so the password itself was not stored.
  EXPECT_EQ(hash.rfind("$2b$12$", 0), 0u);
  // Suspending keeps the password.
  auto suspenso = Chamar("PUT", caminho, adm, json{{"permissoes", {"mobile.dashboard"}}, {"ativo", false}});
  EXPECT_EQ(suspenso.corpo["data"]["ativo"], false);
  EXPECT_EQ(suspenso.corpo["data"]["liberado"], true);
  // Sending no password takes the update path, which leaves the hash column alone.
  EXPECT_EQ(Contar("SELECT password_hash FROM mobile_acessos WHERE user_id = $1", {caio.String()}), hash);

  auto lista = Chamar("GET", "/api/v1/nuvem/usuarios", adm);
  ASSERT_EQ(lista.status, 200);
  bool achou = false;
  for (const auto& u : lista.corpo["data"]) {
    EXPECT_NE(u["user_id"], deB.String());
    if (u["user_id"] == caio.String()) {
      achou = true;
      EXPECT_EQ(u["permissoes"], json({"mobile.dashboard"}));
      EXPECT_EQ(u["ativo"], false);
    }
  }
  // Without this flag the loop would pass on a list that lacks the user.
  EXPECT_TRUE(achou);

  EXPECT_EQ(Chamar("DELETE", "/api/v1/nuvem/usuarios/" + deB.String(), adm).Codigo(), "MOBILE_ACCESS_NOT_FOUND");
  EXPECT_EQ(Chamar("DELETE", caminho, adm).status, 200);
  auto denovo = Chamar("DELETE", caminho, adm);
  EXPECT_EQ(denovo.status, 404);
  EXPECT_EQ(denovo.Codigo(), "MOBILE_ACCESS_NOT_FOUND");
  // The password hash counts as a secret too, so it must not appear in answers, logs or audit
  // rows.
  SemSegredos({"senhaforte123", hash}, {ok.corpo, suspenso.corpo, lista.corpo});
}

// An item counts as rejected only when the rejected version equals its current one. Version 5 was
// never rejected and version 7 changed after 6 was refused, so both are pending; 6 rejected at 6
// is the single rejected item.
TEST_F(RotasNuvem, StatusContaPendentesERecusados) {
  Banco().Consultar(
      "INSERT INTO nuvem_pendencias (tipo, chave, versao, rejeitada_versao) VALUES"
      " ('cliente', gen_random_uuid(), 5, NULL), ('cliente', gen_random_uuid(), 6, 6),"
      " ('cliente', gen_random_uuid(), 7, 6)");
  auto r = Chamar("GET", "/api/v1/nuvem/status", Gerente());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.corpo["data"]["pendentes"], 2);
  EXPECT_EQ(r.corpo["data"]["rejeitadas"], 1);
  EXPECT_EQ(r.corpo["data"]["ligada"], false);
}

}  // namespace
}  // namespace tivra::nuvem
