#pragma once
// Strict decoding and field-rule validation of request bodies. A request record declares its
// fields once, with their JSON names and rules:
//
//   struct CriarMarca {
//     std::string Nome;
//     httpx::Opcional<std::string> Descricao;
//     EnderecoRequest Endereco;  // its members sit at the top level of the body
//     static httpx::Campos<CriarMarca> Campos() {
//       return {{"nome", &CriarMarca::Nome, "required,max=100"},
//               {"descricao", &CriarMarca::Descricao, "omitempty,max=500"},
//               httpx::Embutido(&CriarMarca::Endereco)};
//     }
//   };
//
// and one decoder and one validator serve every such record. Field types: std::string, bool,
// integers, double, Decimal, Uuid, nlohmann::json (any value), std::vector, std::map with text
// keys, std::optional, Opcional (absent / null / value) and other records.
//
// A decimal field must name the column it is written to, as "digitos=P.S" for NUMERIC(P,S):
// a value that the column could not hold (after rounding to S places) is refused on its field
// with "Valor acima do limite permitido" ("abaixo" when negative), never left to the database.
// On a decimal field, `required` means sent and not null: a typed 0 passes and meets the
// service's own rule.
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "apperr/apperr.h"
#include "core/decimal.h"
#include "core/uuid.h"
#include "httpx/httpx.h"

namespace tivra::httpx {

// Bodies above this size are refused.
inline constexpr size_t kLimiteCorpo = 5 * 1024 * 1024;

// A field that a body may leave out or send as null, for partial updates.
template <class T>
class Opcional {
 public:
  using value_type = T;
  Opcional() = default;
  Opcional(T v) : estado_(Estado::Valor), valor_(std::move(v)) {}  // NOLINT: a value converts
  static Opcional Nulo() {
    Opcional o;
    o.estado_ = Estado::Nulo;
    return o;
  }

  bool Ausente() const { return estado_ == Estado::Ausente; }
  bool EhNulo() const { return estado_ == Estado::Nulo; }
  bool TemValor() const { return estado_ == Estado::Valor; }
  // Sent at all (null included).
  bool Presente() const { return estado_ != Estado::Ausente; }
  explicit operator bool() const { return TemValor(); }

  const T& Valor() const {
    if (!TemValor()) throw std::logic_error("Opcional sem valor");
    return valor_;
  }
  const T& operator*() const { return Valor(); }
  const T* operator->() const { return &Valor(); }
  T ValorOu(T padrao) const { return TemValor() ? valor_ : std::move(padrao); }
  std::optional<T> Opt() const { return TemValor() ? std::optional<T>(valor_) : std::nullopt; }

  // The std::optional spellings, for code that treats absent and null alike.
  bool has_value() const { return TemValor(); }
  const T& value() const { return Valor(); }
  T value_or(T padrao) const { return ValorOu(std::move(padrao)); }
  void reset() { *this = Opcional(); }

  T& Definir(T v) {
    estado_ = Estado::Valor;
    valor_ = std::move(v);
    return valor_;
  }
  void DefinirNulo() {
    estado_ = Estado::Nulo;
    valor_ = T{};
  }

