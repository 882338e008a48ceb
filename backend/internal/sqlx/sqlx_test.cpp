/*
 * Checks the SQL builders in two layers. The Sqlx tests compare generated text, numbering and
 * arguments without a database, mostly through tables of cases that each start from a fresh
 * object. The SqlxNoBanco test then runs the same kind of output on PostgreSQL against a small
 * table, so that the numbering, the search patterns and the date limit are also proven by the rows
 * they select.
 */
#include "sqlx/sqlx.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "database/database.h"
#include "testsupport/banco.h"

namespace sqlx = tivra::sqlx;
using tivra::database::Arg;
using tivra::database::Args;

namespace {

// Gives the arguments in their text form so that a whole list can be compared at once; the
// optional keeps a null argument distinct from an empty string.
std::vector<std::optional<std::string>> Textos(const Args& args) {
  std::vector<std::optional<std::string>> v;
  for (const auto& a : args) v.push_back(a.Texto());
  return v;
}

tivra::tempo::Instante Em(const char* texto) {
  std::string s = texto;
  // The %Ez format reads a signed offset such as -03:00, so a final Z is rewritten as +00:00
  // before parsing.
  if (s.ends_with("Z")) s.replace(s.size() - 1, 1, "+00:00");
  std::istringstream in(s);
  date::sys_time<std::chrono::microseconds> t;
  in >> date::parse("%FT%T%Ez", t);
  EXPECT_FALSE(in.fail()) << texto;
  return t;
}

}  // namespace

TEST(Sqlx, ListaComFiltrosBuscaEPaginacao) {
  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  // The condition given to NovoBuilder takes no argument, so company_id still gets $1. The search
  // text loses its accent, capital and trailing space before it is wrapped in wildcards.
  b.Add("company_id = $%d", "c-1").Add("ativo = $%d", true).AddBusca("texto_busca(nome) LIKE $%d", "Café ");
  EXPECT_EQ(b.Where(), "WHERE deleted_at IS NULL AND company_id = $1 AND ativo = $2 AND texto_busca(nome) LIKE $3");
  EXPECT_EQ(b.Placeholder(), 3);
  EXPECT_EQ(Textos(b.Args()), (std::vector<std::optional<std::string>>{"c-1", "true", "%cafe%"}));
  // The filters past the first two, numbered as in the WHERE; none left reads as TRUE.
  EXPECT_EQ(b.Condicoes(2), "ativo = $2 AND texto_busca(nome) LIKE $3");
  // substr(6) drops "WHERE ", which is six characters long; the rest must equal the conditions
  // counted from 0.
  EXPECT_EQ(b.Condicoes(0), b.Where().substr(6));
  // There are four conditions, at positions 0 to 3, so starting at 4 is the first value with
  // nothing left.
  EXPECT_EQ(b.Condicoes(4), "TRUE");

  auto [pagina, todos] = b.Paginar(50, 100);
  EXPECT_EQ(pagina, "LIMIT $4 OFFSET $5");
  EXPECT_EQ(Textos(todos), (std::vector<std::optional<std::string>>{"c-1", "true", "%cafe%", "50", "100"}));
  // The limit and offset stay in the builder itself, not just in the returned copy: three filters
  // plus two make five.
  EXPECT_EQ(b.Args().size(), 5u);
}

TEST(Sqlx, CondicoesENumeracao) {
  struct Caso {
    const char* nome;
    std::function<void(sqlx::Builder&)> montar;
    const char* where;
    size_t args;
  };
  // The cases separate the count of conditions from the count of arguments: one argument may
  // appear three times, a raw condition uses none, and a null Arg() still takes its own number.
  const Caso casos[] = {
      {"sem condições", [](sqlx::Builder&) {}, "", 0},
      {"mesmo número três vezes", [](sqlx::Builder& b) { b.Add("(a = $%d OR b = $%d OR c = $%d)", 7); },
       "WHERE (a = $1 OR b = $1 OR c = $1)", 1},
      {"raw não consome argumento",
       [](sqlx::Builder& b) { b.AddRaw("x IS NULL").Add("y = $%d", 1).AddRaw("z > 0").Add("w = $%d", Arg()); },
       "WHERE x IS NULL AND y = $1 AND z > 0 AND w = $2", 2},
      {"busca em branco não adiciona nada",
       [](sqlx::Builder& b) { b.AddBusca("texto_busca(nome) LIKE $%d", " \t\n "); }, "", 0},
      {"busca com OR usa um argumento",
       [](sqlx::Builder& b) { b.AddBusca("(texto_busca(nome) LIKE $%d OR texto_busca(fantasia) LIKE $%d)", "Zé"); },
       "WHERE (texto_busca(nome) LIKE $1 OR texto_busca(fantasia) LIKE $1)", 1},
  };
  for (const auto& c : casos) {
    sqlx::Builder b;
    c.montar(b);
    EXPECT_EQ(b.Where(), c.where) << c.nome;
    EXPECT_EQ(b.Args().size(), c.args) << c.nome;
    // Placeholder() has to agree with the argument count in each case, including 0 when nothing
    // was appended.
    EXPECT_EQ(b.Placeholder(), static_cast<int>(c.args)) << c.nome;
  }
}

