// Bank slips over real HTTP, on a fresh database, against a fake bank over mutual TLS.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "auth/tokens.h"
#include "boletos/service.h"
#include "testsupport/api.h"
#include "testsupport/inter_falso.h"

namespace tivra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::InterFalso;
using testsupport::ParTLS;
using testsupport::RespostaApi;

const std::vector<std::string> kTudo = {"boletos.config", "boletos.emit", "financial.read", "financial.create",
                                        "financial.update"};
constexpr const char* kSegredo = "segredo-do-cliente-XYZ-123";

class Boletos : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresaA = NovaEmpresa("Empresa A Ltda", "11444777000161");
    empresaB = NovaEmpresa("Empresa B Ltda", "45723174000110");
    usuarioA = NovoUsuario(empresaA, "ana");
    usuarioB = NovoUsuario(empresaB, "bia");
    raizes_ = std::filesystem::temp_directory_path() / ("raizes-" + Uuid::V4().String() + ".pem");
    std::ofstream(raizes_) << banco.RaizPEM();
    cfg_ = testsupport::ConfigDeTeste();
    cfg_.Fiscal.EncryptionKey = "chave-de-criptografia-de-teste-com-32+";
    cfg_.Boletos.TesteInterURL = banco.URL();
    cfg_.Boletos.TesteRaizesTLS = raizes_.string();
    cfg_.Boletos.Sincronizacao = std::chrono::seconds(0);
    Ajustar(cfg_);
    tokens_ = std::make_shared<auth::TokenManager>(cfg_.JWT.Secret, cfg_.JWT.Issuer, cfg_.JWT.AccessExpiration,
                                                   cfg_.JWT.RefreshExpiration);
    srv_ = std::make_unique<testsupport::ServidorDeTeste>(
        cfg_, db_,
        [this](testsupport::Grupo&, testsupport::Router& rt) {
          svc = rt.Boletos();
          svc->ComEsperas({300ms, 300ms, 300ms}).ComPausas(0ms, 0ms).ComLimiteInter(limite_);
        },
        log.Logger());
    tokA = Token(empresaA, usuarioA, kTudo);
    tokB = Token(empresaB, usuarioB, kTudo);
  }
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
  Uuid NovoUsuario(const Uuid& empresa, const std::string& nome) {
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO users (company_id, nome, email, username, password_hash) VALUES ($1, $2, $2 || '@loja.com', $2, "
        "'x') RETURNING id",
        {empresa.String(), nome}));
  }
  std::string Token(const Uuid& empresa, const Uuid& usuario, const std::vector<std::string>& permissoes) {
    return tokens_->GerarAcesso(usuario, empresa, std::nullopt, "ana", {}, permissoes, Uuid::V4()).Token;
  }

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
    c.update(extra);
    return c;
  }
  void Configurar(const std::string& tok, json extra = json::object()) {
    auto r = Chamar("PUT", "/api/v1/boletos/configuracao", tok, Configuracao(loja_, extra));
    ASSERT_EQ(r.status, 200) << r.corpo.dump();
  }

  Uuid NovoCliente(const Uuid& empresa, const std::string& extraSql = "") {
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO customers (company_id, tipo_pessoa, cpf_cnpj, nome, logradouro, numero, bairro, cidade, uf, cep, "
        "email, celular) VALUES ($1, 'PJ', '11222333000181', 'Cliente Pagador Ltda', 'Rua das Flores', '10', "
        "'Centro', 'São Paulo', 'SP', '01310100', 'pagador@cliente.com', '11987654321') RETURNING id" +
            extraSql,
        {empresa.String()}));
  }
  Uuid NovaConta(const Uuid& empresa, const std::optional<Uuid>& cliente, const std::string& valor,
                 const std::string& pago = "0", const std::string& desconto = "0",
                 const std::string& vencimento = "") {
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
    if (!vencimento.empty()) c["vencimento"] = vencimento;
    return Chamar("POST", "/api/v1/boletos", tok, c);
  }
  std::string Valor(const std::string& sql, const std::vector<std::optional<std::string>>& p = {}) {
    return Banco().Valor(sql, p);
  }
  // What a worker pass of the server does, run here.
  void Sincronizar() { svc->Sincronizar(Context::Background()); }

  InterFalso banco;
  ParTLS loja_ = banco.CertificadoDaLoja("Loja de Teste");
  testsupport::LogDeTeste log;
  config::Config cfg_;
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<boletos::Service> svc;
  Uuid empresaA, empresaB, usuarioA, usuarioB;
  std::string tokA, tokB;
  Clock::duration limite_ = 5s;
  std::string respostas_;  // every answer body, to look for secrets

 private:
  std::filesystem::path raizes_;
  std::shared_ptr<auth::TokenManager> tokens_;
  std::unique_ptr<testsupport::ServidorDeTeste> srv_;
};

