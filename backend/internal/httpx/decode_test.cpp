/*
 * Exercises how a JSON request body becomes a typed struct and how rule strings attached to its
 * fields are enforced. Each sample struct exposes a static table tying a JSON name to a member and
 * its rules; Decode fills the struct from a Request and then applies those rules, while Validate
 * applies them to a struct already built. Bad input surfaces as apperr::Error, usually with a map
 * from field name to message, and a badly declared rule surfaces as std::logic_error. Small
 * helpers turn a thrown error into that map so that tables of cases can compare it exactly.
 */
#include "httpx/decode.h"

#include <gtest/gtest.h>

#include <map>

namespace tivra::httpx {
namespace {

// Neither field is required, so a Pedido without an address still passes. The cep rules run in
// order: "" is skipped by omitempty, "0100100" stops at len=8 with its size message, and
// "0100100x" has the right length and falls to numeric.
struct Endereco {
  std::string Logradouro;
  std::string CEP;
  // The return type needs its httpx:: qualifier because inside the struct the plain name Campos
  // means this function. Each row gives the JSON name, the member pointer and an optional rule
  // string.
  static httpx::Campos<Endereco> Campos() {
    return {{"logradouro", &Endereco::Logradouro, "max=10"}, {"cep", &Endereco::CEP, "omitempty,len=8,numeric"}};
  }
};

// digitos=30.9 leaves 21 integer digits and 9 decimals, room enough for the 17+9 digit value that
// the precision test sends.
struct Item {
  Uuid ProdutoID;
  Decimal Quantidade;
  static httpx::Campos<Item> Campos() {
    return {{"produto_id", &Item::ProdutoID, "required"}, {"quantidade", &Item::Quantidade, "gt=0,digitos=30.9"}};
  }
};

// Gathers the kinds of member Decode must handle: plain values, two sorts of optional, lists of
// structs and of texts, an embedded struct and raw JSON. A change to a rule here shifts the
// expected messages in several tables below.
struct Pedido {
  std::string Nome;
  int Parcelas = 0;
  // Opcional keeps three states apart: key absent, key sent as null, and key with a value.
  Opcional<std::string> Observacao;
  Opcional<std::string> ClienteID;
  std::vector<Item> Itens;
  std::vector<std::string> Tags;
  Endereco End;
  std::optional<bool> Urgente;
  nlohmann::json Extra;
  // Embutido lifts the address fields to the top level, so a body sends "logradouro" directly, not
  // inside an "end" object. In the tags rules, what stands before dive applies to the list (at
  // most 2 elements) and what follows applies to each element.
  static httpx::Campos<Pedido> Campos() {
    return {{"nome", &Pedido::Nome, "required,max=5"},
            {"parcelas", &Pedido::Parcelas, "omitempty,gte=1,lte=12"},
            {"observacao", &Pedido::Observacao, "omitempty,max=3"},
            {"cliente_id", &Pedido::ClienteID, "omitempty,uuid"},
            {"itens", &Pedido::Itens, "required,min=1"},
            {"tags", &Pedido::Tags, "omitempty,max=2,dive,oneof=a b"},
            Embutido(&Pedido::End),
            {"urgente", &Pedido::Urgente},
            {"extra", &Pedido::Extra}};
  }
};

// An item that meets its own rules. Spliced into a body it satisfies the required itens list,
// leaving a case to fail only on the field it is about.
const std::string kItem = R"({"produto_id":"3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f","quantidade":1})";

// Lets errors escape, so a returned Pedido has been both read and checked against its rules.
Pedido Decodificar(const std::string& corpo) {
  Request r;
  r.DefinirCorpo(corpo);
  Pedido p;
  Decode(r, p);
  return p;
}

// For bodies that must be refused. An empty map could mean an error without fields or no error, so
// the second situation is also recorded as a test failure.
apperr::Campos CamposDoErro(const std::string& corpo) {
  try {
    Decodificar(corpo);
  } catch (const apperr::Error& e) {
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(e.code(), "VALIDATION_ERROR") << corpo;
    return e.fields() ? *e.fields() : apperr::Campos{};
  }
  ADD_FAILURE() << "sem erro: " << corpo;
  return {};
}

TEST(Decode, LeCadaTipoDeCampoEEmbutidosNoNivelDeCima) {
  auto p = Decodificar(R"({"nome":"Ana","parcelas":3,"observacao":null,"itens":[)" + kItem +
                       R"(],"tags":["a"],"logradouro":"Rua A","cep":"01001000","urgente":true,"extra":{"x":[1,"y"]}})");
  EXPECT_EQ(p.Nome, "Ana");
  EXPECT_EQ(p.Parcelas, 3);
  EXPECT_TRUE(p.Observacao.EhNulo());
  EXPECT_TRUE(p.ClienteID.Ausente());
  // Fatal on purpose: the next line indexes the first element, which would be undefined on an
  // empty list.
  ASSERT_EQ(p.Itens.size(), 1u);
  EXPECT_EQ(p.Itens[0].ProdutoID.String(), "3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f");
  EXPECT_EQ(p.End.Logradouro, "Rua A");
  EXPECT_EQ(p.End.CEP, "01001000");
  EXPECT_EQ(p.Urgente, std::optional<bool>(true));
  EXPECT_EQ(p.Extra, nlohmann::json::parse(R"({"x":[1,"y"]})"));
}

TEST(Decode, DecimalDeNumeroOuTextoSemPerderDigitos) {
  struct Caso {
    std::string json, esperado;
  };
  // The 26-digit number has more digits than a double can hold, so it survives only if the
  // literal's own text reaches Decimal. The canonical text drops trailing zeros ("19.90" gives
  // 19.9) and expands exponents (1e2 gives 100).
  for (const auto& c : std::vector<Caso>{{"0.1", "0.1"},
                                         {"12345678901234567.123456789", "12345678901234567.123456789"},
                                         {"\"19.90\"", "19.9"},
                                         {"1e2", "100"},
                                         {"-0.000001", "-0.000001"}}) {
    Request r;
    // The case text is spliced in raw, so its own escaped quotes decide whether the quantity
    // arrives as a JSON string or as a number.
    r.DefinirCorpo(R"({"nome":"a","itens":[{"produto_id":"3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f","quantidade":)" +
                   c.json + "}]}");
    Pedido p;
    try {
      Decode(r, p);
    } catch (const apperr::Error& e) {
      // A negative quantity fails its own rule; the value was still read exactly.
      ASSERT_EQ(c.esperado[0], '-') << e.what();
      continue;
    }
    EXPECT_EQ(p.Itens[0].Quantidade.String(), c.esperado) << c.json;
  }
}

// Presente means the key was sent, so it is true for null as well, whereas value_or falls back on
// null because there is no value to give.
TEST(Decode, OpcionalDistingueAusenteNuloEValor) {
  auto ausente = Decodificar(R"({"nome":"a","itens":[)" + kItem + "]}");
  auto nulo = Decodificar(R"({"nome":"a","observacao":null,"itens":[)" + kItem + "]}");
  auto valor = Decodificar(R"({"nome":"a","observacao":"xy","itens":[)" + kItem + "]}");
  EXPECT_TRUE(ausente.Observacao.Ausente());
  EXPECT_FALSE(ausente.Observacao.Presente());
  EXPECT_TRUE(nulo.Observacao.EhNulo());
  EXPECT_TRUE(nulo.Observacao.Presente());
  EXPECT_EQ(valor.Observacao.Valor(), "xy");
  EXPECT_EQ(valor.Observacao.value_or("z"), "xy");
  EXPECT_EQ(nulo.Observacao.value_or("z"), "z");
}

TEST(Decode, NomesSemDiferencaDeCaixaEUltimaOcorrenciaVence) {
  // "NOME" and "nome" reach the same member, and the later one overwrites "x" with "Bia". Neither
  // is reported as an unknown field.
  auto p = Decodificar(R"({"NOME":"x","nome":"Bia","Itens":[)" + kItem + "]}");
  EXPECT_EQ(p.Nome, "Bia");
  EXPECT_EQ(p.Itens.size(), 1u);
}

// A type error inside a list carries the parent name but no index, as in itens.quantidade. An
// unknown member is reported by its bare name, produto, even when it sits inside an item.
TEST(Decode, ErrosDeTipoComCaminhoPontuadoEMembroDesconhecido) {
  struct Caso {
    std::string corpo;
    apperr::Campos esperado;
  };
  // Most of these bodies also lack the required itens, yet only the reading error is expected: a
  // problem found while reading ends the work before the rules run.
  std::vector<Caso> casos = {
      {R"({"nome":1})", {{"nome", "Tipo inválido, esperado string"}}},
      {R"({"nome":"a","parcelas":1.5})", {{"parcelas", "Tipo inválido, esperado int"}}},
      {R"({"nome":"a","itens":[{"quantidade":true}]})", {{"itens.quantidade", "Tipo inválido, esperado decimal"}}},
      {R"({"nome":"a","itens":{}})", {{"itens", "Tipo inválido, esperado array"}}},
      {R"({"nome":"a","urgente":"sim"})", {{"urgente", "Tipo inválido, esperado bool"}}},
      {R"({"nome":"a","itens":[{"produto_id":7}]})", {{"itens.produto_id", "Tipo inválido, esperado uuid"}}},
      {R"({"nome":"a","desconto":1})", {{"desconto", "Campo não reconhecido"}}},
      {R"({"nome":"a","itens":[{"produto":1}]})", {{"produto", "Campo não reconhecido"}}},
      // The first problem in the document wins.
      {R"({"x":1,"nome":2})", {{"x", "Campo não reconhecido"}}},
      // A NUL in any text is refused where it stands, never cut off later.
      {R"({"nome":"zz\u0000padding"})", {{"nome", "Contém um caractere inválido"}}},
      {R"({"nome":"a","observacao":"x\u0000"})", {{"observacao", "Contém um caractere inválido"}}},
      {R"({"nome":"a","tags":["a\u0000"]})", {{"tags", "Contém um caractere inválido"}}},
      {R"({"nome":"a","logradouro":"r\u0000"})", {{"logradouro", "Contém um caractere inválido"}}},
      {R"({"nome":"a","extra":{"k\u0000":1}})", {{"extra", "Contém um caractere inválido"}}},
  };
  for (const auto& c : casos) EXPECT_EQ(CamposDoErro(c.corpo), c.esperado) << c.corpo;
}

// Here the JSON type is right, a string, but Uuid or Decimal cannot parse its text ("1,5" uses a
// comma). The whole body is then reported as INVALID_JSON, unlike a quantity of true, which is a
// VALIDATION_ERROR on its field.
TEST(Decode, TextoQueOProprioTipoRecusaEhIlegivel) {
  for (std::string corpo :
       {R"({"nome":"a","itens":[{"produto_id":"abc","quantidade":1}]})",
        R"({"nome":"a","itens":[{"produto_id":"3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f","quantidade":"1,5"}]})"}) {
    try {
      Decodificar(corpo);
      ADD_FAILURE() << corpo;
    } catch (const apperr::Error& e) {
      EXPECT_EQ(e.code(), "INVALID_JSON");
      EXPECT_EQ(e.message(), "Não foi possível interpretar o corpo da requisição");
    }
  }
}

TEST(Decode, DocumentoProfundoDemaisEhRecusado) {
  // A parser recursing once per bracket could exhaust the stack on 100000 nested arrays, so the
  // refusal has to come as an ordinary apperr::Error.
  std::string corpo(100000, '[');
  Request r;
  r.DefinirCorpo(corpo);
  Pedido p;
  try {
    Decode(r, p);
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INVALID_JSON");
  }
}

// Each field yields one message, from its first failing rule, but different fields are collected
// together: an item with quantity 0 and no product gives two entries. Rule failures inside an item
// use the bare name, produto_id, not the dotted path of type errors.
TEST(Validate, MensagemDaPrimeiraRegraQueFalhaPorCampo) {
  struct Caso {
    std::string corpo;
    apperr::Campos esperado;
  };
  const std::string itens = R"("itens":[)" + kItem + "]";
  // Lengths count characters: "ação!" is 5 characters in 7 bytes of UTF-8 and fits max=5. For
  // parcelas, omitempty skips only an empty value, so -1 still reaches gte=1. Three tags break
  // max=2 although each is an allowed word.
  std::vector<Caso> casos = {
      {"{" + itens + "}", {{"nome", "Campo obrigatório"}}},
      {R"({"nome":"abcdef",)" + itens + "}", {{"nome", "Valor máximo: 5"}}},
      // Characters, not bytes.
      {R"({"nome":"ação!",)" + itens + "}", {}},
      {R"({"nome":"a","parcelas":13,)" + itens + "}", {{"parcelas", "Deve ser menor ou igual a 12"}}},
      {R"({"nome":"a","parcelas":-1,)" + itens + "}", {{"parcelas", "Deve ser maior ou igual a 1"}}},
      {R"({"nome":"a","observacao":"abcd",)" + itens + "}", {{"observacao", "Valor máximo: 3"}}},
      // A present empty text on an optional field is checked by the remaining rules.
      {R"({"nome":"a","cliente_id":"",)" + itens + "}", {{"cliente_id", "Identificador inválido"}}},
      {R"({"nome":"a","cliente_id":"3F2B8A50-52F3-4C1E-9D7E-2A1B1C0D9E8F",)" + itens + "}", {}},
      {R"({"nome":"a","cliente_id":null,)" + itens + "}", {}},
      // An empty list is as missing as an absent one.
      {R"({"nome":"a","itens":[]})", {{"itens", "Campo obrigatório"}}},
      {R"({"nome":"a"})", {{"itens", "Campo obrigatório"}}},
      {R"({"nome":"a","itens":[{"quantidade":0}]})",
       {{"produto_id", "Campo obrigatório"}, {"quantidade", "Deve ser maior que 0"}}},
      {R"({"nome":"a","tags":["a","c"],)" + itens + "}", {{"tags", "Valor deve ser um de: a b"}}},
      {R"({"nome":"a","tags":["a","b","a"],)" + itens + "}", {{"tags", "Valor máximo: 2"}}},
      {R"({"nome":"a","tags":[],)" + itens + "}", {}},
      {R"({"nome":"a","logradouro":"Rua muito comprida",)" + itens + "}", {{"logradouro", "Valor máximo: 10"}}},
      {R"({"nome":"a","cep":"0100100",)" + itens + "}", {{"cep", "Tamanho deve ser 8"}}},
      {R"({"nome":"a","cep":"0100100x",)" + itens + "}", {{"cep", "Valor inválido"}}},
      {R"({"nome":"a","cep":"",)" + itens + "}", {}},
  };
  for (const auto& c : casos) {
    Request r;
    r.DefinirCorpo(c.corpo);
    Pedido p;
    // Stays empty when Decode returns normally, so an expected {} means the body is accepted.
    apperr::Campos obtido;
    try {
      Decode(r, p);
    } catch (const apperr::Error& e) {
      // Stops the test before an error without fields is dereferenced, as would happen if a case's
      // body were malformed.
      ASSERT_TRUE(e.fields()) << c.corpo << " -> " << e.what();
      obtido = *e.fields();
    }
    EXPECT_EQ(obtido, c.esperado) << c.corpo;
  }
}

// Filled in by hand and passed straight to Validate. valor has no omitempty, so a default zero
// would break gte=0.01. In data, 2006-01-02 is a layout, not a limit.
struct Contato {
  std::string Email;
  Opcional<std::string> Id4;
  Decimal Valor;
  std::string Data;
  static httpx::Campos<Contato> Campos() {
    return {{"email", &Contato::Email, "omitempty,email"},
            {"id4", &Contato::Id4, "omitempty,uuid4"},
            {"valor", &Contato::Valor, "gte=0.01,lt=1000,digitos=15.2"},
            {"data", &Contato::Data, "omitempty,datetime=2006-01-02"}};
  }
};

TEST(Validate, RegrasDeFormatoENumeros) {
  struct Caso {
    Contato c;
    std::string campo;  // "" = valid
  };
  // Starts each case from a Contato whose only preset is Valor 1, which passes its rules, and then
  // applies the case's single change. Without the preset, the cases expected to be valid would
  // fail on valor.
  auto com = [](auto f) {
    Contato c;
    c.Valor = Decimal::Parse("1");
    f(c);
    return c;
  };
  // The last two id4 texts differ in the digit opening the third group, 4 against 1, and uuid4
  // refuses the second. 0.009 would round to 0.01 at two decimals, yet it must fail, so gte
  // compares the unrounded value. 1000 fails because lt excludes its bound. Dates must exist in
  // the calendar: February 29 passes in 2024 but not in 2023.
  std::vector<Caso> casos = {
      {com([](Contato& c) { c.Email = "ana@loja.com.br"; }), ""},
      {com([](Contato& c) { c.Email = "ana.maria+x@loja.com"; }), ""},
      {com([](Contato& c) { c.Email = "ana@loja"; }), "email"},
      {com([](Contato& c) { c.Email = "ana@@loja.com"; }), "email"},
      {com([](Contato& c) { c.Email = ".ana@loja.com"; }), "email"},
      {com([](Contato& c) { c.Email = "ana loja@x.com"; }), "email"},
      {com([](Contato& c) { c.Id4 = std::string("3f2b8a50-52f3-4c1e-9d7e-2a1b1c0d9e8f"); }), ""},
      {com([](Contato& c) { c.Id4 = std::string("3f2b8a50-52f3-1c1e-9d7e-2a1b1c0d9e8f"); }), "id4"},
      {com([](Contato& c) { c.Valor = Decimal::Parse("0.009"); }), "valor"},
      {com([](Contato& c) { c.Valor = Decimal::Parse("999.99"); }), ""},
      {com([](Contato& c) { c.Valor = Decimal::Parse("1000"); }), "valor"},
      {com([](Contato& c) { c.Data = "2024-02-29"; }), ""},
      {com([](Contato& c) { c.Data = "2023-02-29"; }), "data"},
      {com([](Contato& c) { c.Data = "2024-13-01"; }), "data"},
      {com([](Contato& c) { c.Data = "24-01-01"; }), "data"},
  };
  for (const auto& caso : casos) {
    apperr::Campos obtido;
    try {
      Validate(caso.c);
    } catch (const apperr::Error& e) {
      obtido = *e.fields();
    }
    // Reading begin() in the message is valid because GoogleTest evaluates the streamed text only
    // when the check fails, and then the map has an entry.
    if (caso.campo.empty())
      EXPECT_TRUE(obtido.empty()) << obtido.begin()->first << ": " << obtido.begin()->second;
    else
      EXPECT_EQ(obtido.count(caso.campo), 1u) << caso.campo;
  }
}

TEST(Validate, RegraPropriaRegistradaEDesconhecidaEhErroDeProgramacao) {
  // Registration must come before any use of "par", since an unknown rule name is an error. The
  // lambda tests numero first because a field need not hold a number. For 4, coefficient 4 with
  // scale 0 passes; for 3, the remainder is 1 and the field gets the generic message.
  RegistrarRegra("par", [](const ValorDoCampo& v, std::string_view) {
    return v.numero && (v.numero->Coeficiente() % 2 == 0) && v.numero->Escala() == 0;
  });
  struct ComPar {
    int N = 0;
    static httpx::Campos<ComPar> Campos() { return {{"n", &ComPar::N, "par"}}; }
  };
  ComPar ok{4}, ruim{3};
  EXPECT_NO_THROW(Validate(ok));
  try {
    Validate(ruim);
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.fields()->at("n"), "Valor inválido");
  }
  // A misspelled rule raises std::logic_error, not apperr::Error, so it is not mistaken for bad
  // input from a caller.
  EXPECT_THROW(detalhe::AnalisarRegras("required,naoexiste=3"), std::logic_error);
}

}  // namespace
}  // namespace tivra::httpx

