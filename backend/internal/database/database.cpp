#include "database/database.h"

#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "database/conexao_pg.h"

namespace tivra::database {

using detalhe::ConexaoPg;
using namespace std::chrono_literals;

Linha Querier::QueryRow(const Context& ctx, std::string_view sql, const Args& args) {
  auto r = Exec(ctx, sql, args);
  if (r->Linhas() == 0) throw SemLinhas();
  return (*r)[0];
}

std::optional<Linha> Querier::QueryRowOpt(const Context& ctx, std::string_view sql, const Args& args) {
  auto r = Exec(ctx, sql, args);
  if (r->Linhas() == 0) return std::nullopt;
  return (*r)[0];
}

// ---------------------------------------------------------------------------------- pool

class Pool : public Querier {
 public:
  Pool(const config::Database& cfg, std::string fuso)
      : conninfo_(cfg.ConnInfo() + " connect_timeout=10 application_name='tivra'"),
        fuso_(std::move(fuso)),
        max_(cfg.MaxConns),
        min_(std::min(cfg.MinConns, cfg.MaxConns)),
        vida_(std::chrono::duration_cast<Clock::duration>(cfg.MaxConnLifetime)),
        ocioso_(std::chrono::duration_cast<Clock::duration>(cfg.MaxConnIdleTime)) {
    manutencao_ = std::jthread([this](std::stop_token st) { Manter(st); });
  }

  ~Pool() override { Fechar(); }

  // Waits for a free connection (or room for a new one) within the context's limits.
  std::unique_ptr<ConexaoPg> Adquirir(const Context& ctx) {
    std::unique_lock lk(mu_);
    while (true) {
      if (fechado_) throw ErroPg("pool de conexões fechado");
      if (!ociosas_.empty()) {
        auto c = std::move(ociosas_.back());
        ociosas_.pop_back();
        ++emUso_;
        return c;
      }
      if (total_ < max_) {
        ++total_;
        ++emUso_;
        lk.unlock();
        try {
          return std::make_unique<ConexaoPg>(conninfo_, fuso_);
        } catch (...) {
          lk.lock();
          --total_;
          --emUso_;
          cv_.notify_one();
          throw;
        }
      }
      ctx.ThrowIfDone();
      cv_.wait_for(lk, 20ms);
    }
  }

  void Devolver(std::unique_ptr<ConexaoPg> c) {
    // Only a connection no stray cancel can still reach goes back to the idle list.
    c->Sanear();
    bool descartar = c->Quebrada() || c->EmTransacao() || (vida_ > 0s && Clock::now() - c->CriadaEm() > vida_);
    std::unique_ptr<ConexaoPg> lixo;
    {
      std::lock_guard lk(mu_);
      --emUso_;
      if (descartar || fechado_) {
        --total_;
        lixo = std::move(c);
      } else {
        ociosas_.push_back(std::move(c));
      }
    }
    cv_.notify_one();
  }

  ResultadoPtr Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    auto c = Adquirir(ctx);
    try {
      auto r = c->Executar(ctx, sql, args);
      Devolver(std::move(c));
      return r;
    } catch (...) {
      Devolver(std::move(c));
      throw;
    }
  }

  std::vector<ResultadoPtr> Lote(const Context& ctx, const std::vector<Instrucao>& instrucoes) override {
    auto c = Adquirir(ctx);
    try {
      auto r = c->ExecutarLote(ctx, instrucoes);
      Devolver(std::move(c));
      return r;
    } catch (...) {
      Devolver(std::move(c));
      throw;
    }
  }

  const std::string& ConnInfo() const { return conninfo_; }
  const std::string& Fuso() const { return fuso_; }

  Stats Estatisticas() const {
    std::lock_guard lk(mu_);
    return Stats{total_, static_cast<int32_t>(ociosas_.size()), emUso_, max_};
  }

  void Fechar() {
    std::deque<std::unique_ptr<ConexaoPg>> fechar;
    {
      std::unique_lock lk(mu_);
      if (fechado_) return;
      fechado_ = true;
      fechar.swap(ociosas_);
      total_ -= static_cast<int32_t>(fechar.size());
      // connections in use close when they come back
      cv_.wait_for(lk, 25s, [this] { return emUso_ == 0; });
    }
    manutencao_.request_stop();
    if (manutencao_.joinable() && manutencao_.get_id() != std::this_thread::get_id()) manutencao_.join();
  }

