/*
 * Exercises the branch service against a real database, from identity checks to the errors that
 * constraints produce. The fixture builds a new service on the scenario's database for each test;
 * requests go through the service, and direct SQL is used to arrange rows or check what was
 * stored. Expected lists depend on empresaA starting with a single branch, the head office matrizA
 * with code 001. The last test calls the repository directly to reach failures that the service
 * stops earlier.
 */
#include "filiais/service.h"

#include <gtest/gtest.h>

#include "auditoria/cenario_test.h"

using namespace tivra;
using namespace std::string_literals;
using auditoria::teste::Campo;
using auditoria::teste::ErroDe;

namespace {

// Inherits the companies, their head offices and the database handle from Cenario, and adds only
// the service under test.
class Filiais : public auditoria::teste::Cenario {
 protected:
  // The base SetUp must run first, because the service and the repository are both built from db_.
  void SetUp() override {
    Cenario::SetUp();
    svc = filiais::NovoService(filiais::NovoRepository(db_), db_);
  }
  // Keeps the list's order, so comparing codes checks the sorting as well as the selection.
  std::vector<std::string> Codigos(const std::vector<filiais::Filial>& l) {
    std::vector<std::string> out;
    for (const auto& f : l) out.push_back(f.Codigo);
    return out;
  }
  std::shared_ptr<filiais::Service> svc;
};

// Fills only the two required texts; the rest stays absent or empty, so the service's defaults
// apply unless a test sets more.
filiais::CriarRequest Pedido(std::string codigo, std::string nome) {
  filiais::CriarRequest r;
  r.Codigo = std::move(codigo);
  r.Nome = std::move(nome);
  return r;
}

}  // namespace

// The context carries no identity. matrizA does exist, so a 401 shows that identity is required
// before the branch is looked up.
TEST_F(Filiais, TodaOperacaoSemIdentidadeResponde401) {
  auto ctx = Context::Background();
  std::vector<std::function<void()>> ops = {
      [&] { svc->Listar(ctx, {}); },
      [&] { svc->BuscarPorID(ctx, matrizA); },
      [&] { svc->Criar(ctx, Pedido("002", "Loja")); },
      [&] { svc->Atualizar(ctx, matrizA, {.Nome = "X"s}); },
      [&] { svc->Excluir(ctx, matrizA); },
  };
  for (auto& op : ops) {
    auto e = ErroDe(op);
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.code(), "UNAUTHENTICATED");
    EXPECT_EQ(e.message(), "Autenticação obrigatória");
  }
}

TEST_F(Filiais, ListaSemFiliaisRespondeVaziaComTotalZero) {
  // A company created this way has no branch yet, not even a head office.
  auto outra = NovaEmpresa("Sem Filiais", auditoria::teste::CNPJ("777888999000"));
  auto [lista, total] = svc->Listar(Como(outra), {});
  EXPECT_TRUE(lista.empty());
  EXPECT_EQ(total, 0);
}

TEST_F(Filiais, ListaPoeAMatrizPrimeiroEOrdenaSoPorColunasPermitidas) {
  auto ctx = Como(empresaA);
  // Named "Zeta", the head office would come last in ascending name order; it still has to lead
  // the list.
  Banco().Consultar("UPDATE branches SET nome = 'Zeta', cidade = 'Aaa' WHERE id = $1", {matrizA.String()});
  // Created as 003, 002, 004, so insertion order cannot be mistaken for code order.
  svc->Criar(ctx, Pedido("003", "Beta"));
  svc->Criar(ctx, Pedido("002", "Gama"));
  svc->Criar(ctx, Pedido("004", "Alfa"));

  struct Caso {
    std::string sort, order;
    std::vector<std::string> esperado;
  };
  // After the head office, "nome" descending gives Gama, Beta, Alfa, which is 002, 003, 004;
  // ascending gives 004, 003, 002.
  std::vector<Caso> casos = {
      {"nome", "DESC", {"001", "002", "003", "004"}},
      {"nome", "asc", {"001", "004", "003", "002"}},
      {"cidade", "", {"001", "002", "003", "004"}},  // not sortable: by codigo
      {"codigo", "dEsC", {"001", "004", "003", "002"}},
      {"Nome", "", {"001", "002", "003", "004"}},  // case matters in the whitelist
  };
  for (const auto& c : casos) {
    auto [lista, total] = svc->Listar(ctx, {.Sort = c.sort, .Order = c.order});
    EXPECT_EQ(Codigos(lista), c.esperado) << c.sort << " " << c.order;
    EXPECT_EQ(total, 4);
  }
  // With no sort given, the order is 001, 002, 003, 004. Skipping two and taking two leaves 003
  // and 004, while the total still counts all four.
  auto [pagina, total] = svc->Listar(ctx, {.Limit = 2, .Offset = 2});
  EXPECT_EQ(Codigos(pagina), (std::vector<std::string>{"003", "004"}));
  EXPECT_EQ(total, 4);
}

