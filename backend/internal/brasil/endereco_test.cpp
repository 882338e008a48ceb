/*
 * Checks the address and person-type helpers both by direct calls on structs built here and
 * through httpx::Decode on JSON bodies. Two local records embed the address, one shaped like a
 * create and one like a partial update, and the decoding helpers are templates over them, so one
 * body can be run through both. What an update would write is observed without a database, by
 * reading the clause and arguments its Setter gathered.
 */
#include "brasil/endereco.h"

#include <gtest/gtest.h>

#include "database/database.h"
#include "httpx/decode.h"
#include "sqlx/sqlx.h"

namespace br = tivra::brasil;
using tivra::apperr::Campos;

TEST(BrasilEndereco, CEPComMascaraEUFMinusculaPassamENormalizam) {
  // The cedilla and the tilde arrive as separate combining code points, so the comparison with the
  // precomposed literal below passes only if Normalizar composes the text; trimming alone would
  // leave different bytes.
  br::EnderecoRequest r{.Logradouro = "  Rua da Consolac\u0327a\u0303o ",
                        .Numero = "100",
                        .Complemento = "   ",
                        .Cidade = "São Paulo",
                        .UF = "sp",
                        .CEP = "01310-100"};
  Campos campos;
  // Validation works on the text as typed: the lower-case state and the hyphenated postcode must
  // pass before Normalizar has touched them.
  r.Validar(campos);
  EXPECT_TRUE(campos.empty());
  br::Endereco e = r.Normalizar();
  EXPECT_EQ(e.Logradouro, "Rua da Consolação");  // trimmed and in NFC
  EXPECT_EQ(e.Numero, "100");
  EXPECT_EQ(e.Complemento, std::nullopt);
  EXPECT_EQ(e.Bairro, std::nullopt);
  EXPECT_EQ(e.UF, "SP");
  EXPECT_EQ(e.CEP, "01310100");
  EXPECT_EQ(e.CodigoIBGE, std::nullopt);
}

TEST(BrasilEndereco, CamposInvalidosGanhamMensagem) {
  // Each value fits the length rules declared in Campos(), so these messages can come only from
  // Validar: XX has two letters but is no state, 0131-100 holds seven digits where eight are
  // needed, and 35503 has five of seven.
  br::EnderecoRequest r{.UF = "XX", .CEP = "0131-100", .CodigoIBGE = "35503"};
  Campos campos;
  r.Validar(campos);
  EXPECT_EQ(
      campos,
      (Campos{{"cep", "CEP inválido"}, {"codigo_ibge", "Código IBGE deve ter 7 dígitos"}, {"uf", "UF inválida"}}));
}

TEST(BrasilEndereco, JSONDoEnderecoEscreveNuloEODoRequestOmiteVazios) {
  // The members left out of the initialiser stay nullopt and must still appear as null keys, while
  // the request's unset strings are empty and must leave no key at all.
  br::Endereco e{.Cidade = "Recife", .UF = "PE"};
  nlohmann::json j = e;
  EXPECT_EQ(j, nlohmann::json::parse(R"({"logradouro":null,"numero":null,"complemento":null,"bairro":null,
      "cidade":"Recife","uf":"PE","cep":null,"codigo_ibge":null})"));
  nlohmann::json jr = br::EnderecoRequest{.Cidade = "Recife", .CEP = "50000000"};
  EXPECT_EQ(jr, nlohmann::json::parse(R"({"cidade":"Recife","cep":"50000000"})"));
}

