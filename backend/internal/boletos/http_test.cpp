// Bank slips over real HTTP, on a fresh database, against a fake bank over mutual TLS.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <signal.h>

#include "auth/tokens.h"
#include "boletos/service.h"
#include "server/router.h"
#include "testsupport/api.h"
#include "testsupport/inter_falso.h"
#include "testsupport/servidor_filho.h"

namespace tivra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::InterFalso;
using testsupport::ParTLS;
using testsupport::RespostaApi;

// Covers the three permissions the slip routes ask for, so a refusal seen with tokA or tokB comes
// from the service's own rules and not from the route table.
const std::vector<std::string> kTudo = {"boletos.config", "boletos.emit", "financial.read", "financial.create",
                                        "financial.update"};
// A text distinctive enough that finding it in an answer, a log line, an audit row or the stored
// bytes can only mean that the secret got there.
constexpr const char* kSegredo = "segredo-do-cliente-XYZ-123";

// Runs a server in this process against a fresh database and the fake bank, with two companies
// that have one user each. Requests go through Chamar; svc is the same service object the routes
// use, so a test can also change its waits, pauses and limits or run a worker pass directly. SetUp
// leaves the bank account unconfigured: a test that issues slips calls Configurar first.
class Boletos : public testsupport::ComBanco {
 protected:
  // The order matters: the companies and users need the database, the settings need the fake
  // bank's URL and root file, and the tokens need the same JWT settings that the server gets.
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresaA = NovaEmpresa("Empresa A Ltda", "11444777000161");
    empresaB = NovaEmpresa("Empresa B Ltda", "45723174000110");
    usuarioA = NovoUsuario(empresaA, "ana");
    usuarioB = NovoUsuario(empresaB, "bia");
    // The random part keeps tests that run at the same time from writing over each other's root
    // file.
    raizes_ = std::filesystem::temp_directory_path() / ("raizes-" + Uuid::V4().String() + ".pem");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the server is given the path.
    std::ofstream(raizes_) << banco.RaizPEM();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-de-criptografia-de-teste-com-32+";
    cfg_.Boletos.TesteInterURL = banco.URL();
    cfg_.Boletos.TesteRaizesTLS = raizes_.string();
    // Zero keeps the periodic worker from starting, so a pass happens only where a test calls
    // Sincronizar and the counts of bank requests stay exact.
    cfg_.Boletos.Sincronizacao = std::chrono::seconds(0);
    // Runs after the defaults and before the server is built, so what a derived fixture changes
    // here is what the server starts with.
    Ajustar(cfg_);
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg_, db_,
        [this](testsupport::Grupo&, testsupport::Router& rt) {
          svc = rt.Boletos();
          // Three short waits for the re-query after an issue, no pause between slips in a worker
          // pass, and the time limit on calls to the bank. Tests that need other timings set them
          // again through svc.
          svc->ComEsperas({300ms, 300ms, 300ms}).ComPausas(0ms, 0ms).ComLimiteInter(limite_);
        },
        log.Logger());
    tokA = Token(empresaA, usuarioA, kTudo);
    tokB = Token(empresaB, usuarioB, kTudo);
  }
  // Takes things down in the reverse of SetUp: the server first, since it uses the service and the
  // database, then this fixture's own references, and the base class last.
  void TearDown() override {
    srv_.reset();
    svc.reset();
    db_.reset();
    std::filesystem::remove(raizes_);
    ComBanco::TearDown();
  }
  virtual void Ajustar(config::Config&) {}

  Uuid NovaEmpresa(const std::string& razao, const std::string& cnpj) {
    return *Uuid::Parse(
        Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ($1, $2) RETURNING id", {razao, cnpj}));
  }
  // $2 fills the name, the e-mail's local part and the username. The password hash is a dummy,
  // since tests get their tokens from Token and not from a login.
  Uuid NovoUsuario(const Uuid& empresa, const std::string& nome) {
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO users (company_id, nome, email, username, password_hash) VALUES ($1, $2, $2 || '@loja.com', $2, "
        "'x') RETURNING id",
        {empresa.String(), nome}));
  }
  // The token carries a session id, so a session row is made for the user first. The name inside
  // is ana whichever user is passed, which is why audit rows of user requests are compared with
  // ana.
  std::string Token(const Uuid& empresa, const Uuid& usuario, const std::vector<std::string>& permissoes) {
    auto sessao = *Uuid::Parse(testsupport::SessaoDeTeste(Banco(), usuario.String(), empresa.String()));
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, "ana", {}, permissoes, sessao).Token;
  }

  // A method other than GET or PUT is sent as POST. A missing corpo sends an empty body while
  // json::object() sends {}, and the simulated payment answers these two differently. When no
  // answer comes, the test is marked as failed and an empty result is returned, so the caller goes
  // on.
  RespostaApi Chamar(const std::string& metodo, const std::string& caminho, const std::string& token,
                     const std::optional<json>& corpo = std::nullopt) {
    auto c = srv_->Cliente();
    httplib::Headers h{{"Authorization", "Bearer " + token}};
    std::string texto = corpo ? corpo->dump() : "";
    httplib::Result res = metodo == "GET"   ? c.Get(caminho, h)
                          : metodo == "PUT" ? c.Put(caminho, h, texto, "application/json")
                                            : c.Post(caminho, h, texto, "application/json");
    if (!res) {
      ADD_FAILURE() << metodo << " " << caminho << ": sem resposta";
      return {};
    }
    RespostaApi r{res->status, json(), res->headers};
    // Exceptions are turned off for this parse: a body that is not JSON gives a discarded value
    // instead of throwing, so the caller can still check the status.
    if (!res->body.empty()) r.corpo = json::parse(res->body, nullptr, false);
    respostas_ += res->body;
    return r;
  }

  json Configuracao(const ParTLS& loja, json extra = json::object()) {
    json c = {{"ambiente", "SANDBOX"},
              {"client_id", "cliente-app"},
              {"client_secret", kSegredo},
              {"certificado", loja.PemCertificado()},
              {"chave", loja.PemChave()}};
    // Keys in extra replace the defaults. A null replaces too and does not remove the key:
    // {"chave", nullptr} sends chave as null, which the server takes as a file not sent.
    c.update(extra);
    return c;
  }
  void Configurar(const std::string& tok, json extra = json::object()) {
    auto r = Chamar("PUT", "/api/v1/boletos/configuracao", tok, Configuracao(loja_, extra));
    // A failed ASSERT returns from this helper only, so the test that called it carries on without
    // a configured account.
    ASSERT_EQ(r.status, 200) << r.corpo.dump();
  }

  // A customer with all the address fields that a slip needs. The eleven-digit mobile number lets
  // a test check the split: 11987654321 goes to the bank as area code 11 and number 987654321.
  Uuid NovoCliente(const Uuid& empresa, const std::string& extraSql = "") {
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO customers (company_id, tipo_pessoa, cpf_cnpj, nome, logradouro, numero, bairro, cidade, uf, cep, "
        "email, celular) VALUES ($1, 'PJ', '11222333000181', 'Cliente Pagador Ltda', 'Rua das Flores', '10', "
        "'Centro', 'São Paulo', 'SP', '01310100', 'pagador@cliente.com', '11987654321') RETURNING id" +
            extraSql,
        {empresa.String()}));
  }
  // The slip's value is what remains open: 100 with 40 paid and 10 of discount gives 50. An empty
  // vencimento becomes NULL, and COALESCE then puts the due date ten days ahead.
  Uuid NovaConta(const Uuid& empresa, const std::optional<Uuid>& cliente, const std::string& valor,
                 const std::string& pago = "0", const std::string& desconto = "0", const std::string& vencimento = "") {
    // Compares text, not amounts: only exactly "0" counts as nothing paid, so "0.00" would make
    // the receivable PARCIAL.
    std::string status = pago == "0" ? "ABERTO" : "PARCIAL";
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO accounts_receivable (company_id, customer_id, descricao, vencimento, valor_original, valor_pago, "
        "desconto, status) VALUES ($1, $2, 'Venda a prazo', COALESCE($3::date, CURRENT_DATE + 10), $4, $5, $6, $7) "
        "RETURNING id",
        {empresa.String(), cliente ? std::optional(cliente->String()) : std::nullopt,
         vencimento.empty() ? std::nullopt : std::optional(vencimento), valor, pago, desconto, status}));
  }
  RespostaApi Gerar(const Uuid& conta, const std::string& tok, const std::string& vencimento = "") {
    json c = {{"titulo_id", conta.String()}};
    // Without a date the key is left out of the body, and the slip takes the receivable's own due
    // date.
    if (!vencimento.empty()) c["vencimento"] = vencimento;
    return Chamar("POST", "/api/v1/boletos", tok, c);
  }
  std::string Valor(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(sql, p);
  }
  httplib::Client srvCliente() { return srv_->Cliente(); }
  // What a worker pass of the server does, run here.
  void Sincronizar() { svc->Sincronizar(Context::Background()); }
  // The real server binary on this test's database and fake bank, its worker off.
  std::unique_ptr<testsupport::ServidorFilho> Filho() {
    return std::make_unique<testsupport::ServidorFilho>(
        Banco().Nome(),
        std::vector<std::string>{"JWT_SECRET=" + cfg_.JWT.Secret, "JWT_ISSUER=" + cfg_.JWT.Issuer,
                                 "APP_TIMEZONE=" + cfg_.App.Timezone,
                                 "FISCAL_ENCRYPTION_KEY=" + cfg_.Fiscal.EncryptionKey, "TESTE_INTER_URL=" + banco.URL(),
                                 "TESTE_RAIZES_TLS=" + raizes_.string(), "BOLETOS_SINCRONIZACAO=0"});
  }
  // The slips of a receivable as the screen's list shows them.
  json DaConta(const Uuid& conta) {
    // Asks with company A's token, so it is of use only for receivables of that company.
    auto r = Chamar("GET", "/api/v1/boletos?titulo_id=" + conta.String(), tokA);
    EXPECT_EQ(r.status, 200);
    return r.corpo["data"];
  }
  // Old enough that no issue can still be waiting for the bank's answer about it.
  void Envelhecer(const std::string& id) {
    Banco().Consultar("UPDATE boletos SET created_at = now() - interval '6 minutes' WHERE id = $1", {id});
  }
  // Every own number was sent to the bank once, and no receivable has two live charges there.
  void UmRegistroPorSeuNumero() {
    std::map<std::string, int> envios;
    // An issue sent without seuNumero is counted under the empty text, so two of those would fail
    // the check as well.
    for (const auto& p : banco.Pedidos())
      if (p.operacao == "emitir") ++envios[json::parse(p.corpo).value("seuNumero", "")];
    for (const auto& [seu, n] : envios) EXPECT_EQ(n, 1) << seu;
    // The bank knows a charge by its own number only, so the receivable is looked up in the
    // database and live charges are counted per receivable. Closed charges are left out: one
    // cancelled and one live is allowed.
    std::map<std::string, int> vivas;
    for (const auto& c : banco.Cobrancas())
      if (boletos::Vivo(c.situacao))
        ++vivas[Valor("SELECT receivable_id FROM boletos WHERE seu_numero = $1", {c.seuNumero})];
    for (const auto& [conta, n] : vivas) EXPECT_EQ(n, 1) << conta;
  }

  InterFalso banco;
  // Members are initialised in the order they are declared, so banco must stay above this line:
  // its certificate authority signs the store's certificate.
  ParTLS loja_ = banco.CertificadoDaLoja("Loja de Teste");
  testsupport::LogDeTeste log;
  config::Config cfg_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<boletos::Service> svc;
  Uuid empresaA, empresaB, usuarioA, usuarioB;
  std::string tokA, tokB;
  // Read while SetUp builds the server. Later changes to the limit go through svc->ComLimiteInter.
  Clock::duration limite_ = 5s;
  std::string respostas_;  // every answer body, to look for secrets

 private:
  std::filesystem::path raizes_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

