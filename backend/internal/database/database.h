#pragma once
// PostgreSQL access: one pool of libpq connections, a Querier that runs on the context's
// transaction or on the pool, and transactions that nest by joining. Statements honour the
// context: none starts after its deadline, and a running one is cancelled on the server
// when the deadline passes or the context is cancelled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/contexto.h"
#include "core/decimal.h"
#include "core/tempo.h"
#include "core/uuid.h"
#include "logger/logger.h"

namespace tivra::database {

// ---------------------------------------------------------------------------------------
// Arguments: every value crosses as text (or NULL); the server infers the type from the
// statement. Input never goes into SQL text.

struct Bytes {  // bytea
  std::string dados;
};

class Arg {
 public:
  Arg() = default;  // NULL
  Arg(std::nullptr_t) {}
  Arg(std::nullopt_t) {}
  Arg(bool v) : texto_(v ? "true" : "false") {}
  Arg(int v) : texto_(std::to_string(v)) {}
  Arg(long v) : texto_(std::to_string(v)) {}
  Arg(long long v) : texto_(std::to_string(v)) {}
  Arg(unsigned v) : texto_(std::to_string(v)) {}
  Arg(unsigned long v) : texto_(std::to_string(v)) {}
  Arg(double v);
  Arg(const char* v) : texto_(v ? std::optional<std::string>(v) : std::nullopt) {}
  Arg(std::string v) : texto_(std::move(v)) {}
  Arg(std::string_view v) : texto_(std::string(v)) {}
  Arg(const Decimal& v) : texto_(v.String()) {}
  Arg(const Uuid& v) : texto_(v.String()) {}
  Arg(tempo::Instante v);
  Arg(const nlohmann::json& v) : texto_(v.dump()) {}
  Arg(const Bytes& v);
  Arg(const std::vector<std::string>& v);  // text[] literal
  Arg(const std::vector<Uuid>& v);         // uuid[] literal
  template <class T>
  Arg(const std::optional<T>& v) {
    if (v) *this = Arg(*v);
  }

  const std::optional<std::string>& Texto() const { return texto_; }

 private:
  std::optional<std::string> texto_;
};
using Args = std::vector<Arg>;

// ---------------------------------------------------------------------------------------
// Results

class Resultado;

// One row of a result; columns by position or by name. Get<T> throws ErroLeitura for a
// NULL read into a non-optional type or a value that does not parse.
class Linha {
 public:
  Linha(std::shared_ptr<const Resultado> r, int linha) : r_(std::move(r)), i_(linha) {}
  int Colunas() const;
  bool IsNull(int col) const;
  bool IsNull(std::string_view nome) const { return IsNull(Coluna(nome)); }
  std::string_view Texto(int col) const;  // raw text ("" for NULL)
  int Coluna(std::string_view nome) const;

  // T: std::string, int16_t, int32_t, int64_t, bool, double, Decimal, Uuid, tempo::Instante,
  // nlohmann::json, Bytes, std::vector<std::string>, std::vector<Uuid>, or std::optional of those.
  template <class T>
  T Get(int col) const;
  template <class T>
  T Get(std::string_view nome) const {
    return Get<T>(Coluna(nome));
  }

 private:
  std::shared_ptr<const Resultado> r_;
  int i_;
};

class Resultado : public std::enable_shared_from_this<Resultado> {
 public:
  struct Impl;
  explicit Resultado(std::unique_ptr<Impl> impl);
  ~Resultado();
  int Linhas() const;
  int Colunas() const;
  std::string NomeColuna(int col) const;
  int Coluna(std::string_view nome) const;  // -1 when absent
  bool IsNull(int linha, int col) const;
  std::string_view Texto(int linha, int col) const;
  // Rows changed by INSERT/UPDATE/DELETE (0 otherwise).
  int64_t Afetadas() const;
  std::string Comando() const;  // the command tag, e.g. "UPDATE 3"
  Linha operator[](int linha) const { return Linha(shared_from_this(), linha); }

