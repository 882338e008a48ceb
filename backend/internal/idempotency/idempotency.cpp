#include "idempotency/idempotency.h"

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <stop_token>
#include <vector>

#include <nlohmann/json.hpp>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "httpx/decode.h"
#include "httpx/envelope.h"
#include "logger/logger.h"

namespace tivra::idempotency {
namespace {

// An expired row is taken over in the same statement, so a key past its 24 hours behaves as
// unused even before the purge removes it. So is an orphan with the same body: unfinished,
// reserved by another process ($7 is this one's number) whose lock is gone, unless its
// operation committed work that only the key keeps from running twice ($8 false). A fresh id
// keeps a late answer or mark of the old holder from landing on the new reservation.
constexpr std::string_view kReservar = R"SQL(
INSERT INTO idempotency_keys (company_id, user_id, rota, chave, request_hash, expires_at, instancia)
VALUES ($1, $2, $3, $4, $5, NOW() + INTERVAL '24 hours', $6::integer)
ON CONFLICT (company_id, rota, chave) DO UPDATE
   SET id = gen_random_uuid(), user_id = EXCLUDED.user_id, request_hash = EXCLUDED.request_hash,
       status_code = NULL, resposta = NULL, concluido_em = NULL, efeito_em = NULL,
       instancia = EXCLUDED.instancia, expires_at = EXCLUDED.expires_at, created_at = NOW()
 WHERE idempotency_keys.expires_at <= NOW()
    OR (idempotency_keys.concluido_em IS NULL
        AND idempotency_keys.request_hash = EXCLUDED.request_hash
        AND (idempotency_keys.efeito_em IS NULL OR $8::boolean)
        AND idempotency_keys.instancia IS DISTINCT FROM $7::integer
        AND NOT idempotency_instancia_viva(idempotency_keys.instancia))
RETURNING id)SQL";

constexpr std::string_view kBuscar = R"SQL(
SELECT id, request_hash, status_code, resposta::text, concluido_em IS NOT NULL, efeito_em IS NOT NULL,
       concluido_em IS NULL AND instancia IS DISTINCT FROM $4::integer AND NOT idempotency_instancia_viva(instancia)
  FROM idempotency_keys
 WHERE company_id = $1 AND rota = $2 AND chave = $3)SQL";

constexpr std::string_view kConcluir = R"SQL(
UPDATE idempotency_keys
   SET status_code = $2, resposta = $3::jsonb, concluido_em = NOW()
 WHERE id = $1)SQL";

// A key is freed only when its operation committed nothing. One that did is left unfinished
// under the number 0, which no process draws: no request holds it, so a retry treats it as a
// dead server's (the route decides). The update goes first: behind a COMMIT still on its way
// it waits for that transaction and sees its mark; the delete then sees what it left.
constexpr std::string_view kSoltarComEfeito =
    "UPDATE idempotency_keys SET instancia = 0 WHERE id = $1 AND concluido_em IS NULL AND efeito_em IS NOT NULL";
constexpr std::string_view kLiberar = "DELETE FROM idempotency_keys WHERE id = $1 AND efeito_em IS NULL";

// Fails with TV001 when the row is no longer this reservation.
constexpr std::string_view kMarcarEfeito = "SELECT idempotency_marcar_efeito($1)";
constexpr std::string_view kReservaTomada = "TV001";

constexpr std::string_view kPurgar = "DELETE FROM idempotency_keys WHERE expires_at <= NOW()";

constexpr std::string_view kBloquear = "SELECT pg_try_advisory_lock($1::integer, $2::integer)";

// Recording or releasing must happen even when the request's own deadline has passed or its
// client left; it gets a short limit of its own instead.
constexpr auto kLimiteGravacao = std::chrono::seconds(5);

// What could not be recorded or freed is kept at most this long (the key expires then) and
// for at most this many keys (past that, a key waits for its expiry as before).
constexpr auto kValidadeDoPendente = std::chrono::hours(24);
constexpr size_t kMaximoDePendentes = 10000;

// An answer to record; anything else (a failure, an operation given up because its client
// left before it committed anything) frees the key.
bool Respondida(int status) {
  return status < 500 && status != 499;
}

// The operation's own cancellation. The request's (its client hung up, the server is
// stopping) passes into it only until the operation's first COMMIT is about to leave: from
// then on its work is done, and what follows must run so that the answer is recorded.
class Portao {
 public:
  explicit Portao(std::stop_token pedido)
      : ligacao_(std::move(pedido), std::function<void()>([this] {
                   std::lock_guard lk(mu_);
                   if (!fechado_) fonte_.request_stop();
                 })) {}
  std::stop_token Token() const { return fonte_.get_token(); }
  void Fechar() {
    std::lock_guard lk(mu_);
    fechado_ = true;
  }

