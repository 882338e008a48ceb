#include "database/conexao_pg.h"

#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include <algorithm>
#include <memory>
#include <vector>

#include "database/resultado_impl.h"

namespace tivra::database::detalhe {
namespace {

using namespace std::chrono_literals;

ErroPg ErroDoResultado(const PGresult* r, std::string_view sql) {
  auto campo = [r](int c) {
    const char* v = PQresultErrorField(r, c);
    return v ? std::string(v) : std::string();
  };
  std::string primaria = campo(PG_DIAG_MESSAGE_PRIMARY);
  if (primaria.empty()) primaria = PQresultErrorMessage(r);
  std::string sqlstate = campo(PG_DIAG_SQLSTATE);
  std::string msg = "ERROR: " + primaria + " (SQLSTATE " + sqlstate + ")";
  (void)sql;
  return ErroPg(msg, sqlstate, campo(PG_DIAG_CONSTRAINT_NAME), campo(PG_DIAG_MESSAGE_DETAIL));
}

}  // namespace

// Asks the server to cancel the running statement. PQcancel opens a connection of its own
// and may block on an unresponsive server, so it runs on a thread of its own; the returned
// state says when the server has taken the request.
std::shared_ptr<Cancelamento> Cancelar(PGconn* c) {
  auto estado = std::make_shared<Cancelamento>();
  PGcancel* k = PQgetCancel(c);
  if (!k) {
    estado->feito = true;
    return estado;
  }
  std::thread([k, estado] {
    char buf[256];
    PQcancel(k, buf, sizeof buf);
    PQfreeCancel(k);
    {
      std::lock_guard lk(estado->mu);
      estado->feito = true;
    }
    estado->cv.notify_all();
  }).detach();
  return estado;
}

namespace {

// After asking for a cancel, how long to wait for the server to answer before giving the
// connection up: a server that does not answer must not hold the caller forever.
constexpr size_t kMaximoPreparados = 512;

constexpr auto kTolerancia = std::chrono::milliseconds(500);

// How long a connection on which a cancel was sent may take to prove the cancel spent.
constexpr auto kEsperaSaneamento = std::chrono::seconds(3);

}  // namespace

ConexaoPg::ConexaoPg(const std::string& conninfo, const std::string& fuso) {
  c_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(c_) != CONNECTION_OK) {
    std::string m = PQerrorMessage(c_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    PQfinish(c_);
    c_ = nullptr;
    throw ErroPg(m);
  }
  criada_ = usada_ = Clock::now();
  // ISO dates and the shop's zone on every session, whatever the cluster's defaults.
  Args a{std::string(fuso.empty() ? "UTC" : fuso)};
  try {
    Executar(Context::Background(),
             "SELECT set_config('TimeZone', $1, false), set_config('DateStyle', 'ISO, YMD', false)", a);
  } catch (...) {
    // A throwing constructor runs no destructor: the session would stay open.
    PQfinish(c_);
    c_ = nullptr;
    throw;
  }
}

ConexaoPg::~ConexaoPg() {
  if (c_) PQfinish(c_);
}

bool ConexaoPg::Quebrada() const { return abandonada_ || !c_ || PQstatus(c_) != CONNECTION_OK; }

bool ConexaoPg::EmTransacao() const { return c_ && PQtransactionStatus(c_) != PQTRANS_IDLE; }

bool ConexaoPg::Sanear() {
  if (!cancel_) return !Quebrada();
  auto estado = std::move(cancel_);
  cancel_.reset();
  if (Quebrada()) return false;
  auto ate = Clock::now() + kEsperaSaneamento;
  {
    std::unique_lock lk(estado->mu);
    if (!estado->cv.wait_until(lk, ate, [&] { return estado->feito; })) {
      abandonada_ = true;
      return false;
    }
  }
  // The cancel reached the server, but it may still be on its way to the session: one round
  // trip lets it land on this harmless statement (a 57014 here is the stray cancel, spent),
  // never on the next caller's.
  if (!PQsendQuery(c_, "SELECT 1")) {
    abandonada_ = true;
    return false;
  }
  int sock = PQsocket(c_);
  while (PQisBusy(c_)) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(ate - Clock::now()).count();
    if (resta <= 0) {
      ::shutdown(sock, SHUT_RDWR);
      abandonada_ = true;
      return false;
    }
    pollfd p{sock, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(resta, 50)));
    if ((n < 0 && errno != EINTR) || (n > 0 && !PQconsumeInput(c_))) {
      abandonada_ = true;
      return false;
    }
  }
  while (PGresult* r = PQgetResult(c_)) PQclear(r);
  return !Quebrada();
}