 private:
  enum class Estado : uint8_t { Ausente, Nulo, Valor };
  Estado estado_ = Estado::Ausente;
  T valor_{};
};

// A field value as a rule sees it.
struct ValorDoCampo {
  enum class Tipo { Texto, Numero, Colecao, Booleano, Outro };
  Tipo tipo = Tipo::Outro;
  std::string texto;              // Texto
  std::optional<Decimal> numero;  // Numero
  size_t tamanho = 0;             // characters of a text, elements of a collection
  bool booleano = false;
};
// A rule of our own, by name; its failure message is "Valor inválido". Register before the
// first use of a record that names it (an unknown rule name is a programming error).
using FuncaoRegra = std::function<bool(const ValorDoCampo& valor, std::string_view parametro)>;
void RegistrarRegra(const std::string& nome, FuncaoRegra f);

template <class R>
class Campo;
template <class R>
using Campos = std::vector<Campo<R>>;

template <class T>
concept Registro = requires {
  { T::Campos() } -> std::convertible_to<Campos<T>>;
};

namespace detalhe {

// A parsed JSON value; numbers keep their text so decimals are read exactly.
struct No {
  enum class Tipo : uint8_t { Nulo, Booleano, Numero, Texto, Lista, Objeto };
  Tipo tipo = Tipo::Nulo;
  bool booleano = false;
  std::string texto;  // the text of a string, or a number as written
  std::vector<No> itens;
  std::vector<std::string> nomes;  // object members, in order, with `itens` as values
};

// One JSON value with only white space after it; throws the decoding errors.
No AnalisarCorpo(std::string_view corpo);
nlohmann::json ParaJson(const No& no);

struct Regra {
  enum class Tipo {
    Required,
    Min,
    Max,
    Len,
    Gt,
    Gte,
    Lt,
    Lte,
    OneOf,
    Email,
    Uuid,
    Uuid4,
    Numeric,
    Datetime,
    Digitos,
    Propria
  };
  Tipo tipo;
  std::string param;
  std::string mensagem;
  std::shared_ptr<const FuncaoRegra> propria;
  int precisao = 0, escala = 0;  // Digitos: NUMERIC(precisao, escala)
};
struct Nivel {
  bool omitempty = false;
  std::vector<Regra> regras;
};
struct Regras {
  Nivel antes;  // rules of the field itself
  bool dive = false;
  Nivel depois;  // rules of each element, after "dive"
};
// Throws std::logic_error for an unknown rule.
Regras AnalisarRegras(std::string_view texto);
bool Passa(const Regra& r, const ValorDoCampo& v);
// The message of a failed rule for this value.
const std::string& MensagemDaFalha(const Regra& r, const ValorDoCampo& v);
bool TemDigitos(const Nivel& n);

struct Leitura {
  std::vector<std::string_view> caminho;
  std::optional<apperr::Error> erro;  // the first one, in document order
  // Decimals the body gave a value (by address in the destination), so that `required`
  // tells a typed 0 from a missing field.
  std::unordered_set<const void*> decimais;
  void TipoInvalido(std::string_view esperado);
  void Desconhecido(std::string_view nome);
  void Ilegivel();
  // A text holding NUL: refused, since C strings below (bcrypt, libpq) would cut it there
  // after the rules had judged the whole.
  void CaractereNulo();
};

// True when a text or member name anywhere in the value holds a NUL.
bool TemNulo(const No& v);

struct Validacao {
  apperr::Campos campos;
  const std::unordered_set<const void*>* decimaisLidos = nullptr;  // Decode's; none for Validate
  void Falha(std::string_view nome, const std::string& mensagem) { campos[std::string(nome)] = mensagem; }
};

template <class R>
struct CampoBase {
  virtual ~CampoBase() = default;
  virtual void Ler(R& r, const No& v, Leitura& l) const = 0;
  virtual void Validar(const R& r, std::string_view nome, const Regras& rg, Validacao& v) const = 0;
  virtual bool Zero(const R& r) const = 0;
};

template <class R>
struct Entrada {
  std::string nome;
  Regras regras;
  std::shared_ptr<const CampoBase<R>> impl;
  int profundidade = 0;  // 0 for the record's own fields, more for embedded ones
};

template <class R>
struct Tabela {
  std::vector<Entrada<R>> entradas;
  // Exact name first, otherwise without regard to letter case.
  const Entrada<R>* Procurar(std::string_view nome) const {
    for (const auto& e : entradas)
      if (e.nome == nome) return &e;
    for (const auto& e : entradas)
      if (IguaisSemCaixa(e.nome, nome)) return &e;
    return nullptr;
  }
};

template <Registro R>
const Tabela<R>& TabelaDe();

// Reaches the private parts of Campo for the table builder.
struct AcessoCampo {
  template <class R>
  static const auto& Expansor(const Campo<R>& c) {
    return c.expandir_;
  }
  template <class R, class F>
  static Campo<R> Criar(F f) {
    return Campo<R>(typename Campo<R>::Expansor(std::move(f)));
  }
};

template <class T>
struct EhOpcional : std::false_type {};
template <class T>
struct EhOpcional<Opcional<T>> : std::true_type {};
template <class T>
struct EhStdOptional : std::false_type {};
template <class T>
struct EhStdOptional<std::optional<T>> : std::true_type {};
template <class T>
struct EhVetor : std::false_type {};
template <class T, class A>
struct EhVetor<std::vector<T, A>> : std::true_type {};
template <class T>
struct EhMapa : std::false_type {};
template <class T, class C, class A>
struct EhMapa<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
inline constexpr bool kSempreFalso = false;

template <class T>
std::string NomeDoTipo() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return sizeof(T) == 8 ? "int64" : sizeof(T) == 4 ? "int" : "int" + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_integral_v<T>)
    return sizeof(T) == 8 ? "uint64" : "uint" + std::to_string(sizeof(T) * 8);
  else
    return "float64";
}