 private:
  std::unique_ptr<Impl> impl_;
};
using ResultadoPtr = std::shared_ptr<const Resultado>;

// ---------------------------------------------------------------------------------------
// Errors

// A failure reported by the server (SQLSTATE, constraint, …) or by libpq.
class ErroPg : public std::runtime_error {
 public:
  ErroPg(std::string mensagem, std::string sqlstate = "", std::string constraint = "", std::string detalhe = "");
  const std::string& SQLState() const { return sqlstate_; }
  const std::string& Constraint() const { return constraint_; }
  const std::string& Detalhe() const { return detalhe_; }

 private:
  std::string sqlstate_, constraint_, detalhe_;
};

// QueryRow found no row.
class SemLinhas : public std::runtime_error {
 public:
  SemLinhas() : std::runtime_error("no rows in result set") {}
};

// A value could not be read into the requested type.
class ErroLeitura : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Constraint name when the exception (or any cause it wraps) is that violation.
std::optional<std::string> IsUniqueViolation(std::exception_ptr e);
std::optional<std::string> IsForeignKeyViolation(std::exception_ptr e);
std::optional<std::string> IsCheckViolation(std::exception_ptr e);
bool IsNoRows(std::exception_ptr e);
// The ErroPg along the chain of causes, if any.
const ErroPg* ComoErroPg(std::exception_ptr e, ErroPg& copia);

// ---------------------------------------------------------------------------------------
// Queries

// One statement of a batch.
struct Instrucao {
  std::string sql;
  Args args;
};

class Querier {
 public:
  virtual ~Querier() = default;
  virtual ResultadoPtr Exec(const Context& ctx, std::string_view sql, const Args& args = {}) = 0;
  // The statements in one round trip, their results in order. The first failure is thrown
  // once every answer is in, and the statements after it do not run; on the pool (no
  // transaction) the batch is a transaction of its own, all or nothing.
  virtual std::vector<ResultadoPtr> Lote(const Context& ctx, const std::vector<Instrucao>& instrucoes) = 0;
  ResultadoPtr Query(const Context& ctx, std::string_view sql, const Args& args = {}) { return Exec(ctx, sql, args); }
  // The first row; throws SemLinhas when there is none.
  Linha QueryRow(const Context& ctx, std::string_view sql, const Args& args = {});
  // The first row, or nullopt.
  std::optional<Linha> QueryRowOpt(const Context& ctx, std::string_view sql, const Args& args = {});
};

struct Stats {
  int32_t TotalConns = 0, IdleConns = 0, AcquiredConns = 0, MaxConns = 0;
};
void to_json(nlohmann::json& j, const Stats& s);

// What a failure becomes: throws the error to report instead (returning keeps the original).
using Tradutor = std::function<void(std::exception_ptr)>;

enum class Isolamento { ReadCommitted, RepeatableRead, Serializable };
struct TxOptions {
  Isolamento isolamento = Isolamento::ReadCommitted;
  bool somenteLeitura = false;
  bool adiavel = false;
  // The COMMIT releases the transaction's locks without waiting for the disk, and a second
  // transaction that does wait follows it in the same round trip: the log is written in
  // order, so InTx still returns only once the work is durable. Meanwhile other sessions
  // may already see the work: one that sends what it read out of the shop first calls
  // DB::EsperarODisco. For a transaction holding a lock that others queue on (a numbering
  // counter), which then waits for no disk while holding it.
  bool liberarAntesDoDisco = false;
};

class Pool;
class Tx;
class Conexao;

class DB {
 public:
  // Opens the pool and pings (10 s at most). Each connection's session TimeZone is the
  // process zone, so dates cut by SQL agree with the shop's calendar.
  static std::shared_ptr<DB> Connect(const Context& ctx, const logger::Logger& log, const config::Database& cfg);
  ~DB();

  void Close();
  void Ping(const Context& ctx);
  database::Stats Stats() const;

  // The transaction carried by ctx, or the pool.
  Querier& Q(const Context& ctx);