ResultadoPtr ConexaoPg::Executar(const Context& ctx, std::string_view sql, const Args& args, const AoEnviar& enviado) {
  ctx.ThrowIfDone();
  if (cancel_ && !Sanear()) throw ErroPg("conexão descartada após um cancelamento sem resposta");
  std::vector<const char*> valores;
  valores.reserve(args.size());
  for (const auto& a : args) valores.push_back(a.Texto() ? a.Texto()->c_str() : nullptr);
  std::string texto(sql);
  const int n = static_cast<int>(valores.size());

  // Repeated statements are prepared once per connection. Past the cap (texts built at run time
  // can vary without end) the rest go unprepared rather than evicting, which would need a
  // DEALLOCATE that fails inside an aborted transaction.
  auto it = preparados_.find(texto);
  if (it == preparados_.end() && preparados_.size() < kMaximoPreparados) {
    std::string nome = "tivra_" + std::to_string(++proximoPreparado_);
    if (!PQsendPrepare(c_, nome.c_str(), texto.c_str(), 0, nullptr)) throw ErroPg(PQerrorMessage(c_));
    Aguardar(ctx, sql);
    it = preparados_.emplace(texto, std::move(nome)).first;
    // A context that ended during the PREPARE stops the statement before it is sent.
    ctx.ThrowIfDone();
  }
  bool ok = it != preparados_.end()
                ? PQsendQueryPrepared(c_, it->second.c_str(), n, valores.data(), nullptr, nullptr, 0)
                : PQsendQueryParams(c_, texto.c_str(), n, nullptr, valores.data(), nullptr, nullptr, 0);
  if (!ok) throw ErroPg(PQerrorMessage(c_));
  if (enviado) enviado();
  try {
    return Aguardar(ctx, sql);
  } catch (const ErroPg& e) {
    // A table changed under a prepared statement ("cached plan must not change result
    // type"): prepare it again; outside a transaction the statement can simply run again.
    if (e.SQLState() != "0A000" || it == preparados_.end()) throw;
    preparados_.erase(it);
    if (EmTransacao()) throw;
    return Executar(ctx, sql, args, enviado);
  }
}

std::optional<std::string> ConexaoPg::NomePreparado(const std::string& texto) const {
  auto it = preparados_.find(texto);
  if (it == preparados_.end()) return std::nullopt;
  return it->second;
}

std::vector<ResultadoPtr> ConexaoPg::ExecutarLote(const Context& ctx, const std::vector<Instrucao>& instrucoes,
                                                  std::optional<size_t>* falhou, const AoEnviar& enviado) {
  if (falhou) falhou->reset();
  if (instrucoes.size() == 1) {
    std::vector<ResultadoPtr> out;
    try {
      out.push_back(Executar(ctx, instrucoes[0].sql, instrucoes[0].args, enviado));
    } catch (const ErroPg&) {
      if (falhou) *falhou = 0;
      throw;
    }
    return out;
  }
  return EnviarLote(ctx, instrucoes, falhou, true, enviado);
}