 private:
  // Closes connections idle or old for too long, keeps the minimum open, and checks idle
  // connections for health once a minute.
  void Manter(std::stop_token st) {
    auto ultimaVerificacao = Clock::now();
    while (!st.stop_requested()) {
      {
        std::unique_lock lk(mu_);
        cv_manut_.wait_for(lk, st, 1s, [] { return false; });
      }
      if (st.stop_requested()) return;
      std::vector<std::unique_ptr<ConexaoPg>> lixo;
      bool verificar = Clock::now() - ultimaVerificacao >= 60s;
      std::vector<std::unique_ptr<ConexaoPg>> paraVerificar;
      int32_t faltam = 0;
      {
        std::lock_guard lk(mu_);
        if (fechado_) return;
        auto agora = Clock::now();
        for (auto it = ociosas_.begin(); it != ociosas_.end();) {
          bool velha = vida_ > 0s && agora - (*it)->CriadaEm() > vida_;
          bool parada = ocioso_ > 0s && agora - (*it)->UsadaEm() > ocioso_ && total_ > min_;
          if (velha || parada || (*it)->Quebrada()) {
            lixo.push_back(std::move(*it));
            it = ociosas_.erase(it);
            --total_;
          } else {
            ++it;
          }
        }
        if (verificar) {
          while (!ociosas_.empty()) {
            paraVerificar.push_back(std::move(ociosas_.front()));
            ociosas_.pop_front();
            ++emUso_;
          }
        }
        faltam = min_ - total_;
        if (faltam > 0) total_ += faltam;  // being opened: counted in total, not in use
      }
      if (verificar) ultimaVerificacao = Clock::now();
      for (auto& c : paraVerificar) {
        try {
          c->Executar(Context::Background().WithTimeout(5s), "SELECT 1", {});
        } catch (...) {
        }
        Devolver(std::move(c));
      }
      for (int32_t i = 0; i < faltam; ++i) {
        std::unique_ptr<ConexaoPg> nova;
        try {
          nova = std::make_unique<ConexaoPg>(conninfo_, fuso_);
        } catch (...) {
        }
        std::lock_guard lk(mu_);
        if (nova && !fechado_) {
          ociosas_.push_back(std::move(nova));
          cv_.notify_one();
        } else {
          --total_;
        }
      }
    }
  }

  std::string conninfo_, fuso_;
  int32_t max_, min_;
  Clock::duration vida_, ocioso_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable_any cv_manut_;
  std::deque<std::unique_ptr<ConexaoPg>> ociosas_;
  int32_t total_ = 0, emUso_ = 0;
  bool fechado_ = false;
  std::jthread manutencao_;
};

// ---------------------------------------------------------------------------- transactions

namespace {

bool DesfazAteSavepoint(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  constexpr std::string_view kRollback = "ROLLBACK";
  if (sql.size() <= kRollback.size()) return false;
  for (size_t i = 0; i < kRollback.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(sql[i])) != kRollback[i]) return false;
  return std::isspace(static_cast<unsigned char>(sql[kRollback.size()]));
}

std::string Inicio(const TxOptions& o) {
  std::string s = "BEGIN ISOLATION LEVEL ";
  switch (o.isolamento) {
    case Isolamento::ReadCommitted:
      s += "READ COMMITTED";
      break;
    case Isolamento::RepeatableRead:
      s += "REPEATABLE READ";
      break;
    case Isolamento::Serializable:
      s += "SERIALIZABLE";
      break;
  }
  if (o.somenteLeitura) s += " READ ONLY";
  if (o.adiavel) s += " DEFERRABLE";
  return s;
}

}  // namespace

// A failure of a statement queued with Adiar, raised by the COMMIT it went with: the caller
// hears the statement's own error, not a failed commit.
struct FalhaAdiada {
  std::exception_ptr erro;
};

// How long a COMMIT on its way may take before it is cancelled (its answer still decides).
constexpr auto kLimiteDoCommit = std::chrono::seconds(30);

const ContextKey<AposEnviarOCommit> kAposEnviarOCommit;

// Makes the commit of the transaction it runs in go without waiting for the disk.
const Instrucao kSemEsperarODisco{"SELECT set_config('synchronous_commit', 'off', true)", {}};

