// Text encoding of arguments and decoding of result values (libpq text format).
#include <charconv>
#include <cstring>

#include <date/date.h>

#include "apperr/apperr.h"
#include "database/database.h"
#include "database/resultado_impl.h"

namespace tivra::database {
namespace {

// Quotes one element of an array literal, putting a backslash before each quote or backslash: a"b
// becomes "a\"b". Quoting plain text too keeps commas, braces, empty strings and the word NULL
// from being read as syntax.
std::string ElementoDeArray(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

// Parses a one-dimensional array literal: {a,"b c",NULL}.
std::vector<std::optional<std::string>> LerArray(std::string_view s) {
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') throw ErroLeitura("array inválido: " + std::string(s));
  std::vector<std::optional<std::string>> r;
  // fim is the index of the closing brace. In {a,"b c",NULL} it is 13, and the elements start at
  // 1, 3 and 9.
  size_t i = 1, fim = s.size() - 1;
  // Without this return, {} would yield one empty element, since the loop also runs when i equals
  // fim.
  if (i == fim) return r;
  while (i <= fim) {
    std::string v;
    bool aspas = false;
    if (s[i] == '"') {
      aspas = true;
      ++i;
      while (i < fim && s[i] != '"') {
        // Drops the backslash and takes the next character literally, so an escaped quote does not
        // end the element.
        if (s[i] == '\\' && i + 1 < fim) ++i;
        v += s[i++];
      }
      ++i;  // closing quote
    } else {
      while (i < fim && s[i] != ',') v += s[i++];
    }
    // Only the unquoted word is a null; "NULL" in quotes is ordinary text.
    if (!aspas && v == "NULL")
      r.emplace_back(std::nullopt);
    else
      r.emplace_back(std::move(v));
    ++i;  // comma or closing brace
  }
  return r;
}

template <class I>
I Inteiro(std::string_view t) {
  I v{};
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) throw ErroLeitura("inteiro inválido: " + std::string(t));
  return v;
}

// "2026-12-17 15:04:05.123456-03", "...+05:30", "...Z", or a bare date/timestamp (UTC).
tempo::Instante LerInstante(std::string_view t) {
  int ano, mes, dia, h = 0, mi = 0;
  long long us = 0;
  int seg = 0;
  // The length check runs first, so short text such as "infinity" is rejected before sscanf.
  if (t.size() < 10 || std::sscanf(std::string(t.substr(0, 10)).c_str(), "%d-%d-%d", &ano, &mes, &dia) != 3)
    throw ErroLeitura("data inválida: " + std::string(t));
  size_t i = 10;
  int offset = 0;
  if (i < t.size() && (t[i] == ' ' || t[i] == 'T')) {
    // Nine characters are the separator plus HH:MM:SS.
    if (t.size() < i + 9) throw ErroLeitura("hora inválida: " + std::string(t));
    h = Inteiro<int>(t.substr(i + 1, 2));
    mi = Inteiro<int>(t.substr(i + 4, 2));
    seg = Inteiro<int>(t.substr(i + 7, 2));
    i += 9;
    if (i < t.size() && t[i] == '.') {
      ++i;
      int digitos = 0;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        // Digits after the sixth are consumed but not counted, so finer fractions are cut, not
        // rounded.
        if (digitos < 6) {
          us = us * 10 + (t[i] - '0');
          ++digitos;
        }
        ++i;
      }
      // Pads to microseconds: ".5" becomes 500000 and ".123" becomes 123000.
      for (; digitos < 6; ++digitos) us *= 10;
    }
    if (i < t.size()) {
      if (t[i] == 'Z') {
        ++i;
      } else if (t[i] == '+' || t[i] == '-') {
        int sinal = t[i] == '-' ? -1 : 1;
        int oh = Inteiro<int>(t.substr(i + 1, 2)), om = 0, os = 0;
        i += 3;
        if (i < t.size() && t[i] == ':') {
          om = Inteiro<int>(t.substr(i + 1, 2));
          i += 3;
        }
        // Offsets can carry seconds, as with local mean times in old dates: -03:06:28 gives
        // -(10800 + 360 + 28) = -11188.
        if (i < t.size() && t[i] == ':') {
          os = Inteiro<int>(t.substr(i + 1, 2));
          i += 3;
        }
        offset = sinal * (oh * 3600 + om * 60 + os);
      }
    }
  }
  // Catches leftover text, such as a BC suffix, and also a truncated offset, where i has moved
  // past the end.
  if (i != t.size()) throw ErroLeitura("instante inválido: " + std::string(t));
  auto d = date::year(ano) / date::month(static_cast<unsigned>(mes)) / date::day(static_cast<unsigned>(dia));
  // Rejects impossible dates such as 2026-02-30, which have the right shape.
  if (!d.ok()) throw ErroLeitura("data inválida: " + std::string(t));
  // Local time minus offset is UTC: 15:04:05-03 has offset -10800 and becomes 18:04:05.
  auto base = date::sys_days(d) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(seg) -
              std::chrono::seconds(offset);
  return std::chrono::time_point_cast<std::chrono::microseconds>(base) + std::chrono::microseconds(us);
}

int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw ErroLeitura("bytea inválido");
}