TEST(BrasilEndereco, UFETipoDePessoa) {
  for (const char* uf : {"AC", "sp", " rj ", "TO", "DF"}) EXPECT_TRUE(br::UFValida(uf)) << uf;
  // Having two letters is not enough: XX and EX have the right shape but are not among the
  // accepted codes.
  for (const char* uf : {"", "XX", "S", "SPX", "EX"}) EXPECT_FALSE(br::UFValida(uf)) << uf;
  for (const char* t : {"PF", "pj", " es "}) EXPECT_TRUE(br::TipoPessoaValido(t)) << t;
  for (const char* t : {"", "PX", "P F"}) EXPECT_FALSE(br::TipoPessoaValido(t)) << t;
  // The default replaces only text that is empty after trimming, so "  pj " keeps its own type
  // although the default is PF.
  EXPECT_EQ(br::TipoPessoaPadrao("  pj ", "PF"), "PJ");
  EXPECT_EQ(br::TipoPessoaPadrao("  ", "PF"), "PF");
  for (int16_t i : {1, 2, 9}) EXPECT_TRUE(br::IndicadorIEValido(i));
  for (int16_t i : {0, 3, 8, -1}) EXPECT_FALSE(br::IndicadorIEValido(i));
}

TEST(BrasilEndereco, ValidarDocumentoPorTipo) {
  // The returned document is compared even in rows that expect a message: a number that fails its
  // check still comes back normalised, as 529.982.247-24 gives 52998224724. A foreign person's
  // document is the exception, coming back empty along with its message.
  struct Caso {
    const char* tipo;
    const char* documento;
    const char* resultado;
    const char* mensagem;  // nullptr: none
  };
  const Caso casos[] = {
      {"PJ", "", "", "CNPJ é obrigatório para pessoa jurídica"},
      {"PF", "", "", nullptr},
      {"ES", "", "", nullptr},
      {"ES", "529.982.247-25", "", "Pessoa estrangeira não deve informar CPF/CNPJ"},
      {"PF", "529.982.247-25", "52998224725", nullptr},
      {"PF", "529.982.247-24", "52998224724", "CPF inválido"},
      {"PJ", "12.abc.345/01de-35", "12ABC34501DE35", nullptr},
      {"PJ", "11.222.333/0001-82", "11222333000182", "CNPJ inválido"},
      {"PJ", "529.982.247-25", "52998224725", "CNPJ inválido"},
      {"XX", "abc", "ABC", nullptr},
      {"pj", "", "", nullptr},  // compared exactly: callers pass the type through TipoPessoaPadrao
  };
  for (const auto& c : casos) {
    // A fresh map for each row keeps one case's message from satisfying or spoiling the next.
    Campos campos;
    EXPECT_EQ(br::ValidarDocumento(c.tipo, c.documento, campos), c.resultado) << c.tipo << " " << c.documento;
    if (c.mensagem)
      EXPECT_EQ(campos, (Campos{{"cpf_cnpj", c.mensagem}})) << c.tipo << " " << c.documento;
    else
      EXPECT_TRUE(campos.empty()) << c.tipo << " " << c.documento;
  }
}

namespace {
// Stands for a create body. The name is required, so each body decoded into this record has to
// carry one, even where only the address matters.
struct CadastroComEndereco {
  std::string Nome;
  br::EnderecoRequest Endereco;
  static tivra::httpx::Campos<CadastroComEndereco> Campos() {
    return {{"nome", &CadastroComEndereco::Nome, "required"}, tivra::httpx::Embutido(&CadastroComEndereco::Endereco)};
  }
};

// Stands for a partial update. The name has no rule here, so a body may hold address keys alone.
struct AlteracaoComEndereco {
  tivra::httpx::Opcional<std::string> Nome;
  br::EnderecoParcial Endereco;
  static tivra::httpx::Campos<AlteracaoComEndereco> Campos() {
    return {{"nome", &AlteracaoComEndereco::Nome}, tivra::httpx::Embutido(&AlteracaoComEndereco::Endereco)};
  }
};

// Builds the request in memory and decodes it without catching anything, so a body that breaks a
// rule leaves through the apperr::Error that CamposDoErro relies on.
template <class R = CadastroComEndereco>
R Decodificar(const std::string& corpo) {
  tivra::httpx::Request r;
  r.Header.Set("Content-Type", "application/json");
  r.DefinirCorpo(corpo);
  R c;
  tivra::httpx::Decode(r, c);
  return c;
}

// Gives the field messages of a rejected body, or an empty map when it decodes. An error that
// carries no fields becomes a "<sem campos>" entry holding its code, so it cannot be mistaken for
// success.
template <class R = CadastroComEndereco>
tivra::apperr::Campos CamposDoErro(const std::string& corpo) {
  try {
    Decodificar<R>(corpo);
  } catch (const tivra::apperr::Error& e) {
    return e.fields() ? *e.fields() : Campos{{"<sem campos>", e.code()}};
  }
  return {};
}

// Keeps a NULL argument as nullopt, distinct from empty text, so the tests can tell a cleared
// column from one set to "".
std::vector<std::optional<std::string>> Textos(const tivra::database::Args& args) {
  std::vector<std::optional<std::string>> t;
  for (const auto& a : args) t.push_back(a.Texto());
  return t;
}
}  // namespace