// Moves by whole 24-hour steps and gives the local date as AAAA-MM-DD: Hoje(-1) is yesterday,
// Hoje() today.
std::string Hoje(int dias = 0) {
  auto t = tempo::Agora() + std::chrono::hours(24 * dias);
  return tempo::DataLocal(t);
}

// Follows the account settings of one company through refused saves, a first save and a later
// partial save, checking what is stored, what is shown and what is kept.
TEST_F(Boletos, ConfiguracaoGuardaAsCredenciaisSeladas) {
  auto r = Chamar("GET", "/api/v1/boletos/configuracao", tokA);
  ASSERT_EQ(r.status, 200);
  EXPECT_FALSE(r.corpo["data"]["configurada"]);
  EXPECT_EQ(r.corpo["data"]["dias_agenda"], 30);

  // A first save needs the secret and both files; every message comes at once.
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, json{{"ambiente", "SANDBOX"}, {"client_id", "app"}});
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(r.Campo("client_secret"), "Informe o Client Secret da aplicação do Inter");
  EXPECT_EQ(r.Campo("certificado"), "Envie o certificado (.crt) e a chave (.key) que o Inter gerou com a aplicação");

  // Two separate errors in one request: the certificate comes without its key, and the fine is
  // over the limit. 2.001 is refused although it would round to 2, while 1.999 below is accepted
  // and shown as 2, so the limit applies to the value as sent.
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA,
             Configuracao(loja_, {{"multa_percentual", "2.001"}, {"chave", nullptr}}));
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(r.Campo("certificado"), "Envie os dois arquivos do Inter: o certificado (.crt) e a chave (.key)");
  EXPECT_NE(r.Campo("multa_percentual"), "");

  // Each of the two files is well formed by itself; only the pair is wrong, because the key
  // belongs to another certificate.
  auto outra = banco.CertificadoDaLoja("Outra");
  auto pares = Configuracao(loja_);
  pares["chave"] = outra.PemChave();
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, pares);
  EXPECT_EQ(r.Campo("certificado"), "O certificado e a chave não combinam ou não estão no formato do Inter (PEM)");

  // The last two arguments are offsets from now in seconds: valid from ten days ago until two days
  // ago. That is why the message is expected to name the date 48 hours back.
  auto vencido = ParTLS::Emitir("Vencido", nullptr, false, nullptr, -86400 * 10, -86400 * 2);
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, Configuracao(vencido));
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(
      r.Campo("certificado"), "Este certificado venceu em " + [] {
        auto d = tempo::DataLocal(tempo::Agora() - std::chrono::hours(48));
        // Turns AAAA-MM-DD into DD/MM/AAAA by position: 2026-03-05 has its day at 8, month at 5
        // and year at 0, which gives 05/03/2026.
        return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
      }() + ". Gere outro no Internet Banking do Inter.");

  r = Chamar(
      "PUT", "/api/v1/boletos/configuracao", tokA,
      Configuracao(
          loja_,
          {{"multa_percentual", "1.999"}, {"juros_mensal", 1}, {"dias_agenda", 45}, {"conta_corrente", "12.345-6"}}));
  // The accepted forms are mixed on purpose: the fine is a JSON string and the interest a JSON
  // number. The account number loses its punctuation, 12.345-6 becoming 123456.
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  auto d = r.corpo["data"];
  EXPECT_TRUE(d["configurada"]);
  EXPECT_EQ(d["multa_percentual"], "2");
  EXPECT_EQ(d["conta_corrente"], "123456");
  EXPECT_EQ(d["dias_agenda"], 45);
  EXPECT_FALSE(d.contains("client_secret"));
  EXPECT_FALSE(d["certificado_validade"].is_null());
  auto validade = d["certificado_validade"];
  // The comparison is made by the database on timestamps, so a difference in text format or time
  // zone between answer and column does not matter. A plain boolean is read back as t.
  EXPECT_EQ(Valor("SELECT certificado_validade = $1::timestamptz FROM boleto_settings", {validade.get<std::string>()}),
            "t");
  // Sealed: the stored bytes hold neither the secret nor the key.
  EXPECT_EQ(Valor("SELECT position($1::bytea in client_secret_cifrado) FROM boleto_settings", {kSegredo}), "0");
  // position gives 0 when the searched bytes do not occur.
  EXPECT_EQ(Valor("SELECT position('PRIVATE KEY'::bytea in chave_cifrada) FROM boleto_settings"), "0");

  // A later save without secret and files keeps them; visible settings follow the request.
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA,
             json{{"ambiente", "PRODUCAO"}, {"client_id", " outro-app "}, {"ativo", false}});
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["ambiente"], "PRODUCAO");
  EXPECT_EQ(r.corpo["data"]["client_id"], "outro-app");
  EXPECT_EQ(r.corpo["data"]["certificado_validade"], validade);
  // Fields left out of the request do not all behave alike: dias_agenda keeps its 45, while
  // conta_corrente is cleared to null.
  EXPECT_EQ(r.corpo["data"]["dias_agenda"], 45);
  EXPECT_TRUE(r.corpo["data"]["conta_corrente"].is_null());
  EXPECT_FALSE(r.corpo["data"]["ativo"]);
  // Two saves succeeded, so there are two rows; the refused ones before them left none.
  EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE acao = 'BOLETO_CONFIGURADO'"), "2");

  // The other company sees its own (none).
  r = Chamar("GET", "/api/v1/boletos/configuracao", tokB);
  EXPECT_FALSE(r.corpo["data"]["configurada"]);
  EXPECT_EQ(respostas_.find(kSegredo), std::string::npos);
  EXPECT_EQ(respostas_.find("PRIVATE KEY"), std::string::npos);
}

// The hook clears the encryption key before the server is built, so this server has no key to seal
// credentials with.
class BoletosSemCofre : public Boletos {
  void Ajustar(config::Config& c) override { c.Fiscal.EncryptionKey.clear(); }
};

TEST_F(BoletosSemCofre, SalvarSemChaveDoCofreEhConflitoENadaMuda) {
  auto r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, Configuracao(loja_));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.Codigo(), "COFRE_INDISPONIVEL");
  // Before any other check: an invalid body gets the same answer.
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, json{{"ambiente", "SANDBOX"}, {"client_id", " "}});
  EXPECT_EQ(r.Codigo(), "COFRE_INDISPONIVEL");
  // Neither the complete request nor the invalid one wrote a settings row.
  EXPECT_EQ(Valor("SELECT count(*) FROM boleto_settings"), "0");
}

// Testing the connection amounts to asking the bank for a token over mutual TLS, so the fake
// bank's list of requests shows exactly what was sent and under which certificate.
TEST_F(Boletos, TesteDeConexaoUsaTLSMutuoEVerificaOBanco) {
  Configurar(tokA);
  auto r = Chamar("POST", "/api/v1/boletos/configuracao/testar", tokA);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "O Inter aceitou as credenciais");
  auto pedidos = banco.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  // Compares the whole form body, so the order of the fields and the plus sign between the two
  // scopes count too.
  EXPECT_EQ(pedidos[0].corpo, std::string("client_id=cliente-app&client_secret=") + kSegredo +
                                  "&grant_type=client_credentials&scope=boleto-cobranca.read+boleto-cobranca.write");
  EXPECT_NE(pedidos[0].sujeito.find("CN=Loja de Teste"), std::string::npos);
  // The credentials go in the body, so the token request carries no Authorization header.
  EXPECT_EQ(pedidos[0].autorizacao, "");

  // A certificate of a CA the bank does not know: the handshake fails.
  auto estranha = ParTLS::Emitir("AC estranha", nullptr, true);
  auto deFora = ParTLS::Emitir("Loja de fora", &estranha, false);
  auto cfg = Configuracao(deFora);
  // Saving works because the certificate and key match and are within their dates. That the bank
  // does not know the authority shows up only when a connection is tried.
  ASSERT_EQ(Chamar("PUT", "/api/v1/boletos/configuracao", tokB, cfg).status, 200);
  r = Chamar("POST", "/api/v1/boletos/configuracao/testar", tokB);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Codigo(), "INTER_SEM_CONEXAO");
  // Still the one request from company A: the handshake broke off before any HTTP request of
  // company B could arrive.
  EXPECT_EQ(banco.Pedidos().size(), 1u);
}

