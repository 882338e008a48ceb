/*
 * Entries expire when they are read or when room is needed, with no background sweep, and one
 * mutex guards the map in each method that touches it.
 */
#include "consultas/cache.h"

namespace tivra::consultas {

Cache::Cache(int maxItens) : maxItens_(maxItens < 1 ? 1000 : static_cast<size_t>(maxItens)) {}

std::optional<Valor> Cache::Buscar(const std::string& chave) {
  std::lock_guard lk(mu_);
  auto it = itens_.find(chave);
  if (it == itens_.end()) return std::nullopt;
  if (it->second.expiraEm < Clock::now()) {
    itens_.erase(it);
    return std::nullopt;
  }
  return it->second.valor;
}

void Cache::Guardar(const std::string& chave, Valor valor, Clock::duration vida) {
  if (vida <= Clock::duration::zero()) return;
  auto agora = Clock::now();
  std::lock_guard lk(mu_);
  // Replacing a stored key doesn't grow the map, so it evicts nothing, even when the cache is
  // full.
  if (itens_.size() >= maxItens_ && !itens_.contains(chave)) {
    std::erase_if(itens_, [&](const auto& par) { return par.second.expiraEm < agora; });
    if (itens_.size() >= maxItens_) itens_.erase(itens_.begin());
  }
  itens_.insert_or_assign(chave, Entrada{std::move(valor), agora + vida});
}

size_t Cache::Tamanho() const {
  std::lock_guard lk(mu_);
  return itens_.size();
}

}  // namespace tivra::consultas