TEST_F(Filiais, BuscaIgnoraAcentosECaixaEAchaPartesDoCodigo) {
  auto ctx = Como(empresaA);
  svc->Criar(ctx, Pedido("LJ-CENTRO", "São João Açougue"));
  svc->Criar(ctx, Pedido("LJ-NORTE", "Loja Norte"));
  struct Caso {
    std::string busca;
    std::vector<std::string> esperado;
  };
  // The first two searches match the accented name, the second also with its outer spaces removed;
  // "lj-n" and "lj" match the code. The head office matches none of them.
  std::vector<Caso> casos = {
      {"sao joao", {"LJ-CENTRO"}},       {"  ACOUGUE ", {"LJ-CENTRO"}}, {"lj-n", {"LJ-NORTE"}},
      {"lj", {"LJ-CENTRO", "LJ-NORTE"}}, {"inexistente", {}},
  };
  for (const auto& c : casos) {
    auto [lista, total] = svc->Listar(ctx, {.Search = c.busca});
    EXPECT_EQ(Codigos(lista), c.esperado) << c.busca;
    // The total has to follow the search as well, not count every branch of the company.
    EXPECT_EQ(total, static_cast<int64_t>(c.esperado.size()));
  }
}

TEST_F(Filiais, ListaFiltraPorAtivoENuncaMostraOutraEmpresa) {
  auto ctx = Como(empresaA);
  auto f = svc->Criar(ctx, Pedido("002", "Inativa"));
  // A present false must be written; treating it as absent would leave the branch active and break
  // the lists below.
  svc->Atualizar(ctx, f.ID, {.Ativo = false});
  NovaFilial(empresaB, "900", "Filial de B");

  EXPECT_EQ(Codigos(svc->Listar(ctx, {.Ativo = false}).first), (std::vector<std::string>{"002"}));
  EXPECT_EQ(Codigos(svc->Listar(ctx, {.Ativo = true}).first), (std::vector<std::string>{"001"}));
  EXPECT_EQ(Codigos(svc->Listar(ctx, {}).first), (std::vector<std::string>{"001", "002"}));
  // The filter's company is always the caller's, whatever the handler passed.
  EXPECT_EQ(Codigos(svc->Listar(ctx, {.CompanyID = empresaB}).first), (std::vector<std::string>{"001", "002"}));
}