// Takes one slip from issue through listing and PDF to a late payment and its posting, then looks
// for secrets in everything the server wrote.
TEST_F(Boletos, EmiteConsultaEBaixaSozinhoQuandoOClientePaga) {
  Configurar(tokA, {{"multa_percentual", "2"}, {"mensagem", "Não receber após o vencimento"}});
  auto cliente = NovoCliente(empresaA);
  // Open balance: 100 minus 40 already paid minus 10 of discount is 50, the value expected on the
  // slip.
  auto conta = NovaConta(empresaA, cliente, "100", "40", "10");

  auto r = Gerar(conta, tokA);
  ASSERT_EQ(r.status, 201) << r.corpo.dump();
  EXPECT_EQ(banco.Contar("consultar"), 1);  // A_RECEBER at the first query ends the re-query
  auto b = r.corpo["data"];
  EXPECT_EQ(r.corpo["message"], "Boleto gerado");
  EXPECT_EQ(b["situacao"], "A_RECEBER");
  EXPECT_EQ(b["valor"], "50");
  EXPECT_EQ(b["seu_numero"].get<std::string>().substr(0, 2), "QZ");
  EXPECT_FALSE(b["linha_digitavel"].is_null());
  EXPECT_FALSE(b["pix_copia_e_cola"].is_null());
  std::string codigo = b["codigo_solicitacao"];
  auto cob = banco.Buscar(codigo);
  ASSERT_TRUE(cob);
  EXPECT_EQ(cob->valor, "50.0");  // the JSON number 50.00, as read back by the fake's parser
  // Index 0 is the token request that had to come first, so the issue is at index 1. The raw body
  // is checked because a JSON parser would hide that the amount was written with two decimals.
  auto pedidoEmissao = banco.Pedidos()[1];
  EXPECT_NE(pedidoEmissao.corpo.find("\"valorNominal\":50.00,"), std::string::npos) << pedidoEmissao.corpo;
  auto em = cob->emissao;
  EXPECT_EQ(em["pagador"]["cpfCnpj"], "11222333000181");
  EXPECT_EQ(em["pagador"]["tipoPessoa"], "JURIDICA");
  EXPECT_EQ(em["pagador"]["ddd"], "11");
  EXPECT_EQ(em["pagador"]["telefone"], "987654321");
  EXPECT_EQ(em["multa"]["codigo"], "PERCENTUAL");
  // Only the fine was configured, so the interest block is left out of the request instead of
  // being sent as zero.
  EXPECT_FALSE(em.contains("mora"));
  EXPECT_EQ(em["mensagem"]["linha1"], "Não receber após o vencimento");
  // The configured message takes the first line and the receivable's description the second.
  EXPECT_EQ(em["mensagem"]["linha2"], "Venda a prazo");
  EXPECT_EQ(Valor("SELECT usuario FROM audit_logs WHERE acao = 'BOLETO_GERADO'"), "ana");

  // A second slip for the same receivable is refused while this one lives.
  r = Gerar(conta, tokA);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.Codigo(), "BOLETO_JA_EMITIDO");

  // The PDF, listing and reading.
  r = Chamar("GET", "/api/v1/boletos/" + b["id"].get<std::string>() + "/pdf", tokA);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["nome"], "boleto-" + b["seu_numero"].get<std::string>() + ".pdf");
  EXPECT_FALSE(r.corpo["data"]["pdf"].get<std::string>().empty());
  r = Chamar("GET", "/api/v1/boletos?titulo_id=" + conta.String(), tokA);
  ASSERT_EQ(r.corpo["data"].size(), 1u);

  // Paid late: 51.20 on 50.00 settles 50.00 plus 1.20 of interest on the bank's date.
  banco.Receber(codigo, "51.20", "BOLETO", "2026-12-01");
  r = Chamar("POST", "/api/v1/boletos/" + b["id"].get<std::string>() + "/atualizar", tokA);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["situacao"], "RECEBIDO");
  EXPECT_TRUE(r.corpo["data"]["baixado"]);
  // The API drops trailing zeros, so 51.20 is shown as 51.2, while the posting and the audit text
  // below keep two decimals.
  EXPECT_EQ(r.corpo["data"]["valor_recebido"], "51.2");
  // The 51.20 received is split as 50.00 for the open balance and 1.20, the part above it, as
  // interest. Inside a concatenation a boolean reads true, not t. The posting carries ana's user
  // id and the date on which the bank received the money, not today's.
  EXPECT_EQ(
      Valor("SELECT valor || '|' || juros || '|' || forma || '|' || data || '|' || observacao || '|' || "
            "(user_id = $2) FROM financial_transactions WHERE receivable_id = $1",
            {conta.String(), usuarioA.String()}),
      "50.00|1.20|BOLETO|2026-12-01|Boleto " + b["seu_numero"].get<std::string>() + " pago pelo banco (Inter)|true");
  EXPECT_EQ(Valor("SELECT status FROM accounts_receivable WHERE id = $1", {conta.String()}), "QUITADO");
  // The posting is recorded under the name boleto-inter, although it was ana's refresh that found
  // the payment.
  EXPECT_EQ(Valor("SELECT usuario || '|' || descricao FROM audit_logs WHERE acao = 'BOLETO_BAIXADO'"),
            "boleto-inter|Pagamento do boleto " + b["seu_numero"].get<std::string>() + " lançado na conta: R$ 51.20");

  // A second refresh posts nothing.
  r = Chamar("POST", "/api/v1/boletos/" + b["id"].get<std::string>() + "/atualizar", tokA);
  EXPECT_EQ(r.status, 200);
  // The slip is already marked as settled, so another refresh must leave this single posting
  // alone.
  EXPECT_EQ(Valor("SELECT count(*) FROM financial_transactions WHERE receivable_id = $1", {conta.String()}), "1");

  // Nothing secret in any answer, log line or audit row.
  auto auditoria = Valor(
      "SELECT string_agg(coalesce(descricao, '') || coalesce(dados_novos::text, ''), ' ') "
      "FROM audit_logs");
  // The bank's access token is searched for along with the two stored secrets, since the server
  // holds it while it works. Answers, audit rows and log lines are the places where these texts
  // could come out.
  for (const std::string& segredo :
       {std::string(kSegredo), std::string("PRIVATE KEY"), std::string(InterFalso::kToken)}) {
    EXPECT_EQ(respostas_.find(segredo), std::string::npos) << segredo;
    EXPECT_EQ(auditoria.find(segredo), std::string::npos) << segredo;
    EXPECT_EQ(log.Tudo().find(segredo), std::string::npos) << segredo;
  }
}

// Goes through the reasons for refusing an issue, from those found before the bank is asked to the
// bank's own refusal, and checks which of them still let the receivable take a slip later.
TEST_F(Boletos, RecusasAntesEDepoisDoBanco) {
  Configurar(tokA);
  auto cliente = NovoCliente(empresaA);
  // Below the bank's minimum.
  auto r = Gerar(NovaConta(empresaA, cliente, "2.49"), tokA);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.corpo["error"]["message"], "O Inter só emite boleto a partir de R$ 2,50; o saldo desta conta é R$ 2,49");
  // Due yesterday: a new date is required; today is accepted.
  auto vencida = NovaConta(empresaA, cliente, "30", "0", "0", Hoje(-1));
  // With no date in the request the receivable's own due date counts, and that was yesterday.
  r = Gerar(vencida, tokA);
  EXPECT_EQ(r.status, 422);
  auto d = Hoje(-1);
  EXPECT_EQ(r.Campo("vencimento"), "Esta conta venceu em " + d.substr(8, 2) + "/" + d.substr(5, 2) + "/" +
                                       d.substr(0, 4) +
                                       ". Informe um vencimento novo para o boleto, de hoje em diante.");
  r = Gerar(vencida, tokA, "31/12/2030");
  EXPECT_EQ(r.Campo("vencimento"), "Data inválida: use AAAA-MM-DD");
  r = Gerar(vencida, tokA, Hoje());
  EXPECT_EQ(r.status, 201) << r.corpo.dump();
  // An incomplete customer; a foreigner; no customer.
  auto incompleto = *Uuid::Parse(
      Valor("INSERT INTO customers (company_id, tipo_pessoa, cpf_cnpj, nome, cidade, uf) VALUES ($1, 'PF', "
            "'52998224725', ' José da Silva ', 'Recife', 'PE') RETURNING id",
            {empresaA.String()}));
  // City and state are filled in, so the message names just the two missing things, and the
  // customer's name appears in it without its outer spaces.
  r = Gerar(NovaConta(empresaA, incompleto, "30"), tokA);
  EXPECT_EQ(r.Codigo(), "BOLETO_CLIENTE_INCOMPLETO");
  EXPECT_EQ(r.corpo["error"]["message"],
            "Complete o cadastro de José da Silva para gerar o boleto: falta endereço, CEP.");
  auto estrangeiro =
      *Uuid::Parse(Valor("INSERT INTO customers (company_id, tipo_pessoa, nome) VALUES ($1, 'ES', 'John') RETURNING id",
                         {empresaA.String()}));
  // This customer has no address either, but being a foreigner is reported first.
  EXPECT_EQ(Gerar(NovaConta(empresaA, estrangeiro, "30"), tokA).Codigo(), "BOLETO_CLIENTE_ESTRANGEIRO");
  EXPECT_EQ(Gerar(NovaConta(empresaA, std::nullopt, "30"), tokA).Codigo(), "BOLETO_SEM_CLIENTE");
  // Another company's receivable.
  EXPECT_EQ(Gerar(NovaConta(empresaB, std::nullopt, "30"), tokA).Codigo(), "FINANCIAL_TITLE_NOT_FOUND");

  // The bank refuses: FALHA_EMISSAO with its message, 502, and a new issue is allowed.
  auto conta = NovaConta(empresaA, cliente, "80");
  banco.Forcar("emitir",
               {400, R"({"title":"Inválido","violacoes":[{"razao":"CEP inexistente","propriedade":"pagador.cep"}]})"});
  // The forced answer serves one issue only, which is why the same call a few lines further on
  // succeeds.
  r = Gerar(conta, tokA);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Codigo(), "INTER_RECUSOU");
  // The refused slip stays on record with the bank's reason, built from the title and then each
  // violation as field and reason. In this state it no longer counts as live and does not block
  // the receivable.
  EXPECT_EQ(Valor("SELECT situacao || '|' || erro FROM boletos WHERE receivable_id = $1", {conta.String()}),
            "FALHA_EMISSAO|O Inter recusou a operação: Inválido; pagador.cep: CEP inexistente.");
  r = Gerar(conta, tokA);
  EXPECT_EQ(r.status, 201) << r.corpo.dump();

  // Not configured / switched off.
  EXPECT_EQ(Gerar(NovaConta(empresaB, std::nullopt, "30"), tokB).Codigo(), "BOLETO_NAO_CONFIGURADO");
  Configurar(tokA, {{"ativo", false}});
  // This receivable already has a live slip, yet the answer is that slips are switched off, so
  // that check comes before the one for an existing slip.
  EXPECT_EQ(Gerar(conta, tokA).Codigo(), "BOLETO_DESATIVADO");
}

