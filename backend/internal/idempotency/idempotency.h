#pragma once
// Idempotency keys: a request carrying Idempotency-Key reserves the key in the database
// before the operation runs, the answer is recorded afterwards, and a repeated request is
// answered with the recorded answer instead of running the operation again.
//
// A server killed while an operation runs leaves its key unfinished. Each reservation carries
// the number of the server process that made it, and that process holds a session advisory
// lock named by the number for as long as it lives; PostgreSQL drops the lock when the
// process's connection dies with it. An unfinished key whose holder's lock is gone is known
// orphaned, whatever number of server processes share the database, and a retry with the same
// key and body takes it over instead of waiting a day for the key to expire:
// - if the operation committed nothing, the retry runs it;
// - if it did (each transaction the operation opens marks the key as it commits), the route
//   decides (AposQueda): an operation that refuses a repeat by its own state runs again and
//   that refusal answers; one that only the key keeps from running twice is not run again.
//
// Once the operation's COMMIT is on its way, the client leaving no longer stops it: its work
// is done, and the rest of it (reading back, the answer) runs so that the answer is recorded.
// A key whose operation committed work is never freed. When recording or freeing a key fails
// (the database went away), this process does it again once the database is back, so that
// the key does not wait a day in progress.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/contexto.h"
#include "core/uuid.h"
#include "database/database.h"
#include "httpx/httpx.h"
#include "logger/logger.h"

namespace tivra::idempotency {

// This server process among those sharing the database: a random number and a connection of
// its own holding the advisory lock (kClasseDoBloqueio, number). A worker checks the
// connection every few seconds and, when it was lost, connects again and takes the same lock.
class Instancia {
 public:
  static constexpr int32_t kClasseDoBloqueio = 7302;

  // Connects and takes the lock under a fresh number; throws when it cannot.
  Instancia(std::shared_ptr<database::DB> db, logger::Logger log);
  ~Instancia();
  Instancia(const Instancia&) = delete;
  Instancia& operator=(const Instancia&) = delete;

  // The number to write on a reservation, while the lock is known held.
  std::optional<int32_t> Numero() const;
  // The number, held or not: the rows of this process are never orphans to itself.
  int32_t Proprio() const { return numero_.load(); }

 private:
  void Vigiar(std::stop_token parar);
  bool Bloquear();

  std::shared_ptr<database::DB> db_;
  logger::Logger log_;
  std::atomic<int32_t> numero_{0};
  std::unique_ptr<database::Conexao> conexao_;  // only the constructor and the worker use it
  std::atomic<bool> bloqueado_{false};
  std::jthread vigia_;
};

// A key row as the middleware sees it.
struct Registro {
  Uuid ID;
  std::string RequestHash;
  std::optional<int> StatusCode;
  std::optional<std::string> Resposta;  // JSON text as the database renders it
  bool Concluido = false;
  bool Efeito = false;  // a transaction of the operation committed
  bool Orfao = false;   // unfinished, and the process that reserved it is gone
};

// What a retry does with a key orphaned after its operation committed work.
enum class AposQueda {
  Recusar,  // the key alone keeps the operation from running twice: answer, never run again
  Repetir,  // the operation refuses a repeat by its own state: run it, its refusal answers
};

class Store {
 public:
  // Without an instance, reservations carry no process number and are never taken over
  // before they expire.
  explicit Store(std::shared_ptr<database::DB> db, std::shared_ptr<Instancia> instancia = nullptr)
      : db_(std::move(db)), instancia_(std::move(instancia)) {}

  struct Reserva {
    Registro registro;
    bool criado = false;  // this request reserved the key
  };
  // Inserts the key (expiring in 24 hours) unless a live row holds it. A row past its expiry
  // counts as unused and is taken over; so is an orphaned one with the same body, unless its
  // operation committed work and `apos` is Recusar. Throws apperr CONFLICT
  // IDEMPOTENCY_IN_PROGRESS when the holding row vanished meanwhile; database failures
  // propagate.
  Reserva Reservar(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& usuario, const std::string& rota,
                   const std::string& chave, const std::string& hash, AposQueda apos = AposQueda::Recusar);
  // Records the answer; an empty body is stored as NULL.
  // `aposOEfeito`: the operation committed work, which marked the key durably with it; the
  // answer then need not wait for the disk, as its loss in a crash of the database server
  // leaves what a crash of this server leaves (a retry hears IDEMPOTENCY_ANSWER_LOST).
  void Concluir(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito = false);
  // Deletes the row so that the key can be tried again, unless its operation committed work:
  // that key is never freed, and is left as a dead server leaves it (no request holds it).
  void Liberar(const Context& ctx, const Uuid& id);
  // Concluir for an answer (`status` below 500, 499 aside), Liberar for a failure or a client
  // that left. When it fails, it is kept to be done again (Retomar, or a retry of the key) and
  // the failure is thrown.
  void Encerrar(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito);
  // Does again what Encerrar could not; stops at the first failure. Returns how many were done.
  size_t Retomar(const Context& ctx);
  // Marks the row as holding committed work, on the transaction `tx` carries, sent with its
  // COMMIT. When the row is no longer this reservation (a retry took it over) the commit
  // fails with apperr CONFLICT IDEMPOTENCY_IN_PROGRESS and the transaction rolls back instead
  // of doing the work a second time (without a transaction, the call itself throws it).
  void MarcarEfeito(const Context& tx, const Uuid& id);
  // Deletes the rows past their expiry; returns how many.
  int64_t Purgar(const Context& ctx);

 private:
  std::optional<int32_t> Numero() const;
  std::optional<int32_t> Proprio() const;

  // What Encerrar could not do, by row.
  struct Pendente {
    int status = 0;
    std::string corpo;
    bool aposOEfeito = false;
    Clock::time_point desde;
  };
  void Fazer(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito);
  // Does the pending work of one row, if any; true when there was some and it is done now.
  bool RetomarDe(const Context& ctx, const Uuid& id);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<Instancia> instancia_;
  std::mutex mu_;
  std::unordered_map<Uuid, Pendente> pendentes_;
};

// The route middleware. It runs after authentication and the permission gate; a request
// without the header passes untouched. The key is scoped to the company, the method and the
// concrete path.
httpx::Middleware Middleware(std::shared_ptr<Store> store, AposQueda apos = AposQueda::Recusar);

// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view dados);

}  // namespace tivra::idempotency