// The address members sit at the top level of the bodies that embed it.
TEST(BrasilEndereco, EmbutidoNoCorpoComRegrasDeTamanho) {
  // Decoding leaves the text as sent: the state stays lower-case and the postcode keeps its hyphen
  // until Normalizar runs.
  auto c = Decodificar(R"({"nome":"Loja","logradouro":"Av. Paulista","numero":"1000","uf":"sp","cep":"01310-100"})");
  EXPECT_EQ(c.Endereco.Logradouro, "Av. Paulista");
  EXPECT_EQ(c.Endereco.UF, "sp");
  EXPECT_EQ(c.Endereco.CEP, "01310-100");
  EXPECT_EQ(CamposDoErro(R"({"nome":"Loja"})"), Campos{});

  // The oversized values are one character past their limits, for instance 256 letters against 255
  // and the 11 characters of 01310-10000 against 10. In the last row a nested "endereco" object is
  // refused as an unknown key, because the address has no key of its own.
  const std::pair<std::string, Campos> casos[] = {
      {R"({"nome":"L","logradouro":")" + std::string(256, 'a') + "\"}", {{"logradouro", "Valor máximo: 255"}}},
      {R"({"nome":"L","numero":")" + std::string(21, '1') + "\"}", {{"numero", "Valor máximo: 20"}}},
      {R"({"nome":"L","complemento":")" + std::string(101, 'c') + "\"}", {{"complemento", "Valor máximo: 100"}}},
      {R"({"nome":"L","bairro":")" + std::string(101, 'b') + "\"}", {{"bairro", "Valor máximo: 100"}}},
      {R"({"nome":"L","cidade":")" + std::string(101, 'c') + "\"}", {{"cidade", "Valor máximo: 100"}}},
      {R"({"nome":"L","uf":"SPX"})", {{"uf", "Tamanho deve ser 2"}}},
      {R"({"nome":"L","cep":"01310-10000"})", {{"cep", "Valor máximo: 10"}}},
      {R"({"nome":"L","codigo_ibge":"35503080"})", {{"codigo_ibge", "Valor máximo: 7"}}},
      {R"({"nome":"L","endereco":{}})", {{"endereco", "Campo não reconhecido"}}},
  };
  for (const auto& [corpo, esperado] : casos) {
    EXPECT_EQ(CamposDoErro(corpo), esperado) << corpo.substr(0, 40);
    // A partial update reads the same keys under the same rules.
    EXPECT_EQ(CamposDoErro<AlteracaoComEndereco>(corpo), esperado) << corpo.substr(0, 40);
  }
  // 255 characters of accented text are 255 characters, not bytes.
  std::string acentos;
  // In UTF-8 this text takes 510 bytes, so a limit counted in bytes would reject it.
  for (int i = 0; i < 255; ++i) acentos += "ç";
  EXPECT_EQ(CamposDoErro(R"({"nome":"L","logradouro":")" + acentos + "\"}"), Campos{});
}