// Covers a payment that arrives for a receivable already settled by hand, a cancellation, and a
// simulated payment, all through the same settlement rules.
TEST_F(Boletos, BaixaManualAntesECancelamentoESimulacao) {
  Configurar(tokA);
  auto cliente = NovoCliente(empresaA);
  auto conta = NovaConta(empresaA, cliente, "50");
  auto r = Gerar(conta, tokA);
  ASSERT_EQ(r.status, 201);
  std::string id = r.corpo["data"]["id"], codigo = r.corpo["data"]["codigo_solicitacao"];
  // Settled by hand before the bank reports payment: a note and no posting.
  Banco().Consultar("UPDATE accounts_receivable SET status = 'QUITADO', valor_pago = 50 WHERE id = $1",
                    {conta.String()});
  banco.Receber(codigo, "50.00", "PIX", Hoje());
  r = Chamar("POST", "/api/v1/boletos/" + id + "/atualizar", tokA);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  // baixado means that the payment has been dealt with, not that a posting exists: here it is true
  // with no posting at all, and erro carries the note for the user.
  EXPECT_TRUE(r.corpo["data"]["baixado"]);
  EXPECT_EQ(r.corpo["data"]["erro"],
            "O banco confirmou o pagamento, mas a conta já estava quitado. Confira se o cliente pagou em duplicidade.");
  EXPECT_EQ(Valor("SELECT count(*) FROM financial_transactions"), "0");

  // Cancel: reason too short after trimming, then a live slip goes to CANCELADO at the bank too.
  auto conta2 = NovaConta(empresaA, cliente, "60");
  r = Gerar(conta2, tokA);
  std::string id2 = r.corpo["data"]["id"];
  // Five characters as sent but two once trimmed, so the length is measured after trimming.
  r = Chamar("POST", "/api/v1/boletos/" + id2 + "/cancelar", tokA, json{{"motivo", "   ab"}});
  EXPECT_EQ(r.Campo("motivo"), "Informe o motivo do cancelamento");
  r = Chamar("POST", "/api/v1/boletos/" + id2 + "/cancelar", tokA, json{{"motivo", "Cliente pagou em dinheiro"}});
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["situacao"], "CANCELADO");
  // Our record alone would not be enough: the charge has to be closed at the bank as well, or the
  // customer could still pay it.
  EXPECT_EQ(banco.Buscar(r.corpo["data"]["codigo_solicitacao"])->situacao, "CANCELADO");
  r = Chamar("POST", "/api/v1/boletos/" + id2 + "/cancelar", tokA, json{{"motivo", "De novo"}});
  EXPECT_EQ(r.Codigo(), "BOLETO_NAO_CANCELAVEL");

  // Sandbox payment: no body is 422; {} pays with BOLETO and settles in the same request.
  r = Gerar(conta2, tokA);
  // The cancelled slip no longer blocks the receivable, so conta2 gets a second one.
  ASSERT_EQ(r.status, 201);
  std::string id3 = r.corpo["data"]["id"];
  r = Chamar("POST", "/api/v1/boletos/" + id3 + "/simular-pagamento", tokA);
  EXPECT_EQ(r.status, 422);
  r = Chamar("POST", "/api/v1/boletos/" + id3 + "/simular-pagamento", tokA, json::object());
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["situacao"], "RECEBIDO");
  EXPECT_TRUE(r.corpo["data"]["baixado"]);
  for (const auto& p : banco.Pedidos()) {
    if (p.operacao == "pagar") {
      EXPECT_EQ(json::parse(p.corpo)["pagarCom"], "BOLETO");
    }
  }
  // The receivable had two slips, but the cancelled one brought no money, so there is one posting
  // of 60.00.
  EXPECT_EQ(
      Valor("SELECT forma || '|' || valor FROM financial_transactions WHERE receivable_id = $1", {conta2.String()}),
      "BOLETO|60.00");
  EXPECT_EQ(Valor("SELECT status FROM accounts_receivable WHERE id = $1", {conta2.String()}), "QUITADO");

  // Not found across companies; bad ids.
  EXPECT_EQ(Chamar("GET", "/api/v1/boletos/" + id3, tokB).status, 404);
  EXPECT_EQ(Chamar("GET", "/api/v1/boletos/nao-uuid", tokA).Campo("id"), "Identificador inválido");
  // A malformed filter is an error. Treating it as absent would list the slips of all receivables
  // instead.
  EXPECT_EQ(Chamar("GET", "/api/v1/boletos?titulo_id=x", tokA).status, 422);
}

// Checks the ten routes with three tokens: one that can only read, one with no permission, and
// none at all.
TEST_F(Boletos, UmaPermissaoPorRota) {
  Configurar(tokA);
  auto conta = NovaConta(empresaA, NovoCliente(empresaA), "50");
  auto r = Gerar(conta, tokA);
  ASSERT_EQ(r.status, 201);
  std::string id = r.corpo["data"]["id"];
  auto leitor = Token(empresaA, usuarioA, {"financial.read"});
  auto nada = Token(empresaA, usuarioA, {});
  struct Caso {
    std::string metodo, caminho;
    std::optional<json> corpo;
    // Expected status for the token that holds only financial.read. The other two tokens get 403
    // and 401 on all routes, so they need no column.
    int leitorStatus;
  } casos[] = {
      {"GET", "/api/v1/boletos", std::nullopt, 200},
      {"GET", "/api/v1/boletos/" + id, std::nullopt, 200},
      {"POST", "/api/v1/boletos/" + id + "/atualizar", std::nullopt, 200},
      {"GET", "/api/v1/boletos/" + id + "/pdf", std::nullopt, 200},
      {"POST", "/api/v1/boletos", json{{"titulo_id", conta.String()}}, 403},
      {"POST", "/api/v1/boletos/" + id + "/cancelar", json{{"motivo", "teste"}}, 403},
      {"POST", "/api/v1/boletos/" + id + "/simular-pagamento", json::object(), 403},
      {"GET", "/api/v1/boletos/configuracao", std::nullopt, 403},
      {"PUT", "/api/v1/boletos/configuracao", json::object(), 403},
      {"POST", "/api/v1/boletos/configuracao/testar", std::nullopt, 403},
  };
  // The cases share one slip. The requests that would change or close it are refused for these
  // tokens, so it stays usable down the table. Some bodies are incomplete, such as {} for the
  // settings, and still give 403: the permission is checked before the body.
  for (const auto& c : casos) {
    EXPECT_EQ(Chamar(c.metodo, c.caminho, leitor, c.corpo).status, c.leitorStatus) << c.metodo << " " << c.caminho;
    EXPECT_EQ(Chamar(c.metodo, c.caminho, nada, c.corpo).status, 403) << c.metodo << " " << c.caminho;
    EXPECT_EQ(Chamar(c.metodo, c.caminho, "", c.corpo).status, 401) << c.metodo << " " << c.caminho;
  }
}

// Ten refreshes and one worker pass find the same payment at the same time. Twenty rounds give the
// threads many chances to overlap at different points.
TEST_F(Boletos, UmPagamentoEhLancadoUmaVezSobConcorrencia) {
  Configurar(tokA);
  // No waits for a re-query after the issue, which keeps the rounds short.
  svc->ComEsperas({});
  auto cliente = NovoCliente(empresaA);
  for (int rodada = 0; rodada < 20; ++rodada) {
    auto conta = NovaConta(empresaA, cliente, "100", "30");
    auto r = Gerar(conta, tokA);
    ASSERT_EQ(r.status, 201) << r.corpo.dump();
    std::string id = r.corpo["data"]["id"], codigo = r.corpo["data"]["codigo_solicitacao"];
    // Open balance of this round: 100 minus 30 already paid.
    EXPECT_EQ(r.corpo["data"]["valor"], "70");
    banco.Receber(codigo, "70.00", "PIX", Hoje());
    std::vector<std::thread> ts;
    for (int i = 0; i < 10; ++i) ts.emplace_back([&] { Chamar("POST", "/api/v1/boletos/" + id + "/atualizar", tokA); });
    ts.emplace_back([&] { Sincronizar(); });
    // All the threads must end before the rows are counted, and before id, which they hold by
    // reference, goes out of scope.
    for (auto& t : ts) t.join();
    // Both the count and the sum are compared: a payment posted twice would read 2|140.00.
    ASSERT_EQ(Valor("SELECT count(*) || '|' || sum(valor) FROM financial_transactions WHERE receivable_id = $1",
                    {conta.String()}),
              "1|70.00")
        << "rodada " << rodada;
    // erro must stay empty. A request that lost the race must not take the receivable just settled
    // by the winner for one settled by hand and write the note about a double payment.
    ASSERT_EQ(Valor("SELECT baixado || '|' || coalesce(erro, '') FROM boletos WHERE id = $1", {id}), "true|");
  }
}

