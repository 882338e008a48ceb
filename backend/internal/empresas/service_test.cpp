/*
 * Exercises the company service and repository against the scenario's database, plus the
 * display-name helper, which needs none. Typically a test builds a caller with Como, runs an
 * operation and checks the returned record or the error captured by ErroDe. Several also read the
 * row back or query the table through Banco, so that a right answer with a wrong row would still
 * fail.
 */
#include "empresas/service.h"

#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"

using namespace tivra;
using namespace std::string_literals;
using auditoria::teste::Campo;
using auditoria::teste::ErroDe;

namespace {

class Empresas : public auditoria::teste::Cenario {
 protected:
  void SetUp() override {
    // The base set-up runs first because db_ is needed to build the repository and the service.
    Cenario::SetUp();
    svc = empresas::NovoService(empresas::NovoRepository(db_), db_);
  }
  std::shared_ptr<empresas::Service> svc;
};

// The smallest request that passes validation when the document is valid: legal name and document
// only, the rest left empty so a test sets just what it examines.
empresas::CriarRequest Pedido(std::string cnpj) {
  empresas::CriarRequest r;
  r.RazaoSocial = "Nova Empresa Ltda"s;
  r.CNPJ = std::move(cnpj);
  return r;
}

}  // namespace

TEST_F(Empresas, TodaOperacaoSemIdentidadeResponde401) {
  // A background context carries no identity, so the refusal must come from ExigirIdentidade,
  // before access or field checks.
  auto ctx = Context::Background();
  std::vector<std::function<void()>> ops = {
      [&] { svc->Minha(ctx); },
      [&] { svc->BuscarPorID(ctx, empresaA); },
      [&] { svc->Criar(ctx, Pedido(auditoria::teste::CNPJ("123456780001"))); },
      [&] { svc->Atualizar(ctx, empresaA, {.NomeFantasia = "X"s}); },
  };
  for (auto& op : ops) {
    auto e = ErroDe(op);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.code(), "UNAUTHENTICATED");
  }
}

TEST_F(Empresas, CriarDerivaOCRTDoRegimeQuandoNaoInformado) {
  struct Caso {
    std::string regime;
    std::optional<int16_t> crt;
    std::string regimeGravado;
    int16_t crtGravado;
  };
  // The empty regime covers the default; the last row shows that a given CRT overrides the 1 that
  // MEI would derive.
  std::vector<Caso> casos = {
      {"", std::nullopt, "SIMPLES_NACIONAL", 1},
      {"MEI", std::nullopt, "MEI", 1},
      {"SIMPLES_NACIONAL_EXCESSO", std::nullopt, "SIMPLES_NACIONAL_EXCESSO", 2},
      {"LUCRO_PRESUMIDO", std::nullopt, "LUCRO_PRESUMIDO", 3},
      {"LUCRO_REAL", std::nullopt, "LUCRO_REAL", 3},
      {"MEI", int16_t{4}, "MEI", 4},
  };
  int n = 0;
  for (const auto& c : casos) {
    // Each case needs its own document, or the second insert would conflict. The 7 fixed digits
    // plus 10000 + n make the 12-digit base, such as 100000010000 for the first case.
    auto r = Pedido(auditoria::teste::CNPJ("1000000" + std::to_string(10000 + n++)));
    r.RegimeTributario = c.regime;
    r.CRT = c.crt;
    auto e = svc->Criar(Como(empresaA), r);
    auto lida = svc->BuscarPorID(Como(empresaA), e.ID);
    EXPECT_EQ(lida.RegimeTributario, c.regimeGravado) << c.regime;
    EXPECT_EQ(lida.CRT, c.crtGravado) << c.regime;
    EXPECT_EQ(e.CRT, c.crtGravado);
  }
}