// A write of nothing but a mark to the log, committed waiting for the disk whatever the
// database's setting: it returns once the log is flushed past every commit before it.
const std::array<Instrucao, 2> kMarcaNoDisco{{{"SELECT set_config('synchronous_commit', 'on', true)", {}},
                                              {"SELECT pg_logical_emit_message(true, 'tivra', '')", {}}}};

// BEGIN, the audit settings and the statements queued with Adiar wait on the transaction
// and go to the server with its next statement, in one round trip; a transaction that runs
// nothing never reaches the server.
class Tx : public Querier {
 public:
  Tx(std::shared_ptr<Pool> pool, std::unique_ptr<ConexaoPg> c, const TxOptions& opts)
      : pool_(std::move(pool)), c_(std::move(c)), liberarAntesDoDisco_(opts.liberarAntesDoDisco) {
    Preparar({Inicio(opts), {}}, [](std::exception_ptr e) { throw apperr::Wrapped("falha ao iniciar transação", e); });
    if (liberarAntesDoDisco_) Preparar(kSemEsperarODisco, {});
  }
  ~Tx() override { Liberar(); }

  ResultadoPtr Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    if (!c_) throw ErroPg("transação já encerrada");
    // Work queued since the savepoint (the SAVEPOINT statement sent what came before) is
    // undone by the rollback to it: it is dropped, not sent.
    if (iniciada_ && DesfazAteSavepoint(sql)) pendentes_.clear();
    if (pendentes_.empty()) return c_->Executar(ctx, sql, args);
    try {
      return Enviar(ctx, {Instrucao{std::string(sql), args}}).back();
    } catch (const FalhaNaFila& f) {
      std::rethrow_exception(f.erro);
    }
  }

  std::vector<ResultadoPtr> Lote(const Context& ctx, const std::vector<Instrucao>& instrucoes) override {
    if (!c_) throw ErroPg("transação já encerrada");
    if (pendentes_.empty()) return c_->ExecutarLote(ctx, instrucoes);
    try {
      return Enviar(ctx, instrucoes);
    } catch (const FalhaNaFila& f) {
      std::rethrow_exception(f.erro);
    }
  }

  // A statement of the transaction's own set-up (BEGIN, its settings): queued like Adiar, but
  // a transaction that ran nothing else is never sent.
  void Preparar(Instrucao instrucao, Tradutor traduzir) {
    if (!c_) throw ErroPg("transação já encerrada");
    pendentes_.push_back({std::move(instrucao), std::move(traduzir)});
  }

  void Adiar(Instrucao instrucao, Tradutor traduzir) {
    Preparar(std::move(instrucao), std::move(traduzir));
    adiados_ = true;
  }

  // Ends the transaction on the server; the connection goes back to the pool. The queued
  // statements travel with the COMMIT; a failure of one throws FalhaAdiada.
  // With `leituras`, those statements follow the COMMIT in its round trip (they see what it
  // committed) and `lidas` receives their results.
  // Once the COMMIT is on its way, its answer decides: the round trip no longer hears `ctx`'s
  // cancellation or deadline (a cancel could not undo a commit the server is already writing,
  // and would only lose its answer), only a limit of its own.
  void Finalizar(const Context& ctx, bool confirmar, const std::vector<Instrucao>& leituras = {},
                 std::vector<ResultadoPtr>* lidas = nullptr) {
    if (!c_) throw ErroPg("transação já encerrada");
    try {
      if (!iniciada_ && (!confirmar || !adiados_)) {
        // Nothing ever ran: there is nothing to end.
        pendentes_.clear();
        if (confirmar && !leituras.empty() && lidas) *lidas = c_->ExecutarLote(ctx, leituras);
      } else if (!confirmar) {
        pendentes_.clear();
        c_->Executar(ctx, "ROLLBACK", {});
      } else {
        std::vector<Instrucao> fim{{"COMMIT", {}}};
        size_t primeiraLida = 1;
        if (liberarAntesDoDisco_) {
          // A transaction that only writes a mark to the log: its commit waits for the disk up
          // to itself, past the first one (one that writes nothing would not wait at all).
          // The reads go inside it, so that their answer leaves only once the work is durable.
          fim.push_back({"BEGIN", {}});
          fim.insert(fim.end(), kMarcaNoDisco.begin(), kMarcaNoDisco.end());
          primeiraLida = fim.size();
          fim.insert(fim.end(), leituras.begin(), leituras.end());
          fim.push_back({"COMMIT", {}});
        } else {
          fim.insert(fim.end(), leituras.begin(), leituras.end());
        }
        const Context envio = ctx.WithoutCancel().WithTimeout(kLimiteDoCommit);
        ConexaoPg::AoEnviar enviado;
        if (auto* depois = ctx.Value(kAposEnviarOCommit); depois && *depois)
          enviado = [depois, &ctx] { (*depois)(ctx); };
        std::vector<ResultadoPtr> rs;
        if (pendentes_.empty()) {
          rs = c_->ExecutarLote(envio, fim, nullptr, enviado);
        } else {
          try {
            rs = Enviar(envio, fim, enviado);
          } catch (const FalhaNaFila& f) {
            throw FalhaAdiada{f.erro};
          }
        }
        auto r = rs.front();
        // COMMIT of a transaction in which a statement failed answers ROLLBACK without an
        // error: the work was lost and must not be reported as saved.
        if (r->Comando() != "COMMIT")
          throw ErroPg("a transação foi desfeita pelo banco de dados porque um comando falhou", "25P02");
        if (lidas) {
          auto de = rs.begin() + static_cast<std::ptrdiff_t>(primeiraLida);
          lidas->assign(de, de + static_cast<std::ptrdiff_t>(leituras.size()));
        }
      }
    } catch (...) {
      Liberar();
      throw;
    }
    Liberar();
  }

  bool Aberta() const { return c_ != nullptr; }

 private:
  struct Pendente {
    Instrucao instrucao;
    Tradutor traduzir;
  };
  // What a queued statement's failure becomes, inside Enviar.
  struct FalhaNaFila {
    std::exception_ptr erro;
  };

  // The queued statements, then `instrucoes`; only the results of `instrucoes` are returned.
  std::vector<ResultadoPtr> Enviar(const Context& ctx, const std::vector<Instrucao>& instrucoes,
                                   const ConexaoPg::AoEnviar& enviado = {}) {
    auto pendentes = std::move(pendentes_);
    pendentes_.clear();
    std::vector<Instrucao> lote;
    lote.reserve(pendentes.size() + instrucoes.size());
    for (auto& p : pendentes) lote.push_back(std::move(p.instrucao));
    lote.insert(lote.end(), instrucoes.begin(), instrucoes.end());
    iniciada_ = true;
    std::optional<size_t> falhou;
    std::vector<ResultadoPtr> r;
    try {
      r = c_->ExecutarLote(ctx, lote, &falhou, enviado);
    } catch (const ErroPg& e) {
      // A statement refused because an earlier one of the transaction failed is that
      // earlier failure's consequence, reported where the transaction ends.
      if (!falhou || *falhou >= pendentes.size() || e.SQLState() == "25P02") throw;
      auto erro = std::current_exception();
      if (pendentes[*falhou].traduzir) {
        try {
          pendentes[*falhou].traduzir(erro);
        } catch (...) {
          erro = std::current_exception();
        }
      }
      throw FalhaNaFila{erro};
    }
    r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(pendentes.size()));
    return r;
  }

  void Liberar() {
    if (c_) pool_->Devolver(std::move(c_));
  }
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<ConexaoPg> c_;
  std::vector<Pendente> pendentes_;
  bool liberarAntesDoDisco_;
  bool iniciada_ = false;  // something went to the server
  bool adiados_ = false;   // Adiar queued work of the caller's
};

