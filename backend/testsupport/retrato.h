#pragma once
// A fingerprint of every table of a test database, to show that a refused request wrote
// nothing anywhere (include from tests only).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport/banco.h"

namespace tivra::testsupport {

using Retrato = std::map<std::string, std::string>;

// Table name → row count and a hash of its rows in a stable order, in one round trip.
// `fora` leaves out tables that every request may touch whatever its outcome.
inline Retrato Fotografar(const BancoDeTeste& banco, const std::set<std::string>& fora = {}) {
  auto linhas = banco.Consultar(
      "SELECT c.relname || '=' || (xpath('/row/h/text()', query_to_xml(format("
      "'SELECT count(*) || '':'' || md5(coalesce(string_agg(t::text, ''|'' ORDER BY t::text), '''')) AS h "
      "FROM %I.%I t', n.nspname, c.relname), false, true, '')))[1]::text "
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p') ORDER BY c.relname");
  Retrato r;
  for (const auto& l : linhas) {
    if (!l) continue;
    auto igual = l->find('=');
    auto nome = l->substr(0, igual);
    if (!fora.count(nome)) r[nome] = l->substr(igual + 1);
  }
  return r;
}

// Names of the tables whose rows differ between two fingerprints.
inline std::vector<std::string> Mudancas(const Retrato& antes, const Retrato& depois) {
  std::vector<std::string> out;
  for (const auto& [nome, h] : depois) {
    auto it = antes.find(nome);
    if (it == antes.end() || it->second != h) out.push_back(nome);
  }
  for (const auto& [nome, h] : antes)
    if (!depois.count(nome)) out.push_back(nome);
  return out;
}

}  // namespace tivra::testsupport