namespace tivra::httpx {
namespace {

struct Linha {
  Decimal Valor;
  static httpx::Campos<Linha> Campos() { return {{"valor", &Linha::Valor, "required,digitos=15.2"}}; }
};

// Places decimals in each holder the column checks must reach: plain, both optional kinds, and
// structs inside a list and a map. linhas and por_conta carry no rules themselves, yet their
// elements are still checked against the rules of Linha.
struct Lancamento {
  Decimal Valor;
  std::optional<Decimal> Quantidade;
  Opcional<Decimal> Aliquota;
  std::vector<Linha> Linhas;
  std::map<std::string, Linha> PorConta;
  static httpx::Campos<Lancamento> Campos() {
    return {{"valor", &Lancamento::Valor, "required,digitos=15.2"},
            {"quantidade", &Lancamento::Quantidade, "omitempty,digitos=15.4"},
            {"aliquota", &Lancamento::Aliquota, "omitempty,digitos=7.4"},
            {"linhas", &Lancamento::Linhas},
            {"por_conta", &Lancamento::PorConta}};
  }
};

// Unlike CamposDoErro, treats acceptance as a normal result and returns an empty map for it, so
// one table can mix valid and refused bodies.
apperr::Campos FalhasDoLancamento(const std::string& corpo) {
  Request r;
  r.DefinirCorpo(corpo);
  Lancamento l;
  try {
    Decode(r, l);
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "VALIDATION_ERROR") << corpo << " -> " << e.what();
    return e.fields() ? *e.fields() : apperr::Campos{};
  }
  return {};
}

// A value its column cannot hold is the caller's mistake: refused on its field, never a
// database failure. NUMERIC(15,2) holds 13 integer digits, NUMERIC(15,4) 11, NUMERIC(7,4) 3.
TEST(Decode, DecimalAlemDaColunaEhRecusadoNoCampo) {
  const std::string acima = "Valor acima do limite permitido", abaixo = "Valor abaixo do limite permitido";
  struct Caso {
    std::string corpo;
    apperr::Campos esperado;
  };
  // The sign picks the message: 1e13 has 14 integer digits, one too many for 15.2, and is above
  // the limit, while -1e13 is below it. 9999999999999.994 rounds down to .99 and fits. Failures
  // inside the list or the map are reported as plain valor, without index or key.
  const Caso casos[] = {
      {R"({"valor":"1e15"})", {{"valor", acima}}},
      {R"({"valor":"1e30"})", {{"valor", acima}}},
      {R"({"valor":1e13})", {{"valor", acima}}},
      {R"({"valor":"99999999999999999999"})", {{"valor", acima}}},
      {R"({"valor":"-1e13"})", {{"valor", abaixo}}},
      {R"({"valor":"9999999999999.99"})", {}},
      {R"({"valor":"-9999999999999.99"})", {}},
      // Rounded to the column's scale first: this one would become 10000000000000.00.
      {R"({"valor":"9999999999999.995"})", {{"valor", acima}}},
      {R"({"valor":"9999999999999.994"})", {}},
      {R"({"valor":1,"quantidade":"100000000000"})", {{"quantidade", acima}}},
      {R"({"valor":1,"quantidade":"99999999999.9999"})", {}},
      {R"({"valor":1,"aliquota":"1000"})", {{"aliquota", acima}}},
      {R"({"valor":1,"aliquota":"999.9999"})", {}},
      {R"({"valor":1,"linhas":[{"valor":"1"},{"valor":"1e14"}]})", {{"valor", acima}}},
      {R"({"valor":1,"por_conta":{"a":{"valor":"1e14"}}})", {{"valor", acima}}},
  };
  for (const auto& c : casos) EXPECT_EQ(FalhasDoLancamento(c.corpo), c.esperado) << c.corpo;
}

// `required` on a decimal asks for the field, not for a value other than 0: a typed 0 goes on
// to the service's own rule. Values read inside lists and maps keep their presence too.
TEST(Decode, ZeroDigitadoPassaNoObrigatorioEAusenteNao) {
  const std::string falta = "Campo obrigatório";
  struct Caso {
    std::string corpo;
    apperr::Campos esperado;
  };
  // A null counts as missing although its key was sent. Presence is tracked for each element: in
  // [{"valor":0},{}] the first typed zero does not cover the second element, which still fails.
  const Caso casos[] = {
      {R"({"valor":0})", {}},
      {R"({"valor":"0"})", {}},
      {R"({"valor":"0.00"})", {}},
      {R"({})", {{"valor", falta}}},
      {R"({"valor":null})", {{"valor", falta}}},
      {R"({"valor":0,"linhas":[{"valor":0},{"valor":"0"}]})", {}},
      {R"({"valor":0,"linhas":[{"valor":0},{}]})", {{"valor", falta}}},
      {R"({"valor":0,"por_conta":{"a":{"valor":0},"b":{"valor":1}}})", {}},
      {R"({"valor":0,"por_conta":{"a":{}}})", {{"valor", falta}}},
  };
  for (const auto& c : casos) EXPECT_EQ(FalhasDoLancamento(c.corpo), c.esperado) << c.corpo;

  // Validate alone has no body to ask: there a zero is still missing.
  Linha l;
  EXPECT_THROW(Validate(l), apperr::Error);
}

// Leaves out digitos on purpose: a decimal field that does not state its column's size is refused
// as a declaration error.
struct SemColuna {
  Decimal Valor;
  static httpx::Campos<SemColuna> Campos() { return {{"valor", &SemColuna::Valor, "required"}}; }
};
// The same omission for the elements of a list, where the rules after dive would have to carry
// digitos.
struct ListaSemColuna {
  std::vector<Decimal> Valores;
  static httpx::Campos<ListaSemColuna> Campos() { return {{"valores", &ListaSemColuna::Valores, "dive,gt=0"}}; }
};

// The bodies hold acceptable values, so the exception can come only from the declarations, and it
// must be std::logic_error, not a field error.
TEST(Decode, CampoDecimalSemColunaEhErroDeProgramacao) {
  Request r;
  r.DefinirCorpo(R"({"valor":1})");
  SemColuna s;
  EXPECT_THROW(Decode(r, s), std::logic_error);
  Request r2;
  r2.DefinirCorpo(R"({"valores":[1]})");
  ListaSemColuna l;
  EXPECT_THROW(Decode(r2, l), std::logic_error);
  // digitos needs both total digits and scale, so "15" alone is refused. "4.5" is refused because
  // 5 decimals cannot fit in 4 digits.
  EXPECT_THROW(detalhe::AnalisarRegras("digitos=15"), std::logic_error);
  EXPECT_THROW(detalhe::AnalisarRegras("digitos=4.5"), std::logic_error);
}

}  // namespace
}  // namespace tivra::httpx
