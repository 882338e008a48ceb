/*
 * Runs the setup service against a test database and reads the tables back with plain SQL, so that
 * what was stored is checked apart from the service's own answers. The database tests cover the
 * full result, normalisation, refusal of a second setup, two setups at once and rollback after a
 * late failure. The last two tests need no database and call Validar and EnderecoLocal directly.
 */
#include "setup/service.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "auditoria/repository.h"
#include "auditoria/service.h"
#include "auth/senha.h"
#include "empresas/repository.h"
#include "testsupport/banco.h"
#include "usuarios/cenario_test.h"

using namespace tivra;
using acesso_teste::ErroDe;

namespace {

// Untidy on purpose: outer spaces, mixed case, punctuation and a lower-case state code. The stored
// values expected further down show what normalisation makes of each.
setup::Pedido PedidoValido() {
  setup::Pedido p;
  p.Empresa.CNPJ = "11.222.333/0001-81";
  p.Empresa.RazaoSocial = "  Mercado Bom Preço Ltda ";
  p.Empresa.NomeFantasia = "Bom Preço";
  p.Empresa.Telefone = "(11) 3333-4444";
  p.Empresa.Email = " Contato@BomPreco.com.br ";
  p.Empresa.Endereco.Logradouro = "Rua das Flores";
  p.Empresa.Endereco.Numero = "10";
  p.Empresa.Endereco.Cidade = "São Paulo";
  p.Empresa.Endereco.UF = "sp";
  p.Empresa.Endereco.CEP = "01001-000";
  p.Administrador.Nome = "  Maria Gerente ";
  p.Administrador.Username = "  Maria.Admin ";
  p.Administrador.Senha = "segredo123";
  return p;
}

class Setup : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    // Log lines go to a sink that discards them, so failures provoked by the tests do not clutter
    // the output.
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    svc_ = std::make_unique<setup::Service>(
        db_, std::make_shared<empresas::Repository>(db_),
        std::make_shared<auditoria::Service>(std::make_shared<auditoria::Repository>(db_)));
  }
  void TearDown() override {
    // The service holds references to the pool through its repositories, so it goes first, then
    // the fixture's own reference, then the base class.
    svc_.reset();
    db_.reset();
    ComBanco::TearDown();
  }
  // Validates before calling the service, as the HTTP handler does; Validar also rewrites the user
  // name in p. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  setup::Resultado Configurar(setup::Pedido p) {
    EXPECT_TRUE(p.Validar().empty());
    return svc_->Configurar(Context::Background(), std::move(p));
  }
  // The argument is pasted in after FROM, so a caller may add a WHERE clause to the table name.
  std::string Contar(const std::string& tabela) { return Banco().Valor("SELECT COUNT(*) FROM " + tabela); }

  std::shared_ptr<database::DB> db_;
  std::unique_ptr<setup::Service> svc_;
};