// Decoder chosen by result type. The primary template has no body, so an unsupported type fails to
// compile. Ler is given the text of a non-null value, as Linha::Get deals with NULL first.
template <class T>
struct Leitor;

template <>
struct Leitor<std::string> {
  static std::string Ler(std::string_view t) { return std::string(t); }
};
template <>
struct Leitor<int16_t> {
  static int16_t Ler(std::string_view t) { return Inteiro<int16_t>(t); }
};
template <>
struct Leitor<int32_t> {
  static int32_t Ler(std::string_view t) { return Inteiro<int32_t>(t); }
};
template <>
struct Leitor<int64_t> {
  static int64_t Ler(std::string_view t) { return Inteiro<int64_t>(t); }
};
template <>
struct Leitor<bool> {
  static bool Ler(std::string_view t) {
    if (t == "t" || t == "true") return true;
    if (t == "f" || t == "false") return false;
    throw ErroLeitura("booleano inválido: " + std::string(t));
  }
};
template <>
struct Leitor<double> {
  static double Ler(std::string_view t) {
    double v{};
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be a number, as in Inteiro; from_chars also accepts the server's
    // Infinity and NaN.
    if (ec != std::errc() || p != t.data() + t.size()) throw ErroLeitura("número inválido: " + std::string(t));
    return v;
  }
};
template <>
struct Leitor<Decimal> {
  static Decimal Ler(std::string_view t) {
    auto d = Decimal::TryParse(t);
    if (!d) throw ErroLeitura("decimal inválido: " + std::string(t));
    return *d;
  }
};
template <>
struct Leitor<Uuid> {
  static Uuid Ler(std::string_view t) {
    auto u = Uuid::Parse(t);
    if (!u) throw ErroLeitura("uuid inválido: " + std::string(t));
    return *u;
  }
};
template <>
struct Leitor<tempo::Instante> {
  static tempo::Instante Ler(std::string_view t) { return LerInstante(t); }
};
template <>
struct Leitor<nlohmann::json> {
  static nlohmann::json Ler(std::string_view t) { return nlohmann::json::parse(t); }
};
template <>
struct Leitor<Bytes> {
  static Bytes Ler(std::string_view t) {
    // Only the hex output format is read; the server's escape format lacks this prefix and throws.
    if (t.size() < 2 || t[0] != '\\' || t[1] != 'x') throw ErroLeitura("bytea inválido");
    Bytes b;
    b.dados.reserve((t.size() - 2) / 2);
    // Two digits make one byte: "4a" gives 4 << 4 | 10, which is 74.
    for (size_t i = 2; i + 1 < t.size(); i += 2)
      b.dados.push_back(static_cast<char>(ValorHex(t[i]) << 4 | ValorHex(t[i + 1])));
    return b;
  }
};
template <>
struct Leitor<std::vector<std::string>> {
  static std::vector<std::string> Ler(std::string_view t) {
    std::vector<std::string> r;
    // A NULL element turns into an empty string, so callers cannot tell the two apart.
    for (auto& e : LerArray(t)) r.push_back(e.value_or(""));
    return r;
  }
};
template <>
struct Leitor<std::vector<Uuid>> {
  static std::vector<Uuid> Ler(std::string_view t) {
    std::vector<Uuid> r;
    for (auto& e : LerArray(t)) {
      // Unlike in the text array, NULL gets no replacement value here, and the whole read fails.
      if (!e) throw ErroLeitura("NULL em array de uuid");
      r.push_back(Leitor<Uuid>::Ler(*e));
    }
    return r;
  }
};

}  // namespace