// A refresh running next to the cancellation may have read the slip as live at the bank; writing
// that back late must not undo the cancellation. Whichever finishes first, the slip ends as
// CANCELADO.
TEST_F(Boletos, CancelarDisputandoComAtualizarTerminaCancelado) {
  Configurar(tokA);
  svc->ComEsperas({});
  auto cliente = NovoCliente(empresaA);
  for (int rodada = 0; rodada < 5; ++rodada) {
    auto r = Gerar(NovaConta(empresaA, cliente, "40"), tokA);
    std::string id = r.corpo["data"]["id"];
    std::thread a([&] { Chamar("POST", "/api/v1/boletos/" + id + "/atualizar", tokA); });
    auto c = Chamar("POST", "/api/v1/boletos/" + id + "/cancelar", tokA, json{{"motivo", "desistiu"}});
    a.join();
    // The cancellation has to succeed in spite of the refresh, not answer with a conflict.
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "CANCELADO");
  }
}

// Sixteen requests for one receivable start together. One creates the slip, the others are refused
// before they reach the bank.
TEST_F(Boletos, DezesseisEmissoesDaMesmaContaRegistramUma) {
  Configurar(tokA);
  auto conta = NovaConta(empresaA, NovoCliente(empresaA), "90");
  // Atomic because the threads increment them at the same time.
  std::atomic<int> criados{0}, conflitos{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i)
    ts.emplace_back([&] {
      auto r = Gerar(conta, tokA);
      if (r.status == 201) ++criados;
      if (r.Codigo() == "BOLETO_JA_EMITIDO") ++conflitos;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(criados.load(), 1);
  // 1 created plus 15 conflicts makes 16, so no request ended with any other answer.
  EXPECT_EQ(conflitos.load(), 15);
  EXPECT_EQ(banco.Contar("emitir"), 1);
}

TEST_F(Boletos, QuemDesisteDeEsperarNaoPerdeORegistro) {
  Configurar(tokA);
  auto conta = NovaConta(empresaA, NovoCliente(empresaA), "45");
  banco.SegurarEmissao(1500ms);
  {
    auto c = srvCliente();
    // Zero seconds and 300000 microseconds: the client gives up after 0.3 s, while the bank holds
    // its answer for 1.5 s.
    c.set_read_timeout(0, 300000);
    auto res = c.Post("/api/v1/boletos", {{"Authorization", "Bearer " + tokA}},
                      json{{"titulo_id", conta.String()}}.dump(), "application/json");
    EXPECT_FALSE(res);  // gave up before the bank answered
  }
  // The bank registered it; the server stores its code although the caller left.
  for (int i = 0; i < 100 && Valor("SELECT count(*) FROM boletos WHERE codigo_solicitacao IS NOT NULL") == "0"; ++i)
    std::this_thread::sleep_for(50ms);
  // The state is compared loosely because it depends on when the loop above stopped: the slip may
  // still be in processing or already be A_RECEBER. The code is what proves that the answer was
  // stored.
  EXPECT_EQ(Valor("SELECT situacao <> 'FALHA_EMISSAO' AND codigo_solicitacao = 'cob-1' FROM boletos"), "t");
  // The issue was sent once and not repeated after the client left.
  EXPECT_EQ(banco.Contar("emitir"), 1);
}

// A worker pass takes a limited number of slips, so this checks that successive passes reach them
// all, and that one company's unusable account does not stop the others.
TEST_F(Boletos, OWorkerAlcancaTodosOsPendentes) {
  Configurar(tokA);
  Configurar(tokB);
  svc->ComEsperas({});
  // Company B's secrets no longer open: it is skipped, A is still served.
  Banco().Consultar("UPDATE boleto_settings SET client_secret_cifrado = '\\x00'::bytea WHERE company_id = $1",
                    {empresaB.String()});
  // 150 registered slips at the bank, never tried.
  auto cliente = NovoCliente(empresaA);
  // One statement creates 150 receivables and their slips. The text after "Conta " starts at
  // position 7, so the receivable "Conta 12" gets the code ok-12, which matches the charges
  // defined at the bank just below.
  Banco().Consultar(
      "WITH r AS (INSERT INTO accounts_receivable (company_id, customer_id, descricao, vencimento, valor_original) "
      "SELECT $1, $2, 'Conta ' || g, CURRENT_DATE + 5, 10 FROM generate_series(1, 150) g RETURNING id, descricao) "
      "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
      "vencimento, created_at) SELECT $1, id, 'SANDBOX', 'T' || descricao, 'ok-' || substr(descricao, 7), "
      "'A_RECEBER', 10, CURRENT_DATE + 5, now() - interval '1 day' FROM r",
      {empresaA.String(), cliente.String()});
  for (int i = 1; i <= 150; ++i) banco.DefinirSituacao("ok-" + std::to_string(i), "A_RECEBER");
  // Collects the distinct targets queried so far, over all passes, so its size counts slips and
  // not requests.
  auto consultados = [&] {
    std::set<std::string> s;
    for (const auto& p : banco.Pedidos())
      if (p.operacao == "consultar") s.insert(p.alvo);
    return s;
  };
  Sincronizar();
  auto primeira = consultados();
  // One pass stops at 100 of the 150 slips.
  EXPECT_EQ(primeira.size(), 100u);
  EXPECT_EQ(log.ComMensagem("boletos: conta do banco indisponível").size(), 1u);
  Sincronizar();
  auto ambas = consultados();
  EXPECT_EQ(ambas.size(), 150u);
  // The second pass started with the 50 the first one did not reach.
  std::vector<std::string> segunda;
  auto pedidos = banco.Pedidos();
  // n grows only for queries, because the kind of request is tested first. The first 100 belong to
  // the first pass, so the 101st to the 150th are taken, which are the opening 50 of the second
  // pass.
  for (size_t i = 0, n = 0; i < pedidos.size(); ++i)
    if (pedidos[i].operacao == "consultar" && ++n > 100 && segunda.size() < 50) segunda.push_back(pedidos[i].alvo);
  for (const auto& alvo : segunda) EXPECT_EQ(primeira.count(alvo), 0u) << alvo;

  // Paid at the bank but not posted (an earlier settlement failed): posted with no query.
  auto conta = NovaConta(empresaA, cliente, "25");
  // Inserts a slip in the state left behind when the payment was saved but its posting did not
  // happen: RECEBIDO with amount, date and means of payment, and baixado not set.
  auto id = Valor(
      "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
      "vencimento, valor_recebido, recebido_em, origem_recebimento, user_id) VALUES ($1, $2, 'SANDBOX', 'QZP', "
      "'pago-1', "
      "'RECEBIDO', 25, CURRENT_DATE, 25, CURRENT_DATE, 'PIX', $3) RETURNING id",
      {empresaA.String(), conta.String(), usuarioA.String()});
  // Marks all the others as just tried, which leaves the new slip as the only one without an
  // attempt.
  Banco().Consultar("UPDATE boletos SET tentado_em = now() WHERE id <> $1", {id});
  auto antes = banco.Contar("consultar");
  Sincronizar();
  EXPECT_EQ(
      Valor("SELECT forma || '|' || valor FROM financial_transactions WHERE receivable_id = $1", {conta.String()}),
      "PIX|25.00");
  EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE acao = 'BOLETO_BAIXADO' AND usuario = 'boleto-inter'"), "1");
  EXPECT_GT(banco.Contar("consultar"), antes);  // the others were queried
  for (const auto& p : banco.Pedidos()) EXPECT_NE(p.alvo, "/cobranca/v3/cobrancas/pago-1");
}

// A pass for company A reads A's slips only: company B's (its bank account not set up, so it
// has no pass of its own), registered or not yet, keep no mark of an attempt and reach no bank.
TEST_F(Boletos, PassagemDeUmaEmpresaNaoTocaOsBoletosDaOutra) {
  Configurar(tokA);
  svc->ComEsperas({});
  // One customer for each company, so that a receivable refers to a customer of its own company.
  const std::map<Uuid, Uuid> clientes{{empresaA, NovoCliente(empresaA)}, {empresaB, NovoCliente(empresaB)}};
  // Writes the slip straight to the database, a day old, so it is past the time in which a fresh
  // one is left alone. Without a code it stands for an issue whose answer did not arrive.
  auto slip = [&](const Uuid& empresa, const std::string& seu, const std::optional<std::string>& codigo,
                  const std::string& situacao) {
    auto conta = NovaConta(empresa, clientes.at(empresa), "30");
    return Valor(
        "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
        "vencimento, created_at) VALUES ($1, $2, 'SANDBOX', $3, $4, $5, 30, CURRENT_DATE + 5, now() - interval "
        "'1 day') RETURNING id",
        {empresa.String(), conta.String(), seu, codigo, situacao});
  };
  auto deA = slip(empresaA, "QA1", "cob-a", "A_RECEBER");
  banco.DefinirSituacao("cob-a", "A_RECEBER");
  auto registradoDeB = slip(empresaB, "QB1", "cob-b", "A_RECEBER");
  auto semCodigoDeB = slip(empresaB, "QB2", std::nullopt, "EM_PROCESSAMENTO");
  // The bank holds company B's slip as paid, so a pass that wrongly touched it would show in its
  // state.
  banco.DefinirSituacao("cob-b", "RECEBIDO");

  Sincronizar();
  EXPECT_EQ(
      Valor("SELECT (tentado_em IS NOT NULL AND consultado_em IS NOT NULL)::text FROM boletos WHERE id = $1", {deA}),
      "true");
  // Sums up in one line what a pass could have changed: the state, whether there is no attempt,
  // whether there is no query, and whether it is settled. "A_RECEBER true true false" is an
  // untouched slip.
  auto deB = [&](const std::string& id) {
    return Valor(
        "SELECT situacao || ' ' || (tentado_em IS NULL)::text || ' ' || (consultado_em IS NULL)::text || ' ' || "
        "baixado::text FROM boletos WHERE id = $1",
        {id});
  };
  EXPECT_EQ(deB(registradoDeB), "A_RECEBER true true false");
  EXPECT_EQ(deB(semCodigoDeB), "EM_PROCESSAMENTO true true false");
  EXPECT_EQ(banco.Contar("consultar"), 1);
  // listar is the look-up by own number, the request that a slip without a code would cause.
  EXPECT_EQ(banco.Contar("listar"), 0);
  for (const auto& p : banco.Pedidos()) EXPECT_EQ(p.alvo.find("cob-b"), std::string::npos) << p.alvo;
}

// The failing slips are as many as one pass takes. If a failed attempt did not move them behind
// the others, they would fill all the later passes and the last slip would not be queried.
TEST_F(Boletos, LentosQueSempreFalhamNaoSeguramOCentesimoPrimeiro) {
  Configurar(tokA);
  auto cliente = NovoCliente(empresaA);
  // 100 slips the bank does not know (sandbox slips after a switch to production), older than the last one.
  Banco().Consultar(
      "WITH r AS (INSERT INTO accounts_receivable (company_id, customer_id, descricao, vencimento, valor_original) "
      "SELECT $1, $2, 'Conta ' || g, CURRENT_DATE + 5, 10 FROM generate_series(1, 100) g RETURNING id, descricao) "
      "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
      "vencimento, created_at) SELECT $1, id, 'SANDBOX', 'F' || descricao, 'sumiu-' || descricao, 'A_RECEBER', 10, "
      "CURRENT_DATE + 5, now() - interval '2 day' FROM r",
      {empresaA.String(), cliente.String()});
  auto conta = NovaConta(empresaA, cliente, "10");
  banco.DefinirSituacao("ultimo", "A_RECEBER");
  auto id = Valor(
      "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
      "vencimento) VALUES ($1, $2, 'SANDBOX', 'QZU', 'ultimo', 'A_RECEBER', 10, CURRENT_DATE + 5) RETURNING id",
      {empresaA.String(), conta.String()});
  Sincronizar();
  // One log entry for each failing slip: a failure does not end the pass, it goes on to the next
  // slip.
  EXPECT_EQ(log.ComMensagem("boletos: falha ao atualizar").size(), 100u);
  EXPECT_EQ(Valor("SELECT consultado_em IS NULL FROM boletos WHERE id = $1", {id}), "t");
  Sincronizar();
  // The second pass gets to it, so the failures of the first one did count as attempts.
  EXPECT_EQ(Valor("SELECT consultado_em IS NOT NULL FROM boletos WHERE id = $1", {id}), "t");
}

// An issue with no answer from the bank (none in time, a 5xx, a 2xx without code) may have been
// registered: the slip stays live, so the receivable gets no second charge, until the worker
// looks it up by its own number once no request can be waiting. A cancellation looks it up at
// once. An incomplete or unreadable list decides nothing.
TEST_F(Boletos, EmissaoSemRespostaFicaVivaAteOBancoDizerSeRegistrou) {
  // One second is below the 2.5 s for which the bank holds some answers, so those issues run into
  // the limit.
  svc->ComLimiteInter(1s);
  Configurar(tokA);
  auto cliente = NovoCliente(empresaA);
  struct Caso {
    const char* nome;
    std::optional<InterFalso::Forcada> emissao;  // none: registered, answer held past the limit
    const char* codigo;                          // of the issue's error
    std::optional<InterFalso::Forcada> lista;    // the look-up's answer, once
    bool cancelar;
    const char* fica;
  };
  // Reads as: what the bank does with the issue, the error the caller gets, an optional bad list
  // on the first look-up, whether the user cancels, and the state in the end. An empty first
  // column means the bank does register the charge and only its answer comes too late; a forced
  // answer registers nothing.
  const Caso casos[] = {
      {"registrado, resposta perdida", std::nullopt, "INTER_SEM_CONEXAO", std::nullopt, false, "A_RECEBER"},
      {"não registrado, sem resposta", InterFalso::Forcada{200, "{}", 2500ms}, "INTER_SEM_CONEXAO", std::nullopt, false,
       "FALHA_EMISSAO"},
      {"banco fora do ar", InterFalso::Forcada{503, "{}"}, "INTER_INDISPONIVEL", std::nullopt, false, "FALHA_EMISSAO"},
      {"aceito sem código", InterFalso::Forcada{200, "{}"}, "INTER_RESPOSTA_INVALIDA", std::nullopt, false,
       "FALHA_EMISSAO"},
      {"lista incompleta", std::nullopt, "INTER_SEM_CONEXAO",
       InterFalso::Forcada{200, R"({"ultimaPagina":false,"totalPaginas":2,"cobrancas":[]})"}, false, "A_RECEBER"},
      {"lista ilegível", InterFalso::Forcada{503, "{}"}, "INTER_INDISPONIVEL", InterFalso::Forcada{200, "[]"}, false,
       "FALHA_EMISSAO"},
      {"cancelado, registrado", std::nullopt, "INTER_SEM_CONEXAO", std::nullopt, true, "CANCELADO"},
      {"cancelado, não registrado", InterFalso::Forcada{503, "{}"}, "INTER_INDISPONIVEL", std::nullopt, true,
       "CANCELADO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto conta = NovaConta(empresaA, cliente, "45");
    if (c.emissao)
      banco.Forcar("emitir", *c.emissao);
    else
      banco.SegurarEmissao(2500ms);
    // However the answer went missing, the caller gets 502, with the code telling the causes
    // apart.
    auto r = Gerar(conta, tokA);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.Codigo(), c.codigo);
    auto lista = DaConta(conta);
    ASSERT_EQ(lista.size(), 1u);
    std::string id = lista[0]["id"], seu = lista[0]["seu_numero"];
    EXPECT_EQ(lista[0]["situacao"], "EM_PROCESSAMENTO");
    EXPECT_TRUE(lista[0]["codigo_solicitacao"].is_null());
    // The slip keeps the same message that the caller received, so the list can show it later.
    EXPECT_EQ(lista[0]["erro"], r.corpo["error"]["message"]);
    // Live although it has no code: a second issue now could leave the receivable with two charges
    // at the bank.
    EXPECT_EQ(Gerar(conta, tokA).Codigo(), "BOLETO_JA_EMITIDO");
    const auto registrada = [&]() -> std::optional<InterFalso::Cobranca> {
      for (const auto& b : banco.Cobrancas())
        if (b.seuNumero == seu) return b;
      return std::nullopt;
    }();
    // Checks the fixture itself: the charge exists at the fake bank exactly in the cases that
    // force no answer.
    EXPECT_EQ(registrada.has_value(), !c.emissao);

    // The bank's counters run over all the cases, so they are noted here and compared as
    // differences.
    const int listas = banco.Contar("listar"), cancelamentos = banco.Contar("cancelar");
    if (c.cancelar) {
      r = Chamar("POST", "/api/v1/boletos/" + id + "/cancelar", tokA, json{{"motivo", "Cliente desistiu"}});
      ASSERT_EQ(r.status, 200) << r.corpo.dump();
      EXPECT_EQ(banco.Contar("listar"), listas + 1);
      // The look-up decides: a charge found there must be cancelled at the bank, while one that is
      // not there is closed only in our records.
      EXPECT_EQ(banco.Contar("cancelar"), cancelamentos + (registrada ? 1 : 0));
      if (registrada) {
        EXPECT_EQ(banco.Buscar(registrada->codigo)->situacao, "CANCELADO");
      }
    } else {
      Sincronizar();  // young: an issue could still be waiting for it
      // The slip was created moments ago, so the pass leaves it without asking the bank.
      EXPECT_EQ(banco.Contar("listar"), listas);
      Envelhecer(id);
      if (c.lista) {
        // The bad list is served once. It says that it is not the last page, or is not the
        // expected object, so the slip's absence from it proves nothing and the state must not
        // move. The next pass gets a proper list and decides.
        banco.Forcar("listar", *c.lista);
        Sincronizar();
        EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "EM_PROCESSAMENTO");
      }
      Sincronizar();
      std::string busca;
      for (const auto& p : banco.Pedidos())
        if (p.operacao == "listar") busca = p.alvo;
      const auto venc = Valor("SELECT vencimento::text FROM boletos WHERE id = $1", {id});
      // The slip's due date serves as both ends of the range, and the own number narrows the list
      // to this one slip.
      EXPECT_EQ(busca, "/cobranca/v3/cobrancas?dataInicial=" + venc + "&dataFinal=" + venc +
                           "&filtrarDataPor=VENCIMENTO&seuNumero=" + seu);
    }
    auto b = Chamar("GET", "/api/v1/boletos/" + id, tokA).corpo["data"];
    EXPECT_EQ(b["situacao"], c.fica);
    EXPECT_EQ(b["codigo_solicitacao"], registrada ? json(registrada->codigo) : json(nullptr));
    if (std::string(c.fica) == "A_RECEBER") {
      EXPECT_TRUE(b["erro"].is_null());
      EXPECT_FALSE(b["linha_digitavel"].is_null());
      // The issue did not get as far as recording itself as done, so the audit row is written when
      // the charge is found, and once only.
      EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE acao = 'BOLETO_GERADO' AND entity_id = $1", {id}), "1");
      continue;
    }
    if (std::string(c.fica) == "FALHA_EMISSAO") {
      EXPECT_EQ(b["erro"],
                "A emissão foi interrompida antes da resposta do Inter e o banco não registrou este boleto. Gere "
                "outro.");
    }
    // Closed: the receivable takes a new slip.
    EXPECT_EQ(Gerar(conta, tokA).status, 201);
  }
  // Over all the cases: no own number was sent twice, and no receivable has more than one live
  // charge.
  UmRegistroPorSeuNumero();
}

// A slip without request code whose settings moved to another environment: that bank's list
// proves nothing, so neither the worker nor a cancellation closes it.
TEST_F(Boletos, SemCodigoEmOutroAmbienteNadaSeConclui) {
  Configurar(tokA);
  auto conta = NovaConta(empresaA, NovoCliente(empresaA), "45");
  banco.Forcar("emitir", {503, "{}"});
  EXPECT_EQ(Gerar(conta, tokA).status, 502);
  std::string id = DaConta(conta)[0]["id"];
  Envelhecer(id);
  // The slip was issued in the sandbox; from here on the account points to production.
  Configurar(tokA, {{"ambiente", "PRODUCAO"}});
  Sincronizar();
  auto r = Chamar("POST", "/api/v1/boletos/" + id + "/cancelar", tokA, json{{"motivo", "Cliente desistiu"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.corpo["error"]["message"],
            "Este boleto foi emitido no ambiente de testes (sandbox) e a conta do Inter agora está em produção. Volte "
            "a conta para testes (sandbox) para conferir este boleto no banco.");
  // The list was not even requested: the environments are compared before the bank is asked.
  EXPECT_EQ(banco.Contar("listar"), 0);
  EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "EM_PROCESSAMENTO");
  Configurar(tokA, {{"ambiente", "SANDBOX"}});
  Sincronizar();
  // Back in the slip's own environment the list does count as proof, and as the charge is not in
  // it the slip is closed.
  EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "FALHA_EMISSAO");
}

// The worker gave a slip up as never registered while its issue still waited (the bank slower
// than every limit): the code that then arrives is cancelled at the bank, so the receivable,
// free to take a new slip, never has two live charges.
TEST_F(Boletos, CodigoQueChegaDepoisDeDadoPorNaoRegistradoEhCanceladoNoBanco) {
  Configurar(tokA);
  auto conta = NovaConta(empresaA, NovoCliente(empresaA), "45");
  // Answers with a code after 2 s, inside the 5 s limit of this fixture, so the issue is still
  // waiting while the worker runs.
  banco.Forcar("emitir", {200, R"({"codigoSolicitacao":"tardio"})", 2000ms});
  std::thread pedido([&] { Gerar(conta, tokA); });
  // Waits up to 3 s for the issue to reach the bank. From then on the slip's row exists, so its id
  // can be read.
  for (int i = 0; i < 300 && banco.Contar("emitir") == 0; ++i) std::this_thread::sleep_for(10ms);
  auto id = Valor("SELECT id FROM boletos WHERE receivable_id = $1", {conta.String()});
  // Makes the slip look old enough for the look-up while its request is in fact still open.
  Envelhecer(id);
  Sincronizar();
  EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "FALHA_EMISSAO");
  banco.DefinirSituacao("tardio", "A_RECEBER");  // registered after the look-up
  // The charge has to exist at the bank before the delayed answer is handled, so it is defined
  // first and the thread joined after.
  pedido.join();
  // The late code is stored, so the charge can be traced, but it does not bring the closed slip
  // back to life.
  EXPECT_EQ(Valor("SELECT situacao || '|' || codigo_solicitacao FROM boletos WHERE id = $1", {id}),
            "FALHA_EMISSAO|tardio");
  EXPECT_EQ(banco.Buscar("tardio")->situacao, "CANCELADO");
}