 private:
  std::mutex mu_;
  bool fechado_ = false;
  std::stop_source fonte_;
  std::stop_callback<std::function<void()>> ligacao_;  // last: it may run at once
};

// How often the instance's connection is checked, and the limit of each check: the longest
// a lost lock goes unnoticed.
constexpr auto kVigilia = std::chrono::seconds(2);
constexpr auto kLimiteDaVigilia = std::chrono::seconds(5);

apperr::Error EmAndamento() {
  return apperr::Conflict("IDEMPOTENCY_IN_PROGRESS", "Outra requisição com esta chave está em andamento");
}

// The operation of the key committed its work but its server died before the answer was
// recorded; running it again would do the work twice.
apperr::Error RespostaPerdida() {
  return apperr::Conflict("IDEMPOTENCY_ANSWER_LOST",
                          "Esta operação já foi registrada, mas a resposta se perdeu; confira o resultado antes de "
                          "repetir");
}

std::string Aparar(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Never 0: that number marks a key no request holds (kSoltarComEfeito).
int32_t Sortear() {
  std::random_device rd;
  std::uniform_int_distribution<int32_t> d(1, std::numeric_limits<int32_t>::max());
  return d(rd);
}

void ResponderRepetida(Store& store, httpx::Response& w, const httpx::Request& r, const Registro& reg,
                       const std::string& hash) {
  if (reg.RequestHash != hash)
    return httpx::Error(
        w, r, apperr::Conflict("IDEMPOTENCY_KEY_REUSED", "Esta chave de idempotência já foi usada com outro conteúdo"));
  if (!reg.Concluido || !reg.StatusCode) {
    if (!(reg.Orfao && reg.Efeito)) return httpx::Error(w, r, EmAndamento());
    // Orphaned with its work committed, on a route that must not run it again (the other
    // orphans were taken over by the reservation): recorded, so every retry hears the same.
    httpx::Error(w, r, RespostaPerdida());
    try {
      store.Concluir(r.ctx.WithoutCancel().WithTimeout(kLimiteGravacao), reg.ID, w.Status(), w.Corpo());
    } catch (...) {
      logger::FromContext(r.ctx).Error("falha ao gravar resposta idempotente",
                                       {{"error", apperr::Texto(std::current_exception())}});
    }
    return;
  }
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Idempotent-Replay", "true");
  w.WriteHeader(*reg.StatusCode);
  if (reg.Resposta) w.Write(*reg.Resposta);
}

}  // namespace

// ---------------------------------------------------------------------------------- instance

Instancia::Instancia(std::shared_ptr<database::DB> db, logger::Logger log) : db_(std::move(db)), log_(std::move(log)) {
  conexao_ = db_->ConexaoPropria();
  // A number another live process holds is refused: draw again.
  for (int i = 0; i < 8 && !bloqueado_; ++i) {
    numero_ = Sortear();
    bloqueado_ = Bloquear();
  }
  if (!bloqueado_) throw std::runtime_error("não foi possível marcar esta instância do servidor no banco");
  vigia_ = std::jthread([this](std::stop_token parar) { Vigiar(parar); });
}

Instancia::~Instancia() {
  vigia_.request_stop();
  if (vigia_.joinable()) vigia_.join();
}

std::optional<int32_t> Instancia::Numero() const {
  if (!bloqueado_.load()) return std::nullopt;
  return numero_;
}

bool Instancia::Bloquear() {
  return conexao_
      ->QueryRow(Context::Background().WithTimeout(kLimiteDaVigilia), kBloquear,
                 {static_cast<int>(kClasseDoBloqueio), static_cast<int>(numero_)})
      .Get<bool>(0);
}

void Instancia::Vigiar(std::stop_token parar) {
  std::mutex mu;
  std::condition_variable_any cv;
  while (true) {
    {
      std::unique_lock lk(mu);
      cv.wait_for(lk, parar, kVigilia, [] { return false; });
    }
    if (parar.stop_requested()) return;
    try {
      if (conexao_) {
        conexao_->Exec(Context::Background().WithTimeout(kLimiteDaVigilia), "SELECT 1");
        continue;
      }
      conexao_ = db_->ConexaoPropria();
      if (Bloquear()) {
        bloqueado_ = true;
        log_.Info("instância do servidor marcada de novo no banco", {{"instancia", numero_.load()}});
        continue;
      }
      // Another live process took this number meanwhile: the rows made under it look alive
      // until they expire, and new ones go under a new number.
      log_.Error("número da instância tomado por outro processo; trocado", {{"instancia", numero_.load()}});
      numero_ = Sortear();
      conexao_.reset();
    } catch (...) {
      if (bloqueado_.exchange(false) || conexao_)
        log_.Warn("instância do servidor perdeu a conexão que a marca no banco",
                  {{"instancia", numero_.load()}, {"error", apperr::Texto(std::current_exception())}});
      conexao_.reset();
    }
  }
}