std::vector<ResultadoPtr> ConexaoPg::EnviarLote(const Context& ctx, const std::vector<Instrucao>& instrucoes,
                                                std::optional<size_t>* falhou, bool repetir, const AoEnviar& enviado) {
  std::vector<ResultadoPtr> out;
  if (instrucoes.empty()) return out;
  ctx.ThrowIfDone();
  if (cancel_ && !Sanear()) throw ErroPg("conexão descartada após um cancelamento sem resposta");
  const bool emBloco = EmTransacao();
  if (!PQenterPipelineMode(c_)) throw ErroPg(PQerrorMessage(c_));

  // The answers come in the order sent: a statement's own, after the PREPARE of a text new to
  // this connection when there is one.
  struct Esperado {
    size_t instrucao;
    std::string preparado;  // set for the answer of a PREPARE: the name it creates
  };
  std::vector<Esperado> esperados;
  std::unordered_map<std::string, std::string> novos;
  try {
    for (size_t i = 0; i < instrucoes.size(); ++i) {
      const auto& in = instrucoes[i];
      std::vector<const char*> valores;
      valores.reserve(in.args.size());
      for (const auto& a : in.args) valores.push_back(a.Texto() ? a.Texto()->c_str() : nullptr);
      const int n = static_cast<int>(valores.size());
      auto nome = NomePreparado(in.sql);
      if (!nome) {
        if (auto it = novos.find(in.sql); it != novos.end()) {
          nome = it->second;
        } else if (preparados_.size() + novos.size() < kMaximoPreparados) {
          std::string novo = "tivra_" + std::to_string(++proximoPreparado_);
          if (!PQsendPrepare(c_, novo.c_str(), in.sql.c_str(), 0, nullptr)) throw ErroPg(PQerrorMessage(c_));
          esperados.push_back({i, novo});
          novos.emplace(in.sql, novo);
          nome = novo;
        }
      }
      bool ok = nome ? PQsendQueryPrepared(c_, nome->c_str(), n, valores.data(), nullptr, nullptr, 0)
                     : PQsendQueryParams(c_, in.sql.c_str(), n, nullptr, valores.data(), nullptr, nullptr, 0);
      if (!ok) throw ErroPg(PQerrorMessage(c_));
      esperados.push_back({i, ""});
    }
    if (!PQpipelineSync(c_)) throw ErroPg(PQerrorMessage(c_));
    int f;
    while ((f = PQflush(c_)) == 1) {
      pollfd p{PQsocket(c_), POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    if (f < 0) throw ErroPg(PQerrorMessage(c_));
  } catch (...) {
    // A pipeline left half sent cannot be told apart from a healthy one: give it up.
    abandonada_ = true;
    throw;
  }
  if (enviado) enviado();

  MarcarUso();
  out.resize(instrucoes.size());
  bool cancelado = false;
  Clock::time_point desistir{};
  std::optional<ErroPg> erro;
  std::optional<size_t> posicao;
  try {
    for (const auto& e : esperados) {
      std::unique_ptr<PGresult, void (*)(PGresult*)> ultimo(nullptr, PQclear);
      while (true) {
        Esperar(ctx, cancelado, desistir);
        PGresult* r = PQgetResult(c_);
        if (!r) break;
        auto st = PQresultStatus(r);
        if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
          if (!erro) {
            erro = ErroDoResultado(r, instrucoes[e.instrucao].sql);
            posicao = e.instrucao;
          }
          PQclear(r);
          continue;
        }
        if (st == PGRES_PIPELINE_ABORTED) {
          PQclear(r);
          continue;
        }
        ultimo.reset(r);
      }
      if (!e.preparado.empty()) {
        if (ultimo && PQresultStatus(ultimo.get()) == PGRES_COMMAND_OK)
          preparados_.emplace(instrucoes[e.instrucao].sql, e.preparado);
        continue;
      }
      out[e.instrucao] = std::make_shared<Resultado>(std::make_unique<Resultado::Impl>(ultimo.release()));
    }
    Esperar(ctx, cancelado, desistir);
    PGresult* fim = PQgetResult(c_);
    bool sincronizado = fim && PQresultStatus(fim) == PGRES_PIPELINE_SYNC;
    if (fim) PQclear(fim);
    if (!sincronizado || !PQexitPipelineMode(c_)) {
      abandonada_ = true;
      throw ErroPg(PQerrorMessage(c_));
    }
  } catch (...) {
    abandonada_ = true;
    throw;
  }
  MarcarUso();
  if (erro) {
    if (cancelado && erro->SQLState() == "57014") ctx.ThrowIfDone();
    if (erro->SQLState() == "0A000" && posicao) {
      // A table changed under a prepared statement: prepare it again. Outside a transaction
      // the whole batch was rolled back and can simply run again.
      preparados_.erase(instrucoes[*posicao].sql);
      if (!emBloco && !cancelado && repetir) return EnviarLote(ctx, instrucoes, falhou, false, enviado);
    }
    if (falhou) *falhou = posicao;
    throw *erro;
  }
  // Every answer came back fine, a COMMIT's included: the work is done whatever the context
  // did meanwhile. A cancel sent too late is spent by Sanear before the next statement.
  for (auto& r : out)
    if (!r) r = std::make_shared<Resultado>(std::make_unique<Resultado::Impl>(nullptr));
  return out;
}

void ConexaoPg::ExecutarScript(const Context& ctx, std::string_view sql) {
  ctx.ThrowIfDone();
  if (cancel_ && !Sanear()) throw ErroPg("conexão descartada após um cancelamento sem resposta");
  std::string texto(sql);
  if (!PQsendQuery(c_, texto.c_str())) throw ErroPg(PQerrorMessage(c_));
  Aguardar(ctx, sql);
}

void ConexaoPg::Esperar(const Context& ctx, bool& cancelado, Clock::time_point& desistir) {
  int sock = PQsocket(c_);
  // Wait for the answer while watching the context; on its end, ask the server to cancel
  // and keep draining so the connection stays usable.
  while (PQisBusy(c_)) {
    if (!cancelado && ctx.Done()) {
      cancel_ = Cancelar(c_);
      cancelado = true;
      desistir = Clock::now() + kTolerancia;
    }
    if (cancelado && Clock::now() >= desistir) {
      // the server did not answer the cancel: drop the connection (the pool discards it)
      ::shutdown(sock, SHUT_RDWR);
      abandonada_ = true;
      ctx.ThrowIfDone();
    }
    pollfd p{sock, POLLIN, 0};
    int espera = 50;
    if (auto r = ctx.Remaining(); r && !cancelado)
      espera = static_cast<int>(std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*r).count() + 1, 1, 50));
    int n = ::poll(&p, 1, espera);
    if (n < 0 && errno != EINTR) throw ErroPg("falha ao aguardar o banco de dados");
    if (n > 0 && !PQconsumeInput(c_)) throw ErroPg(PQerrorMessage(c_));
  }
}

ResultadoPtr ConexaoPg::Aguardar(const Context& ctx, std::string_view sql) {
  MarcarUso();
  bool cancelado = false;
  Clock::time_point desistir{};
  Esperar(ctx, cancelado, desistir);
  std::unique_ptr<PGresult, void (*)(PGresult*)> ultimo(nullptr, PQclear);
  std::optional<ErroPg> erro;
  while (PGresult* r = PQgetResult(c_)) {
    auto st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!erro) erro = ErroDoResultado(r, sql);
      PQclear(r);
      continue;
    }
    ultimo.reset(r);
  }
  MarcarUso();
  if (erro) {
    if (cancelado && erro->SQLState() == "57014") {
      ctx.ThrowIfDone();
    }
    throw *erro;
  }
  // Answered fine: done, even if the context ended while the answer was on its way.
  if (!ultimo) {
    if (Quebrada()) throw ErroPg(PQerrorMessage(c_));
    return std::make_shared<Resultado>(std::make_unique<Resultado::Impl>(nullptr));
  }
  return std::make_shared<Resultado>(std::make_unique<Resultado::Impl>(ultimo.release()));
}

}  // namespace tivra::database::detalhe
