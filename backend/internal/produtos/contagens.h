#pragma once
// What the product list learnt of a filter in one state of a company's catalogue, kept for
// the next request of the same filter. Owned by the repository; thread-safe.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tivra::produtos {

// Index 0 is the ascending description order, 1 the descending one.
struct Contagem {
  // The catalogue state (product_list_versions) the figures were read in.
  int64_t versao = 0;
  // The exact number of matches.
  int64_t total = 0;
  // The description of the first match in that order: a walk of the list index from there
  // meets every match, in order.
  std::optional<std::string> inicio[2];
  // A walk from `inicio` ran out of its budget before filling a page.
  bool semCaminho[2] = {false, false};
};

class Contagens {
 public:
  explicit Contagens(size_t capacidade) : capacidade_(capacidade) {}

  std::optional<Contagem> Ler(const std::string& chave);
  // Into the entry of the same version what `c` adds; an entry of another version is replaced.
  // The least recently used entry goes when the table is full.
  void Gravar(const std::string& chave, const Contagem& c);

 private:
  using Lista = std::list<std::pair<std::string, Contagem>>;
  std::mutex mu_;
  size_t capacidade_;
  Lista usadas_;  // most recent first
  std::unordered_map<std::string, Lista::iterator> indice_;
};

}  // namespace tivra::produtos