// The server is killed with -9 while the bank holds the answer of the issue. Restarted, it
// shows the slip as still being registered and refuses a second one; the worker leaves it
// alone while a request could still be waiting, then finds it at the bank by its own number
// (and goes on as usual) or, absent there, closes it so the receivable gets a new slip.
TEST_F(Boletos, ServidorMortoNaEmissaoOWorkerResolvePeloSeuNumero) {
  Configurar(tokA);
  auto cliente = NovoCliente(empresaA);
  struct Caso {
    const char* nome;
    bool registra;
    const char* fica;
  };
  const Caso casos[] = {{"o banco registrou", true, "A_RECEBER"}, {"o banco não registrou", false, "FALHA_EMISSAO"}};
  const httplib::Headers auth{{"Authorization", "Bearer " + tokA}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto conta = NovaConta(empresaA, cliente, "45");
    const json pedido{{"titulo_id", conta.String()}};
    // Ten minutes is far longer than the test, so the kill comes before the answer in both cases.
    if (c.registra)
      banco.SegurarEmissao(10min);
    else
      banco.Forcar("emitir", {200, R"({"codigoSolicitacao":"nunca-registrado"})", 10min});
    const int emissoes = banco.Contar("emitir");
    {
      // The server runs as a child process here because SIGKILL would end the test as well if it
      // ran in the same one.
      auto filho = Filho();
      // The result is ignored: the connection breaks when the server dies.
      std::thread t([&] { filho->Cliente().Post("/api/v1/boletos", auth, pedido.dump(), "application/json"); });
      bool chegou = false;
      // Waits up to 30 s, 3000 times 10 ms, until the bank has received the issue, so the kill
      // falls between sending it and storing the answer.
      for (int i = 0; i < 3000 && !chegou; ++i) {
        chegou = banco.Contar("emitir") == emissoes + 1;
        if (!chegou) std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(filho->Parar(SIGKILL));
      t.join();
      // Comes after the join on purpose: a failed ASSERT leaves the function, and destroying a
      // thread that was not joined would end the whole program.
      ASSERT_TRUE(chegou);
    }
    auto id = Valor("SELECT id FROM boletos WHERE receivable_id = $1", {conta.String()});
    EXPECT_EQ(Valor("SELECT situacao || '|' || (codigo_solicitacao IS NULL) FROM boletos WHERE id = $1", {id}),
              "EM_PROCESSAMENTO|true");

    {
      // A new process on the same database: what it knows about the slip can only come from the
      // stored row.
      auto filho = Filho();
      auto cli = filho->Cliente();
      auto l = cli.Get("/api/v1/boletos?titulo_id=" + conta.String(), auth);
      ASSERT_TRUE(l);
      auto lista = json::parse(l->body)["data"];
      ASSERT_EQ(lista.size(), 1u);
      EXPECT_EQ(lista[0]["situacao"], "EM_PROCESSAMENTO");
      auto de_novo = cli.Post("/api/v1/boletos", auth, pedido.dump(), "application/json");
      ASSERT_TRUE(de_novo);
      EXPECT_EQ(de_novo->status, 409);
      EXPECT_EQ(json::parse(de_novo->body)["error"]["code"], "BOLETO_JA_EMITIDO");
    }

    const int listas = banco.Contar("listar");
    // The pass runs in the test's own server, as the child was started with its worker off.
    Sincronizar();
    EXPECT_EQ(Valor("SELECT situacao FROM boletos WHERE id = $1", {id}), "EM_PROCESSAMENTO");
    EXPECT_EQ(banco.Contar("listar"), listas);
    Envelhecer(id);
    Sincronizar();
    // Exactly one look-up, made only once the slip was old enough.
    EXPECT_EQ(banco.Contar("listar"), listas + 1);

    auto lista = DaConta(conta);
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["situacao"], c.fica);
    const std::string seu = lista[0]["seu_numero"];
    if (c.registra) {
      auto cob = banco.Cobrancas();
      auto nossa = std::find_if(cob.begin(), cob.end(), [&](const auto& b) { return b.seuNumero == seu; });
      ASSERT_NE(nossa, cob.end());
      // The code comes from the bank's list, not from the answer that was lost with the first
      // server.
      EXPECT_EQ(lista[0]["codigo_solicitacao"], json(nossa->codigo));
      EXPECT_FALSE(lista[0]["pix_copia_e_cola"].is_null());
      EXPECT_EQ(Gerar(conta, tokA).Codigo(), "BOLETO_JA_EMITIDO");
    } else {
      EXPECT_TRUE(lista[0]["codigo_solicitacao"].is_null());
      auto nova = Gerar(conta, tokA);
      ASSERT_EQ(nova.status, 201) << nova.corpo.dump();
      // The new slip must have its own number, or a later look-up could not tell it from the one
      // given up.
      EXPECT_NE(nova.corpo["data"]["seu_numero"], json(seu));
    }
  }
  UmRegistroPorSeuNumero();
}