TEST_F(Filiais, CriarNormalizaEAplicaOsPadroes) {
  // The literal is split between the letter and the accent bytes, which form a separate combining
  // character. The stored name must use the single composed character, so both spellings compare
  // equal.
  filiais::CriarRequest r = Pedido("  002 ", "  Loja Cafe\xCC\x81  ");  // e + combining acute
  r.CNPJ = "11.222.333/0001-81"s;
  // Blank but not empty: trimming leaves nothing, so the result is an absent value rather than an
  // empty text.
  r.InscricaoEstadual = "  ";
  r.Telefone = "(11) 3333-4444"s;
  r.Email = "  Loja@Exemplo.COM "s;
  // The address is normalised too: the street trimmed, the UF in capitals, the CEP reduced to
  // digits and the empty IBGE code made absent.
  r.Endereco = {.Logradouro = " Rua A ", .UF = "sp", .CEP = "01310-100", .CodigoIBGE = ""};
  auto f = svc->Criar(Como(empresaA), r);

  EXPECT_FALSE(f.ID.IsNil());
  EXPECT_EQ(f.CompanyID, empresaA);
  EXPECT_EQ(f.Codigo, "002");
  EXPECT_EQ(f.Nome, "Loja Caf\xC3\xA9");  // NFC
  EXPECT_EQ(f.CNPJ, "11222333000181");
  EXPECT_EQ(f.InscricaoEstadual, std::nullopt);
  EXPECT_EQ(f.Telefone, "1133334444");
  EXPECT_EQ(f.Email, "loja@exemplo.com");
  EXPECT_EQ(f.Endereco.Logradouro, "Rua A");
  EXPECT_EQ(f.Endereco.UF, "SP");
  EXPECT_EQ(f.Endereco.CEP, "01310100");
  EXPECT_EQ(f.Endereco.CodigoIBGE, std::nullopt);
  // These three were not sent: matriz and negative stock default to false, ativo to true.
  EXPECT_FALSE(f.Matriz);
  EXPECT_FALSE(f.PermiteEstoqueNegativo);
  EXPECT_TRUE(f.Ativo);

  // Criar returns the record it built in memory, so a separate read is needed to confirm that the
  // table holds the same values.
  auto lida = svc->BuscarPorID(Como(empresaA), f.ID);
  EXPECT_EQ(lida.Nome, f.Nome);
  EXPECT_EQ(lida.Email, f.Email);
  EXPECT_EQ(lida.Endereco, f.Endereco);
  EXPECT_EQ(lida.CreatedAt, f.CreatedAt);
}

TEST_F(Filiais, CriarRecusaDocumentoEEnderecoInvalidos) {
  struct Caso {
    std::string cnpj, uf, cep, ibge;
    std::map<std::string, std::string> campos;
  };
  // 11222333000181 is valid, so ending it in 82 breaks only the last check digit. The last case
  // leaves the CNPJ empty, which is allowed, and expects all three address errors in one answer.
  std::vector<Caso> casos = {
      {"529.982.247-25", "", "", "", {{"cnpj", "CNPJ inválido"}}},  // a valid CPF is not a branch document
      {"11222333000182", "", "", "", {{"cnpj", "CNPJ inválido"}}},
      {"",
       "XX",
       "123",
       "12",
       {{"uf", "UF inválida"}, {"cep", "CEP inválido"}, {"codigo_ibge", "Código IBGE deve ter 7 dígitos"}}},
  };
  for (const auto& c : casos) {
    auto r = Pedido("009", "Loja");
    r.CNPJ = c.cnpj;
    r.Endereco = {.UF = c.uf, .CEP = c.cep, .CodigoIBGE = c.ibge};
    auto e = ErroDe([&] { svc->Criar(Como(empresaA), r); });
    EXPECT_EQ(e.code(), "VALIDATION_ERROR");
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(e.fields(), nullptr);
    // Compares the whole map, so an unexpected extra field error fails the test too.
    EXPECT_EQ(*e.fields(), c.campos) << c.cnpj;
  }
  // Every case used code 009, so a count of zero shows that no refused request left a row behind.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM branches WHERE codigo = '009'"), "0");
}