namespace {
const ContextKey<std::shared_ptr<Tx>> kTx;
const ContextKey<bool> kAuditoriaDefinida;
const ContextKey<AntesDoCommit> kAntesDoCommit;

// Transaction-local settings the audit triggers read; they vanish with the transaction.
void DefinirContextoDeAuditoria(const Context& ctx, Tx& tx) {
  std::vector<std::pair<std::string, std::string>> ajustes;
  if (auto id = authctx::From(ctx)) {
    ajustes.emplace_back("app.user_id", id->UserID.String());
    ajustes.emplace_back("app.username", id->Username);
    ajustes.emplace_back("app.company_id", id->CompanyID.String());
  }
  if (auto r = authctx::RequisicaoFrom(ctx)) {
    ajustes.emplace_back("app.ip", r->IP);
    ajustes.emplace_back("app.user_agent", r->UserAgent);
    ajustes.emplace_back("app.rota", r->Rota);
    ajustes.emplace_back("app.metodo", r->Metodo);
    ajustes.emplace_back("app.request_id", r->RequestID);
  }
  // one round trip for all of them
  std::string sql;
  Args args;
  for (auto& [nome, valor] : ajustes) {
    if (valor.empty()) continue;
    sql += sql.empty() ? "SELECT " : ", ";
    sql += "set_config($" + std::to_string(args.size() + 1) + ", $" + std::to_string(args.size() + 2) + ", true)";
    args.emplace_back(nome);
    args.emplace_back(std::move(valor));
  }
  if (sql.empty()) return;
  tx.Preparar({std::move(sql), std::move(args)},
              [](std::exception_ptr e) { throw apperr::Wrapped("falha ao definir o contexto de auditoria", e); });
}

}  // namespace

