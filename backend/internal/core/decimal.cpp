/*
 * Implements exact decimal arithmetic on a 128-bit coefficient and a scale. Values built from
 * text, JSON or results pass through FromParts, which keeps the scale between 0 and kEscalaMaxima.
 * Add, Mul and Pot10 turn overflow into ErroDecimal, so new arithmetic that scales or combines
 * coefficients should go through them rather than use bare operators. Multiplication, division and
 * comparison normalise their operands first, which leaves more room before that limit is reached.
 */
#include "core/decimal.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tivra::decimal {
namespace {

using i128 = __int128;

// 10^n for n in [0, 38]; beyond that the value does not fit.
i128 Pot10(int n) {
  if (n < 0 || n > 38) throw ErroDecimal("decimal: escala fora do intervalo");
  i128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Signed overflow is undefined in C++, so the builtin detects it and the caller gets an exception
// instead of a wrong amount.
i128 Mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) throw ErroDecimal("decimal: estouro de capacidade");
  return r;
}

i128 Add(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) throw ErroDecimal("decimal: estouro de capacidade");
  return r;
}

// Brings a coefficient from scale `de` up to scale `para` (para >= de).
i128 Escalar(i128 c, int de, int para) { return para == de ? c : Mul(c, Pot10(para - de)); }

// a / b rounded half away from zero (b != 0).
i128 DividirArredondando(i128 a, i128 b) {
  // Division truncates towards zero, and the remainder decides whether to move one unit away from
  // it. For 2345 / 10, q is 234 and r is 5; 5 >= 10 - 5, so the result is 235. The direction comes
  // from the signs of a and b because q may be 0: -1 / 2 has q 0 and must give -1.
  i128 q = a / b;
  i128 r = a % b;
  if (r == 0) return q;
  i128 ra = r < 0 ? -r : r;
  i128 ba = b < 0 ? -b : b;
  // compare 2r with b without overflowing: r >= b - r
  if (ra >= ba - ra) q += ((a < 0) != (b < 0)) ? -1 : 1;
  return q;
}

std::string Digitos(i128 v) {  // v >= 0
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

}  // namespace

Decimal Decimal::FromParts(i128 coeficiente, int escala) {
  if (escala < 0) {
    // A negative scale means trailing integer zeros: FromParts(15, -2) becomes 1500 at scale 0.
    return FromParts(Mul(coeficiente, Pot10(-escala)), 0);
  }
  if (escala > kEscalaMaxima) throw ErroDecimal("decimal: escala fora do intervalo");
  Decimal d;
  d.coef_ = coeficiente;
  d.escala_ = escala;
  return d;
}

std::optional<Decimal> Decimal::TryParse(std::string_view s) noexcept {
  try {
    return Parse(s);
  } catch (const ErroDecimal&) {
    // Overflow while parsing is an ErroDecimal too, so a number too large to hold also gives
    // nullopt.
    return std::nullopt;
  }
}

Decimal Decimal::Parse(std::string_view s) {
  auto invalido = [&] { return ErroDecimal("decimal inválido: \"" + std::string(s) + "\""); };
  size_t i = 0;
  bool negativo = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativo = s[i++] == '-';
  i128 coef = 0;
  int escala = 0;
  int digitos = 0;
  bool ponto = false;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      if (ponto && escala >= kEscalaMaxima) {
        // digits beyond the maximum scale must be zeros to stay exact
        if (ch != '0') throw invalido();
        // A surplus zero changes neither coefficient nor scale, so it is skipped before it can use
        // up capacity.
        continue;
      }
      coef = Add(Mul(coef, 10), ch - '0');
      ++digitos;
      if (ponto) ++escala;
    } else if (ch == '.' && !ponto) {
      ponto = true;
    } else {
      break;
    }
  }
  // Rejects empty text, a lone sign and a lone point, while ".5" and "3." pass with one digit
  // each.
  if (digitos == 0) throw invalido();
  long expoente = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') throw invalido();
    ++i;
    std::string_view e = s.substr(i);
    // std::from_chars does not accept a leading plus, yet std::to_chars writes one in texts such
    // as 1e+20, which FromJson passes here.
    if (!e.empty() && e[0] == '+') e.remove_prefix(1);
    auto [p, ec] = std::from_chars(e.data(), e.data() + e.size(), expoente);
    if (ec != std::errc() || p != e.data() + e.size() || e.empty()) throw invalido();
    if (expoente > 60 || expoente < -60) throw invalido();
  }
  // The exponent only shifts the scale. "1.5e3" has coefficient 15 and scale 1, so esc is -2 and
  // FromParts yields 1500; "25e-3" gives esc 3, which is 0.025.
  long esc = static_cast<long>(escala) - expoente;
  if (esc > kEscalaMaxima) throw invalido();
  // coef is built up without a sign, so negating it cannot overflow.
  Decimal d = FromParts(negativo ? -coef : coef, static_cast<int>(esc));
  return d;
}

