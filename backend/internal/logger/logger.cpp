#include "logger/logger.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "core/tempo.h"

namespace tivra::logger {

struct Logger::Destino {
  Level nivel = Level::Info;
  bool texto = false;
  Saida saida;  // a function sink is called under mu, one line at a time
  std::mutex mu;

  // A descriptor sink: lines wait on a lock-free list and whoever holds `escrevendo` writes
  // them all at once, so threads never sleep on each other for a line.
  int fd = -1;
  struct No {
    No* prox;
    std::string linha;
  };
  std::atomic<No*> pilha{nullptr};
  std::atomic<bool> escrevendo{false};
  std::atomic<size_t> pendentes{0};

  ~Destino() {
    for (No* n = pilha.exchange(nullptr); n;) delete std::exchange(n, n->prox);
  }
};

namespace {

const std::unordered_set<std::string_view>& ChavesSensiveis() {
  static const std::unordered_set<std::string_view> s = {
      "password", "senha", "password_hash", "senha_cifrada", "senha_certificado", "token", "token_hash",
      "access_token", "refresh_token", "authorization", "certificate", "certificado", "certificate_password",
      "arquivo_cifrado", "private_key", "csc", "csc_token", "csc_token_cifrado", "provider_token",
      "provider_token_cifrado", "jwt_secret", "secret", "api_key", "encryption_key", "fiscal_encryption_key",
      "xml_envio", "xml_retorno", "xml"};
  return s;
}

std::string Minusculas(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

void EscreverTudo(int fd, std::string_view linha) {
  const char* p = linha.data();
  size_t n = linha.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Writes what waits on the list (oldest first) and then `propria`, for as long as lines keep
// arriving; the caller holds `escrevendo`.
void Drenar(Logger::Destino& d, std::string_view propria) {
  thread_local std::string lote;
  while (true) {
    lote.clear();
    Logger::Destino::No* n = d.pilha.exchange(nullptr, std::memory_order_seq_cst);
    Logger::Destino::No* inv = nullptr;
    size_t quantos = 0;
    while (n) {
      auto* prox = n->prox;
      n->prox = inv;
      inv = n;
      n = prox;
    }
    for (n = inv; n;) {
      lote += n->linha;
      ++quantos;
      delete std::exchange(n, n->prox);
    }
    lote += propria;
    propria = {};
    if (!lote.empty()) EscreverTudo(d.fd, lote);
    if (quantos) d.pendentes.fetch_sub(quantos, std::memory_order_relaxed);
    if (lote.capacity() > (1u << 20)) std::string().swap(lote);
    d.escrevendo.store(false, std::memory_order_seq_cst);
    // A line pushed while we wrote, whose writer saw us busy and left, is ours to write.
    if (d.pilha.load(std::memory_order_seq_cst) == nullptr) return;
    if (d.escrevendo.exchange(true, std::memory_order_seq_cst)) return;
  }
}

template <class T>
void Numero(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A string as the JSON serializer writes it: plain printable ASCII is copied, anything else
// (escapes, UTF-8, invalid bytes) goes through the serializer itself, so bytes never differ.
void Texto(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += Value(std::string(s)).dump(-1, ' ', false, Value::error_handler_t::replace);
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

const char* NomeNivel(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

bool PrecisaAspas(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7f) return true;
  return false;
}

void EscreverTexto(std::string& out, const std::string& chave, const Value& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) EscreverTexto(out, chave + "." + it.key(), it.value());
    return;
  }
  std::string s = v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, Value::error_handler_t::replace);
  out += ' ';
  out += chave;
  out += '=';
  if (PrecisaAspas(s))
    out += Value(s).dump(-1, ' ', false, Value::error_handler_t::replace);
  else
    out += s;
}

std::mutex g_default_mu;
Logger& DefaultRef() {
  static Logger l;
  return l;
}

const ContextKey<Logger> kLogger;

}  // namespace

bool Sensivel(std::string_view chave) { return ChavesSensiveis().count(Minusculas(chave)) > 0; }

void Mascarar(Value& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (Sensivel(it.key()))
        it.value() = "[REDACTED]";
      else
        Mascarar(it.value());
    }
  } else if (v.is_array()) {
    for (auto& e : v) Mascarar(e);
  }
}

Attr Group(std::string key, const Attrs& membros) {
  return Attr{std::move(key), Value(), std::make_shared<const Attrs>(membros)};
}

namespace {
// The value written for an attribute, after redaction.
Value Redigido(const Attr& a) {
  if (a.grupo) {
    Value obj = Value::object();
    for (const auto& m : *a.grupo) obj[m.key] = Redigido(m);
    return obj;
  }
  if (Sensivel(a.key)) return "[REDACTED]";
  Value v = a.value;
  Mascarar(v);
  return v;
}
}  // namespace

Logger::Logger() : destino_(std::make_shared<Destino>()) { destino_->fd = STDOUT_FILENO; }

Logger New(std::string_view nivel, std::string_view formato, Saida saida) {
  Logger l;
  std::string n = Minusculas(nivel);
  if (n == "debug")
    l.destino_->nivel = Level::Debug;
  else if (n == "warn" || n == "warning")
    l.destino_->nivel = Level::Warn;
  else if (n == "error")
    l.destino_->nivel = Level::Error;
  else
    l.destino_->nivel = Level::Info;
  l.destino_->texto = Minusculas(formato) == "text";
  if (saida) {
    l.destino_->saida = std::move(saida);
    l.destino_->fd = -1;
  }
  return l;
}

