/*
 * Checks the NCM search at three levels: the embedded table and its index bytes, the term and
 * ranking rules, and the HTTP routes. Tests against the embedded table pin real codes and counts,
 * so replacing the table can change their expected values. PontuacaoEDesempates builds its own
 * small table with Montar, which makes each score traceable by hand. The NcmApi tests create
 * products for two companies and check what each one gets back.
 */
#include "ncm/ncm.h"

#include <gtest/gtest.h>

#include "ncm/handler.h"
#include "produtos/catalogo_test.h"
#include "recursos_ncm.h"

using namespace tivra;
using nlohmann::json;

namespace {

std::vector<std::string> Codigos(const std::vector<ncm::Item>& l) {
  std::vector<std::string> out;
  for (const auto& i : l) out.push_back(i.Codigo);
  return out;
}

TEST(NCM, TabelaEmbutidaDecodificadaSemMarcacao) {
  const auto& t = ncm::Carregada();
  EXPECT_EQ(t.Vigencia, "Vigente em 05/07/2026");
  EXPECT_EQ(t.Ato, "Resolução Gecex nº 812/2025");
  EXPECT_GT(t.Itens.size(), 10000u);
  // Each step yields an entry by value; the reference keeps it alive for the loop body, so the
  // pointers to its strings below stay valid.
  for (const auto& e : t.Itens) {
    ASSERT_EQ(e.Item.Codigo.size(), 8u);
    for (const auto* s : {&e.Item.Descricao, &e.Item.Caminho})
      for (std::string tag : {"<i>", "</i>", "<sup>", "</sup>", "<sub>", "</sub>"})
        ASSERT_EQ(s->find(tag), std::string::npos) << e.Item.Codigo;
    ASSERT_GE(e.Item.Caminho.size(), e.Item.Descricao.size());
    // The path has to end with the description itself, which is why a leaf word is also found
    // among the path's words.
    ASSERT_EQ(e.Item.Caminho.substr(e.Item.Caminho.size() - e.Item.Descricao.size()), e.Item.Descricao);
  }
  auto i = ncm::Buscar("1905.31.00");
  ASSERT_TRUE(i);
  EXPECT_NE(i->Caminho.find("edulcorantes; waffles e wafers: › "), std::string::npos);
  // A heading is not an entry: the lookup wants all eight digits, although the search accepts
  // leading ones.
  EXPECT_FALSE(ncm::Buscar("1905"));
}

TEST(NCM, IndiceEmbutidoIgualAoDaNormalizacaoEmExecucao) {
  // The build's index, rebuilt here from the same entries with the server's own word folding,
  // must come out byte for byte the same: same words, same ids, same order.
  const auto& t = ncm::Carregada();
  const auto& x = *t.indice;
  // The list is filled from the index itself, so the comparison covers word folding, id order and
  // layout, but not the reading of the JSON source.
  ncm::Lista l{t.Vigencia, t.Ato, {}};
  for (size_t i = 0; i < x.Tamanho(); ++i) l.Itens.push_back(x.Materializar(i));
  auto embutido = recursos::Buscar(recursos::ncm(), "ncm.idx");
  ASSERT_TRUE(embutido);
  EXPECT_TRUE(ncm::Compactar(l) == *embutido);
  // The first, middle and last entries are sampled. Turning their ids back into words must give
  // the description's words in text order, repeats included.
  for (size_t i : {size_t{0}, x.Tamanho() / 2, x.Tamanho() - 1}) {
    std::vector<std::string> folha;
    for (uint32_t k = 0; k < x.Folha(i).n; ++k) folha.emplace_back(x.Palavra(x.Folha(i)[k]));
    EXPECT_EQ(folha, ncm::Palavras(x.Descricao(i))) << x.Codigo(i);
  }
}

TEST(NCM, IndiceDefeituosoEhRecusado) {
  std::string bom = ncm::Compactar(ncm::Lista{"v", "a", {{"01010101", "Cavalos", "Animais › Cavalos"}}});
  EXPECT_NO_THROW(ncm::Indice{bom});
  // In order: no bytes, a mark with no header after it, one byte missing, one byte too many, and a
  // wrong mark on a block of the right length.
  for (std::string ruim :
       {std::string(), std::string("NCMIDX01"), bom.substr(0, bom.size() - 1), bom + "x", "XCMIDX01" + bom.substr(8)})
    EXPECT_ANY_THROW(ncm::Indice{ruim}) << ruim.size();
  // Compactar checks its input too, since lists can reach it without passing through LerJson: here
  // a code of four digits, then codes in descending order.
  EXPECT_ANY_THROW(ncm::Compactar(ncm::Lista{"v", "a", {{"0101", "x", "x"}}}));
  EXPECT_ANY_THROW(ncm::Compactar(ncm::Lista{"v", "a", {{"02020202", "x", "x"}, {"01010101", "y", "y"}}}));
}

TEST(NCM, RecursoDefeituosoFalhaEmVezDeFicarVazio) {
  EXPECT_ANY_THROW(ncm::Decodificar("isto não é gzip"));
  // Empty input has to throw as well, and not come back as a table with no entries.
  EXPECT_ANY_THROW(ncm::Decodificar(""));
}

TEST(NCM, TermosComRaizesSinonimosEPalavrasIgnoradas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ncm::Termos("refrigerante"), (V{"refrigerante", "gaseificada", "edulcorante"}));
  // The plural is stemmed but is not a synonym key, so it brings no extra terms.
  EXPECT_EQ(ncm::Termos("Refrigerantes"), (V{"refrigerante"}));
  EXPECT_EQ(ncm::Termos("biscoito"), (V{"biscoito", "bolacha"}));
  // The extra "saboes" loses its "oes" and becomes "sab".
  EXPECT_EQ(ncm::Termos("sabonete"), (V{"sabonete", "sab"}));
  // "sem" is a stop word and "500ml" contains digits; "gas" stays because three letters are
  // enough.
  EXPECT_EQ(ncm::Termos("agua mineral sem gas 500ml"), (V{"agua", "mineral", "gas"}));
  // The extra term comes right after the word that brought it, ahead of the next word. "frances"
  // loses its final s like a plural.
  EXPECT_EQ(ncm::Termos("Pão francês"), (V{"pao", "padaria", "france"}));
  // Folding leaves two letters, below the minimum of three.
  EXPECT_EQ(ncm::Termos("çã"), V{});
}

