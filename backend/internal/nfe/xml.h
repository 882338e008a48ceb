#pragma once
// The small element tree every NF-e message is written with, and the text, digit, number
// and date formats of the layout. All pure functions: safe from any number of threads.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.h"
#include "core/tempo.h"

namespace date {
class time_zone;
}

namespace tivra::nfe {

// One XML element. Text is kept unescaped; children are written after it. A namespace
// declaration is just an attribute named "xmlns".
struct no {
  std::string nome;
  std::vector<std::pair<std::string, std::string>> atributos;
  std::string texto;
  std::vector<no> filhos;

  no() = default;
  explicit no(std::string n, std::string t = {}) : nome(std::move(n)), texto(std::move(t)) {}

  no& atributo(std::string nome, std::string valor) {
    atributos.emplace_back(std::move(nome), std::move(valor));
    return *this;
  }
  // Appends a child and returns it, for building nested groups in place.
  no& filho(std::string nome, std::string texto = {}) {
    filhos.emplace_back(std::move(nome), std::move(texto));
    return filhos.back();
  }
  no& filho(no n) {
    filhos.push_back(std::move(n));
    return filhos.back();
  }
  // A child only when the text is not empty: most optional elements of the layout.
  void filhoSe(std::string nome, std::string texto) {
    if (!texto.empty()) filhos.emplace_back(std::move(nome), std::move(texto));
  }

  // No declaration, no whitespace between elements, never self-closing.
  void escrever(std::string& buffer) const;
  std::string Bytes() const;
};

// Escapes text or an attribute value as the writer does (appended to `saida`).
void escapar(std::string_view texto, std::string& saida);

// Free text for the document: characters the schema cannot carry folded, controls blanked,
// white space collapsed, cut to `maximo` code points.
std::string texto(std::string_view t, size_t maximo);
// Only the characters 0 to 9.
std::string digitos(std::string_view t);

// Money with 2 places, rounding half away from zero.
std::string dinheiro(const Decimal& d);
// Money, or empty text when it rounds to zero (the element is then left out).
std::string opcional(const Decimal& d);
// Unit value: 2 to 10 places (12.5 -> 12.50, 0.1234567890123 -> 0.123456789).
std::string unitario(const Decimal& d);
// Quantities and rates: 4 places; weights: 3.
std::string quatroCasas(const Decimal& d);
std::string tresCasas(const Decimal& d);
// B x R / 100 to 16 places, then to 2: every tax value of the document.
Decimal valorDoImposto(const Decimal& base, const Decimal& aliquota);

// An instant together with the zone it is written in. A null zone is UTC.
struct DataHora {
  tempo::Instante instante{};
  const date::time_zone* zona = nullptr;
};
// 2026-03-05T14:07:09-03:00 in the value's own zone; UTC ends in +00:00, never Z.
std::string dataHora(const DataHora& d);
// The calendar date of the value in its own zone: 2026-03-05.
std::string data(const DataHora& d);

// Go-style %q: between double quotes, with backslash escapes.
std::string citar(std::string_view t);

}  // namespace tivra::nfe
