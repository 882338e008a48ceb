/*
 * Finds a municipality's code by exact lookup in a hash map keyed by state and folded name, such
 * as "TO|pau darco". The table's names and the caller's city go through the same ChaveDoMunicipio,
 * and must keep doing so or equal places stop matching. The map is built on the first lookup that
 * needs it and only read afterwards.
 */
#include "brasil/municipios.h"

#include <stdexcept>
#include <unordered_map>

#include "brasil/texto.h"
#include "recursos_brasil.h"

namespace tivra::brasil {
namespace {

std::string ChaveDoMunicipio(std::string_view cidade) {
  std::string dobrado = NormalizarBusca(cidade), chave;
  chave.reserve(dobrado.size());
  for (size_t i = 0; i < dobrado.size(); ++i) {
    char c = dobrado[i];
    // Apostrophes: ' ` and the UTF-8 forms of ’ ‘ (E2 80 98/99) and ´ (C2 B4).
    if (c == '\'' || c == '`') continue;
    // Skips two bytes here and leaves the third to the loop's own increment.
    if (dobrado.compare(i, 3, "\xE2\x80\x98") == 0 || dobrado.compare(i, 3, "\xE2\x80\x99") == 0) {
      i += 2;
      continue;
    }
    if (dobrado.compare(i, 2, "\xC2\xB4") == 0) {
      i += 1;
      continue;
    }
    if (c == '-' || c == ' ' || c == '\t') {
      if (!chave.empty() && chave.back() != ' ') chave += ' ';
      continue;
    }
    chave += c;
  }
  if (!chave.empty() && chave.back() == ' ') chave.pop_back();
  return chave;
}

// State and name key → code, read once from the embedded CSV (codigo_ibge,nome,uf).
const std::unordered_map<std::string, std::string>& Tabela() {
  static const std::unordered_map<std::string, std::string> t = [] {
    auto csv = recursos::Buscar(recursos::brasil(), "dados/ibge-municipios.csv");
    if (!csv) throw std::logic_error("tabela de municípios do IBGE ausente");
    std::unordered_map<std::string, std::string> m;
    m.reserve(6000);
    std::string_view resto = *csv;
    // Without a line break, find gives npos and adding 1 wraps to 0, so nothing is removed.
    resto.remove_prefix(resto.find('\n') + 1);  // header
    while (!resto.empty()) {
      auto fim = resto.find('\n');
      std::string_view linha = resto.substr(0, fim);
      resto.remove_prefix(fim == std::string_view::npos ? resto.size() : fim + 1);
      if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
      // Splitting at the first and last comma keeps any comma inside the name; a line with fewer
      // than two is skipped.
      auto a = linha.find(','), b = linha.rfind(',');
      if (a == std::string_view::npos || a == b) continue;
      m.emplace(std::string(linha.substr(b + 1)) + '|' + ChaveDoMunicipio(linha.substr(a + 1, b - a - 1)),
                std::string(linha.substr(0, a)));
    }
    return m;
  }();
  return t;
}

}  // namespace

std::optional<std::string> CodigoDoMunicipio(std::string_view uf, std::string_view cidade) {
  // UF only trims and upper-cases, so an unknown state such as XX simply finds no entry.
  auto sigla = UF(uf);
  auto chave = ChaveDoMunicipio(cidade);
  if (!sigla || chave.empty()) return std::nullopt;
  const auto& t = Tabela();
  auto it = t.find(*sigla + '|' + chave);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace tivra::brasil