TEST(NCM, CodigoDigitadoListaOsQueComecamPorEle) {
  std::vector<std::string> esperados{"22021000", "22029100", "22029900"};
  for (std::string q : {"2202", "22.02", "22 02", " 22.02 "}) EXPECT_EQ(Codigos(ncm::Pesquisar(q, 0)), esperados) << q;
  // With a letter in it the query is a text search, and its one word is too short to become a
  // term.
  EXPECT_TRUE(ncm::Pesquisar("2a", 0).empty());
  EXPECT_EQ(ncm::Pesquisar("22", 0).size(), 30u);
  for (int limite : {0, -5, 101}) EXPECT_EQ(ncm::Pesquisar("8", limite).size(), 0u);  // one digit: a text search
  EXPECT_EQ(ncm::Pesquisar("84", 100).size(), 100u);
  // One above the maximum gives the default of 30, not 100.
  EXPECT_EQ(ncm::Pesquisar("84", 101).size(), 30u);
}

TEST(NCM, BiscoitoClassificaPelosDoisTermos) {
  auto r = ncm::Pesquisar("biscoito", 0);
  // Leaf holding both words (12 points, 2 hits) first, shorter paths first among equals;
  // every entry left hits both terms.
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(Codigos(std::vector<ncm::Item>(r.begin(), r.begin() + 5)),
            (std::vector<std::string>{"23099030", "84172000", "19059020", "19053100", "84381000"}));
  EXPECT_EQ(r.size(), 15u);
  for (const auto& i : r) {
    auto t = ncm::Termos(i.Caminho);
    bool biscoito = false, bolacha = false;
    for (const auto& p : t) {
      biscoito |= p.rfind("biscoito", 0) == 0;
      bolacha |= p.rfind("bolacha", 0) == 0;
    }
    EXPECT_TRUE(biscoito && bolacha) << i.Codigo;
  }
}

TEST(NCM, PontuacaoEDesempates) {
  // The entries are arranged so that each rule decides at least one position: leaf against path,
  // the bonus for the path's first word, the generic "Outros" and the cut by number of hits.
  auto t = ncm::Montar("v", "a",
                       {{"11111111", "Outros", "Bolachas › Outros"},
                        {"22222222", "Biscoitos doces", "Diversos › Biscoitos doces"},
                        {"33333333", "Bolachas e biscoitos", "Bolachas › Bolachas e biscoitos"},
                        {"44444444", "Bolachas e biscoitos", "Massas › Bolachas e biscoitos"},
                        {"55555555", "Coisas", "Biscoitos em geral › Coisas"},
                        {"66666666", "Pães", "Padaria › Pães"},
                        {"77777777", "Wafers", "Bolachas longas e finas › Wafers"}});
  // 33 (12+5, 2 hits) before 44 (12, 2 hits); the one-hit entries are cut.
  EXPECT_EQ(Codigos(ncm::Pesquisar(t, "biscoito", 0)), (std::vector<std::string>{"33333333", "44444444"}));
  // One term (a plural is no synonym key): 33 leaf 6 + bonus 5; 77 and 11 path 2 + bonus 5,
  // "Outros" last whatever its path and code; 44 leaf 6 without the bonus.
  EXPECT_EQ(Codigos(ncm::Pesquisar(t, "bolachas", 0)),
            (std::vector<std::string>{"33333333", "77777777", "11111111", "44444444"}));
  // "Pães" folds to "paes", which does not begin with "pao". The entry is found through the
  // synonym "padaria" alone: 2 points for the path and 5 for opening it.
  EXPECT_EQ(Codigos(ncm::Pesquisar(t, "pão", 0)), (std::vector<std::string>{"66666666"}));
}