Decimal Decimal::FromJson(const nlohmann::json& j) {
  if (j.is_string()) return Parse(j.get_ref<const std::string&>());
  if (j.is_number_integer()) {
    // Unsigned is tested first because is_number_integer is true for it too, and values above the
    // int64_t maximum would not survive the signed read.
    if (j.is_number_unsigned()) return FromParts(static_cast<i128>(j.get<uint64_t>()), 0);
    return FromParts(static_cast<i128>(j.get<int64_t>()), 0);
  }
  if (j.is_number_float()) {
    double v = j.get<double>();
    if (!std::isfinite(v)) throw ErroDecimal("decimal inválido");
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) throw ErroDecimal("decimal inválido");
    return Parse(std::string_view(buf, static_cast<size_t>(p - buf)));
  }
  throw ErroDecimal("decimal inválido: tipo JSON inesperado");
}

Decimal Decimal::Neg() const {
  Decimal d = *this;
  d.coef_ = Mul(coef_, -1);
  return d;
}

Decimal Decimal::Round(int casas) const {
  if (casas < 0 || casas > kEscalaMaxima) throw ErroDecimal("decimal: casas fora do intervalo");
  // Asking for more places pads with zeros: 7 rounded to 2 places becomes coefficient 700 at scale
  // 2. This can throw when the padded coefficient no longer fits.
  if (casas >= escala_) return FromParts(Escalar(coef_, escala_, casas), casas);
  return FromParts(DividirArredondando(coef_, Pot10(escala_ - casas)), casas);
}

Decimal Decimal::Truncate(int casas) const {
  if (casas < 0 || casas > kEscalaMaxima) throw ErroDecimal("decimal: casas fora do intervalo");
  // Unlike Round, this does not raise the scale, so the result may have fewer than `casas` places.
  if (casas >= escala_) return *this;
  return FromParts(coef_ / Pot10(escala_ - casas), casas);
}

Decimal Decimal::Normalized() const {
  Decimal d = *this;
  if (d.coef_ == 0) {
    d.escala_ = 0;
    return d;
  }
  // Stops at scale 0, so integer zeros stay: 10.50 goes from 1050 at scale 2 to 105 at scale 1,
  // but 1500 at scale 0 is left alone.
  while (d.escala_ > 0 && d.coef_ % 10 == 0) {
    d.coef_ /= 10;
    --d.escala_;
  }
  return d;
}

Decimal Decimal::operator+(const Decimal& o) const {
  // The operand with the smaller scale is brought up to the larger, so no digit is lost: 10 -
  // 10.01 is 1000 - 1001 at scale 2.
  int e = std::max(escala_, o.escala_);
  return FromParts(Add(Escalar(coef_, escala_, e), Escalar(o.coef_, o.escala_, e)), e);
}

Decimal Decimal::operator-(const Decimal& o) const { return *this + o.Neg(); }