TEST_F(Filiais, CNPJVazioGravaNuloEAlfanumericoMinusculoGravaMaiusculo) {
  auto a = svc->Criar(Como(empresaA), Pedido("002", "Sem documento"));
  EXPECT_EQ(a.CNPJ, std::nullopt);
  // Kept in capitals as the expected value; the request below sends the same document in lower
  // case with dots.
  auto alnum = auditoria::teste::CNPJ("12ABC34501DE");
  auto r = Pedido("003", "Alfanumérica");
  std::string minusculo = alnum;
  for (auto& ch : minusculo) ch = static_cast<char>(std::tolower(ch));
  // Puts dots after the second and fifth characters, giving a text that starts with
  // "12.abc.34501de", so the service must both strip punctuation and raise the case.
  r.CNPJ = minusculo.substr(0, 2) + "." + minusculo.substr(2, 3) + "." + minusculo.substr(5);
  auto b = svc->Criar(Como(empresaA), r);
  EXPECT_EQ(b.CNPJ, alnum);
  // Reads the column itself, because the returned record alone would not show what was stored.
  EXPECT_EQ(Banco().Valor("SELECT cnpj FROM branches WHERE id = $1", {b.ID.String()}), alnum);
}

TEST_F(Filiais, CodigoRepetidoNaEmpresaEConflitoMesmoDepoisDeExcluida) {
  auto ctx = Como(empresaA);
  auto f = svc->Criar(ctx, Pedido("002", "Loja"));
  auto e = ErroDe([&] { svc->Criar(ctx, Pedido("002", "Outra")); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "BRANCH_CODE_ALREADY_EXISTS");
  EXPECT_EQ(e.message(), "Já existe uma filial com este código");
  EXPECT_EQ(Campo(e, "codigo"), "Código já utilizado");

  // The soft delete keeps the row, and with it the code, so creating 002 again must still
  // conflict.
  svc->Excluir(ctx, f.ID);
  EXPECT_EQ(ErroDe([&] { svc->Criar(ctx, Pedido("002", "Outra")); }).code(), "BRANCH_CODE_ALREADY_EXISTS");
  // Another company may use the same code.
  EXPECT_NO_THROW(svc->Criar(Como(empresaB), Pedido("002", "Loja de B")));
}

TEST_F(Filiais, SegundaMatrizEConflitoAteAPrimeiraSerDesmarcada) {
  auto ctx = Como(empresaA);
  auto r = Pedido("002", "Nova matriz");
  // empresaA already has matrizA as its head office, so this request breaks the rule of one per
  // company.
  r.Matriz = true;
  auto e = ErroDe([&] { svc->Criar(ctx, r); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "HEADQUARTERS_ALREADY_EXISTS");
  EXPECT_EQ(e.message(), "A empresa já possui uma filial marcada como matriz");

  // Unmarking the old head office frees the place, and the same request that was refused then
  // succeeds.
  svc->Atualizar(ctx, matrizA, {.Matriz = false});
  auto nova = svc->Criar(ctx, r);
  EXPECT_TRUE(nova.Matriz);
  // Marking matrizA again now fails because 002 holds the place; the rule applies to updates as
  // well as inserts.
  EXPECT_EQ(ErroDe([&] { svc->Atualizar(ctx, matrizA, {.Matriz = true}); }).code(), "HEADQUARTERS_ALREADY_EXISTS");
}

TEST_F(Filiais, AtualizarAplicaSoAsChavesPresentesELeDeNovo) {
  auto ctx = Como(empresaA);
  auto r = Pedido("002", "Loja");
  r.Telefone = "1133334444"s;
  r.Email = "loja@exemplo.com"s;
  // Starts with a city and a UF so that the update can clear one and replace the other.
  r.Endereco = {.Cidade = "Campinas", .UF = "SP"};
  auto f = svc->Criar(ctx, r);

  // Codigo and Ativo are left out and must keep their values. The empty Cidade is present, so it
  // clears the column instead of being ignored.
  auto depois = svc->Atualizar(ctx, f.ID,
                               {.Nome = "Loja Nova"s,
                                .CNPJ = "11.222.333/0001-81"s,
                                .Telefone = "(19) 9999-0000"s,
                                .Email = " Contato@Loja.com "s,
                                .Endereco = {.Cidade = ""s, .UF = "rj"s},
                                .PermiteEstoqueNegativo = true});
  EXPECT_EQ(depois.Codigo, "002");
  EXPECT_EQ(depois.Nome, "Loja Nova");
  EXPECT_EQ(depois.CNPJ, "11222333000181");
  EXPECT_EQ(depois.Telefone, "1999990000");
  EXPECT_EQ(depois.Email, "Contato@Loja.com");  // trimmed, case kept on update
  EXPECT_EQ(depois.Endereco.Cidade, std::nullopt);
  EXPECT_EQ(depois.Endereco.UF, "RJ");
  EXPECT_TRUE(depois.PermiteEstoqueNegativo);
  EXPECT_TRUE(depois.Ativo);

  // A request without any key differs from one with empty texts: it is refused instead of writing
  // nothing quietly.
  auto e = ErroDe([&] { svc->Atualizar(ctx, f.ID, {}); });
  EXPECT_EQ(e.status(), 422);
  EXPECT_EQ(e.code(), "NO_CHANGES");
  EXPECT_EQ(e.message(), "Nenhum campo informado para atualização");
}

TEST_F(Filiais, AtualizarValidaSoChavesPresentesNaoVazias) {
  auto ctx = Como(empresaA);
  struct Caso {
    filiais::AtualizarRequest req;
    std::string campo, mensagem;
  };
  // Each case has a single bad key, so the error must carry that field's own message. The first is
  // a CPF, refused on update as it is on create.
  std::vector<Caso> casos = {
      {{.CNPJ = "52998224725"s}, "cnpj", "CNPJ inválido"},
      {{.Endereco = {.UF = "ZZ"s}}, "uf", "UF inválida"},
      {{.Endereco = {.CEP = "1234"s}}, "cep", "CEP inválido"},
      {{.Endereco = {.CodigoIBGE = "12345"s}}, "codigo_ibge", "Código IBGE deve ter 7 dígitos"},
  };
  for (const auto& c : casos) {
    auto e = ErroDe([&] { svc->Atualizar(ctx, matrizA, c.req); });
    EXPECT_EQ(e.code(), "VALIDATION_ERROR");
    EXPECT_EQ(Campo(e, c.campo), c.mensagem);
  }
  // Empty texts clear the column instead of failing the checks.
  auto f = svc->Atualizar(ctx, matrizA, {.CNPJ = ""s, .Endereco = {.UF = ""s, .CEP = ""s, .CodigoIBGE = ""s}});
  EXPECT_EQ(f.CNPJ, std::nullopt);
  EXPECT_EQ(f.Endereco.UF, std::nullopt);
}

TEST_F(Filiais, FilialDeOutraEmpresaERespondidaComoInexistente) {
  auto ctx = Como(empresaA);
  NovoUsuario(empresaB, matrizB, "bia");
  auto lojaB = NovaFilial(empresaB, "002", "Loja de B");
  // Gives B's branch a live user, so counting users without regard to company would answer 409 and
  // reveal that the branch exists.
  NovoUsuario(empresaB, lojaB, "beto");

  // The last operation uses a random id that belongs to nobody; its answer must be the same as for
  // another company's branch.
  std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"Filial não encontrada", [&] { svc->BuscarPorID(ctx, lojaB); }},
      {"Filial não encontrada", [&] { svc->Atualizar(ctx, lojaB, {.Nome = "Invadida"s}); }},
      // even though live users point at it: its users are not the caller's business
      {"Filial não encontrada ou é a matriz da empresa", [&] { svc->Excluir(ctx, lojaB); }},
      {"Filial não encontrada", [&] { svc->BuscarPorID(ctx, Uuid::V4()); }},
  };
  for (auto& [mensagem, op] : ops) {
    auto e = ErroDe(op);
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.code(), "BRANCH_NOT_FOUND");
    EXPECT_EQ(e.message(), mensagem);
  }
  // Joins the name and the active flag into one text, "Loja de B" plus "true", which shows that
  // neither the update nor the delete touched the row.
  EXPECT_EQ(Banco().Valor("SELECT nome || ativo::text FROM branches WHERE id = $1", {lojaB.String()}), "Loja de Btrue");
}