// Gives the HTTP tests a suite name of their own on top of the shared catalogue fixture, which
// supplies the tokens and the request helpers.
class NcmApi : public catalogo_teste::ComCatalogo {};

TEST_F(NcmApi, PesquisaTrazOsCodigosDaLojaSoDaEmpresa) {
  for (auto [descricao, ncm] : std::vector<std::pair<std::string, std::string>>{
           {"Biscoito recheado chocolate", "19053100"},
           {"Biscoito água e sal", "19059020"},
           {"Biscoito maisena", "19059020"},
           {"Biscoito polvilho", "19059020"},
           {"Bolacha biscoito integral", "19059020"},
           {"Biscoito importado", "99999999"},  // not in the table: never listed
       })
    Criar("/api/v1/produtos", {{"descricao", descricao}, {"fiscal", {{"ncm", ncm}}}});
  // Belongs to the second company and also matches the query, so it would show up below if the
  // search were not limited to the caller's company.
  Criar("/api/v1/produtos", {{"descricao", "Biscoito de B"}, {"fiscal", {{"ncm", "19054000"}}}}, tokenB);

  auto r = Chamar("GET", "/api/v1/ncm?q=biscoito&limite=3", tokenA);
  ASSERT_EQ(r.status, 200) << r.corpo;
  const auto& d = r.corpo["data"];
  EXPECT_EQ(d["vigencia"], "Vigente em 05/07/2026");
  // The limit of 3 cuts the table's matches; the shop's codes come in a list of their own.
  EXPECT_EQ(d["tabela"].size(), 3u);
  ASSERT_EQ(d["da_loja"].size(), 2u) << d["da_loja"];
  // Most terms hit first ("Bolacha biscoito" hits both), then more uses.
  EXPECT_EQ(d["da_loja"][0]["codigo"], "19059020");
  // Four products carry this code but at most three are shown, starting with the one that matches
  // both words.
  EXPECT_EQ(d["da_loja"][0]["produtos"], (json{"Bolacha biscoito integral", "Biscoito maisena", "Biscoito polvilho"}));
  EXPECT_EQ(d["da_loja"][1]["codigo"], "19053100");
  // The description comes from the official table and not from the shop's product.
  EXPECT_EQ(d["da_loja"][1]["descricao"], "Bolachas e biscoitos, adicionados de edulcorantes");

  auto b = Chamar("GET", "/api/v1/ncm?q=biscoito", tokenB);
  ASSERT_EQ(b.corpo["data"]["da_loja"].size(), 1u);
  EXPECT_EQ(b.corpo["data"]["da_loja"][0]["codigo"], "19054000");
  // A query of digits has no word terms, so the shop's list is empty, and it must be an empty
  // array and not null.
  EXPECT_EQ(Chamar("GET", "/api/v1/ncm?q=1905", tokenA).corpo["data"]["da_loja"], json::array());
}

TEST_F(NcmApi, ConsultaDeUmCodigoEErros) {
  auto r = Chamar("GET", "/api/v1/ncm/2202.10.00", tokenA);
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.corpo["data"]["codigo"], "22021000");
  // The first digits of existing codes are not a code, so the lookup answers 404 where the search
  // would list matches.
  auto nao = Chamar("GET", "/api/v1/ncm/2202", tokenA);
  EXPECT_EQ(nao.status, 404);
  EXPECT_EQ(nao.corpo["error"]["code"], "NCM_INEXISTENTE");
  EXPECT_EQ(nao.corpo["error"]["message"], "Este NCM não existe na tabela vigente");
  auto curta = Chamar("GET", "/api/v1/ncm?q=a", tokenA);
  EXPECT_EQ(curta.status, 422);
  EXPECT_EQ(curta.corpo["error"]["fields"]["q"], "Digite ao menos 2 letras ou números");
  auto acentos = Chamar("GET", "/api/v1/ncm?q=%C3%A7%C3%A3", tokenA);  // two characters, four bytes
  EXPECT_EQ(acentos.status, 200);
  EXPECT_EQ(acentos.corpo["data"]["tabela"], json::array());
  // Permission to read products is enough for the NCM routes; a token without it gets 403.
  auto leitor = Token(empresaA, {"products.read"});
  EXPECT_EQ(Chamar("GET", "/api/v1/ncm?q=22", leitor).status, 200);
  EXPECT_EQ(Chamar("GET", "/api/v1/ncm?q=22", Token(empresaA, {"customers.read"})).status, 403);
}

}  // namespace