template <class T>
void Ler(const No& v, T& dst, Leitura& l);

template <class R>
void LerRegistro(const No& obj, R& r, Leitura& l) {
  const auto& t = TabelaDe<R>();
  for (size_t i = 0; i < obj.nomes.size(); ++i) {
    const Entrada<R>* e = t.Procurar(obj.nomes[i]);
    if (!e) {
      l.Desconhecido(obj.nomes[i]);
      continue;
    }
    l.caminho.push_back(e->nome);
    e->impl->Ler(r, obj.itens[i], l);
    l.caminho.pop_back();
  }
}

template <class T>
void Ler(const No& v, T& dst, Leitura& l) {
  // Judged at the leaves, so the error names the field that holds the text.
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, nlohmann::json> || EhMapa<T>::value) {
    if (TemNulo(v)) return l.CaractereNulo();
  }
  using Tipo = No::Tipo;
  // Values are read where they stay, so the addresses kept in `decimais` hold.
  if constexpr (EhOpcional<T>::value) {
    if (v.tipo == Tipo::Nulo) return dst.DefinirNulo();
    Ler(v, dst.Definir(typename T::value_type{}), l);
  } else if constexpr (EhStdOptional<T>::value) {
    if (v.tipo == Tipo::Nulo) return dst.reset();
    Ler(v, dst.emplace(), l);
  } else if constexpr (EhVetor<T>::value) {
    if (v.tipo == Tipo::Nulo) return dst.clear();
    if (v.tipo != Tipo::Lista) return l.TipoInvalido("array");
    dst.clear();
    if constexpr (std::is_same_v<typename T::value_type, bool>) {
      for (const auto& item : v.itens) {
        bool x = false;
        Ler(item, x, l);
        dst.push_back(x);
      }
    } else {
      dst.resize(v.itens.size());
      for (size_t i = 0; i < v.itens.size(); ++i) Ler(v.itens[i], dst[i], l);
    }
  } else if constexpr (EhMapa<T>::value) {
    if (v.tipo == Tipo::Nulo) return dst.clear();
    if (v.tipo != Tipo::Objeto) return l.TipoInvalido("object");
    dst.clear();
    for (size_t i = 0; i < v.nomes.size(); ++i) {
      auto& x = dst[v.nomes[i]];
      x = typename T::mapped_type{};  // a repeated key: the last one wins whole
      Ler(v.itens[i], x, l);
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    dst = ParaJson(v);
  } else if (v.tipo == Tipo::Nulo) {
    return;  // null leaves a plain value as it was
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.tipo != Tipo::Texto) return l.TipoInvalido("string");
    dst = v.texto;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.tipo != Tipo::Booleano) return l.TipoInvalido("bool");
    dst = v.booleano;
  } else if constexpr (std::is_integral_v<T>) {
    T x{};
    const char* fim = v.texto.data() + v.texto.size();
    if (v.tipo != Tipo::Numero || std::from_chars(v.texto.data(), fim, x).ptr != fim)
      return l.TipoInvalido(NomeDoTipo<T>());
    dst = x;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.tipo != Tipo::Numero) return l.TipoInvalido("float64");
    double x = 0;
    const char* fim = v.texto.data() + v.texto.size();
    auto [p, ec] = std::from_chars(v.texto.data(), fim, x);
    if (ec != std::errc() || p != fim) return l.TipoInvalido("float64");
    dst = static_cast<T>(x);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    if (v.tipo != Tipo::Numero && v.tipo != Tipo::Texto) return l.TipoInvalido("decimal");
    auto d = Decimal::TryParse(v.texto);
    if (!d) return l.Ilegivel();
    dst = *d;
    l.decimais.insert(&dst);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    if (v.tipo != Tipo::Texto) return l.TipoInvalido("uuid");
    auto u = Uuid::Parse(v.texto);
    if (!u) return l.Ilegivel();
    dst = *u;
  } else if constexpr (Registro<T>) {
    if (v.tipo != Tipo::Objeto) return l.TipoInvalido("object");
    LerRegistro(v, dst, l);
  } else {
    static_assert(kSempreFalso<T>, "tipo de campo sem suporte no decodificador");
  }
}