TEST_F(Filiais, ExcluirRecusaMatrizEFilialComUsuariosEMarcaAFilial) {
  auto ctx = Como(empresaA);
  // The 404 instead of BRANCH_IN_USE shows that no user holds matrizA here, so the refusal comes
  // from the delete statement leaving out head offices.
  auto e = ErroDe([&] { svc->Excluir(ctx, matrizA); });
  EXPECT_EQ(e.status(), 404);
  EXPECT_EQ(e.message(), "Filial não encontrada ou é a matriz da empresa");

  auto f = svc->Criar(ctx, Pedido("002", "Loja"));
  // One live user is enough to block the delete; the id is kept so that the user can be marked
  // deleted further down.
  auto u = NovoUsuario(empresaA, f.ID, "carla");
  e = ErroDe([&] { svc->Excluir(ctx, f.ID); });
  EXPECT_EQ(e.status(), 409);
  EXPECT_EQ(e.code(), "BRANCH_IN_USE");
  EXPECT_EQ(e.message(), "Não é possível excluir uma filial com usuários vinculados");

  // A deleted user no longer holds the branch.
  Banco().Consultar("UPDATE users SET deleted_at = NOW() WHERE id = $1", {u.String()});
  svc->Excluir(ctx, f.ID);
  // "true" for deleted_at being set and "false" for ativo: the row is still there, but marked
  // deleted and inactive.
  EXPECT_EQ(Banco().Valor("SELECT (deleted_at IS NOT NULL)::text || ativo::text FROM branches WHERE id = $1",
                          {f.ID.String()}),
            "truefalse");
  // Once deleted, the branch must look missing to reading, updating and deleting alike, and drop
  // out of the list.
  EXPECT_EQ(ErroDe([&] { svc->BuscarPorID(ctx, f.ID); }).code(), "BRANCH_NOT_FOUND");
  EXPECT_EQ(ErroDe([&] { svc->Atualizar(ctx, f.ID, {.Nome = "Volta"s}); }).code(), "BRANCH_NOT_FOUND");
  EXPECT_EQ(ErroDe([&] { svc->Excluir(ctx, f.ID); }).code(), "BRANCH_NOT_FOUND");
  EXPECT_EQ(Codigos(svc->Listar(ctx, {}).first), (std::vector<std::string>{"001"}));
}