std::string Hoje(int dias = 0) {
  auto t = tempo::Agora() + std::chrono::hours(24 * dias);
  return tempo::DataLocal(t);
}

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

  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA,
             Configuracao(loja_, {{"multa_percentual", "2.001"}, {"chave", nullptr}}));
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(r.Campo("certificado"), "Envie os dois arquivos do Inter: o certificado (.crt) e a chave (.key)");
  EXPECT_NE(r.Campo("multa_percentual"), "");

  auto outra = banco.CertificadoDaLoja("Outra");
  auto pares = Configuracao(loja_);
  pares["chave"] = outra.PemChave();
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, pares);
  EXPECT_EQ(r.Campo("certificado"), "O certificado e a chave não combinam ou não estão no formato do Inter (PEM)");

  auto vencido = ParTLS::Emitir("Vencido", nullptr, false, nullptr, -86400 * 10, -86400 * 2);
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA, Configuracao(vencido));
  ASSERT_EQ(r.status, 422);
  EXPECT_EQ(r.Campo("certificado"), "Este certificado venceu em " +
                                        [] {
                                          auto d = tempo::DataLocal(tempo::Agora() - std::chrono::hours(48));
                                          return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
                                        }() +
                                        ". Gere outro no Internet Banking do Inter.");

  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA,
             Configuracao(loja_, {{"multa_percentual", "1.999"}, {"juros_mensal", 1}, {"dias_agenda", 45},
                                  {"conta_corrente", "12.345-6"}}));
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  auto d = r.corpo["data"];
  EXPECT_TRUE(d["configurada"]);
  EXPECT_EQ(d["multa_percentual"], "2");
  EXPECT_EQ(d["conta_corrente"], "123456");
  EXPECT_EQ(d["dias_agenda"], 45);
  EXPECT_FALSE(d.contains("client_secret"));
  EXPECT_FALSE(d["certificado_validade"].is_null());
  auto validade = d["certificado_validade"];
  EXPECT_EQ(Valor("SELECT certificado_validade = $1::timestamptz FROM boleto_settings",
                  {validade.get<std::string>()}),
            "t");
  // Sealed: the stored bytes hold neither the secret nor the key.
  EXPECT_EQ(Valor("SELECT position($1::bytea in client_secret_cifrado) FROM boleto_settings", {kSegredo}), "0");
  EXPECT_EQ(Valor("SELECT position('PRIVATE KEY'::bytea in chave_cifrada) FROM boleto_settings"), "0");

  // A later save without secret and files keeps them; visible settings follow the request.
  r = Chamar("PUT", "/api/v1/boletos/configuracao", tokA,
             json{{"ambiente", "PRODUCAO"}, {"client_id", " outro-app "}, {"ativo", false}});
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["data"]["ambiente"], "PRODUCAO");
  EXPECT_EQ(r.corpo["data"]["client_id"], "outro-app");
  EXPECT_EQ(r.corpo["data"]["certificado_validade"], validade);
  EXPECT_EQ(r.corpo["data"]["dias_agenda"], 45);
  EXPECT_TRUE(r.corpo["data"]["conta_corrente"].is_null());
  EXPECT_FALSE(r.corpo["data"]["ativo"]);
  EXPECT_EQ(Valor("SELECT count(*) FROM audit_logs WHERE acao = 'BOLETO_CONFIGURADO'"), "2");

  // The other company sees its own (none).
  r = Chamar("GET", "/api/v1/boletos/configuracao", tokB);
  EXPECT_FALSE(r.corpo["data"]["configurada"]);
  EXPECT_EQ(respostas_.find(kSegredo), std::string::npos);
  EXPECT_EQ(respostas_.find("PRIVATE KEY"), std::string::npos);
}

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
  EXPECT_EQ(Valor("SELECT count(*) FROM boleto_settings"), "0");
}

TEST_F(Boletos, TesteDeConexaoUsaTLSMutuoEVerificaOBanco) {
  Configurar(tokA);
  auto r = Chamar("POST", "/api/v1/boletos/configuracao/testar", tokA);
  ASSERT_EQ(r.status, 200) << r.corpo.dump();
  EXPECT_EQ(r.corpo["message"], "O Inter aceitou as credenciais");
  auto pedidos = banco.Pedidos();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].corpo,
            std::string("client_id=cliente-app&client_secret=") + kSegredo +
                "&grant_type=client_credentials&scope=boleto-cobranca.read+boleto-cobranca.write");
  EXPECT_NE(pedidos[0].sujeito.find("CN=Loja de Teste"), std::string::npos);
  EXPECT_EQ(pedidos[0].autorizacao, "");

  // A certificate of a CA the bank does not know: the handshake fails.
  auto estranha = ParTLS::Emitir("AC estranha", nullptr, true);
  auto deFora = ParTLS::Emitir("Loja de fora", &estranha, false);
  auto cfg = Configuracao(deFora);
  ASSERT_EQ(Chamar("PUT", "/api/v1/boletos/configuracao", tokB, cfg).status, 200);
  r = Chamar("POST", "/api/v1/boletos/configuracao/testar", tokB);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Codigo(), "INTER_SEM_CONEXAO");
  EXPECT_EQ(banco.Pedidos().size(), 1u);
}

