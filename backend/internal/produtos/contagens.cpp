/*
 * Keeps a bounded table in two linked parts under one mutex: a list in order of use owns the
 * entries, and a hash index maps each key to its list node. Reads and writes both move the entry
 * they touch to the front, so eviction takes the back.
 */
#include "produtos/contagens.h"

namespace tivra::produtos {

std::optional<Contagem> Contagens::Ler(const std::string& chave) {
  std::lock_guard trava(mu_);
  auto it = indice_.find(chave);
  if (it == indice_.end()) return std::nullopt;
  usadas_.splice(usadas_.begin(), usadas_, it->second);
  return it->second->second;
}

void Contagens::Gravar(const std::string& chave, const Contagem& c) {
  // With no capacity the size check below would hold on an empty list and `back()` would have no
  // element.
  if (capacidade_ == 0) return;
  std::lock_guard trava(mu_);
  auto it = indice_.find(chave);
  if (it != indice_.end()) {
    usadas_.splice(usadas_.begin(), usadas_, it->second);
    Contagem& atual = it->second->second;
    if (atual.versao != c.versao) {
      atual = c;
      return;
    }
    // The same state read twice: the total is the same, and what each reading learnt adds up.
    atual.total = c.total;
    for (int d = 0; d < 2; ++d) {
      if (c.inicio[d]) atual.inicio[d] = c.inicio[d];
      atual.semCaminho[d] = atual.semCaminho[d] || c.semCaminho[d];
    }
    return;
  }
  if (usadas_.size() >= capacidade_) {
    // The index entry goes first, since its key is read from the node that `pop_back` destroys.
    indice_.erase(usadas_.back().first);
    usadas_.pop_back();
  }
  usadas_.emplace_front(chave, c);
  indice_.emplace(chave, usadas_.begin());
}

}  // namespace tivra::produtos