Decimal Decimal::operator*(const Decimal& o) const {
  // Without this, trailing zeros would use up scale. 19.99 * 3.0 becomes 1999 * 3 at scale 2 + 0,
  // which is 59.97. A product needing more than kEscalaMaxima places throws rather than being
  // rounded.
  Decimal a = Normalized(), b = o.Normalized();
  int e = a.escala_ + b.escala_;
  if (e > kEscalaMaxima) throw ErroDecimal("decimal: escala do produto excede o máximo");
  return FromParts(Mul(a.coef_, b.coef_), e);
}

Decimal Decimal::Div(const Decimal& o, int casas) const {
  if (o.coef_ == 0) throw ErroDecimal("decimal: divisão por zero");
  if (casas < 0 || casas > kEscalaMaxima) throw ErroDecimal("decimal: casas fora do intervalo");
  // result = (a/10^ea) / (b/10^eb) = a * 10^(eb - ea + casas) / b, in units of 10^-casas
  Decimal a = Normalized(), b = o.Normalized();
  // For 1 / 0.008 with 0 places, k is 3 - 0 + 0 = 3 and 1000 / 8 gives 125. For 0.0049 / -1 with 2
  // places, k is -2, so the divisor grows to -100 instead of the dividend being cut; rounding
  // happens once, at the end.
  int k = b.escala_ - a.escala_ + casas;
  i128 num = a.coef_, den = b.coef_;
  if (k >= 0)
    num = Mul(num, Pot10(k));
  else
    den = Mul(den, Pot10(-k));
  return FromParts(DividirArredondando(num, den), casas);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  // normalized forms first, so that scaling up stays within range
  Decimal a = Normalized(), b = o.Normalized();
  int e = std::max(a.escala_, b.escala_);
  i128 x = Escalar(a.coef_, a.escala_, e), y = Escalar(b.coef_, b.escala_, e);
  return x <=> y;
}

std::string Decimal::String() const {
  Decimal n = Normalized();
  bool neg = n.coef_ < 0;
  std::string d = Digitos(neg ? -n.coef_ : n.coef_);
  if (n.escala_ > 0) {
    // Pads so that a digit stands before the point: coefficient 1 at scale 2 becomes "001", then
    // "0.01".
    if (static_cast<int>(d.size()) <= n.escala_) d.insert(0, static_cast<size_t>(n.escala_ - static_cast<int>(d.size()) + 1), '0');
    d.insert(d.size() - static_cast<size_t>(n.escala_), ".");
  }
  return neg ? "-" + d : d;
}

std::string Decimal::Fixed(int casas) const {
  Decimal r = Round(casas);
  // The sign is read after rounding, so -0.001 with 2 places prints "0.00" without a minus.
  bool neg = r.coef_ < 0;
  std::string d = Digitos(neg ? -r.coef_ : r.coef_);
  if (casas > 0) {
    if (static_cast<int>(d.size()) <= casas) d.insert(0, static_cast<size_t>(casas - static_cast<int>(d.size()) + 1), '0');
    d.insert(d.size() - static_cast<size_t>(casas), ".");
  }
  return neg ? "-" + d : d;
}

double Decimal::ToDouble() const { return std::stod(String()); }

bool CabeNaColuna(const Decimal& v, int precisao, int escala) {
  i128 limite = Pot10(precisao - escala);
  // The integer part first, so that rounding a huge value cannot overflow.
  if (v.Abs().Truncate(0).Coeficiente() >= limite) return false;
  // Rounding can add an integer digit. For NUMERIC(5, 2) the limit is 1000: 999.994 rounds to
  // 999.99 and fits, 999.995 rounds to 1000.00 and does not.
  return v.Abs().Round(escala).Truncate(0).Coeficiente() < limite;
}

// Written as a string so that a JSON reader does not turn the amount into a binary floating
// number.
void to_json(nlohmann::json& j, const Decimal& d) { j = d.String(); }
void from_json(const nlohmann::json& j, Decimal& d) { d = Decimal::FromJson(j); }

}  // namespace tivra::decimal
