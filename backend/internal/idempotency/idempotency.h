#pragma once
// Idempotency keys: a request carrying Idempotency-Key reserves the key in the database
// before the operation runs, the answer is recorded afterwards, and a repeated request is
// answered with the recorded answer instead of running the operation again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"
#include "httpx/httpx.h"

namespace tivra::idempotency {

// A key row as the middleware sees it.
struct Registro {
  Uuid ID;
  std::string RequestHash;
  std::optional<int> StatusCode;
  std::optional<std::string> Resposta;  // JSON text as the database renders it
  bool Concluido = false;
};

class Store {
 public:
  explicit Store(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  struct Reserva {
    Registro registro;
    bool criado = false;  // this request reserved the key
  };
  // Inserts the key (expiring in 24 hours) unless a live row holds it; a row past its expiry
  // counts as unused and is taken over. Throws apperr CONFLICT IDEMPOTENCY_IN_PROGRESS when
  // the holding row vanished meanwhile; database failures propagate.
  Reserva Reservar(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& usuario, const std::string& rota,
                   const std::string& chave, const std::string& hash);
  // Records the answer; an empty body is stored as NULL.
  void Concluir(const Context& ctx, const Uuid& id, int status, const std::string& corpo);
  // Deletes the row so that the key can be tried again.
  void Liberar(const Context& ctx, const Uuid& id);
  // Deletes the rows past their expiry; returns how many.
  int64_t Purgar(const Context& ctx);

 private:
  std::shared_ptr<database::DB> db_;
};

// The route middleware. It runs after authentication and the permission gate; a request
// without the header passes untouched. The key is scoped to the company, the method and the
// concrete path.
httpx::Middleware Middleware(std::shared_ptr<Store> store);

// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view dados);

}  // namespace tivra::idempotency