template <class T>
bool EhZero(const T& x);

template <class R>
bool RegistroZero(const R& r) {
  for (const auto& e : TabelaDe<R>().entradas)
    if (!e.impl->Zero(r)) return false;
  return true;
}

template <class T>
bool EhZero(const T& x) {
  if constexpr (EhOpcional<T>::value)
    return !x.TemValor();
  else if constexpr (EhStdOptional<T>::value)
    return !x.has_value();
  else if constexpr (EhVetor<T>::value || EhMapa<T>::value)
    return x.empty();
  else if constexpr (std::is_same_v<T, nlohmann::json>)
    return x.is_null();
  else if constexpr (std::is_same_v<T, std::string>)
    return x.empty();
  else if constexpr (std::is_arithmetic_v<T>)
    return x == T{};
  else if constexpr (std::is_same_v<T, Decimal>)
    return x.IsZero();
  else if constexpr (std::is_same_v<T, Uuid>)
    return x.IsNil();
  else if constexpr (Registro<T>)
    return RegistroZero(x);
  else
    static_assert(kSempreFalso<T>, "tipo de campo sem suporte no validador");
}

size_t ContarCaracteres(std::string_view s);
std::optional<Decimal> DecimalDeDouble(double d);

template <class T>
ValorDoCampo Visao(const T& x) {
  ValorDoCampo v;
  using Tipo = ValorDoCampo::Tipo;
  if constexpr (std::is_same_v<T, std::string>) {
    v.tipo = Tipo::Texto;
    v.texto = x;
    v.tamanho = ContarCaracteres(x);
  } else if constexpr (std::is_same_v<T, bool>) {
    v.tipo = Tipo::Booleano;
    v.booleano = x;
  } else if constexpr (std::is_integral_v<T>) {
    v.tipo = Tipo::Numero;
    v.numero = Decimal(static_cast<long long>(x));
  } else if constexpr (std::is_floating_point_v<T>) {
    v.tipo = Tipo::Numero;
    v.numero = DecimalDeDouble(static_cast<double>(x));
  } else if constexpr (std::is_same_v<T, Decimal>) {
    v.tipo = Tipo::Numero;
    v.numero = x;
  } else if constexpr (std::is_same_v<T, Uuid>) {
    v.tipo = Tipo::Texto;
    v.texto = x.String();
    v.tamanho = v.texto.size();
  } else if constexpr (EhVetor<T>::value || EhMapa<T>::value) {
    v.tipo = Tipo::Colecao;
    v.tamanho = x.size();
  }
  return v;
}

template <class R>
void ValidarRegistro(const R& r, Validacao& v) {
  for (const auto& e : TabelaDe<R>().entradas) e.impl->Validar(r, e.nome, e.regras, v);
}

template <class T>
void Validar(std::string_view nome, const T& x, const Regras& rg, bool elemento, Validacao& v);