TEST(Sqlx, BuscaMantemCuringasDoLike) {
  sqlx::Builder b;
  b.AddBusca("texto_busca(nome) LIKE $%d", "  10%_Açúcar ");
  // The outer spaces go and "Açúcar" is folded to "acucar", but the typed % and _ survive between
  // the two added wildcards.
  EXPECT_EQ(b.Args().at(0).Texto(), "%10%_acucar%");
}

TEST(Sqlx, AteODiaDaMeiaNoiteDoDiaSeguinte) {
  auto* sp = date::locate_zone("America/Sao_Paulo");
  struct Caso {
    const char* dia;
    const date::time_zone* zona;
    const char* limite;
  };
  // The first two cases are the last second and the first instant of one UTC day and must share a
  // limit, which shows that the time of day is discarded. The third crosses the end of a year.
  const Caso casos[] = {
      {"2024-05-10T23:59:59Z", nullptr, "2024-05-11 00:00:00.000000+00"},
      {"2024-05-10T00:00:00Z", nullptr, "2024-05-11 00:00:00.000000+00"},
      {"2024-12-31T12:00:00Z", nullptr, "2025-01-01 00:00:00.000000+00"},
      // 23:59 in São Paulo is already the 11th in UTC: the day is São Paulo's.
      {"2024-05-10T23:59:00-03:00", sp, "2024-05-11 03:00:00.000000+00"},
      {"2024-05-10T00:00:00-03:00", sp, "2024-05-11 03:00:00.000000+00"},
      // Midnight of 2018-11-04 did not exist there (clocks went to 01:00): the day began at the change.
      {"2018-11-03T10:00:00-03:00", sp, "2018-11-04 03:00:00.000000+00"},
  };
  for (const auto& c : casos) {
    sqlx::Builder b;
    b.AteODia("v.data", Em(c.dia), c.zona);
    EXPECT_EQ(b.Where(), "WHERE v.data < $1");
    EXPECT_EQ(b.Args().at(0).Texto(), c.limite) << c.dia;
  }
}

TEST(Sqlx, SetterContinuaDepoisDosArgumentosIniciais) {
  // The two leading values occupy $1 and $2, so the first Set has to produce $3.
  auto s = sqlx::NovoSetter("id-1", "empresa-1");
  // Vazio() looks at assignments, not arguments: the setter counts as empty although it already
  // holds two values.
  EXPECT_TRUE(s.Vazio());
  EXPECT_EQ(s.Args().size(), 2u);
  s.Set("nome", "Loja");
  EXPECT_FALSE(s.Vazio());
  EXPECT_EQ(s.Clausula(), "nome = $3");
  // SetRaw takes no number, so `ativo` follows `nome` directly as $4 although it is the third
  // assignment.
  s.SetRaw("updated_at = NOW()").Set("ativo", false);
  EXPECT_EQ(s.Clausula(), "nome = $3, updated_at = NOW(), ativo = $4");
  EXPECT_EQ(Textos(s.Args()), (std::vector<std::optional<std::string>>{"id-1", "empresa-1", "Loja", "false"}));

  auto e = sqlx::SemAlteracoes();
  EXPECT_EQ(e.status(), 422);
  EXPECT_EQ(e.code(), "NO_CHANGES");
  EXPECT_EQ(e.message(), "Nenhum campo informado para atualização");
}

TEST(Sqlx, OrdenacaoSoDaListaPermitida) {
  struct Caso {
    const char* pedido;
    const char* prefixo;
    const char* esperado;
  };
  // Matching is exact, so a different capital, a trailing space or an empty request falls back to
  // created_at. The prefix is put before the fallback as well.
  const Caso casos[] = {
      {"nome", "", "nome"},        {"created_at", "p.", "p.created_at"},
      {"Nome", "", "created_at"},  // letter case differs
      {"", "p.", "p.created_at"},  {"nome; DROP TABLE users", "", "created_at"},
      {"nome ", "", "created_at"},
  };
  for (const auto& c : casos)
    EXPECT_EQ(sqlx::Ordenacao(c.pedido, {"nome", "created_at"}, c.prefixo, "created_at"), c.esperado) << c.pedido;

  for (const char* d : {"DESC", "desc", "Desc", "dEsC"}) EXPECT_EQ(sqlx::Direcao(d), "DESC") << d;
  // None of these texts has exactly four characters, so the length check alone decides them.
  for (const char* d : {"", "asc", "ASC", "descending", " desc", "x"}) EXPECT_EQ(sqlx::Direcao(d), "ASC") << d;
}

class SqlxNoBanco : public tivra::testsupport::ComBanco {};