TEST_F(Empresas, CriarExigeSuperusuarioAntesDeOlharOsCampos) {
  // Document and regime are both invalid, so checking fields before permission would answer 422
  // instead of 403.
  auto r = Pedido("123");
  r.RegimeTributario = "qualquer"s;
  auto e = ErroDe([&] { svc->Criar(Como(empresaA, {"companies.create", "companies.read"}), r); });
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.code(), "SUPERUSER_REQUIRED");
  EXPECT_EQ(e.message(), "Apenas um superusuário pode cadastrar uma nova empresa");
}

TEST_F(Empresas, CriarReuneTodasAsMensagensDeCampo) {
  // Differs from company A's valid document only in the last check digit, 2 instead of 1.
  auto r = Pedido("11.222.333/0001-82");
  // Regime matching is case-sensitive, so the lower-case spelling fails.
  r.RegimeTributario = "simples_nacional"s;
  r.Endereco = {.UF = "SX", .CEP = "0131", .CodigoIBGE = "355030"};
  auto e = ErroDe([&] { svc->Criar(Como(empresaA), r); });
  EXPECT_EQ(e.status(), 422);
  EXPECT_EQ(e.code(), "VALIDATION_ERROR");
  ASSERT_NE(e.fields(), nullptr);
  // Comparing the whole map also catches a missing or an extra field.
  EXPECT_EQ(*e.fields(), (apperr::Campos{{"cnpj", "CPF ou CNPJ inválido"},
                                         {"regime_tributario", "Regime tributário inválido"},
                                         {"uf", "UF inválida"},
                                         {"cep", "CEP inválido"},
                                         {"codigo_ibge", "Código IBGE deve ter 7 dígitos"}}));
}

TEST_F(Empresas, CriarAceitaCPFECNPJAlfanumericoENormaliza) {
  auto cpf = svc->Criar(Como(empresaA), Pedido("529.982.247-25"));
  EXPECT_EQ(cpf.CNPJ, "52998224725");

  auto alnum = auditoria::teste::CNPJ("12ABC34501DE");
  std::string digitado = alnum;
  for (auto& ch : digitado) ch = static_cast<char>(std::tolower(ch));
  // Puts the punctuation in the 2-3-3-4-2 layout: the base 12ABC34501DE is typed as
  // 12.abc.345/01de- followed by the two check digits.
  digitado = digitado.substr(0, 2) + "." + digitado.substr(2, 3) + "." + digitado.substr(5, 3) + "/" +
             digitado.substr(8, 4) + "-" + digitado.substr(12);
  auto r = Pedido(digitado);
  r.RazaoSocial = "  Padaria Pa\xCC\x83o Quente  "s;  // a + combining tilde
  r.NomeFantasia = "   "s;
  r.Telefone = "(11) 98888-7777"s;
  r.Email = " Contato@Padaria.COM.br "s;
  r.Ativo = false;
  r.Endereco = {.Bairro = " Centro ", .UF = "mg", .CEP = "30.130-010", .CodigoIBGE = "3106200"};
  auto e = svc->Criar(Como(empresaA), r);
  EXPECT_EQ(e.CNPJ, alnum);
  // The decomposed letter comes back as the single precomposed character, and the outer spaces are
  // gone.
  EXPECT_EQ(e.RazaoSocial, "Padaria P\xC3\xA3o Quente");
  // Three spaces count as no trade name, not as empty text.
  EXPECT_EQ(e.NomeFantasia, std::nullopt);
  EXPECT_EQ(e.Telefone, "11988887777");
  EXPECT_EQ(e.Email, "contato@padaria.com.br");
  EXPECT_FALSE(e.Ativo);
  EXPECT_EQ(e.Endereco, (brasil::Endereco{.Bairro = "Centro", .UF = "MG", .CEP = "30130010", .CodigoIBGE = "3106200"}));

  auto lida = svc->BuscarPorID(Como(empresaA), e.ID);
  EXPECT_EQ(lida.CNPJ, alnum);
  EXPECT_EQ(lida.Endereco, e.Endereco);
  // The creation time filled from RETURNING must match the stored one exactly.
  EXPECT_EQ(lida.CreatedAt, e.CreatedAt);
}