TEST(BrasilEndereco, ParcialDistingueAusenteNuloEVazio) {
  // One body holds the partial states side by side: logradouro absent, cidade null, complemento
  // empty and cep filled.
  auto a = Decodificar<AlteracaoComEndereco>(R"({"nome":"Loja","cidade":null,"complemento":"","cep":"01310-100"})");
  EXPECT_TRUE(a.Endereco.Logradouro.Ausente());
  EXPECT_TRUE(a.Endereco.Cidade.EhNulo());
  EXPECT_EQ(a.Endereco.Complemento.Valor(), "");
  EXPECT_EQ(a.Endereco.CEP.Valor(), "01310-100");
  // Present empty text still meets the key's rules.
  EXPECT_EQ(CamposDoErro<AlteracaoComEndereco>(R"({"uf":""})"), (Campos{{"uf", "Tamanho deve ser 2"}}));

  // Absent and null leave their columns alone; empty text clears one.
  auto s = tivra::sqlx::NovoSetter("id-1");
  a.Endereco.Aplicar(s);
  // The id already holds $1, so assignments start at $2. The null cidade takes no placeholder,
  // which keeps the numbering free of gaps.
  EXPECT_EQ(s.Clausula(), "complemento = $2, cep = $3");
  EXPECT_EQ(Textos(s.Args()), (std::vector<std::optional<std::string>>{"id-1", std::nullopt, "01310100"}));

  auto nada = tivra::sqlx::NovoSetter("id-1");
  Decodificar<AlteracaoComEndereco>(R"({"nome":"Loja"})").Endereco.Aplicar(nada);
  EXPECT_TRUE(nada.Vazio());
}

TEST(BrasilEndereco, ParcialGravaComoOCadastroNormaliza) {
  // There is no name in this body, which the update accepts. The create requires one, so further
  // down the opening brace is cut off with substr(1) and the rest is joined to a prefix that
  // supplies it.
  const std::string corpo =
      R"({"logradouro":"  Rua da Consolac\u0327a\u0303o ","numero":"100","complemento":"   ","bairro":"Centro",)"
      R"("cidade":"São Paulo","uf":"sp","cep":"01.310-100","codigo_ibge":"3550308"})";
  auto parcial = Decodificar<AlteracaoComEndereco>(corpo).Endereco;
  // With two identifiers the assignments begin at $3, and both values lead the argument list
  // compared below.
  auto s = tivra::sqlx::NovoSetter("id-1", "empresa-1");
  parcial.Aplicar(s);
  EXPECT_EQ(s.Clausula(),
            "logradouro = $3, numero = $4, complemento = $5, bairro = $6, cidade = $7, uf = $8, cep = $9, "
            "codigo_ibge = $10");

  // Each column gets what a new address would store for the same text.
  br::Endereco e = Decodificar(R"({"nome":"Loja",)" + corpo.substr(1)).Endereco.Normalizar();
  // The next check compares the update with the create, and would pass if both normalised wrongly
  // in the same way; this literal pins the result itself.
  EXPECT_EQ(e.Logradouro, "Rua da Consolação");
  EXPECT_EQ(Textos(s.Args()),
            (std::vector<std::optional<std::string>>{"id-1", "empresa-1", e.Logradouro, e.Numero, e.Complemento,
                                                     e.Bairro, e.Cidade, e.UF, e.CEP, e.CodigoIBGE}));
}

TEST(BrasilEndereco, ParcialValidaSoOQueVeioPreenchido) {
  using Texto = tivra::httpx::Opcional<std::string>;
  struct Caso {
    br::EnderecoParcial endereco;
    Campos esperado;
  };
  // The structs are built directly, without Decode, so an empty UF reaches Validar here although
  // the len=2 rule refuses it in a JSON body.
  const Caso casos[] = {
      {{}, {}},
      {{.UF = Texto(""), .CEP = Texto(""), .CodigoIBGE = Texto("")}, {}},  // clearing is fine
      {{.UF = Texto::Nulo(), .CEP = Texto::Nulo()}, {}},
      {{.Cidade = Texto("Qualquer"), .UF = Texto("sp")}, {}},
      {{.UF = Texto("XX")}, {{"uf", "UF inválida"}}},
      {{.UF = Texto("XX"), .CEP = Texto("0131-100"), .CodigoIBGE = Texto("35503")},
       {{"cep", "CEP inválido"}, {"codigo_ibge", "Código IBGE deve ter 7 dígitos"}, {"uf", "UF inválida"}}},
  };
  for (const auto& c : casos) {
    Campos campos;
    c.endereco.Validar(campos);
    EXPECT_EQ(campos, c.esperado);
  }
}