// The built text and arguments run as they are on PostgreSQL; input only ever binds.
TEST_F(SqlxNoBanco, ConsultaMontadaFiltraContaEPagina) {
  auto ctx = tivra::Context::Background();
  tivra::database::Conexao c(Banco().Config());
  // Row 4 is the only deleted one. Rows 1 and 2 lie one minute apart on either side of midnight in
  // São Paulo, and row 5 carries a quote and SQL text inside its name.
  c.ExecScript(ctx, R"(
    CREATE TABLE itens (id int PRIMARY KEY, nome text NOT NULL, ativo boolean NOT NULL, deleted_at timestamptz,
                        criado timestamptz NOT NULL);
    INSERT INTO itens VALUES
      (1, 'Café Torrado', true, NULL, '2024-05-10 23:59:00-03'),
      (2, 'CAFÉ MOÍDO', true, NULL, '2024-05-11 00:00:00-03'),
      (3, 'Cafeteira', false, NULL, '2024-05-09 10:00:00-03'),
      (4, 'Café Velho', true, now(), '2024-05-01 10:00:00-03'),
      (5, 'Chá''; DROP TABLE itens; --', true, NULL, '2024-05-01 10:00:00-03'),
      (6, 'Açúcar 100%', true, NULL, '2024-05-02 10:00:00-03');
  )");

  // Where() and Args() come from the same builder, which keeps each $n in the text paired with its
  // value.
  auto contar = [&](const sqlx::Builder& b) {
    return c.QueryRow(ctx, "SELECT COUNT(*) FROM itens " + b.Where(), b.Args()).Get<int64_t>(0);
  };
  EXPECT_EQ(contar(sqlx::NovoBuilder("deleted_at IS NULL")), 5);
  // Rows 1, 2 and 3 match, since "Cafeteira" also contains "cafe"; row 4 matches the text but is
  // deleted.
  EXPECT_EQ(contar((sqlx::NovoBuilder("deleted_at IS NULL").AddBusca("texto_busca(nome) LIKE $%d", "café"))), 3);
  // The extra filter drops row 3, which is inactive, and the search becomes $2 behind `ativo`.
  EXPECT_EQ(contar((sqlx::NovoBuilder("deleted_at IS NULL")
                        .Add("ativo = $%d", true)
                        .AddBusca("texto_busca(nome) LIKE $%d", "CAFE"))),
            2);
  // The text is bound as a value, so it simply finds row 5, whose name contains it.
  EXPECT_EQ(contar((sqlx::NovoBuilder().AddBusca("texto_busca(nome) LIKE $%d", "'; DROP TABLE itens; --"))), 1);
  // The pattern becomes "%100%%"; the typed % acts as one more wildcard and row 6 still matches.
  EXPECT_EQ(contar((sqlx::NovoBuilder().AddBusca("texto_busca(nome) LIKE $%d", "100%"))), 1);
  // The limit is 2024-05-11 03:00 UTC, exactly the time of row 2, which the strict "<" leaves out.
  EXPECT_EQ(contar((sqlx::NovoBuilder().AteODia("criado", Em("2024-05-10T08:00:00-03:00"),
                                                date::locate_zone("America/Sao_Paulo")))),
            5);  // every row up to 2024-05-10 23:59:59.999 in São Paulo, the deleted one included

  auto b = sqlx::NovoBuilder("deleted_at IS NULL");
  b.AddBusca("texto_busca(nome) LIKE $%d", "caf");
  // The search is $1, so the page reads "LIMIT $2 OFFSET $3" with the values 2 and 1. Calling
  // b.Where() afterwards is fine because paging adds no condition.
  auto [pagina, args] = b.Paginar(2, 1);
  auto r = c.Query(ctx,
                   "SELECT id FROM itens " + b.Where() + " ORDER BY " +
                       sqlx::Ordenacao("nome", {"nome", "criado"}, "", "criado") + " " + sqlx::Direcao("desc") + " " +
                       pagina,
                   args);
  ASSERT_EQ(r->Linhas(), 2);
  // Descending by code point: Café Torrado, Cafeteira, CAFÉ MOÍDO; the page skips the first.
  EXPECT_EQ((*r)[0].Get<int32_t>(0), 3);
  EXPECT_EQ((*r)[1].Get<int32_t>(0), 2);

  // The row id becomes $1 for the WHERE clause and the new name $2; the raw assignment adds no
  // argument.
  auto s = sqlx::NovoSetter(5);
  s.Set("nome", "Chá Verde").SetRaw("deleted_at = NULL");
  auto u = c.Exec(ctx, "UPDATE itens SET " + s.Clausula() + " WHERE id = $1", s.Args());
  EXPECT_EQ(u->Afetadas(), 1);
  EXPECT_EQ(c.QueryRow(ctx, "SELECT nome FROM itens WHERE id = 5").Get<std::string>(0), "Chá Verde");
}