TEST_F(Empresas, DocumentoRepetidoEConflitoComMensagemDeCampo) {
  auto e = ErroDe([&] { svc->Criar(Como(empresaA), Pedido("11.222.333/0001-81")); });  // empresa A's
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "CNPJ_ALREADY_EXISTS");
  EXPECT_EQ(e.message(), "Já existe uma empresa com este CNPJ");
  EXPECT_EQ(Campo(e, "cnpj"), "CNPJ já cadastrado");
  // Still just A and B: the refused insert left no row.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM companies"), "2");
}

TEST_F(Empresas, OutraEmpresaSoParaQuemTemAsterisco) {
  auto comum = Como(empresaA, {"companies.read", "companies.update"});
  EXPECT_EQ(svc->Minha(comum).ID, empresaA);
  EXPECT_EQ(svc->BuscarPorID(comum, empresaA).RazaoSocial, "Empresa A Ltda");

  // The random id at the end must get the same answer as company B, so that this caller cannot
  // tell an existing company from a missing one.
  for (auto op : std::vector<std::function<void()>>{
           [&] { svc->BuscarPorID(comum, empresaB); },
           [&] { svc->Atualizar(comum, empresaB, {.NomeFantasia = "Invadida"s}); },
           [&] { svc->BuscarPorID(comum, Uuid::V4()); },
       }) {
    auto e = ErroDe(op);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "COMPANY_NOT_FOUND");
    EXPECT_EQ(e.message(), "Empresa não encontrada");
  }
  // COALESCE turns NULL into '-', showing that the refused update wrote nothing.
  EXPECT_EQ(Banco().Valor("SELECT COALESCE(nome_fantasia, '-') FROM companies WHERE id = $1", {empresaB.String()}),
            "-");

  auto super = Como(empresaA, {"*"});
  EXPECT_EQ(svc->BuscarPorID(super, empresaB).RazaoSocial, "Empresa B Ltda");
  EXPECT_EQ(svc->Atualizar(super, empresaB, {.NomeFantasia = "B"s}).NomeFantasia, "B");
  // A soft-deleted company is gone even for a superuser.
  Banco().Consultar("UPDATE companies SET deleted_at = NOW() WHERE id = $1", {empresaB.String()});
  EXPECT_EQ(ErroDe([&] { svc->BuscarPorID(super, empresaB); }).code(), "COMPANY_NOT_FOUND");
  EXPECT_EQ(ErroDe([&] { svc->Atualizar(super, empresaB, {.NomeFantasia = "C"s}); }).code(), "COMPANY_NOT_FOUND");
}

TEST_F(Empresas, AtualizarParcialMantemOCRTELimpaTextoVazio) {
  auto ctx = Como(empresaA, {"companies.update"});
  // Fills both fields first, so that the next update can show one being cleared and the other
  // being left alone.
  svc->Atualizar(ctx, empresaA, {.NomeFantasia = "Fantasia"s, .Telefone = "(11) 2222-3333"s});

  auto e = svc->Atualizar(ctx, empresaA,
                          {.NomeFantasia = ""s,
                           .RegimeTributario = "LUCRO_REAL"s,
                           .Email = " Fin@Empresa.com "s,
                           .Endereco = {.Cidade = " São Paulo "s, .UF = "sp"s, .CEP = "01310-100"s}});
  EXPECT_EQ(e.NomeFantasia, std::nullopt);
  EXPECT_EQ(e.RegimeTributario, "LUCRO_REAL");
  EXPECT_EQ(e.CRT, 1);                      // never re-derived on update
  EXPECT_EQ(e.Telefone, "(11) 2222-3333");  // kept as sent on update
  EXPECT_EQ(e.Email, "Fin@Empresa.com");    // trimmed, not lower-cased on update
  EXPECT_EQ(e.Endereco.Cidade, "São Paulo");
  EXPECT_EQ(e.Endereco.UF, "SP");
  EXPECT_EQ(e.Endereco.CEP, "01310100");
  EXPECT_EQ(e.RazaoSocial, "Empresa A Ltda");

  // Designated initialisers must follow declaration order, hence Ativo before CRT.
  EXPECT_EQ(svc->Atualizar(ctx, empresaA, {.Ativo = false, .CRT = int16_t{3}}).CRT, 3);

  auto vazio = ErroDe([&] { svc->Atualizar(ctx, empresaA, {}); });
  EXPECT_EQ(vazio.status(), 422);
  EXPECT_EQ(vazio.code(), "NO_CHANGES");
}

