#pragma once
// Exact decimal for money and quantities: an __int128 coefficient with a per-value scale
// (value = coeficiente / 10^escala). Addition, subtraction and multiplication are exact;
// division and rounding take an explicit scale and round half away from zero, the rule
// of the fiscal documents and of PostgreSQL's round(numeric, n). Never use double for money.
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tivra::decimal {

class ErroDecimal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Decimal {
 public:
  static constexpr int kEscalaMaxima = 30;

  constexpr Decimal() = default;
  constexpr Decimal(int v) : coef_(v) {}  // NOLINT: integers convert implicitly
  constexpr Decimal(long v) : coef_(v) {}
  constexpr Decimal(long long v) : coef_(v) {}

  // Parses "-12.345", "+1", ".5", "3." and exponents ("1.5e3"); no blanks, no commas.
  // Throws ErroDecimal on anything else.
  static Decimal Parse(std::string_view texto);
  static std::optional<Decimal> TryParse(std::string_view texto) noexcept;
  // From coefficient and scale: FromParts(1234, 2) == 12.34.
  static Decimal FromParts(__int128 coeficiente, int escala);
  // A JSON string holding a decimal or a JSON number (a floating number is read from its
  // shortest exact text, so 0.1 stays 0.1). Throws ErroDecimal for other types.
  static Decimal FromJson(const nlohmann::json& j);

  __int128 Coeficiente() const { return coef_; }
  int Escala() const { return escala_; }
  bool IsZero() const { return coef_ == 0; }
  bool IsNegative() const { return coef_ < 0; }
  int Sign() const { return coef_ > 0 ? 1 : (coef_ < 0 ? -1 : 0); }

  // Round half away from zero to `casas` fractional digits (the scale becomes `casas`).
  Decimal Round(int casas) const;
  // Drop digits beyond `casas` (towards zero).
  Decimal Truncate(int casas) const;
  // Same value with fractional zeros removed (scale minimal).
  Decimal Normalized() const;
  Decimal Abs() const { return coef_ < 0 ? Neg() : *this; }
  Decimal Neg() const;
  // this / outro, rounded half away from zero to `casas` digits. Throws on division by zero.
  Decimal Div(const Decimal& outro, int casas) const;

  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal operator-() const { return Neg(); }
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
  Decimal& operator*=(const Decimal& o) { return *this = *this * o; }

  // Numeric comparison: 1.50 == 1.5.
  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return (*this <=> o) == 0; }

  // Shortest plain text: no exponent, no trailing fractional zeros ("10.5", "10", "-0.01").
  std::string String() const;
  // Exactly `casas` fractional digits, rounding half away from zero ("10.50").
  std::string Fixed(int casas) const;
  // Value as double, for display maths only.
  double ToDouble() const;

 private:
  __int128 coef_ = 0;
  int escala_ = 0;
};

// Whether NUMERIC(precisao, escala) holds the value: rounded to `escala` places, at most
// precisao − escala digits before the point.
bool CabeNaColuna(const Decimal& v, int precisao, int escala);

// JSON: written as a string (String()), read with FromJson.
void to_json(nlohmann::json& j, const Decimal& d);
void from_json(const nlohmann::json& j, Decimal& d);

}  // namespace tivra::decimal

namespace tivra {
using decimal::Decimal;
}
