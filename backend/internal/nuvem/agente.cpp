/*
 * Feeds queued local records to the cloud from one background thread, in rounds run by Ciclo. A
 * round settles the configuration, identifies the company, handles incoming commands, then reads
 * the queue, builds events, posts them as one batch and settles each row by the answer. Rows are
 * matched by type, key and version, so a change made during a send is not lost with the older
 * version. Event ids derive from the same three values, which makes resending after a lost answer
 * recognisable. The wait between rounds grows on failure and resets on success.
 */
#include "nuvem/agente.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>

#include "httpx/httpx.h"

namespace tivra::nuvem {

namespace {

// Namespace of the event ids; fixed, so the cloud recognises a version sent again.
constexpr std::array<uint8_t, 16> kNamespaceEventos = {0x6f, 0x1c, 0x2b, 0x0e, 0x5d, 0x3a, 0x4c, 0x8e,
                                                       0x9a, 0x47, 0x0b, 0x9d, 0x8e, 0x1f, 0x7a, 0x21};

// IS DISTINCT FROM also lets through rows whose rejeitada_versao is null, which a plain <> would
// drop. A row refused at version 3 is skipped until its versao becomes 4.
constexpr std::string_view kLerFila =
    "SELECT tipo, chave, versao FROM nuvem_pendencias WHERE rejeitada_versao IS DISTINCT FROM versao"
    " ORDER BY marcado_em, tipo, chave LIMIT 100";
// Inserts nothing when the sale no longer exists. The final WHERE keeps the stored version from
// going back: with 5 recorded, a late confirmation of 4 changes nothing.
constexpr std::string_view kConfirmarVenda =
    "INSERT INTO nuvem_vendas_enviadas (sale_id, versao) SELECT $1, $2 WHERE EXISTS (SELECT 1 FROM sales WHERE id = $1)"
    " ON CONFLICT (sale_id) DO UPDATE SET versao = EXCLUDED.versao, enviada_em = now()"
    " WHERE nuvem_vendas_enviadas.versao < EXCLUDED.versao";
// The version is part of the match: if the row moved to version 4 while 3 was being sent, nothing
// is deleted and 4 stays queued.
constexpr std::string_view kApagarPendencia =
    "DELETE FROM nuvem_pendencias WHERE tipo = $1 AND chave = $2 AND versao = $3";
constexpr std::string_view kRecusarPendencia =
    "UPDATE nuvem_pendencias SET rejeitada_versao = versao, ultimo_erro = $4, tentativas = tentativas + 1"
    " WHERE tipo = $1 AND chave = $2 AND versao = $3";
// Leaves rejeitada_versao alone, unlike a refusal, so kLerFila picks the row up again in the next
// round.
constexpr std::string_view kErroDaPendencia =
    "UPDATE nuvem_pendencias SET ultimo_erro = $4 WHERE tipo = $1 AND chave = $2 AND versao = $3";
constexpr std::string_view kEnvioFeito =
    "UPDATE nuvem_estado SET ultimo_envio_em = $1, ultimo_erro = NULL WHERE id = 1";
constexpr std::string_view kRegistrarErro =
    "UPDATE nuvem_estado SET ultimo_erro = $1, ultimo_erro_em = $2 WHERE id = 1";

// Paths appended later begin with a slash, so every trailing one is removed here: "a//" becomes
// "a".
std::string SemBarras(std::string u) {
  while (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

// Fractions of a second are cut off: 1500 ms is shown as "1s".
std::string DuracaoTexto(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

// "code: message" of an envelope's error, or "".
std::string TextoDoErro(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return "";
  const auto& e = j["error"];
  auto texto = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  // A missing or non-text field becomes empty, so an error object with neither field still gives
  // ": ".
  return texto(e.value("code", nlohmann::json())) + ": " + texto(e.value("message", nlohmann::json()));
}

// Only a boolean true counts; a missing field or the text "true" is a failure. The type checks
// come first because get would throw on another type.
bool Sucesso(const nlohmann::json& j) {
  return j.is_object() && j.contains("success") && j["success"].is_boolean() && j["success"].get<bool>();
}

}  // namespace

Json ParaJson(const Evento& e) {
  return Json{{"id", e.ID.String()}, {"tipo", e.Tipo}, {"ocorrido_em", e.OcorridoEm}, {"dados", e.Dados}};
}

// Builds a name-based (version 5) UUID: SHA-1 over the namespace bytes and then a JSON array of
// type, record and version. Equal inputs give the same id and a new version gives another.
// Changing the array's order or text form would change every id, and repeats would no longer be
// recognised.
Uuid IdDoEvento(std::string_view tipo, const Uuid& registro, int64_t versao) {
  std::string nome = nlohmann::json::array({std::string(tipo), registro.String(), versao}).dump();
  unsigned char dig[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
  EVP_DigestUpdate(md, kNamespaceEventos.data(), kNamespaceEventos.size());
  EVP_DigestUpdate(md, nome.data(), nome.size());
  EVP_DigestFinal_ex(md, dig, &n);
  EVP_MD_CTX_free(md);
  std::array<uint8_t, 16> b{};
  // SHA-1 yields 20 bytes; a UUID takes the first 16.
  std::copy(dig, dig + 16, b.begin());
  // The high half of byte 6 becomes the version, so 0xab turns into 0x5b. The top two bits of byte
  // 8 become the variant, so 0xff turns into 0xbf.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x50);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid::FromBytes(b);
}

std::string Sha256Hex(std::string_view s) {
  unsigned char dig[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), dig, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < n; ++i) {
    // High half first, then low: 0x4f gives "4f", and the 32-byte digest gives 64 characters.
    r += hex[dig[i] >> 4];
    r += hex[dig[i] & 15];
  }
  return r;
}

// Returns a bcrypt hash of a random password that is wiped before returning, so no caller learns a
// password that matches it. The cost of 4 is the lowest bcrypt accepts, which keeps the call
// quick. Failure at any step throws; no partial hash is returned.
std::string HashDescartavel() {
  unsigned char sal[16];
  if (RAND_bytes(sal, sizeof sal) != 1) throw std::runtime_error("RAND_bytes: sem entropia para o hash descartável");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", 4, reinterpret_cast<const char*>(sal), sizeof sal, setting, sizeof setting))
    throw std::runtime_error("crypt_gensalt: prefixo não suportado");
  std::string senha = Uuid::V4().String() + Uuid::V4().String();
  auto dados = std::make_unique<crypt_data>();
  const char* r = crypt_rn(senha.c_str(), setting, dados.get(), sizeof(crypt_data));
  if (!r || r[0] == '*') throw std::runtime_error("crypt: falha ao calcular o hash descartável");
  // r points into dados, so the text must be copied out before the buffer is wiped.
  std::string out(r);
  OPENSSL_cleanse(dados.get(), sizeof(crypt_data));
  OPENSSL_cleanse(senha.data(), senha.size());
  return out;
}

Agente::Agente(std::shared_ptr<database::DB> db, Config env, logger::Logger log, Relogio agora,
               std::string raizesExtras)
    : db_(std::move(db)), env_(std::move(env)), log_(std::move(log)), agora_(std::move(agora)) {
  // A zero or negative interval would make the loop spin without pause; it falls back to 15
  // seconds.
  if (env_.Intervalo <= Clock::duration::zero()) env_.Intervalo = std::chrono::seconds(15);
  env_.URL = SemBarras(env_.URL);
  if (!agora_) agora_ = tempo::Agora;
  saida::Opcoes o;
  o.Timeout = std::chrono::seconds(25);
  o.AutoridadesExtras = std::move(raizesExtras);
  http_ = saida::NovoCliente(std::move(o));
}

// The thread uses this object's members, so it must be joined before they are destroyed.
Agente::~Agente() {
  Parar();
}

std::string Agente::Momento() const {
  return tempo::FormatarRFC3339Milli(agora_());
}

// Starts from the environment's values and replaces only URL and key, and only when the source
// says it has decided. Cancellation passes through; any other read error is logged and leaves the
// environment's values in force.
Config Agente::Efetiva(const Context& ctx) {
  Config c = env_;
  if (!fonte_) return c;
  try {
    auto s = fonte_(ctx);
    if (s.decidida) {
      c.URL = SemBarras(s.cfg.URL);
      c.Chave = s.cfg.Chave;
    }
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (const std::exception& e) {
    log_.Warn("não foi possível ler a configuração da nuvem; usando a anterior", {{"error", std::string(e.what())}});
  }
  return c;
}

void Agente::Iniciar(const Context& ctx) {
  // With a configuration source the thread starts even if the environment leaves the sync off,
  // because each round asks the source again and can find it turned on.
  if (!fonte_ && !env_.Ligada()) {
    log_.Info("sincronização com a nuvem desligada (NUVEM_URL ou NUVEM_CHAVE ausente)");
    return;
  }
  log_.Info("agente de sincronização com a nuvem iniciado", {{"intervalo", DuracaoTexto(env_.Intervalo)}});
  Context base = ctx;
  thread_ = std::jthread([this, base](std::stop_token st) {
    // The workers' context ends the loop too.
    std::stop_source fim;
    // Either the caller's context or the thread's own stop request ends the loop, so both are
    // merged into fim. fim is declared before the callbacks and so is destroyed after them; they
    // hold a reference to it.
    std::stop_callback porContexto(base.StopToken(), [this, &fim] {
      fim.request_stop();
      cv_.notify_all();
    });
    std::stop_callback porParar(st, [this, &fim] {
      fim.request_stop();
      cv_.notify_all();
    });
    Context c = base.WithStopToken(fim.get_token());
    while (!fim.stop_requested()) {
      bool falhou = false;
      size_t lidos = 0;
      std::string erro;
      try {
        lidos = Ciclo(c);
      } catch (const std::exception& e) {
        // An error during shutdown is taken as its consequence: the loop ends without logging or
        // recording it.
        if (c.Done()) break;
        falhou = true;
        erro = e.what();
      }
      auto espera = ProximaEspera(falhou, lidos);
      if (falhou) {
        log_.Warn("falha ao sincronizar com a nuvem; tentará de novo", {{"error", erro}, {"em", DuracaoTexto(espera)}});
        RegistrarErro(c, erro);
      }
      std::unique_lock lk(mu_);
      // The predicate is constantly false, so a notification alone does not shorten the pause;
      // only the time limit or a stop request ends it.
      cv_.wait_for(lk, fim.get_token(), espera, [] { return false; });
    }
  });
}

// The joinable test makes a second call, or a call when no thread was started, do nothing.
void Agente::Parar() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

// Failures double the wait, starting at the interval: from zero, with 15 s and a higher ceiling,
// it goes 15, 30, 60 and so on up to kEsperaMaxima. A success resets it. If the round read at
// least kLote rows, more may be waiting and the next round starts at once.
Clock::duration Agente::ProximaEspera(bool falhou, size_t lidos) {
  if (falhou) {
    espera_ = std::clamp<Clock::duration>(espera_ * 2, env_.Intervalo, kEsperaMaxima);
    if (env_.Intervalo > kEsperaMaxima) espera_ = kEsperaMaxima;
    return espera_;
  }
  espera_ = Clock::duration::zero();
  return lidos >= kLote ? Clock::duration::zero() : env_.Intervalo;
}

// Uses a context without cancellation so the error can be stored even during a stop. Nothing may
// escape: the loop calls this outside its try block, and an exception leaving the thread would end
// the process.
void Agente::RegistrarErro(const Context& ctx, const std::string& texto) {
  try {
    db_->Q(ctx.WithoutCancel())
        .Exec(ctx.WithoutCancel(), kRegistrarErro, {std::string(httpx::CortarUTF8(texto, 500)), agora_()});
  } catch (...) {
    // The log line already carries the error.
  }
}

// Only a transport failure becomes ErroNuvem here, with the original nested inside. HTTP error
// statuses are returned as ordinary answers, so each caller must check Status and Truncado itself.
saida::Resposta Agente::Requisitar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                                   const std::string& corpo, const Config& cfg) {
  saida::Requisicao r;
  r.Metodo = metodo;
  r.URL = SemBarras(cfg.URL) + caminho;
  r.Cabecalhos = {{"Authorization", "Bearer " + cfg.Chave}, {"User-Agent", "tivra-pdv/" + cfg.Versao}};
  if (!corpo.empty()) r.Cabecalhos.emplace_back("Content-Type", "application/json");
  r.Corpo = corpo;
  r.LimiteCorpo = kLimiteResposta;
  try {
    return http_->Enviar(ctx, r);
  } catch (const saida::Falha& f) {
    std::throw_with_nested(ErroNuvem(std::string("sem conexão com a nuvem: ") + f.what()));
  }
}

// Asks for the company code once per key. The hash of the key is stored with the answer, so later
// rounds return early and a changed key triggers a new request.
void Agente::Identificar(const Context& ctx, const Config& cfg) {
  std::string digest = Sha256Hex(cfg.Chave);
  auto atual = db_->Q(ctx).QueryRow(ctx, "SELECT empresa_chave_hash FROM nuvem_estado WHERE id = 1");
  if (atual.Get<std::optional<std::string>>(0) == digest) return;
  auto r = Requisitar(ctx, "GET", "/api/v1/sync/loja", "", cfg);
  // A truncated body becomes null and an unparsable one a discarded value, without throwing;
  // neither passes Sucesso, so both reach the error at the end.
  auto j = r.Truncado ? nlohmann::json() : nlohmann::json::parse(r.Corpo, nullptr, false);
  if (r.Status == 200 && Sucesso(j) && j.contains("data") && j["data"].is_object()) {
    const auto& d = j["data"];
    auto codigo = d.value("codigo", nlohmann::json());
    auto nome = d.value("nome", nlohmann::json());
    if (codigo.is_string() && !codigo.get<std::string>().empty()) {
      db_->Q(ctx).Exec(ctx,
                       "UPDATE nuvem_estado SET empresa_codigo = $1, empresa_nome = $2, empresa_chave_hash = $3"
                       " WHERE id = 1",
                       {codigo.get<std::string>(), nome.is_string() ? nome.get<std::string>() : std::string(), digest});
      return;
    }
  }
  throw ErroNuvem("a nuvem respondeu " + std::to_string(r.Status) + " ao pedir o código da empresa");
}

nlohmann::json Agente::EnviarLote(const Context& ctx, const Config& cfg, const std::vector<Evento>& lote) {
  Json eventos = Json::array();
  for (const auto& e : lote) eventos.push_back(ParaJson(e));
  auto r = Requisitar(ctx, "POST", "/api/v1/sync/eventos", Json{{"eventos", eventos}}.dump(), cfg);
  auto j = r.Truncado ? nlohmann::json() : nlohmann::json::parse(r.Corpo, nullptr, false);
  // data may be absent, null or an object. With null, the value returned is null too, and the
  // caller's contains checks then find no ids, so no row is settled.
  bool legivel = j.is_object() && (!j.contains("data") || j["data"].is_object() || j["data"].is_null());
  if (!legivel || r.Status != 200 || !Sucesso(j))
    throw ErroNuvem("a nuvem respondeu " + std::to_string(r.Status) + " " + TextoDoErro(j));
  return j.value("data", nlohmann::json::object());
}

void Agente::Confirmar(const Context& ctx, const Pendencia& p) {
  // One transaction, so a sale is not recorded as sent while its row remains queued, nor removed
  // from the queue without that record.
  db_->InTx(ctx, [&](const Context& tx) {
    if (p.Tipo == "venda") db_->Q(tx).Exec(tx, kConfirmarVenda, {p.Chave, static_cast<long long>(p.Versao)});
    db_->Q(tx).Exec(tx, kApagarPendencia, {p.Tipo, p.Chave, static_cast<long long>(p.Versao)});
  });
}

void Agente::Recusar(const Context& ctx, const Pendencia& p, const std::string& motivo) {
  db_->Q(ctx).Exec(ctx, kRecusarPendencia, {p.Tipo, p.Chave, static_cast<long long>(p.Versao), motivo});
}

// Removes the row without marking a sale as sent, unlike Confirmar.
void Agente::Descartar(const Context& ctx, const Pendencia& p) {
  db_->Q(ctx).Exec(ctx, kApagarPendencia, {p.Tipo, p.Chave, static_cast<long long>(p.Versao)});
}

size_t Agente::Ciclo(const Context& ctx) {
  Config cfg = Efetiva(ctx);
  if (!cfg.Ligada()) return 0;

  // Identification and commands are secondary to the feed: their failures are logged and the round
  // goes on to the queue. Only cancellation leaves here.
  try {
    Identificar(ctx, cfg);
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (const std::exception& e) {
    log_.Warn("não foi possível obter o código da empresa na nuvem", {{"error", std::string(e.what())}});
  }
  if (acoes_) {
    try {
      ProcessarComandos(ctx, cfg);
    } catch (const ContextoEncerrado&) {
      throw;
    } catch (const std::exception& e) {
      log_.Warn("não foi possível processar os pedidos do Tivra Mobile", {{"error", std::string(e.what())}});
    }
  }

  auto linhas = db_->Q(ctx).Query(ctx, kLerFila);
  std::vector<Pendencia> fila;
  for (int i = 0; i < linhas->Linhas(); ++i) {
    auto l = (*linhas)[i];
    fila.push_back({l.Get<std::string>(0), l.Get<Uuid>(1), l.Get<int64_t>(2)});
  }

  std::vector<Evento> lote;
  std::map<Uuid, Pendencia> origem;
  std::exception_ptr primeiroErro;
  for (const auto& p : fila) {
    // One record that cannot be built must not stop the feed: it stays queued with its
    // error, and the rest goes.
    try {
      auto e = Construir(ctx, p);
      if (!e) continue;
      // Remembers which row produced the event, as the answer names only event ids. The id is read
      // before the event is moved into the batch.
      origem.emplace(e->ID, p);
      lote.push_back(std::move(*e));
    } catch (const ContextoEncerrado&) {
      throw;
    } catch (const std::exception& e) {
      // Once the context is done, the failure is put down to the stop and not written against the
      // record.
      if (ctx.Done()) throw;
      if (!primeiroErro) primeiroErro = std::current_exception();
      std::string texto(httpx::CortarUTF8(e.what(), 500));
      log_.Error("não foi possível montar o evento da nuvem; o registro fica na fila",
                 {{"tipo", p.Tipo}, {"chave", p.Chave.String()}, {"error", texto}});
      try {
        db_->Q(ctx).Exec(ctx, kErroDaPendencia, {p.Tipo, p.Chave, static_cast<long long>(p.Versao), texto});
      } catch (...) {
      }
    }
  }
  if (lote.empty()) {
    // Every row failed: that is the database or the schema, not one record.
    if (primeiroErro) std::rethrow_exception(primeiroErro);
    return 0;
  }

  // A sale's commit may free its counter before the disk has it: what leaves the shop must
  // be on disk first, or a crash of the database server could take back a sale the cloud has.
  db_->EsperarODisco(ctx);
  // If this throws, no row has been settled; the next round sends them again under the same ids.
  auto data = EnviarLote(ctx, cfg, lote);
  // Maps the ids listed in the answer back to queue rows. Malformed or unknown ids are ignored,
  // and a row the answer does not mention stays queued.
  auto ids = [&](const char* chave) {
    std::vector<Pendencia> r;
    if (!data.contains(chave) || !data[chave].is_array()) return r;
    for (const auto& v : data[chave]) {
      if (!v.is_string()) continue;
      auto u = Uuid::Parse(v.get<std::string>());
      if (!u) continue;
      auto it = origem.find(*u);
      if (it != origem.end()) r.push_back(it->second);
    }
    return r;
  };
  for (const auto& p : ids("aceitos")) Confirmar(ctx, p);
  // A duplicate means the cloud already has this version, for example after a lost answer, so it
  // is settled like an accepted one.
  for (const auto& p : ids("duplicados")) Confirmar(ctx, p);
  if (data.contains("rejeitados") && data["rejeitados"].is_array()) {
    for (const auto& r : data["rejeitados"]) {
      if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) continue;
      auto u = Uuid::Parse(r["id"].get<std::string>());
      if (!u) continue;
      auto it = origem.find(*u);
      if (it == origem.end()) continue;
      auto motivo = r.value("motivo", nlohmann::json());
      std::string texto = motivo.is_string() ? motivo.get<std::string>() : std::string();
      log_.Error("a nuvem recusou o registro; ele fica na fila para o suporte",
                 {{"tipo", it->second.Tipo}, {"chave", it->second.Chave.String()}, {"motivo", texto}});
      Recusar(ctx, it->second, texto);
    }
  }
  db_->Q(ctx).Exec(ctx, kEnvioFeito, {agora_()});
  // Counts rows read, not events sent, because ProximaEspera uses it to tell whether more rows may
  // be waiting.
  return fila.size();
}

// Accepts any status below 300, where EnviarLote insists on 200. A 204 has no body to parse and
// gives null, as does a success without data, so callers cannot tell those two apart.
nlohmann::json Agente::Chamar(const Context& ctx, const std::string& metodo, const std::string& caminho,
                              const std::optional<nlohmann::json>& corpo, const Config& cfg) {
  auto r = Requisitar(ctx, metodo, caminho, corpo ? corpo->dump() : std::string(), cfg);
  if (r.Status == 204) return nullptr;
  auto j = r.Truncado ? nlohmann::json() : nlohmann::json::parse(r.Corpo, nullptr, false);
  if (!j.is_object() || r.Status >= 300 || !Sucesso(j))
    throw ErroNuvem("a nuvem respondeu " + std::to_string(r.Status) + " " + TextoDoErro(j) + " em " + caminho);
  return j.value("data", nlohmann::json());
}

}  // namespace tivra::nuvem
