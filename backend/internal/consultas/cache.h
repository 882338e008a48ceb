#pragma once
// In-memory cache of lookup answers, shared by both kinds, bounded in size.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "consultas/model.h"
#include "core/contexto.h"

namespace tivra::consultas {

using Valor = std::variant<DadosEmpresa, DadosEndereco>;

class Cache {
 public:
  // `maxItens` below 1 means 1000.
  explicit Cache(int maxItens);

  // A copy of the live entry; an expired one is dropped and misses.
  std::optional<Valor> Buscar(const std::string& chave);
  // Stores for `vida` (nothing when 0 or less). When full, the expired entries go first,
  // then one arbitrary entry.
  void Guardar(const std::string& chave, Valor valor, Clock::duration vida);

  size_t Tamanho() const;
  size_t Maximo() const { return maxItens_; }

 private:
  struct Entrada {
    Valor valor;
    Clock::time_point expiraEm;
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entrada> itens_;
  size_t maxItens_;
};

}  // namespace tivra::consultas