// Rules of a value that is there (an optional's value counts as there even when empty).
template <class T>
void ValidarPresente(std::string_view nome, const T& x, const Regras& rg, bool elemento, bool opcional, Validacao& v) {
  const Nivel& n = elemento ? rg.depois : rg.antes;
  bool zero = EhZero(x);
  if (n.omitempty && zero && !opcional) return;
  if (!n.regras.empty()) {
    ValorDoCampo visao = Visao(x);
    for (const auto& regra : n.regras) {
      bool ok;
      if (regra.tipo == Regra::Tipo::Required) {
        ok = opcional || !zero;
        if constexpr (std::is_same_v<T, Decimal>)
          ok = ok || (v.decimaisLidos && v.decimaisLidos->count(static_cast<const void*>(&x)));
      } else {
        ok = Passa(regra, visao);
      }
      if (!ok) return v.Falha(nome, MensagemDaFalha(regra, visao));
    }
  }
  bool mergulhar = !elemento && rg.dive;
  if constexpr (EhVetor<T>::value) {
    for (const auto& item : x) {
      if (mergulhar)
        Validar(nome, item, rg, true, v);
      else if constexpr (Registro<typename T::value_type>)
        ValidarRegistro(item, v);
    }
  } else if constexpr (EhMapa<T>::value) {
    for (const auto& [k, item] : x) {
      if (mergulhar)
        Validar(nome, item, rg, true, v);
      else if constexpr (Registro<typename T::mapped_type>)
        ValidarRegistro(item, v);
    }
  } else if constexpr (Registro<T>) {
    ValidarRegistro(x, v);
  }
}

template <class T>
void Validar(std::string_view nome, const T& x, const Regras& rg, bool elemento, Validacao& v) {
  if constexpr (EhOpcional<T>::value || EhStdOptional<T>::value) {
    bool tem;
    if constexpr (EhOpcional<T>::value)
      tem = x.TemValor();
    else
      tem = x.has_value();
    if (!tem) {
      // Absent or null: only omitempty (or no rule at all) lets it pass.
      const Nivel& n = elemento ? rg.depois : rg.antes;
      if (!n.omitempty && !n.regras.empty()) v.Falha(nome, n.regras.front().mensagem);
      return;
    }
    ValidarPresente(nome, *x, rg, elemento, true, v);
  } else {
    ValidarPresente(nome, x, rg, elemento, false, v);
  }
}

template <class R, class M>
struct CampoDe final : CampoBase<R> {
  explicit CampoDe(M R::*m) : membro(m) {}
  M R::*membro;
  void Ler(R& r, const No& v, Leitura& l) const override { detalhe::Ler(v, r.*membro, l); }
  void Validar(const R& r, std::string_view nome, const Regras& rg, Validacao& v) const override {
    detalhe::Validar(nome, r.*membro, rg, false, v);
  }
  bool Zero(const R& r) const override { return EhZero(r.*membro); }
};

// A field of an embedded record, seen from the outer one.
template <class R, class E>
struct CampoEmbutido final : CampoBase<R> {
  CampoEmbutido(E R::*m, std::shared_ptr<const CampoBase<E>> i) : membro(m), interno(std::move(i)) {}
  E R::*membro;
  std::shared_ptr<const CampoBase<E>> interno;
  void Ler(R& r, const No& v, Leitura& l) const override { interno->Ler(r.*membro, v, l); }
  void Validar(const R& r, std::string_view nome, const Regras& rg, Validacao& v) const override {
    interno->Validar(r.*membro, nome, rg, v);
  }
  bool Zero(const R& r) const override { return interno->Zero(r.*membro); }
};

void ConferirNomes(const std::vector<std::pair<std::string, int>>& nomes, std::string_view registro);

// Where a field's decimals sit: 0 none, 1 the field itself, 2 its elements (after dive).
template <class T>
constexpr int NivelDoDecimal() {
  if constexpr (std::is_same_v<T, Decimal>)
    return 1;
  else if constexpr (EhOpcional<T>::value || EhStdOptional<T>::value)
    return NivelDoDecimal<typename T::value_type>();
  else if constexpr (EhVetor<T>::value)
    return NivelDoDecimal<typename T::value_type>() == 1 ? 2 : 0;
  else if constexpr (EhMapa<T>::value)
    return NivelDoDecimal<typename T::mapped_type>() == 1 ? 2 : 0;
  else
    return 0;
}
// Throws std::logic_error for a decimal field that names no column ("digitos=P.S").
void ExigirDigitos(std::string_view nome, const Regras& rg, int nivel);

template <Registro R>
Tabela<R> ConstruirTabela() {
  Tabela<R> t;
  for (const auto& c : R::Campos()) AcessoCampo::Expansor(c)(t.entradas);
  // A record's own field hides an embedded one of the same name.
  std::vector<Entrada<R>> finais;
  for (const auto& e : t.entradas) {
    bool escondido = false;
    for (const auto& o : t.entradas)
      if (o.nome == e.nome && o.profundidade < e.profundidade) escondido = true;
    if (!escondido) finais.push_back(e);
  }
  std::vector<std::pair<std::string, int>> nomes;
  for (const auto& e : finais) nomes.emplace_back(e.nome, e.profundidade);
  ConferirNomes(nomes, typeid(R).name());
  t.entradas = std::move(finais);
  return t;
}