// First checks that production refuses the two test-only settings, then that the interval decides
// whether the slip worker exists.
TEST(BoletosConfig, SeamsDeTesteSaoRecusadosEmProducaoEOWorkerSoSobeComIntervalo) {
  auto cfg = testsupport::ConfigDeTeste();
  cfg.App.Env = "production";
  cfg.Boletos.TesteInterURL = "https://127.0.0.1:1";
  cfg.Boletos.TesteRaizesTLS = "/tmp/raizes.pem";
  auto v = cfg.Violacoes();
  EXPECT_NE(std::find(v.begin(), v.end(), "TESTE_INTER_URL não pode ser usado em produção"), v.end());
  EXPECT_NE(std::find(v.begin(), v.end(), "TESTE_RAIZES_TLS não pode ser usado em produção"), v.end());

  testsupport::BancoDeTeste banco;
  auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                  banco.Config());
  auto log = logger::New("error", "json", [](std::string_view) {});
  auto dev = testsupport::ConfigDeTeste();
  dev.Boletos.Sincronizacao = std::chrono::seconds(0);
  auto sem = server::NewRouter(dev, db, log);
  dev.Boletos.Sincronizacao = std::chrono::minutes(30);
  auto com = server::NewRouter(dev, db, log);
  // The two routers differ only in the interval, so comparing their counts singles out the slip
  // worker without fixing how many others there are.
  EXPECT_EQ(com->Workers().Workers(), sem->Workers().Workers() + 1);
  com->Close();
  sem->Close();
}

// Stopping the context has to wake a pass that is sleeping between two slips, or shutting down
// would wait for the whole pause.
TEST_F(Boletos, EncerrarNoMeioDaPausaTerminaAPassagemNaHora) {
  Configurar(tokA);
  svc->ComPausas(200ms, 30s);  // sandbox: a long pause after each slip
  auto cliente = NovoCliente(empresaA);
  for (int i = 1; i <= 3; ++i) {
    auto conta = NovaConta(empresaA, cliente, "10");
    banco.DefinirSituacao("p-" + std::to_string(i), "A_RECEBER");
    Banco().Consultar(
        "INSERT INTO boletos (company_id, receivable_id, ambiente, seu_numero, codigo_solicitacao, situacao, valor, "
        "vencimento) VALUES ($1, $2, 'SANDBOX', $3, $4, 'A_RECEBER', 10, CURRENT_DATE + 5)",
        {empresaA.String(), conta.String(), "QZS" + std::to_string(i), "p-" + std::to_string(i)});
  }
  std::stop_source parar;
  auto ctx = Context::Background().WithStopToken(parar.get_token());
  auto inicio = Clock::now();
  std::thread passagem([&] { svc->Sincronizar(ctx); });
  while (banco.Contar("consultar") == 0 && Clock::now() - inicio < 10s) std::this_thread::sleep_for(10ms);
  // Gives the pass time to handle the answer and enter the pause, so that the stop meets it there.
  std::this_thread::sleep_for(100ms);
  parar.request_stop();
  passagem.join();
  EXPECT_LT(Clock::now() - inicio, 20s);  // well short of the 30 s pause, however busy the machine
  EXPECT_EQ(banco.Contar("consultar"), 1);  // the pass ended in the first pause

  // In production the pause is short: the three slips in one pass, with a pause after each.
  Configurar(tokA, {{"ambiente", "PRODUCAO"}});
  inicio = Clock::now();
  Sincronizar();
  // Three slips with 200 ms after each make at least 600 ms. The slips themselves are marked
  // SANDBOX, so it is the account's environment that picks the pause.
  EXPECT_GE(Clock::now() - inicio, 600ms);
  // One query from the pass that was stopped plus three from this one.
  EXPECT_EQ(banco.Contar("consultar"), 4);
}

