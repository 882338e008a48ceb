#pragma once
// The official NCM table in force, built into the server: lookup of one code and a ranked
// search by the words of a product description (or by the leading digits of a code).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ncm/indice.h"

namespace tivra::ncm {

void to_json(nlohmann::json& j, const Item& i);

// One entry, copied out of the index.
struct Indexado {
  ncm::Item Item;
};

// The entries in ascending code order, read from the index as they are visited.
class Entradas {
 public:
  explicit Entradas(const Indice* i) : i_(i) {}
  size_t size() const { return i_->Tamanho(); }
  Indexado operator[](size_t k) const { return Indexado{i_->Materializar(k)}; }
  class iterator {
   public:
    iterator(const Indice* i, size_t k) : i_(i), k_(k) {}
    Indexado operator*() const { return Indexado{i_->Materializar(k_)}; }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator!=(const iterator& o) const { return k_ != o.k_; }

   private:
    const Indice* i_;
    size_t k_;
  };
  iterator begin() const { return {i_, 0}; }
  iterator end() const { return {i_, i_->Tamanho()}; }

 private:
  const Indice* i_;
};

struct Tabela {
  explicit Tabela(Indice i)
      : Vigencia(i.Vigencia()),
        Ato(i.Ato()),
        indice(std::make_shared<const Indice>(std::move(i))),
        Itens(indice.get()) {}
  std::string Vigencia, Ato;
  std::shared_ptr<const Indice> indice;  // shared by copies, so Itens stays valid in each
  Entradas Itens;
};

// The table of the index embedded at build time, for the life of the process. An index that
// does not check out throws, now and on every later call: an empty table would read as "no
// such code" everywhere.
const Tabela& Carregada();
// Indexes entries given in ascending code order.
Tabela Montar(std::string vigencia, std::string ato, std::vector<Item> itens);
// Decodes a gzip-compressed JSON table; throws on any fault.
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