// A municipality code missing from what is saved comes from the IBGE table, and follows the
// city when the city changes under a code that stayed behind.
TEST(BrasilEndereco, CodigoDoMunicipioCompletadoEAcompanhaACidade) {
  br::Endereco novo = Decodificar(R"({"nome":"L","cidade":"sao paulo","uf":"sp"})").Endereco.Normalizar();
  br::CompletarMunicipio(novo);
  EXPECT_EQ(novo.CodigoIBGE, "3550308");
  // The code deliberately differs from São Paulo's 3550308, so its survival shows that a filled
  // code is not overwritten by the table.
  br::Endereco dado{.Cidade = "São Paulo", .UF = "SP", .CodigoIBGE = "1234567"};
  br::CompletarMunicipio(dado);
  EXPECT_EQ(dado.CodigoIBGE, "1234567");  // a code typed in is kept
  br::Endereco longe{.Cidade = "Cidade Inventada", .UF = "SP"};
  br::CompletarMunicipio(longe);
  EXPECT_EQ(longe.CodigoIBGE, std::nullopt);

  const br::Endereco emSP{.Cidade = "São Paulo", .UF = "SP", .CodigoIBGE = "3550308"};
  const br::Endereco semCodigo{.Cidade = "Campinas", .UF = "SP"};
  // Each row pairs the stored address with an update body and the exact clause expected.
  // Respelling the city as SAO PAULO writes cidade but not the code, since it names the same
  // place, while moving from São Paulo to Rio replaces 3550308 with 3304557 even when the old code
  // is sent back.
  struct Caso {
    br::Endereco atual;
    std::string corpo;
    std::string clausula;
    std::optional<std::string> codigo;  // the value codigo_ibge is set to, when it is set
  } casos[] = {
      // An old record without the code gets it on any save.
      {semCodigo, R"({"nome":"L"})", "codigo_ibge = $3", "3509502"},
      {emSP, R"({"nome":"L"})", "", std::nullopt},
      // The form sends the old code back beside the new city.
      {emSP, R"({"cidade":"Rio de Janeiro","uf":"RJ","codigo_ibge":"3550308"})",
       "cidade = $3, uf = $4, codigo_ibge = $5", "3304557"},
      {emSP, R"({"cidade":"Rio de Janeiro","uf":"RJ"})", "cidade = $3, uf = $4, codigo_ibge = $5", "3304557"},
      // A new city the table lacks leaves no stale code behind.
      {emSP, R"({"cidade":"Cidade Inventada"})", "cidade = $3, codigo_ibge = $4", std::nullopt},
      // A code sent with the new city is the caller's and stays.
      {emSP, R"({"cidade":"Rio de Janeiro","uf":"RJ","codigo_ibge":"3304557"})",
       "cidade = $3, uf = $4, codigo_ibge = $5", "3304557"},
      {emSP, R"({"cidade":"SAO PAULO"})", "cidade = $3", std::nullopt},
      // Clearing the code asks the table again.
      {emSP, R"({"codigo_ibge":""})", "codigo_ibge = $3", "3550308"},
      {emSP, R"({"logradouro":"Rua Nova"})", "logradouro = $3", std::nullopt},
  };
  for (const auto& c : casos) {
    auto s = tivra::sqlx::NovoSetter("id-1", "empresa-1");
    Decodificar<AlteracaoComEndereco>(c.corpo).Endereco.AplicarComMunicipio(s, c.atual);
    EXPECT_EQ(s.Vazio() ? "" : s.Clausula(), c.clausula) << c.corpo;
    // The code is last in column order, so its value is the last argument. Rows whose clause lacks
    // the column skip this check and their nullopt asserts nothing; for Cidade Inventada the
    // nullopt does assert a NULL.
    if (c.clausula.find("codigo_ibge") != std::string::npos) {
      EXPECT_EQ(Textos(s.Args()).back(), c.codigo) << c.corpo;
    }
  }
}