// ---------------------------------------------------------------------------------- store

std::string Sha256Hex(std::string_view dados) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(dados.data(), dados.size(), md, &n, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("falha ao calcular SHA-256");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    s += kHex[md[i] >> 4];
    s += kHex[md[i] & 0xf];
  }
  return s;
}

std::optional<int32_t> Store::Numero() const {
  if (!instancia_) return std::nullopt;
  return instancia_->Numero();
}

std::optional<int32_t> Store::Proprio() const {
  if (!instancia_) return std::nullopt;
  return instancia_->Proprio();
}

Store::Reserva Store::Reservar(const Context& ctx, const Uuid& empresa, const std::optional<Uuid>& usuario,
                               const std::string& rota, const std::string& chave, const std::string& hash,
                               AposQueda apos) {
  // The reservation need not wait for the disk: the log is flushed in order, so the
  // operation's own commit, which waits, carries it, and an operation that never commits
  // leaves nothing a lost reservation could repeat. The release, and an answer without work
  // behind it, do wait: a key left unfinished by a lost one would keep its retries waiting.
  for (bool retomado = false;; retomado = true) {
    auto novo = db_->ExecSemEsperarODisco(
        ctx, kReservar, {empresa, usuario, rota, chave, hash, Numero(), Proprio(), apos == AposQueda::Repetir});
    if (novo->Linhas() > 0) return Reserva{Registro{.ID = (*novo)[0].Get<Uuid>(0), .RequestHash = hash}, true};
    auto& q = db_->Q(ctx);
    auto linha = q.QueryRowOpt(ctx, kBuscar, {empresa, rota, chave, Proprio()});
    if (!linha) throw EmAndamento();
    Registro reg;
    reg.ID = linha->Get<Uuid>(0);
    reg.RequestHash = linha->Get<std::string>(1);
    if (auto s = linha->Get<std::optional<int32_t>>(2)) reg.StatusCode = *s;
    reg.Resposta = linha->Get<std::optional<std::string>>(3);
    reg.Concluido = linha->Get<bool>(4);
    reg.Efeito = linha->Get<bool>(5);
    reg.Orfao = linha->Get<bool>(6);
    // Unfinished because this process could not record or free it: done now, the key then
    // answers as it should have.
    if (!retomado && !reg.Concluido && RetomarDe(ctx, reg.ID)) continue;
    return Reserva{std::move(reg), false};
  }
}

// Recorded before the answer leaves. Without work behind it, durable: a lost answer would
// leave the key unfinished, and its retries waiting.
void Store::Concluir(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito) {
  std::optional<std::string> resposta;
  if (!corpo.empty()) resposta = corpo;
  if (aposOEfeito)
    db_->ExecSemEsperarODisco(ctx, kConcluir, {id, status, resposta});
  else
    db_->Q(ctx).Exec(ctx, kConcluir, {id, status, resposta});
}

void Store::Liberar(const Context& ctx, const Uuid& id) {
  db_->Q(ctx).Lote(ctx, {{std::string(kSoltarComEfeito), {id}}, {std::string(kLiberar), {id}}});
}

void Store::Encerrar(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito) {
  try {
    Fazer(ctx, id, status, corpo, aposOEfeito);
  } catch (...) {
    std::lock_guard lk(mu_);
    if (pendentes_.size() < kMaximoDePendentes)
      pendentes_.insert_or_assign(
          id, Pendente{status, Respondida(status) ? corpo : std::string(), aposOEfeito, Clock::now()});
    throw;
  }
}

void Store::Fazer(const Context& ctx, const Uuid& id, int status, const std::string& corpo, bool aposOEfeito) {
  if (Respondida(status))
    Concluir(ctx, id, status, corpo, aposOEfeito);
  else
    Liberar(ctx, id);
}

bool Store::RetomarDe(const Context& ctx, const Uuid& id) {
  Pendente p;
  {
    std::lock_guard lk(mu_);
    auto it = pendentes_.find(id);
    if (it == pendentes_.end()) return false;
    p = it->second;
  }
  try {
    Fazer(ctx, id, p.status, p.corpo, p.aposOEfeito);
  } catch (...) {
    return false;
  }
  std::lock_guard lk(mu_);
  pendentes_.erase(id);
  return true;
}

size_t Store::Retomar(const Context& ctx) {
  std::vector<Uuid> ids;
  {
    std::lock_guard lk(mu_);
    const auto limite = Clock::now() - kValidadeDoPendente;
    for (auto it = pendentes_.begin(); it != pendentes_.end();) {
      if (it->second.desde < limite) {
        it = pendentes_.erase(it);
      } else {
        ids.push_back(it->first);
        ++it;
      }
    }
  }
  size_t feitos = 0;
  for (const auto& id : ids) {
    // The database is still away: the rest would fail the same way.
    if (!RetomarDe(ctx.WithTimeout(kLimiteGravacao), id)) break;
    ++feitos;
  }
  return feitos;
}

