// The first-use setup over real HTTP: the peer address of the connection decides, whatever
// the headers say.
#include <future>

#include <gtest/gtest.h>

#include "testsupport/banco.h"
#include "testsupport/prerequisito.h"
#include "usuarios/servidor_test.h"

using namespace tivra;
using nlohmann::json;

namespace {

// Body of a valid POST. The two parameters are what a second setup changes, so that its 409 cannot
// be put down to a repeated document or user name.
json Pedido(const std::string& cnpj = "11.222.333/0001-81", const std::string& username = "admin") {
  return json{{"empresa",
               {{"cnpj", cnpj},
                {"razao_social", "Mercado Bom Preço Ltda"},
                {"email", "contato@bompreco.com.br"},
                {"telefone", "(11) 3333-4444"},
                {"cidade", "São Paulo"},
                {"uf", "SP"}}},
              {"administrador", {{"nome", "Maria"}, {"username", username}, {"senha", "segredo123"}}}};
}

class SetupPorHttp : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    // The sink discards every log line, which keeps expected errors out of the test output.
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    srv_ = std::make_unique<acesso_teste::ServidorDeAcesso>(db_);
  }
  void TearDown() override {
    // Reverse of SetUp: the server, which was given the pool, goes before the fixture's own
    // reference, and the base class tears down last.
    srv_.reset();
    db_.reset();
    ComBanco::TearDown();
  }
  std::string Contar(const std::string& tabela) { return Banco().Valor("SELECT COUNT(*) FROM " + tabela); }

  std::shared_ptr<database::DB> db_;
  std::unique_ptr<acesso_teste::ServidorDeAcesso> srv_;
};

TEST_F(SetupPorHttp, PrimeiroUsoNoServidorESegundaVez409) {
  auto e = srv_->Chamar("GET", "/api/v1/setup");
  ASSERT_EQ(e.status, 200) << e.corpo;
  EXPECT_EQ(e.corpo["data"], (json{{"configurado", false}, {"local", true}}));

  auto r = srv_->Chamar("POST", "/api/v1/setup", "", Pedido().dump());
  ASSERT_EQ(r.status, 201) << r.corpo;
  EXPECT_EQ(r.corpo["message"], "PDV configurado");
  EXPECT_EQ(r.corpo["data"]["username"], "admin");
  for (const char* k : {"company_id", "branch_id", "user_id"}) {
    EXPECT_TRUE(Uuid::Parse(r.corpo["data"].value(k, ""))) << k;
  }
  EXPECT_EQ(srv_->Chamar("GET", "/api/v1/setup").corpo["data"]["configurado"], true);

  // 52998224725 is a valid CPF, so this body passes validation and reaches the check for an
  // existing user.
  auto de_novo = srv_->Chamar("POST", "/api/v1/setup", "", Pedido("52998224725", "outro").dump());
  EXPECT_EQ(de_novo.status, 409);
  EXPECT_EQ(de_novo.corpo["error"]["code"], "SISTEMA_JA_CONFIGURADO");
  // A configured system still validates first: a bad body is 422, not 409.
  auto invalido = srv_->Chamar("POST", "/api/v1/setup", "", R"({"empresa":{},"administrador":{}})");
  EXPECT_EQ(invalido.status, 422);
  auto fraco = Pedido();
  // Eight digits satisfy the length rule but contain no letter; together with the space in "a b"
  // this gives two problems in one answer. The comparison below covers the whole fields object, so
  // an extra field would fail too.
  fraco["administrador"]["senha"] = "12345678";
  fraco["administrador"]["username"] = "a b";
  auto f = srv_->Chamar("POST", "/api/v1/setup", "", fraco.dump());
  EXPECT_EQ(f.status, 422);
  EXPECT_EQ(f.corpo["error"]["fields"],
            (json{{"administrador.senha", "A senha deve conter letras e números"},
                  {"administrador.username", "Use letras, números, ponto ou traço, sem espaço"}}));
  // Three POSTs were refused after the first one, and none of them left a row behind.
  EXPECT_EQ(Contar("companies"), "1");
  EXPECT_EQ(Contar("users"), "1");
}

TEST_F(SetupPorHttp, DeOutraMaquinaE403SejaQualForOCabecalho) {
  auto rede = acesso_teste::EnderecoDaRede();
  TIVRA_EXIGIR(rede, "esta máquina não tem endereço fora do loopback");
  httplib::Headers falsos{{"X-Forwarded-For", "127.0.0.1"}, {"X-Real-IP", "127.0.0.1"}};

  // The headers claim loopback while the connection goes through the network address. GET still
  // answers 200 to such a peer, with local false.
  auto e = srv_->Chamar("GET", "/api/v1/setup", "", std::nullopt, *rede, falsos);
  ASSERT_EQ(e.status, 200) << e.corpo;
  EXPECT_EQ(e.corpo["data"], (json{{"configurado", false}, {"local", false}}));

  // The second body is not JSON and must still give 403 rather than a decoding error: the handler
  // checks the peer before it decodes anything.
  for (const std::string& corpo : {Pedido().dump(), std::string("isto não é json")}) {
    auto r = srv_->Chamar("POST", "/api/v1/setup", "", corpo, *rede, falsos);
    EXPECT_EQ(r.status, 403) << r.corpo;
    EXPECT_EQ(r.corpo["error"]["code"], "SETUP_SOMENTE_NO_SERVIDOR");
    EXPECT_EQ(r.corpo["error"]["message"],
              "O primeiro acesso é feito no computador onde o servidor do Tivra foi instalado.");
  }
  EXPECT_EQ(Contar("companies"), "0");
  EXPECT_EQ(Contar("users"), "0");
}

TEST_F(SetupPorHttp, DoisPostsAoMesmoTempoDaoUm201EUm409) {
  // A starting gate: both threads block on the shared future until set_value, which makes their
  // requests overlap as closely as possible.
  std::promise<void> largada;
  auto partida = largada.get_future().share();
  auto enviar = [&](json corpo) {
    partida.wait();
    return srv_->Chamar("POST", "/api/v1/setup", "", corpo.dump()).status;
  };
  auto a = std::async(std::launch::async, enviar, Pedido("11222333000181", "primeiro"));
  auto b = std::async(std::launch::async, enviar, Pedido("52998224725", "segundo"));
  largada.set_value();
  // Either request may win, so the statuses are compared without regard to order.
  std::multiset<int> st{a.get(), b.get()};
  EXPECT_EQ(st, (std::multiset<int>{201, 409}));
  EXPECT_EQ(Contar("companies"), "1");
  // One row in each table shows that the loser wrote nothing before it was turned away.
  EXPECT_EQ(Contar("branches"), "1");
  EXPECT_EQ(Contar("users"), "1");
}

}  // namespace