// ------------------------------------------------------------------- arguments

Arg::Arg(double v) {
  char buf[64];
  // Writes the shortest text that reads back as the same double, whatever the locale. No
  // terminator is added, so the length comes from p.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  texto_ = std::string(buf, p);
}

Arg::Arg(tempo::Instante v) {
  auto s = std::chrono::time_point_cast<std::chrono::seconds>(v);
  auto us = (v - s).count();
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(us));
  // The explicit +00 marks the value as UTC, so a timestamptz argument does not depend on the
  // session time zone.
  texto_ = date::format("%Y-%m-%d %H:%M:%S", s) + frac + "+00";
}

Arg::Arg(const Bytes& v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "\\x";
  s.reserve(2 + v.dados.size() * 2);
  // The unsigned type matters: bytes from 0x80 up could be negative as plain char, and c >> 4
  // would index before kHex.
  for (unsigned char c : v.dados) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  texto_ = std::move(s);
}

Arg::Arg(const std::vector<std::string>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + ElementoDeArray(v[i]);
  texto_ = s + "}";
}

Arg::Arg(const std::vector<Uuid>& v) {
  std::string s = "{";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i].String();
  texto_ = s + "}";
}

// ------------------------------------------------------------------- results

Resultado::Resultado(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Resultado::~Resultado() = default;

// A result without a PGresult counts as having no rows and no columns.
int Resultado::Linhas() const { return impl_->res ? PQntuples(impl_->res) : 0; }
int Resultado::Colunas() const { return impl_->res ? PQnfields(impl_->res) : 0; }
std::string Resultado::NomeColuna(int col) const { return PQfname(impl_->res, col); }

// Compares names exactly, case included. With duplicate names the first column wins; -1 means not
// found, which Linha::Coluna turns into an exception.
int Resultado::Coluna(std::string_view nome) const {
  for (int i = 0; i < Colunas(); ++i)
    if (nome == PQfname(impl_->res, i)) return i;
  return -1;
}

bool Resultado::IsNull(int linha, int col) const { return PQgetisnull(impl_->res, linha, col) != 0; }

// The view points into memory held by the PGresult, so it must not outlive this Resultado. A NULL
// also reads as empty text; IsNull tells them apart.
std::string_view Resultado::Texto(int linha, int col) const {
  return std::string_view(PQgetvalue(impl_->res, linha, col), static_cast<size_t>(PQgetlength(impl_->res, linha, col)));
}

int64_t Resultado::Afetadas() const {
  if (!impl_->res) return 0;
  const char* t = PQcmdTuples(impl_->res);
  // PQcmdTuples gives an empty string for commands that report no row count, which becomes 0 here.
  return t && *t ? std::strtoll(t, nullptr, 10) : 0;
}

std::string Resultado::Comando() const { return impl_->res ? PQcmdStatus(impl_->res) : ""; }

int Linha::Colunas() const { return r_->Colunas(); }
bool Linha::IsNull(int col) const { return r_->IsNull(i_, col); }
std::string_view Linha::Texto(int col) const { return r_->Texto(i_, col); }

int Linha::Coluna(std::string_view nome) const {
  int c = r_->Coluna(nome);
  if (c < 0) throw ErroLeitura("coluna inexistente no resultado: " + std::string(nome));
  return c;
}

namespace {
// Detects std::optional and exposes the inner type, letting Get choose its NULL handling at
// compile time.
template <class T>
struct EhOptional : std::false_type {};
template <class T>
struct EhOptional<std::optional<T>> : std::true_type {
  using Tipo = T;
};
}  // namespace

// Checks the column index, then NULL, and only then decodes. An optional T turns NULL into
// nullopt, while a plain T throws with the column name, so nullable columns must be read as
// optional.
template <class T>
T Linha::Get(int col) const {
  if (col < 0 || col >= Colunas()) throw ErroLeitura("coluna fora do resultado");
  if constexpr (EhOptional<T>::value) {
    if (IsNull(col)) return std::nullopt;
    return Leitor<typename EhOptional<T>::Tipo>::Ler(Texto(col));
  } else {
    if (IsNull(col)) throw ErroLeitura("valor NULL na coluna " + r_->NomeColuna(col));
    return Leitor<T>::Ler(Texto(col));
  }
}

// The body of Get is in this source file, so each type used elsewhere needs an explicit
// instantiation here, plain and optional. Supporting a new type takes a Leitor specialization and
// a line in this list; without the line, callers fail to link.
#define TIVRA_INSTANCIAR(T)                           \
  template T Linha::Get<T>(int) const;                \
  template std::optional<T> Linha::Get<std::optional<T>>(int) const;
TIVRA_INSTANCIAR(std::string)
TIVRA_INSTANCIAR(int16_t)
TIVRA_INSTANCIAR(int32_t)
TIVRA_INSTANCIAR(int64_t)
TIVRA_INSTANCIAR(bool)
TIVRA_INSTANCIAR(double)
TIVRA_INSTANCIAR(Decimal)
TIVRA_INSTANCIAR(Uuid)
TIVRA_INSTANCIAR(tempo::Instante)
TIVRA_INSTANCIAR(nlohmann::json)
TIVRA_INSTANCIAR(Bytes)
TIVRA_INSTANCIAR(std::vector<std::string>)
TIVRA_INSTANCIAR(std::vector<Uuid>)
#undef TIVRA_INSTANCIAR

// ------------------------------------------------------------------- errors

ErroPg::ErroPg(std::string mensagem, std::string sqlstate, std::string constraint, std::string detalhe)
    : std::runtime_error(std::move(mensagem)),
      sqlstate_(std::move(sqlstate)),
      constraint_(std::move(constraint)),
      detalhe_(std::move(detalhe)) {}

namespace {

// Walks the chain of causes looking for an exception of type E.
template <class E>
bool Procurar(std::exception_ptr e, E& saida, int profundidade = 0) {
  // A null pointer ends a chain normally; the depth limit stops one that is cyclic or extremely
  // long.
  if (!e || profundidade > 64) return false;
  try {
    // An exception_ptr can only be inspected by rethrowing it. The handler for E comes first, so
    // the outermost match wins over anything nested inside it.
    std::rethrow_exception(e);
  } catch (const E& x) {
    saida = x;
    return true;
  } catch (const apperr::Error& x) {
    return Procurar(x.cause(), saida, profundidade + 1);
  } catch (const apperr::Wrapped& x) {
    return Procurar(x.cause(), saida, profundidade + 1);
  } catch (const apperr::Joined& x) {
    // Both branches of a joined error are searched, the first one taking precedence.
    return Procurar(x.first(), saida, profundidade + 1) || Procurar(x.second(), saida, profundidade + 1);
  } catch (const std::nested_exception& x) {
    return Procurar(x.nested_ptr(), saida, profundidade + 1);
  } catch (...) {
  }
  return false;
}

// Gives the constraint name when the first ErroPg in the chain has the wanted SQLSTATE. That error
// alone decides: one with another state gives nullopt without looking deeper. Test the optional
// itself, since the name inside may be empty.
std::optional<std::string> Violacao(std::exception_ptr e, std::string_view estado) {
  ErroPg pg("");
  if (Procurar(e, pg) && pg.SQLState() == estado) return pg.Constraint();
  return std::nullopt;
}

}  // namespace

// The returned pointer refers to the caller's copia, so it stays valid only as long as copia does.
// Without a match the result is null and copia is unchanged.
const ErroPg* ComoErroPg(std::exception_ptr e, ErroPg& copia) { return Procurar(e, copia) ? &copia : nullptr; }

std::optional<std::string> IsUniqueViolation(std::exception_ptr e) { return Violacao(e, "23505"); }
std::optional<std::string> IsForeignKeyViolation(std::exception_ptr e) { return Violacao(e, "23503"); }
std::optional<std::string> IsCheckViolation(std::exception_ptr e) { return Violacao(e, "23514"); }

// Finds SemLinhas even when it is wrapped in other errors; s only receives the copy.
bool IsNoRows(std::exception_ptr e) {
  SemLinhas s;
  return Procurar(e, s);
}

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in the
// namespace of Stats.
void to_json(nlohmann::json& j, const Stats& s) {
  j = nlohmann::json{{"total_conns", s.TotalConns},
                     {"idle_conns", s.IdleConns},
                     {"acquired_conns", s.AcquiredConns},
                     {"max_conns", s.MaxConns}};
}

}  // namespace tivra::database