// The bank's server is verified: a server for another host, or of a CA not trusted, fails.
TEST(BoletosInter, OServidorDoBancoEhVerificado) {
  InterFalso banco;
  auto loja = banco.CertificadoDaLoja("Loja");
  // Built without extra roots, so the fake bank's authority is unknown to it.
  auto semRaiz = boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(), loja.PemChave(), "");
  try {
    semRaiz->Testar(Context::Background());
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INTER_SEM_CONEXAO");
  }
  boletos::OpcoesInter op;
  op.raizesExtras = banco.RaizPEM();
  // Same server, reached by a name its certificate does not carry.
  auto outroNome = boletos::NovoInter("https://localhost:" + banco.URL().substr(banco.URL().rfind(':') + 1), "SANDBOX",
                                      "id", "s", loja.PemCertificado(), loja.PemChave(), "", op);
  // localhost reaches the same port, taken from the text after the last colon of the URL, and the
  // root is trusted this time. Only the host name can make the handshake fail.
  try {
    outroNome->Testar(Context::Background());
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INTER_SEM_CONEXAO");
  }
  // Both attempts ended in the handshake, so the credentials were not sent.
  EXPECT_EQ(banco.Contar("token"), 0);
  auto certo = boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(), loja.PemChave(), "", op);
  EXPECT_NO_THROW(certo->Testar(Context::Background()));
  // A key from another certificate is refused while the client is being built, before any
  // connection.
  EXPECT_THROW(boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(),
                                  banco.CertificadoDaLoja("x").PemChave(), "", op),
               apperr::Error);
}

// Drives the bank client directly, without server or database. The cases share one client, so the
// token it holds and the bank's counters carry over from one to the next.
TEST(BoletosInter, TabelaDoCliente) {
  InterFalso banco;
  auto loja = banco.CertificadoDaLoja("Loja");
  tempo::Instante agora = tempo::Agora();
  boletos::OpcoesInter op;
  op.raizesExtras = banco.RaizPEM();
  op.limite = 1s;
  // The client asks this function for the time, so moving agora makes the token grow old without
  // waiting.
  op.agora = [&] { return agora; };
  auto inter = boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(), loja.PemChave(), "77", op);
  auto ctx = Context::Background();
  // Turns the outcome into text, as code|message or ok. Where only the code matters, the caller
  // cuts the result to the code's length, such as 27 characters for INTER_CREDENCIAIS_RECUSADAS.
  auto codigo = [&](auto f) -> std::string {
    try {
      f();
    } catch (const apperr::Error& e) {
      return e.code() + "|" + e.message();
    }
    return "ok";
  };

  // Token refusals.
  banco.Forcar("token", {401, "{}"});
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }).substr(0, 27), "INTER_CREDENCIAIS_RECUSADAS");
  banco.Forcar("token", {429, "{}"});
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }).substr(0, 24), "INTER_LIMITE_DE_CHAMADAS");
  banco.Forcar("token", {500, "{}"});
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }).substr(0, 18), "INTER_INDISPONIVEL");
  banco.Forcar("token", {200, "não é JSON"});
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }), "INTER_RESPOSTA_INVALIDA|O Inter devolveu um token inválido");
  // The bank answers after 6 s; the 1 s limit gives up long before, with room for a busy machine.
  banco.Forcar("token", {200, "{}", 6000ms});
  auto inicio = Clock::now();
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }).substr(0, 17), "INTER_SEM_CONEXAO");
  EXPECT_LT(Clock::now() - inicio, 5s);

  // expires_in 0: one token for 58 minutes.
  banco.ExpiresIn(0);
  inter->Testar(ctx);
  int tokens = banco.Contar("token");
  auto cod = inter->Emitir(ctx, boletos::Emissao{.seuNumero = "QZ1", .valorNominal = Decimal::Parse("50")});
  // At 57 min 59 s the token is still in use. Two seconds later, at 58 min 1 s, it is past its 58
  // minutes and the query asks for a new one first.
  agora += 57min + 59s;
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens);
  agora += 2s;
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens + 1);
  EXPECT_EQ(banco.Pedidos().back().conta, "77");

  // A 401 on a query drops the token; the next call asks for a new one first.
  banco.Forcar("consultar", {401, R"({"title":"Token expirado"})"});
  // The refused query itself is not repeated: the caller sees the error, and only the next call
  // brings the token count to tokens + 2.
  EXPECT_EQ(codigo([&] { inter->Consultar(ctx, cod); }), "INTER_RECUSOU|O Inter recusou a operação: Token expirado.");
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens + 2);

  // A request code is one escaped path segment.
  banco.ProximoCodigo("a/b");
  auto barra = inter->Emitir(ctx, boletos::Emissao{.seuNumero = "QZ2", .valorNominal = Decimal::Parse("3")});
  EXPECT_EQ(barra, "a/b");
  inter->Consultar(ctx, barra);
  // Unescaped, the slash in a/b would split the code into two path segments and address something
  // else.
  EXPECT_EQ(banco.Pedidos().back().alvo, "/cobranca/v3/cobrancas/a%2Fb");

  // The reason is cut at 50 characters, accents counting as one.
  inter->Cancelar(ctx, cod, std::string(45, 'a') + "çãéíóú ôõ");
  // 45 letters plus the first five accented ones make 50. In UTF-8 each of those takes two bytes,
  // so a cut by bytes would have stopped after two and a half of them.
  EXPECT_EQ(json::parse(banco.Pedidos().back().corpo)["motivoCancelamento"], std::string(45, 'a') + "çãéíó");

  auto producao =
      boletos::NovoInter(banco.URL(), "PRODUCAO", "id", "s", loja.PemCertificado(), loja.PemChave(), "", op);
  auto antes = banco.Pedidos().size();
  EXPECT_EQ(codigo([&] { producao->PagarNoSandbox(ctx, cod, "PIX"); }).substr(0, 17), "BOLETO_SO_SANDBOX");
  // Refused before the bank is contacted: no request was added, not even one for a token.
  EXPECT_EQ(banco.Pedidos().size(), antes);

  banco.Forcar("pdf", {200, R"({"pdf":"***"})"});
  // The text in the pdf field is not valid Base64, so the client reports it instead of handing on
  // broken bytes.
  EXPECT_EQ(codigo([&] { inter->PDF(ctx, cod); }), "INTER_RESPOSTA_INVALIDA|O Inter devolveu um PDF inválido");
  EXPECT_EQ(inter->PDF(ctx, cod), "%PDF-1.4 boleto " + cod);
  banco.Forcar("emitir", {200, "{}"});
  EXPECT_EQ(codigo([&] { inter->Emitir(ctx, {}); }),
            "INTER_RESPOSTA_INVALIDA|O Inter não devolveu o código da cobrança");
}

TEST(BoletosInter, TextosDaRecusa) {
  // Maps a status and body from the bank to our code and message. detail is used before title;
  // then each violation follows as field and reason, or the reason alone when no field is named.
  // An empty or non-JSON body leaves just the general sentence.
  struct Caso {
    int status;
    std::string corpo, codigo, mensagem;
  } casos[] = {
      {400,
       R"({"title":"Requisição inválida","detail":"Campos com erro","violacoes":[{"razao":"obrigatório","propriedade":"pagador.cep"},{"razao":"valor baixo"}]})",
       "INTER_RECUSOU", "O Inter recusou a operação: Campos com erro; pagador.cep: obrigatório; valor baixo."},
      {400, R"({"title":"Requisição inválida"})", "INTER_RECUSOU", "O Inter recusou a operação: Requisição inválida."},
      {404, "", "INTER_RECUSOU", "O Inter recusou a operação."},
      {409, "<html>", "INTER_RECUSOU", "O Inter recusou a operação."},
      {429, "{}", "INTER_LIMITE_DE_CHAMADAS",
       "O Inter pediu para esperar um pouco (limite de chamadas). Tente de novo em um minuto."},
      {503, "{}", "INTER_INDISPONIVEL", "O Inter está fora do ar agora. Tente de novo em alguns minutos."},
  };
  for (const auto& c : casos) {
    auto e = boletos::Recusa(c.status, c.corpo);
    EXPECT_EQ(e.code(), c.codigo) << c.corpo;
    EXPECT_EQ(e.message(), c.mensagem) << c.corpo;
    // Whatever status the bank gave, our caller gets 502: the failure lies behind this server, not
    // in the caller's request.
    EXPECT_EQ(e.status(), 502);
  }
  // A large amount with cents, to check that it is written digit by digit and not in exponent form
  // or rounded.
  boletos::Emissao em{.seuNumero = "QZ9",
                      .valorNominal = Decimal::Parse("1234567890123.45"),
                      .dataVencimento = "2027-01-02",
                      .numDiasAgenda = 30};
  em.multa = boletos::Taxa{"PERCENTUAL", Decimal::Parse("2")};
  auto j = boletos::JSONDaEmissao(em);
  EXPECT_NE(j.find("\"valorNominal\":1234567890123.45,"), std::string::npos) << j;
  // The rate was given as 2 and is written with two decimals, as amounts are. No interest was set,
  // so mora must not appear.
  EXPECT_NE(j.find("\"multa\":{\"codigo\":\"PERCENTUAL\",\"taxa\":2.00}"), std::string::npos) << j;
  EXPECT_EQ(j.find("mora"), std::string::npos);
}

}  // namespace
}  // namespace tivra