std::shared_ptr<Tx> TxFromContext(const Context& ctx) {
  auto* t = ctx.Value(kTx);
  return t && *t && (*t)->Aberta() ? *t : nullptr;
}

// ------------------------------------------------------------------------------------ DB

std::shared_ptr<DB> DB::Connect(const Context& ctx, const logger::Logger& log, const config::Database& cfg) {
  if (cfg.MaxConns < 1) {
    try {
      throw std::invalid_argument("max_conns deve ser pelo menos 1");
    } catch (...) {
      apperr::RethrowWrapped("falha ao criar pool de conexões");
    }
  }
  std::shared_ptr<DB> db(new DB());
  db->pool_ = std::make_shared<Pool>(cfg, tempo::NomeZonaLocal());
  try {
    db->Ping(ctx.WithTimeout(10s));
  } catch (...) {
    auto e = std::current_exception();
    db->Close();
    throw apperr::Wrapped("falha ao conectar no PostgreSQL", e);
  }
  log.Info("conectado ao PostgreSQL",
           {{"host", cfg.Host}, {"port", cfg.Port}, {"database", cfg.Name}, {"max_conns", cfg.MaxConns}});
  return db;
}

DB::~DB() { Close(); }

void DB::Close() {
  if (pool_) pool_->Fechar();
}

void DB::Ping(const Context& ctx) { pool_->Exec(ctx, "SELECT 1", {}); }

database::Stats DB::Stats() const { return pool_ ? pool_->Estatisticas() : database::Stats{}; }

Querier& DB::Q(const Context& ctx) {
  if (auto tx = TxFromContext(ctx)) return *tx;
  return *pool_;
}

void DB::InTx(const Context& ctx, const std::function<void(const Context&)>& fn) { InTxOptions(ctx, TxOptions{}, fn); }

void DB::InTxOptions(const Context& ctx, const TxOptions& opts, const std::function<void(const Context&)>& fn) {
  Transacao(ctx, opts, [&](const Context& c) {
    fn(c);
    return std::vector<Instrucao>{};
  });
}

std::vector<ResultadoPtr> DB::InTxELer(const Context& ctx, const TxOptions& opts, const ComLeituras& fn) {
  return Transacao(ctx, opts, fn);
}