TEST_F(Setup, CriaEmpresaMatrizEAdministrador) {
  auto ctx = Context::Background();
  EXPECT_FALSE(svc_->Configurado(ctx));
  auto r = Configurar(PedidoValido());
  EXPECT_TRUE(svc_->Configurado(ctx));
  EXPECT_EQ(r.Username, "maria.admin");

  // concat_ws joins the columns so that one comparison covers the row. It skips NULLs, so a column
  // that is unexpectedly NULL shortens the string and the comparison fails.
  auto empresa = Banco().Consultar(
      "SELECT concat_ws('|', razao_social, nome_fantasia, cnpj, regime_tributario, crt, uf, cep, telefone, email, "
      "ativo) FROM companies WHERE id = $1",
      {r.CompanyID.String()});
  // Must stop the test here on failure, because the next check dereferences the first row.
  ASSERT_EQ(empresa.size(), 1u);
  EXPECT_EQ(*empresa[0],
            "Mercado Bom Preço Ltda|Bom Preço|11222333000181|SIMPLES_NACIONAL|1|SP|01001000|1133334444|"
            "contato@bompreco.com.br|t");
  EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', company_id, codigo, nome, matriz, cnpj, logradouro, numero, cidade, "
                          "uf, cep, telefone, email) FROM branches WHERE id = $1",
                          {r.BranchID.String()}),
            r.CompanyID.String() +
                "|001|Matriz|t|11222333000181|Rua das Flores|10|São Paulo|SP|01001000|1133334444|"
                "contato@bompreco.com.br");
  // The administrator does not take over the company's phone. concat_ws would drop that NULL
  // silently, so coalesce turns it into visible text.
  EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', company_id, branch_id, nome, email, username, ativo, superusuario, "
                          "coalesce(telefone, 'sem telefone'), comissao_percentual) FROM users WHERE id = $1",
                          {r.UserID.String()}),
            r.CompanyID.String() + "|" + r.BranchID.String() +
                "|Maria Gerente|contato@bompreco.com.br|maria.admin|t|t|sem telefone|0.00");
  // Checked through VerificarSenha rather than against a literal, so the test does not depend on
  // the hash format.
  auto hash = Banco().Valor("SELECT password_hash FROM users WHERE id = $1", {r.UserID.String()});
  EXPECT_TRUE(auth::VerificarSenha("segredo123", hash));
  // string_agg would list a second role after a comma, so equality also proves that there is
  // exactly one.
  EXPECT_EQ(Banco().Valor("SELECT string_agg(r.nome, ',') FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
                          "WHERE ur.user_id = $1",
                          {r.UserID.String()}),
            "Administrador");
  // The description holds the company name as it was sent, outer spaces included, while the
  // companies row above holds it trimmed.
  EXPECT_EQ(Banco().Valor("SELECT concat_ws('|', entidade, entity_id, user_id, usuario, company_id, descricao) "
                          "FROM audit_logs WHERE acao = 'SETUP_CONCLUIDO'"),
            "setup|" + r.CompanyID.String() + "|" + r.UserID.String() + "|maria.admin|" + r.CompanyID.String() +
                "|Primeiro uso: empresa   Mercado Bom Preço Ltda  e administrador maria.admin");
  // The conversion goes through this namespace's to_json, the same one the handler uses for its
  // answer.
  nlohmann::json j = r;
  EXPECT_EQ(j["username"], "maria.admin");
  EXPECT_EQ(j["company_id"], r.CompanyID.String());
}

TEST_F(Setup, DocumentosETelefoneNormalizados) {
  // One document and phone as typed, and the forms expected in companies and branches; nullopt
  // stands for a NULL column.
  struct Caso {
    const char* nome;
    std::string documento, telefone;
    std::string cnpjEmpresa;
    std::optional<std::string> cnpjMatriz, telefoneGuardado;
  };
  // A CPF goes to the company but leaves the head office without a document, an alphanumeric CNPJ
  // is stored in upper case without punctuation, and "(--) -" has no digits, so the phone becomes
  // NULL.
  std::vector<Caso> casos = {
      {"CPF", "529.982.247-25", "(11) 3333-4444", "52998224725", std::nullopt, "1133334444"},
      {"CNPJ alfanumérico em minúsculas", "12.abc.345/01de-35", "", "12ABC34501DE35", "12ABC34501DE35", std::nullopt},
      {"telefone só de pontuação", "11222333000181", "(--) -", "11222333000181", "11222333000181", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case gets its own database, since a setup succeeds once per database and the second
    // case would otherwise end in 409.
    testsupport::BancoDeTeste banco;
    auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                    banco.Config());
    setup::Service svc(db, std::make_shared<empresas::Repository>(db),
                       std::make_shared<auditoria::Service>(std::make_shared<auditoria::Repository>(db)));
    auto p = PedidoValido();
    p.Empresa.CNPJ = c.documento;
    p.Empresa.Telefone = c.telefone;
    ASSERT_TRUE(p.Validar().empty());
    auto r = svc.Configurar(Context::Background(), p);
    auto e = banco.Consultar("SELECT cnpj FROM companies");
    auto et = banco.Consultar("SELECT telefone FROM companies");
    auto m = banco.Consultar("SELECT cnpj FROM branches");
    auto mt = banco.Consultar("SELECT telefone FROM branches");
    EXPECT_EQ(e.at(0), c.cnpjEmpresa);
    EXPECT_EQ(m.at(0), c.cnpjMatriz);
    EXPECT_EQ(et.at(0), c.telefoneGuardado);
    EXPECT_EQ(mt.at(0), c.telefoneGuardado);
    (void)r;
  }
}