template <Registro R>
const Tabela<R>& TabelaDe() {
  static const Tabela<R> t = ConstruirTabela<R>();
  return t;
}

void VerificarContentType(const Request& r);
const std::string& LerCorpoJSON(Request& r);
[[noreturn]] void FalhaObjetoUnico();

}  // namespace detalhe

// One field of a request record: its JSON name, the member, and its rules.
template <class R>
class Campo {
 public:
  template <class M>
  Campo(std::string_view nome, M R::*membro, std::string_view regras = {})
      : expandir_([nome = std::string(nome), membro, regras = std::string(regras)](auto& out) {
          auto rg = detalhe::AnalisarRegras(regras);
          if constexpr (detalhe::NivelDoDecimal<M>() != 0)
            detalhe::ExigirDigitos(nome, rg, detalhe::NivelDoDecimal<M>());
          out.push_back(
              detalhe::Entrada<R>{nome, std::move(rg), std::make_shared<const detalhe::CampoDe<R, M>>(membro), 0});
        }) {}

 private:
  friend struct detalhe::AcessoCampo;
  using Expansor = std::function<void(std::vector<detalhe::Entrada<R>>&)>;
  explicit Campo(Expansor e) : expandir_(std::move(e)) {}
  Expansor expandir_;
};

// An embedded record: its fields are read and validated as if they were the outer record's.
template <class R, class E>
Campo<R> Embutido(E R::*membro) {
  static_assert(Registro<E>, "só um registro pode ser embutido");
  return detalhe::AcessoCampo::Criar<R>([membro](std::vector<detalhe::Entrada<R>>& out) {
    for (const auto& e : detalhe::TabelaDe<E>().entradas)
      out.push_back(detalhe::Entrada<R>{
          e.nome, e.regras, std::make_shared<const detalhe::CampoEmbutido<R, E>>(membro, e.impl), e.profundidade + 1});
  });
}

namespace detalhe {
template <class T>
void ValidarComLidos(const T& registro, const std::unordered_set<const void*>* lidos);
}

// Checks the record's field rules; throws VALIDATION_ERROR "Existem campos inválidos" with one
// message per failing field (keyed by the field's own JSON name).
template <class T>
void Validate(const T& registro) {
  detalhe::ValidarComLidos(registro, nullptr);
}

namespace detalhe {
template <class T>
void ValidarComLidos(const T& registro, const std::unordered_set<const void*>* lidos) {
  detalhe::Validacao v;
  v.decimaisLidos = lidos;
  if constexpr (Registro<T>) {
    detalhe::ValidarRegistro(registro, v);
  } else if constexpr (detalhe::EhVetor<T>::value) {
    static_assert(Registro<typename T::value_type>, "Validate espera um registro");
    for (const auto& item : registro) detalhe::ValidarRegistro(item, v);
  } else {
    static_assert(detalhe::kSempreFalso<T>, "Validate espera um registro");
  }
  if (!v.campos.empty()) throw apperr::ValidationFields(std::move(v.campos));
}
}  // namespace detalhe

// Reads the body as exactly one JSON value into `destino` (members it does not declare are
// refused), then validates it. Failures are VALIDATION errors (HTTP 422).
template <class T>
void Decode(Request& r, T& destino) {
  detalhe::VerificarContentType(r);
  const std::string& corpo = detalhe::LerCorpoJSON(r);
  detalhe::No raiz = detalhe::AnalisarCorpo(corpo);
  if constexpr (Registro<T>) {
    if (raiz.tipo != detalhe::No::Tipo::Objeto && raiz.tipo != detalhe::No::Tipo::Nulo) detalhe::FalhaObjetoUnico();
  }
  detalhe::Leitura l;
  detalhe::Ler(raiz, destino, l);
  if (l.erro) throw *l.erro;
  detalhe::ValidarComLidos(destino, &l.decimais);
}

}  // namespace tivra::httpx
