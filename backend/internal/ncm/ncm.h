#pragma once
// The official NCM table in force, built into the server: lookup of one code and a ranked
// search by the words of a product description (or by the leading digits of a code).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tivra::ncm {

struct Item {
  std::string Codigo, Descricao, Caminho;
};
void to_json(nlohmann::json& j, const Item& i);

// One entry with its words split once at load time.
struct Indexado {
  ncm::Item Item;
  std::vector<std::string> Folha, Caminho;
};

struct Tabela {
  std::string Vigencia, Ato;
  std::vector<Indexado> Itens;              // ascending code
  std::map<std::string, size_t> PorCodigo;  // code → index in Itens
};

// The table decoded from the embedded resource, once for the life of the process. A resource
// that cannot be decompressed or decoded throws, now and on every later call: an empty table
// would read as "no such code" everywhere.
const Tabela& Carregada();
// Indexes entries given in ascending code order.
Tabela Montar(std::string vigencia, std::string ato, std::vector<Item> itens);
// Decodes a gzip-compressed table (the embedded resource's format); throws on any fault.
Tabela Decodificar(std::string_view gz);

// The characters 0 to 9 of the text, in order.
std::string SoDigitos(std::string_view texto);
// The search terms of a text: stems of its words, stop words and words with digits left
// out, synonyms' extra terms added after the word that brings them.
std::vector<std::string> Termos(std::string_view texto);
// The entry of the code typed with or without punctuation.
std::optional<Item> Buscar(std::string_view codigo);
// Codes beginning with typed digits, or entries ranked by the words of the query.
std::vector<Item> Pesquisar(std::string_view consulta, int limite);
// The same over a given table (tests).
std::vector<Item> Pesquisar(const Tabela& t, std::string_view consulta, int limite);

}  // namespace tivra::ncm