  // Runs fn in a transaction (read committed), or joins the one ctx carries. The audit
  // settings (app.user_id, app.request_id, …) are set from ctx's identity and request.
  // A ctx that ends before the COMMIT is sent rolls the work back; once it is sent, the
  // server's answer decides, whatever ctx does: a COMMIT that answered COMMIT returns.
  void InTx(const Context& ctx, const std::function<void(const Context&)>& fn);
  void InTxOptions(const Context& ctx, const TxOptions& opts, const std::function<void(const Context&)>& fn);
  // InTxOptions for a fn that also says what to read once the work is committed: those
  // statements follow the COMMIT in its round trip and see what it committed; their results
  // are returned. Joining a transaction, they run in it after fn.
  using ComLeituras = std::function<std::vector<Instrucao>(const Context&)>;
  std::vector<ResultadoPtr> InTxELer(const Context& ctx, const TxOptions& opts, const ComLeituras& fn);

  // Queues a statement on the transaction ctx carries, to go to the server with the
  // transaction's next statement or with its COMMIT, in the same round trip: for a write
  // whose answer nobody waits for. Its failure fails that statement or the commit (and so
  // rolls the transaction back), as `traduzir` turns it when given (it may throw something
  // else; if it returns, the failure itself is thrown). A ROLLBACK TO SAVEPOINT drops what
  // was queued since the savepoint instead of sending it. Without a transaction the statement
  // runs at once.
  void Adiar(const Context& ctx, Instrucao instrucao, Tradutor traduzir = {});

  // Runs one statement in a transaction of its own on the pool, never on the one ctx
  // carries, without waiting for its commit to reach the disk: for writes whose loss in a
  // crash of the database server something else already covers. Any later commit that waits
  // for the disk makes it durable too (the log is written in order).
  ResultadoPtr ExecSemEsperarODisco(const Context& ctx, std::string_view sql, const Args& args = {});

  // Returns once everything committed before the call is on disk: a commit that waits for
  // the disk covers every commit ahead of it in the log. For a reader about to send what it
  // read where a crash of the database server cannot take it back.
  void EsperarODisco(const Context& ctx);

  // A connection of its own, outside the pool, with the pool's settings: for a session that
  // must outlive any one statement (a session-level advisory lock). Throws ErroPg.
  std::unique_ptr<Conexao> ConexaoPropria() const;

 private:
  DB() = default;
  std::vector<ResultadoPtr> Transacao(const Context& ctx, const TxOptions& opts, const ComLeituras& fn);
  std::shared_ptr<Pool> pool_;
};

// InTx for services: a failure that is not already an application error (begin, commit, a
// driver error) becomes the DATABASE_ERROR answer; application errors pass unchanged.
void InTxDoServico(DB& db, const Context& ctx, const std::function<void(const Context&)>& fn);
std::vector<ResultadoPtr> InTxDoServicoELer(DB& db, const Context& ctx, const DB::ComLeituras& fn,
                                            const TxOptions& opts = {});

// The open transaction carried by ctx, if any.
std::shared_ptr<Tx> TxFromContext(const Context& ctx);

// Work that every transaction opened on a context carrying it runs last, on the transaction,
// right before the commit: what it writes commits with the transaction's own writes or not at
// all, and what it throws rolls the transaction back and propagates. Joined transactions leave
// it to the one that opened them; read-only transactions do not run it.
using AntesDoCommit = std::function<void(const Context& tx)>;
Context ComAntesDoCommit(const Context& ctx, AntesDoCommit fn);

// Runs on the committing thread once a transaction opened on a context carrying it has sent
// its COMMIT, before the answer is read, with the context the transaction was opened on: the
// point where a test makes the client vanish.
using AposEnviarOCommit = std::function<void(const Context& ctx)>;
Context ComAposEnviarOCommit(const Context& ctx, AposEnviarOCommit fn);

// A single connection outside the pool (migrations, dumps of admin tools).
class Conexao : public Querier {
 public:
  // Throws ErroPg when it cannot connect. `fuso` sets the session TimeZone when not empty.
  explicit Conexao(const config::Database& cfg, const std::string& fuso = "");
  ~Conexao() override;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  ResultadoPtr Exec(const Context& ctx, std::string_view sql, const Args& args = {}) override;
  std::vector<ResultadoPtr> Lote(const Context& ctx, const std::vector<Instrucao>& instrucoes) override;
  // Runs text that may hold several statements (simple protocol, no arguments).
  void ExecScript(const Context& ctx, std::string_view sql);

  struct Impl;

 private:
  friend class DB;
  explicit Conexao(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tivra::database