// The bank's server is verified: a server for another host, or of a CA not trusted, fails.
TEST(BoletosInter, OServidorDoBancoEhVerificado) {
  InterFalso banco;
  auto loja = banco.CertificadoDaLoja("Loja");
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
  auto outroNome =
      boletos::NovoInter("https://localhost:" + banco.URL().substr(banco.URL().rfind(':') + 1), "SANDBOX", "id", "s",
                         loja.PemCertificado(), loja.PemChave(), "", op);
  try {
    outroNome->Testar(Context::Background());
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INTER_SEM_CONEXAO");
  }
  EXPECT_EQ(banco.Contar("token"), 0);
  auto certo = boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(), loja.PemChave(), "", op);
  EXPECT_NO_THROW(certo->Testar(Context::Background()));
  EXPECT_THROW(boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(),
                                  banco.CertificadoDaLoja("x").PemChave(), "", op),
               apperr::Error);
}

TEST(BoletosInter, TabelaDoCliente) {
  InterFalso banco;
  auto loja = banco.CertificadoDaLoja("Loja");
  tempo::Instante agora = tempo::Agora();
  boletos::OpcoesInter op;
  op.raizesExtras = banco.RaizPEM();
  op.limite = 1s;
  op.agora = [&] { return agora; };
  auto inter = boletos::NovoInter(banco.URL(), "SANDBOX", "id", "s", loja.PemCertificado(), loja.PemChave(), "77", op);
  auto ctx = Context::Background();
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
  banco.Forcar("token", {200, "{}", 3000ms});
  auto inicio = Clock::now();
  EXPECT_EQ(codigo([&] { inter->Testar(ctx); }).substr(0, 17), "INTER_SEM_CONEXAO");
  EXPECT_LT(Clock::now() - inicio, 2500ms);

  // expires_in 0: one token for 58 minutes.
  banco.ExpiresIn(0);
  inter->Testar(ctx);
  int tokens = banco.Contar("token");
  auto cod = inter->Emitir(ctx, boletos::Emissao{.seuNumero = "QZ1", .valorNominal = Decimal::Parse("50")});
  agora += 57min + 59s;
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens);
  agora += 2s;
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens + 1);
  EXPECT_EQ(banco.Pedidos().back().conta, "77");

  // A 401 on a query drops the token; the next call asks for a new one first.
  banco.Forcar("consultar", {401, R"({"title":"Token expirado"})"});
  EXPECT_EQ(codigo([&] { inter->Consultar(ctx, cod); }), "INTER_RECUSOU|O Inter recusou a operação: Token expirado.");
  inter->Consultar(ctx, cod);
  EXPECT_EQ(banco.Contar("token"), tokens + 2);

  // A request code is one escaped path segment.
  banco.ProximoCodigo("a/b");
  auto barra = inter->Emitir(ctx, boletos::Emissao{.seuNumero = "QZ2", .valorNominal = Decimal::Parse("3")});
  EXPECT_EQ(barra, "a/b");
  inter->Consultar(ctx, barra);
  EXPECT_EQ(banco.Pedidos().back().alvo, "/cobranca/v3/cobrancas/a%2Fb");

  // The reason is cut at 50 characters, accents counting as one.
  inter->Cancelar(ctx, cod, std::string(45, 'a') + "çãéíóú ôõ");
  EXPECT_EQ(json::parse(banco.Pedidos().back().corpo)["motivoCancelamento"], std::string(45, 'a') + "çãéíó");

  auto producao =
      boletos::NovoInter(banco.URL(), "PRODUCAO", "id", "s", loja.PemCertificado(), loja.PemChave(), "", op);
  auto antes = banco.Pedidos().size();
  EXPECT_EQ(codigo([&] { producao->PagarNoSandbox(ctx, cod, "PIX"); }).substr(0, 17), "BOLETO_SO_SANDBOX");
  EXPECT_EQ(banco.Pedidos().size(), antes);

  banco.Forcar("pdf", {200, R"({"pdf":"***"})"});
  EXPECT_EQ(codigo([&] { inter->PDF(ctx, cod); }), "INTER_RESPOSTA_INVALIDA|O Inter devolveu um PDF inválido");
  EXPECT_EQ(inter->PDF(ctx, cod), "%PDF-1.4 boleto " + cod);
  banco.Forcar("emitir", {200, "{}"});
  EXPECT_EQ(codigo([&] { inter->Emitir(ctx, {}); }),
            "INTER_RESPOSTA_INVALIDA|O Inter não devolveu o código da cobrança");
}

TEST(BoletosInter, TextosDaRecusa) {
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
    EXPECT_EQ(e.status(), 502);
  }
  boletos::Emissao em{.seuNumero = "QZ9", .valorNominal = Decimal::Parse("1234567890123.45"),
                      .dataVencimento = "2027-01-02", .numDiasAgenda = 30};
  em.multa = boletos::Taxa{"PERCENTUAL", Decimal::Parse("2")};
  auto j = boletos::JSONDaEmissao(em);
  EXPECT_NE(j.find("\"valorNominal\":1234567890123.45,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"multa\":{\"codigo\":\"PERCENTUAL\",\"taxa\":2.00}"), std::string::npos) << j;
  EXPECT_EQ(j.find("mora"), std::string::npos);
}

}  // namespace
}  // namespace tivra