Logger NoDescritor(std::string_view nivel, std::string_view formato, int fd) {
  Logger l = New(nivel, formato);
  l.destino_->fd = fd;
  return l;
}

void Logger::Emitir(std::string_view linha) const {
  Destino& d = *destino_;
  if (d.fd < 0) {
    std::lock_guard lk(d.mu);
    d.saida(linha);
    return;
  }
  if (!d.escrevendo.exchange(true, std::memory_order_seq_cst)) return Drenar(d, linha);
  // A descriptor that stopped draining (a full pipe) holds callers back as a lock did,
  // instead of queueing without bound.
  while (d.pendentes.load(std::memory_order_relaxed) > 10000) std::this_thread::yield();
  d.pendentes.fetch_add(1, std::memory_order_relaxed);
  auto* no = new Destino::No{d.pilha.load(std::memory_order_relaxed), std::string(linha)};
  while (!d.pilha.compare_exchange_weak(no->prox, no, std::memory_order_seq_cst, std::memory_order_relaxed)) {
  }
  if (!d.escrevendo.exchange(true, std::memory_order_seq_cst)) Drenar(d, {});
}

Logger Logger::With(const Attrs& attrs) const {
  Logger l = *this;
  l.attrs_.insert(l.attrs_.end(), attrs.begin(), attrs.end());
  return l;
}

bool Logger::Enabled(Level l) const { return static_cast<int>(l) >= static_cast<int>(destino_->nivel); }

void Logger::Log(Level l, std::string_view msg, const Attrs& attrs) const {
  if (!Enabled(l)) return;
  std::string agora = tempo::FormatarRFC3339Milli(tempo::Agora());
  std::string linha;
  if (destino_->texto) {
    linha = "time=" + agora + " level=" + NomeNivel(l);
    EscreverTexto(linha, "msg", Value(std::string(msg)));
    auto escrever = [&](const Attr& a) { EscreverTexto(linha, a.key, Redigido(a)); };
    for (const auto& a : attrs_) escrever(a);
    for (const auto& a : attrs) escrever(a);
  } else {
    Value rec = Value::object();
    rec["time"] = agora;
    rec["level"] = NomeNivel(l);
    rec["msg"] = std::string(msg);
    auto por = [&](const Attr& a) { rec[a.key] = Redigido(a); };
    for (const auto& a : attrs_) por(a);
    for (const auto& a : attrs) por(a);
    linha = rec.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
  linha += '\n';
  Emitir(linha);
}

void Logger::LogCampos(Level l, std::string_view msg, std::initializer_list<Campo> campos) const {
  if (!Enabled(l)) return;
  // Text lines, a repeated key (the document keeps the first position and the last value)
  // and structured context attributes take the general path.
  bool geral = destino_->texto;
  auto reservada = [](std::string_view k) { return k == "time" || k == "level" || k == "msg"; };
  for (auto a = attrs_.begin(); a != attrs_.end(); ++a) {
    geral = geral || a->grupo || !a->value.is_string() || reservada(a->key);
    for (auto o = attrs_.begin(); o != a; ++o) geral = geral || o->key == a->key;
  }
  for (auto c = campos.begin(); !geral && c != campos.end(); ++c) {
    geral = reservada(c->chave);
    for (const auto& a : attrs_) geral = geral || a.key == c->chave;
    for (auto o = campos.begin(); o != c; ++o) geral = geral || o->chave == c->chave;
  }
  if (geral) {
    Attrs attrs;
    for (const auto& c : campos)
      std::visit([&](auto v) { attrs.push_back({std::string(c.chave), Value(v)}); }, c.valor);
    return Log(l, msg, attrs);
  }
  thread_local std::string linha;
  linha.clear();
  linha += "{\"time\":\"";
  linha += tempo::FormatarRFC3339Milli(tempo::Agora());
  linha += "\",\"level\":\"";
  linha += NomeNivel(l);
  linha += "\",\"msg\":";
  Texto(linha, msg);
  auto chave = [&](std::string_view k) {
    linha += ',';
    Texto(linha, k);
    linha += ':';
  };
  for (const auto& a : attrs_) {
    chave(a.key);
    if (Sensivel(a.key))
      linha += "\"[REDACTED]\"";
    else
      Texto(linha, a.value.get_ref<const std::string&>());
  }
  for (const auto& c : campos) {
    chave(c.chave);
    if (Sensivel(c.chave)) {
      linha += "\"[REDACTED]\"";
    } else if (auto* s = std::get_if<std::string_view>(&c.valor)) {
      Texto(linha, *s);
    } else {
      std::visit(
          [&](auto v) {
            if constexpr (!std::is_same_v<decltype(v), std::string_view>) Numero(linha, v);
          },
          c.valor);
    }
  }
  linha += "}\n";
  Emitir(linha);
  if (linha.capacity() > (64u << 10)) std::string().swap(linha);
}

void SetDefault(Logger l) {
  std::lock_guard lk(g_default_mu);
  DefaultRef() = std::move(l);
}

Logger Default() {
  std::lock_guard lk(g_default_mu);
  return DefaultRef();
}

Context IntoContext(const Context& ctx, Logger l) { return ctx.WithValue(kLogger, std::move(l)); }

Logger FromContext(const Context& ctx) {
  if (auto* l = ctx.Value(kLogger)) return *l;
  return Default();
}

}  // namespace tivra::logger