TEST_F(Filiais, RepositorioTraduzFalhasDoBancoQueOServicoNaoPrevine) {
  // The service checks the document first, so these reach the table only through the
  // repository itself.
  auto repo = filiais::NovoRepository(db_);
  struct Caso {
    std::string cnpj, inscricao;
    int status;
    std::string codigo, mensagem;
  };
  // "ABC" breaks a check constraint, which becomes a 422. The text of 21 characters, one over the
  // request limit of 20, raises a different kind of database error and gets the general 500.
  std::vector<Caso> casos = {
      {"ABC", "", 422, "INVALID_DATA", "Dados inválidos para a filial"},
      {"", std::string(21, '1'), 500, "DATABASE_ERROR", "Erro ao acessar o banco de dados"},
  };
  for (const auto& c : casos) {
    filiais::Filial f;
    f.CompanyID = empresaA;
    // Gives the codes X422 and X500, so the two cases cannot collide on the unique code and hide
    // the failure being tested.
    f.Codigo = "X"s + std::to_string(c.status);
    f.Nome = "Loja"s;
    // An empty text leaves the optional unset, so each record has just one bad value.
    if (!c.cnpj.empty()) f.CNPJ = c.cnpj;
    if (!c.inscricao.empty()) f.InscricaoEstadual = c.inscricao;
    auto e = ErroDe([&] { repo->Criar(Como(empresaA), f); });
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.codigo);
    EXPECT_EQ(e.message(), c.mensagem);
  }
}