TEST_F(Setup, SegundaVezE409ENaoMudaNada) {
  Configurar(PedidoValido());
  auto p = PedidoValido();
  // Both values differ from the first setup, so the refusal rests on the existing user and not on
  // a repeated document or name.
  p.Empresa.CNPJ = "52998224725";
  p.Administrador.Username = "outro";
  auto e = ErroDe([&] { svc_->Configurar(Context::Background(), p); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "SISTEMA_JA_CONFIGURADO");
  EXPECT_EQ(e.message(), "Este PDV já foi configurado. Entre com o usuário administrador.");
  EXPECT_EQ(Contar("companies"), "1");
  EXPECT_EQ(Contar("users"), "1");
  // The audit event is written after the transaction, which the refused call never completes, so
  // the count stays at one.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM audit_logs WHERE acao = 'SETUP_CONCLUIDO'"), "1");
}

TEST_F(Setup, UsuariosExcluidosOuInativosContamComoConfigurado) {
  Configurar(PedidoValido());
  // Marks every user both inactive and deleted; the EXISTS query looks at neither column, so the
  // system still counts as configured.
  Banco().Consultar("UPDATE users SET ativo = FALSE, deleted_at = NOW()");
  EXPECT_TRUE(svc_->Configurado(Context::Background()));
  EXPECT_EQ(ErroDe([&] { svc_->Configurar(Context::Background(), PedidoValido()); }).code(), "SISTEMA_JA_CONFIGURADO");
}

TEST_F(Setup, DoisAoMesmoTempoUmVenceEOOutroRecebe409) {
  // The first setup holds the lock (its transaction is kept open by a long statement)
  // while the second one queues on it.
  auto p1 = PedidoValido();
  auto p2 = PedidoValido();
  p2.Empresa.CNPJ = "52998224725";
  p2.Administrador.Username = "segundo";
  std::promise<void> largada;
  auto partida = largada.get_future().share();
  // Reduces each outcome to a string, "201" or the error code, so that both threads can be
  // compared in one set. Errors of another type travel through the future and surface in get().
  auto rodar = [&](setup::Pedido p) {
    partida.wait();
    try {
      svc_->Configurar(Context::Background(), p);
      return std::string("201");
    } catch (const apperr::Error& e) {
      return e.code();
    }
  };
  // launch::async forces real threads; a deferred task would run inside get(), one after the
  // other, and nothing would compete for the lock.
  auto a = std::async(std::launch::async, rodar, p1);
  auto b = std::async(std::launch::async, rodar, p2);
  largada.set_value();
  // get() waits for each thread, so the counts below are read after both setups have finished.
  // Which one wins is left open.
  std::multiset<std::string> resultados{a.get(), b.get()};
  EXPECT_EQ(resultados, (std::multiset<std::string>{"201", "SISTEMA_JA_CONFIGURADO"}));
  EXPECT_EQ(Contar("companies"), "1");
  EXPECT_EQ(Contar("branches"), "1");
  EXPECT_EQ(Contar("users"), "1");
}

TEST_F(Setup, FalhaNoMeioDesfazTudo) {
  // Without the system Administrador profile the setup cannot finish.
  Banco().Consultar("UPDATE roles SET nome = 'Admin antigo' WHERE sistema AND nome = 'Administrador'");
  // The role link is the last step of the transaction: company, head office and user have already
  // been inserted when it finds no matching role, so there is something to roll back.
  auto e = ErroDe([&] { svc_->Configurar(Context::Background(), PedidoValido()); });
  EXPECT_EQ(e.status(), 500);
  EXPECT_EQ(e.code(), "INTERNAL_ERROR");
  // what() carries the inner cause, which tells this failure apart from other 500s.
  EXPECT_NE(std::string(e.what()).find("perfil Administrador do sistema não encontrado"), std::string::npos);
  EXPECT_EQ(Contar("companies"), "0");
  EXPECT_EQ(Contar("branches"), "0");
  EXPECT_EQ(Contar("users"), "0");
  EXPECT_EQ(Contar("audit_logs WHERE acao = 'SETUP_CONCLUIDO'"), "0");
  // With no user left, the setup can be tried again once the role is back.
  EXPECT_FALSE(svc_->Configurado(Context::Background()));
}

// Each case changes one valid request and lists the exact keys Validar must return.
TEST(SetupValidar, ReuneTodosOsProblemasPorCaminho) {
  struct Caso {
    const char* nome;
    std::function<void(setup::Pedido&)> mudar;
    std::map<std::string, std::string> campos;
  };
  std::vector<Caso> casos = {
      {"válido", [](auto&) {}, {}},
      {"documento inválido",
       [](auto& p) { p.Empresa.CNPJ = "11.222.333/0001-82"; },
       {{"empresa.cnpj", "CPF ou CNPJ inválido"}}},
      {"endereço inválido",
       [](auto& p) {
         // Two address problems at once: both must come back, each with the "empresa." prefix.
         p.Empresa.Endereco.UF = "XX";
         p.Empresa.Endereco.CEP = "123";
       },
       {{"empresa.uf", "UF inválida"}, {"empresa.cep", "CEP deve ter 8 dígitos"}}},
      {"nome de acesso com espaço",
       [](auto& p) { p.Administrador.Username = "maria admin"; },
       {{"administrador.username", "Use letras, números, ponto ou traço, sem espaço"}}},
      {"nome de acesso com arroba",
       [](auto& p) { p.Administrador.Username = "maria@loja"; },
       {{"administrador.username", "Use letras, números, ponto ou traço, sem espaço"}}},
      {"senha fraca",
       [](auto& p) { p.Administrador.Senha = "12345678"; },
       {{"administrador.senha", "A senha deve conter letras e números"}}},
      {"tudo de uma vez",
       [](auto& p) {
         // One fault in each of three areas shows that no check stops the ones after it. "curta1"
         // mixes letters and a digit but has 6 characters, so it breaks the length rule alone.
         p.Empresa.CNPJ = "123";
         p.Administrador.Username = "a b";
         p.Administrador.Senha = "curta1";
       },
       {{"empresa.cnpj", "CPF ou CNPJ inválido"},
        {"administrador.username", "Use letras, números, ponto ou traço, sem espaço"},
        {"administrador.senha", "A senha deve ter no mínimo 8 caracteres"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto p = PedidoValido();
    c.mudar(p);
    auto campos = p.Validar();
    std::map<std::string, std::string> obtidos(campos.begin(), campos.end());
    // The address messages are the address module's; only their keys are checked here.
    for (auto& [k, v] : c.campos) {
      // Stops on a missing key, before operator[] below could insert it and distort the size
      // check.
      ASSERT_TRUE(obtidos.count(k)) << k;
      if (k != "empresa.uf" && k != "empresa.cep") {
        EXPECT_EQ(obtidos[k], v) << k;
      }
    }
    // Every expected key has been found by now, so equal sizes mean that no unexpected problem was
    // reported.
    EXPECT_EQ(obtidos.size(), c.campos.size());
  }
  auto p = PedidoValido();
  p.Validar();
  // Validar changes the request itself: "  Maria.Admin " comes out trimmed and in lower case.
  EXPECT_EQ(p.Administrador.Username, "maria.admin");
}

// Covers the accepted notations: bare IPv4 and IPv6, each with a port, and IPv4 mapped into IPv6.
TEST(SetupLocal, SoOEnderecoDoParDeLoopbackConta) {
  struct Caso {
    const char* endereco;
    bool local;
  };
  std::vector<Caso> casos = {
      {"127.0.0.1", true},
      {"127.0.0.1:53211", true},
      {"127.45.6.7", true},
      {"::1", true},
      {"[::1]:8080", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.0.0.2]:443", true},
      {"192.168.0.10", false},
      {"192.168.0.10:5000", false},
      {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"[2001:db8::1]:80", false},
      {"localhost", false},
      {"", false},
      {"128.0.0.1", false},
  };
  // The address is streamed into the message because all cases share this one line.
  for (const auto& c : casos) EXPECT_EQ(setup::EnderecoLocal(c.endereco), c.local) << c.endereco;
}

}  // namespace