std::vector<ResultadoPtr> DB::Transacao(const Context& ctx, const TxOptions& opts, const ComLeituras& fn) {
  std::vector<Instrucao> leituras;
  std::vector<ResultadoPtr> lidas;
  if (auto atual = TxFromContext(ctx)) {
    // Join: commit and rollback belong to whoever opened the transaction; the reads follow
    // the work in it.
    if (auto* f = ctx.Value(kAuditoriaDefinida); f && *f) {
      leituras = fn(ctx);
    } else {
      DefinirContextoDeAuditoria(ctx, *atual);
      leituras = fn(ctx.WithValue(kAuditoriaDefinida, true));
    }
    if (!leituras.empty()) lidas = atual->Lote(ctx, leituras);
    return lidas;
  }

  std::shared_ptr<Tx> tx;
  try {
    tx = std::make_shared<Tx>(pool_, pool_->Adquirir(ctx), opts);
  } catch (...) {
    apperr::RethrowWrapped("falha ao iniciar transação");
  }
  auto reverter = [&]() -> std::exception_ptr {
    try {
      if (tx->Aberta()) tx->Finalizar(ctx.WithoutCancel().WithTimeout(30s), false);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };

  try {
    DefinirContextoDeAuditoria(ctx, *tx);
  } catch (...) {
    auto e = std::current_exception();
    reverter();
    std::rethrow_exception(e);
  }

  Context interno = ctx.WithValue(kTx, tx).WithValue(kAuditoriaDefinida, true);
  try {
    leituras = fn(interno);
    if (!opts.somenteLeitura)
      if (auto* antes = ctx.Value(kAntesDoCommit); antes && *antes) (*antes)(interno);
  } catch (...) {
    auto erro = std::current_exception();
    if (auto rb = reverter()) {
      throw apperr::Joined(erro, std::make_exception_ptr(apperr::Wrapped("falha no rollback", rb)));
    }
    std::rethrow_exception(erro);
  }
  try {
    // The last moment a context that ended can still roll the work back.
    ctx.ThrowIfDone();
    tx->Finalizar(ctx, true, leituras, &lidas);
  } catch (const FalhaAdiada& f) {
    // Work queued for the commit failed: like a failure of fn, it passes as it is.
    reverter();
    std::rethrow_exception(f.erro);
  } catch (...) {
    auto e = std::current_exception();
    reverter();
    throw apperr::Wrapped("falha ao confirmar transação", e);
  }
  return lidas;
}

void DB::Adiar(const Context& ctx, Instrucao instrucao, Tradutor traduzir) {
  if (auto tx = TxFromContext(ctx)) return tx->Adiar(std::move(instrucao), std::move(traduzir));
  try {
    pool_->Exec(ctx, instrucao.sql, instrucao.args);
  } catch (const ErroPg&) {
    if (traduzir) traduzir(std::current_exception());
    throw;
  }
}

void DB::EsperarODisco(const Context& ctx) {
  pool_->Lote(ctx, {kMarcaNoDisco.begin(), kMarcaNoDisco.end()});
}

ResultadoPtr DB::ExecSemEsperarODisco(const Context& ctx, std::string_view sql, const Args& args) {
  return pool_->Lote(ctx, {kSemEsperarODisco, {std::string(sql), args}}).back();
}

void InTxDoServico(DB& db, const Context& ctx, const std::function<void(const Context&)>& fn) {
  InTxDoServicoELer(db, ctx, [&](const Context& c) {
    fn(c);
    return std::vector<Instrucao>{};
  });
}

std::vector<ResultadoPtr> InTxDoServicoELer(DB& db, const Context& ctx, const DB::ComLeituras& fn,
                                            const TxOptions& opts) {
  try {
    return db.InTxELer(ctx, opts, fn);
  } catch (const apperr::Error&) {
    throw;
  } catch (...) {
    if (auto e = apperr::From(std::current_exception()); e && e->kind() != apperr::kInternal) throw *e;
    throw apperr::Database(std::current_exception());
  }
}

// ------------------------------------------------------------------- standalone connection

struct Conexao::Impl {
  std::unique_ptr<ConexaoPg> c;
};

Conexao::Conexao(const config::Database& cfg, const std::string& fuso) : impl_(std::make_unique<Impl>()) {
  impl_->c = std::make_unique<ConexaoPg>(cfg.ConnInfo() + " connect_timeout=10 application_name='tivra'",
                                         fuso.empty() ? "UTC" : fuso);
}

Conexao::Conexao(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Conexao::~Conexao() = default;

std::unique_ptr<Conexao> DB::ConexaoPropria() const {
  if (!pool_) throw ErroPg("pool de conexões fechado");
  auto impl = std::make_unique<Conexao::Impl>();
  impl->c = std::make_unique<ConexaoPg>(pool_->ConnInfo(), pool_->Fuso());
  return std::unique_ptr<Conexao>(new Conexao(std::move(impl)));
}

Context ComAntesDoCommit(const Context& ctx, AntesDoCommit fn) {
  return ctx.WithValue(kAntesDoCommit, std::move(fn));
}

Context ComAposEnviarOCommit(const Context& ctx, AposEnviarOCommit fn) {
  return ctx.WithValue(kAposEnviarOCommit, std::move(fn));
}

ResultadoPtr Conexao::Exec(const Context& ctx, std::string_view sql, const Args& args) {
  return impl_->c->Executar(ctx, sql, args);
}

std::vector<ResultadoPtr> Conexao::Lote(const Context& ctx, const std::vector<Instrucao>& instrucoes) {
  return impl_->c->ExecutarLote(ctx, instrucoes);
}

void Conexao::ExecScript(const Context& ctx, std::string_view sql) {
  impl_->c->ExecutarScript(ctx, sql);
}

}  // namespace tivra::database
