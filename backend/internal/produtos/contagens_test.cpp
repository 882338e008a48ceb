/*
 * Checks the table of list figures with small hand-made entries: how readings of one version
 * merge, how another version replaces them, and which entry leaves a full table. Each test owns
 * its table, so the order of calls inside a test is what decides the result.
 */
#include "produtos/contagens.h"

#include <gtest/gtest.h>

using namespace tivra::produtos;

namespace {

Contagem Com(int64_t versao, int64_t total, std::optional<std::string> asc = std::nullopt,
             std::optional<std::string> desc = std::nullopt, bool curtaAsc = false) {
  Contagem c{.versao = versao, .total = total};
  c.inicio[0] = std::move(asc);
  c.inicio[1] = std::move(desc);
  c.semCaminho[0] = curtaAsc;
  return c;
}

}  // namespace

TEST(ContagensDaLista, MesmaVersaoSomaOQueCadaLeituraAprendeuOutraSubstitui) {
  Contagens t(8);
  EXPECT_FALSE(t.Ler("a"));

  t.Gravar("a", Com(7, 120, "Café"));
  t.Gravar("a", Com(7, 120, std::nullopt, "Pão"));  // the other direction, same state
  // This reading carries no start at all, so the two learnt before have to survive the merge.
  t.Gravar("a", Com(7, 120, std::nullopt, std::nullopt, true));
  auto c = t.Ler("a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->total, 120);
  EXPECT_EQ(c->inicio[0], "Café");
  EXPECT_EQ(c->inicio[1], "Pão");
  EXPECT_TRUE(c->semCaminho[0]);
  EXPECT_FALSE(c->semCaminho[1]);

  // Another state forgets all that the old one taught.
  t.Gravar("a", Com(9, 3));
  c = t.Ler("a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->versao, 9);
  EXPECT_EQ(c->total, 3);
  EXPECT_FALSE(c->inicio[0]);
  EXPECT_FALSE(c->inicio[1]);
  EXPECT_FALSE(c->semCaminho[0]);
}

TEST(ContagensDaLista, CheiaEsqueceAMenosUsada) {
  Contagens t(2);
  t.Gravar("a", Com(1, 1));
  t.Gravar("b", Com(1, 2));
  ASSERT_TRUE(t.Ler("a"));  // "b" is now the least recently used
  // The table holds two, so this third key pushes out "b", not the older "a".
  t.Gravar("c", Com(1, 3));
  EXPECT_TRUE(t.Ler("a"));
  EXPECT_FALSE(t.Ler("b"));
  ASSERT_TRUE(t.Ler("c"));
  EXPECT_EQ(t.Ler("c")->total, 3);

  // A table of capacity zero accepts writes and keeps nothing.
  Contagens nenhuma(0);
  nenhuma.Gravar("a", Com(1, 1));
  EXPECT_FALSE(nenhuma.Ler("a"));
}