void Store::MarcarEfeito(const Context& tx, const Uuid& id) {
  db_->Adiar(tx, {std::string(kMarcarEfeito), {id}}, [](std::exception_ptr e) {
    database::ErroPg copia("");
    if (auto* pg = database::ComoErroPg(e, copia); pg && pg->SQLState() == kReservaTomada) throw EmAndamento();
  });
}

int64_t Store::Purgar(const Context& ctx) {
  return db_->Q(ctx).Exec(ctx, kPurgar)->Afetadas();
}

httpx::Middleware Middleware(std::shared_ptr<Store> store, AposQueda apos) {
  return [store, apos](httpx::Handler next) {
    return [store, apos, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
      std::string chave = Aparar(r.Header.Get("Idempotency-Key"));
      if (chave.empty()) return next(r, w);
      size_t tamanho = httpx::detalhe::ContarCaracteres(chave);
      if (tamanho < 8 || tamanho > 200)
        return httpx::Error(
            w, r,
            apperr::Validation("INVALID_IDEMPOTENCY_KEY", "A chave de idempotência deve ter entre 8 e 200 caracteres"));
      auto id = authctx::From(r.ctx);
      if (!id) return httpx::Error(w, r, apperr::Unauthorized("UNAUTHENTICATED", "Autenticação obrigatória"));

      std::string hash;
      try {
        // The handler reads the same bytes again from memory.
        hash = Sha256Hex(r.LerCorpo(httpx::kLimiteCorpo));
      } catch (...) {
        return httpx::Error(
            w, r, apperr::Validation("BODY_TOO_LARGE", "O corpo da requisição excede o tamanho máximo permitido"));
      }
      // Scoped to the concrete path: the same key on two different sales is two operations.
      std::string rota = r.Metodo + " " + r.Caminho;

      Store::Reserva reserva;
      try {
        std::optional<Uuid> usuario;
        if (!id->UserID.IsNil()) usuario = id->UserID;
        reserva = store->Reservar(r.ctx, id->CompanyID, usuario, rota, chave, hash, apos);
      } catch (const apperr::Error& e) {
        return httpx::Error(w, r, e);
      } catch (...) {
        return httpx::Error(w, r, apperr::Database(std::current_exception()));
      }
      if (!reserva.criado) return ResponderRepetida(*store, w, r, reserva.registro, hash);

      auto log = logger::FromContext(r.ctx);
      const Uuid rowId = reserva.registro.ID;
      // Set once a transaction of the operation reached its commit with the mark.
      auto efeito = std::make_shared<std::atomic<bool>>(false);
      // 5xx failed, and 499 means the client left before any work was committed: the same
      // key may run the operation again, unless its work committed after all.
      auto encerrar = [&](int status, const std::string& corpo) {
        try {
          store->Encerrar(r.ctx.WithoutCancel().WithTimeout(kLimiteGravacao), rowId, status, corpo, efeito->load());
        } catch (...) {
          log.Error(
              Respondida(status) ? "falha ao gravar resposta idempotente" : "falha ao liberar chave de idempotência",
              {{"error", apperr::Texto(std::current_exception())}});
        }
      };
      // Each transaction the operation opens marks the key as it commits, and the first one
      // closes the operation to its client's hang-up; the outer layers get their own context
      // back.
      struct Restaurar {
        httpx::Request& r;
        Context antes;
        ~Restaurar() { r.ctx = std::move(antes); }
      } restaurar{r, r.ctx};
      auto portao = std::make_shared<Portao>(r.ctx.StopToken());
      Context operacao = r.ctx.WithoutCancel();
      if (auto prazo = r.ctx.Deadline()) operacao = operacao.WithDeadline(*prazo);
      operacao = operacao.WithStopToken(portao->Token());
      r.ctx = database::ComAntesDoCommit(operacao, [store, rowId, efeito, portao](const Context& tx) {
        // A hang-up that came through before this still rolls the work back (the context is
        // checked once more before the COMMIT leaves).
        portao->Fechar();
        store->MarcarEfeito(tx, rowId);
        efeito->store(true);
      });
      try {
        next(r, w);
      } catch (...) {
        encerrar(500, {});
        throw;
      }
      int status = w.Status();
      if (!Respondida(status)) return encerrar(status, {});
      const std::string& corpo = w.Corpo();
      bool json = corpo.empty() || nlohmann::json::accept(corpo);
      if (!json) log.Warn("resposta idempotente não é JSON; gravada sem corpo", {{"status", status}});
      encerrar(status, json ? corpo : std::string());
    };
  };
}

}  // namespace tivra::idempotency