TEST_F(Empresas, AtualizarValidaAsChavesPresentes) {
  auto ctx = Como(empresaA);
  struct Caso {
    empresas::AtualizarRequest req;
    std::string campo, mensagem;
  };
  // An empty regime is an error here, though Criar accepts it as the default; a key is validated
  // because it is present.
  std::vector<Caso> casos = {
      {{.RegimeTributario = ""s}, "regime_tributario", "Regime tributário inválido"},
      {{.RegimeTributario = "Lucro_Real"s}, "regime_tributario", "Regime tributário inválido"},
      {{.Endereco = {.UF = "S"s}}, "uf", "UF inválida"},
      {{.Endereco = {.CEP = "abc"s}}, "cep", "CEP inválido"},
      {{.Endereco = {.CodigoIBGE = "1"s}}, "codigo_ibge", "Código IBGE deve ter 7 dígitos"},
  };
  for (const auto& c : casos) {
    auto e = ErroDe([&] { svc->Atualizar(ctx, empresaA, c.req); });
    EXPECT_EQ(e.code(), "VALIDATION_ERROR");
    EXPECT_EQ(Campo(e, c.campo), c.mensagem);
  }
}

TEST_F(Empresas, RepositorioCriaDentroDaTransacaoDeQuemChama) {
  // The first-use setup creates its company inside its own transaction: a rollback
  // there must take the company with it.
  auto repo = empresas::NovoRepository(db_);
  empresas::Empresa e;
  e.RazaoSocial = "Da Transação"s;
  e.CNPJ = auditoria::teste::CNPJ("998877660001");
  // The exception thrown after the insert makes InTx roll back; Criar must have used c for the row
  // to vanish with it.
  EXPECT_THROW(Db().InTx(Como(empresaA),
                         [&](const Context& c) {
                           repo->Criar(c, e);
                           EXPECT_FALSE(e.ID.IsNil());
                           throw std::runtime_error("desfazer");
                         }),
               std::runtime_error);
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM companies WHERE cnpj = $1", {e.CNPJ}), "0");

  // Calling the repository directly skips the service's document check, so the table's check
  // constraint is what refuses ABC. The ID still held by e plays no part, as the insert does not
  // send it.
  e.CNPJ = "ABC"s;
  auto erro = ErroDe([&] { repo->Criar(Como(empresaA), e); });
  EXPECT_EQ(erro.status(), 422);
  EXPECT_EQ(erro.code(), "INVALID_DATA");
  EXPECT_EQ(erro.message(), "Dados inválidos para a empresa");
}

// Runs without the fixture, as the helper only reads the record. The three steps cover no trade
// name, a blank one and one that needs trimming.
TEST(EmpresasNome, NomeDeExibicaoPrefereFantasiaNaoVazia) {
  empresas::Empresa e;
  e.RazaoSocial = "Razão Ltda"s;
  EXPECT_EQ(empresas::NomeDeExibicao(e), "Razão Ltda");
  e.NomeFantasia = "   "s;
  EXPECT_EQ(empresas::NomeDeExibicao(e), "Razão Ltda");
  e.NomeFantasia = "  Loja  "s;
  EXPECT_EQ(empresas::NomeDeExibicao(e), "Loja");
}
