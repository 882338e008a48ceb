/*
 * Checks the lookup against the whole CSV, read from the source tree, and then against names as
 * people type them.
 */
#include "brasil/municipios.h"

#include <gtest/gtest.h>

#include <fstream>

namespace br = tivra::brasil;

// Every municipality of the shipped table is found under its own state and name: the folding
// makes no two places of one state collide.
TEST(BrasilMunicipios, CadaMunicipioDaTabelaEAchadoPeloNomeEUF) {
  std::ifstream csv(std::string(TIVRA_FONTES) + "/internal/brasil/dados/ibge-municipios.csv");
  ASSERT_TRUE(csv) << "tabela ausente";
  std::string linha;
  std::getline(csv, linha);
  EXPECT_EQ(linha, "codigo_ibge,nome,uf");
  int lidas = 0;
  while (std::getline(csv, linha)) {
    auto a = linha.find(','), b = linha.rfind(',');
    std::string codigo = linha.substr(0, a), nome = linha.substr(a + 1, b - a - 1), uf = linha.substr(b + 1);
    // The map keeps the first of two equal keys, so if folding merged two places of one state, the
    // later one would get the other's code and fail here.
    EXPECT_EQ(br::CodigoDoMunicipio(uf, nome), codigo) << linha;
    ++lidas;
  }
  // Keeps a truncated table from passing just because the few rows left in it match.
  EXPECT_GT(lidas, 5000);
}

TEST(BrasilMunicipios, NomeComoOCadastroDigita) {
  struct Caso {
    const char *uf, *cidade;
    std::optional<std::string> codigo;
  };
  // Apostrophes are removed, not turned into blanks, so D’Oeste matches DOESTE but not "d oeste",
  // which keeps its extra space. The " - ' " row folds to an empty key and finds nothing.
  for (const auto& c : std::vector<Caso>{
           {"SP", "São Paulo", "3550308"},
           {" sp ", "  SAO PAULO ", "3550308"},
           {"SP", "Sa\u0303o Paulo", "3550308"},  // decomposed accent
           {"SP", "santa barbara d oeste", std::nullopt},
           {"SP", "Santa Bárbara D’Oeste", "3545803"},
           {"SP", "SANTA BARBARA DOESTE", "3545803"},
           {"SP", "Embu Guaçu", "3515103"},
           {"RO", "ji  parana", "1100122"},
           {"MG", "Olhos d'Agua", "3145455"},
           {"PA", "Pau d'Arco", "1505551"},
           {"TO", "Pau d'Arco", "1716307"},  // the state tells namesakes apart
           {"RS", "Bom Jesus", "4302303"},
           {"SP", "Rio de Janeiro", std::nullopt},
           {"XX", "São Paulo", std::nullopt},
           {"", "São Paulo", std::nullopt},
           {"SP", "", std::nullopt},
           {"SP", " - ' ", std::nullopt},
       })
    EXPECT_EQ(br::CodigoDoMunicipio(c.uf, c.cidade), c.codigo) << c.uf << " " << c.cidade;
}
