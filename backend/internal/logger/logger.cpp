#include "logger/logger.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/tempo.h"

namespace tivra::logger {

struct Logger::Destino {
  Level nivel = Level::Info;
  bool texto = false;
  Saida saida;  // a function sink is called under mu, one line at a time
  std::mutex mu;

  // A descriptor sink. Callers copy their line into a ring shared by all and go on: a place
  // is taken with one atomic addition and marked ready once filled, with no allocation and
  // no lock. One thread of the sink's own writes the ready lines in order of their places,
  // in one call per batch, waiting a moment between calls so that a busy server writes many
  // lines at a time instead of one call per line.
  int fd = -1;
  // Each record starts a 64-byte block of the ring: an 8-byte word (length, external bit) and
  // the bytes, padded to whole blocks, so no two callers write the same cache line. A record
  // is ready when the mark of its first block holds the record's own place: a place is never
  // used twice, so no mark left from an earlier lap can pass for it, and the writer never has
  // to clear what it read. A line too long for the ring travels as a pointer to a copy of its own.
  static constexpr size_t kBloco = 64;
  static constexpr size_t kAnel = 4u << 20;
  static constexpr size_t kLongaDemais = 64u << 10;
  static constexpr uint64_t kExterno = 1ull << 32;
  std::unique_ptr<uint64_t[]> anel;                 // kAnel bytes
  std::unique_ptr<std::atomic<uint64_t>[]> marcas;  // one per block; ~0 before its first record
  alignas(64) std::atomic<uint64_t> reservado{0};   // bytes ever taken by callers
  alignas(64) std::atomic<uint64_t> liberado{0};    // bytes ever written out
  // The writer sleeps (kDormindo) only with nothing ready; whoever readies a line then wakes it.
  static constexpr int kAcordado = 0, kDormindo = 1;
  alignas(64) std::atomic<int> estado{kAcordado};
  std::atomic<bool> parar{false};
  std::once_flag partida;
  std::thread escritor;

  void Preparar() {
    anel.reset(new uint64_t[kAnel / 8]);
    marcas.reset(new std::atomic<uint64_t>[kAnel / kBloco]);
    for (size_t i = 0; i < kAnel / kBloco; ++i) marcas[i].store(~uint64_t{0}, std::memory_order_relaxed);
  }
  static uint64_t Tamanho(size_t n) { return (8 + n + kBloco - 1) / kBloco * kBloco; }
  char* Byte(uint64_t pos) { return reinterpret_cast<char*>(anel.get()) + (pos % kAnel); }
  std::atomic<uint64_t>& Marca(uint64_t pos) { return marcas[(pos % kAnel) / kBloco]; }
  bool Pronto(uint64_t pos, std::memory_order o) { return Marca(pos).load(o) == pos; }
  // Copies between the ring and a buffer across the end of the ring.
  void Gravar(uint64_t pos, const char* p, size_t n) {
    size_t ate = std::min(n, kAnel - pos % kAnel);
    std::memcpy(Byte(pos), p, ate);
    if (ate < n) std::memcpy(Byte(0), p + ate, n - ate);
  }
  void Ler(uint64_t pos, size_t n, std::string& saida) {
    size_t ate = std::min(n, kAnel - pos % kAnel);
    saida.append(Byte(pos), ate);
    if (ate < n) saida.append(Byte(0), n - ate);
  }

  void Acordar() {
    if (estado.load(std::memory_order_seq_cst) == kDormindo &&
        estado.exchange(kAcordado, std::memory_order_seq_cst) == kDormindo)
      estado.notify_one();
  }

  ~Destino() {
    if (escritor.joinable()) {
      // Whatever is ready is written before the sink goes.
      parar.store(true, std::memory_order_seq_cst);
      estado.store(kAcordado, std::memory_order_seq_cst);
      estado.notify_one();
      escritor.join();
    }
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

// Between two writes the lines of this long gather into one batch: a thousand calls a second
// at most, and a line is out no later than this after it was logged.
constexpr auto kJanela = std::chrono::milliseconds(1);

// The sink's writer: takes the ready records from where it stopped, in order of their places,
// writes them in one call, clears their places and hands them back; sleeps when the next
// place is not ready. At the end it writes what is ready and returns.
void Escrever(Logger::Destino& d) {
  using D = Logger::Destino;
  std::string lote;
  uint64_t pos = d.liberado.load(std::memory_order_relaxed);
  while (true) {
    uint64_t inicio = pos;
    lote.clear();
    while (lote.size() < (1u << 20) && d.Pronto(pos, std::memory_order_acquire)) {
      uint64_t cab;
      std::memcpy(&cab, d.Byte(pos), sizeof cab);
      size_t n = static_cast<size_t>(cab & 0xffffffffu);
      if (cab & D::kExterno) {
        std::string* longa = nullptr;
        std::memcpy(&longa, d.Byte(pos + 8), sizeof longa);
        lote += *longa;
        delete longa;
      } else {
        d.Ler(pos + 8, n, lote);
      }
      pos += D::Tamanho(n);
    }
    if (pos != inicio) {
      EscreverTudo(d.fd, lote);
      d.liberado.store(pos, std::memory_order_seq_cst);
      if (lote.capacity() > (2u << 20)) std::string().swap(lote);
      if (!d.parar.load(std::memory_order_seq_cst)) std::this_thread::sleep_for(kJanela);
      continue;
    }
    if (d.parar.load(std::memory_order_seq_cst)) return;
    d.estado.store(D::kDormindo, std::memory_order_seq_cst);
    // A line readied after the look above, whose caller saw the writer awake, is seen here;
    // one readied after this look finds the writer asleep and wakes it.
    if (d.Pronto(pos, std::memory_order_seq_cst) || d.parar.load(std::memory_order_seq_cst)) {
      d.estado.store(D::kAcordado, std::memory_order_seq_cst);
      continue;
    }
    d.estado.wait(D::kDormindo, std::memory_order_seq_cst);
  }
}

template <class T>
void Numero(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Length of the well-formed UTF-8 sequence starting at s[i] (the table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing past U+10FFFF), or 0.
size_t SequenciaUTF8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t resta = s.size() - i;
  auto cont = [&](size_t k) { return k < resta && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (resta < 3 || !cont(2)) return 0;
    unsigned char d = b(1);
    bool ok = c == 0xE0 ? (d >= 0xA0 && d <= 0xBF) : c == 0xED ? (d >= 0x80 && d <= 0x9F) : (d & 0xC0) == 0x80;
    return ok ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (resta < 4 || !cont(2) || !cont(3)) return 0;
    unsigned char d = b(1);
    bool ok = c == 0xF0 ? (d >= 0x90 && d <= 0xBF) : c == 0xF4 ? (d >= 0x80 && d <= 0x8F) : (d & 0xC0) == 0x80;
    return ok ? 4 : 0;
  }
  return 0;
}

// A string as the JSON serializer writes it. Printable ASCII and well-formed UTF-8 are copied
// as they are, which is what the serializer does with them; anything it would escape or
// replace (control bytes, quotes, backslashes, DEL, malformed UTF-8) sends the whole string
// through the serializer itself, so bytes never differ.
void Texto(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Eight bytes at a time while none is a control byte, a quote, a backslash, DEL or above.
    constexpr uint64_t kUns = 0x0101010101010101ull, kAltos = 0x8080808080808080ull;
    auto temZero = [](uint64_t v) { return (v - kUns) & ~v & kAltos; };
    while (i + 8 <= s.size()) {
      uint64_t v;
      std::memcpy(&v, s.data() + i, 8);
      if ((v & kAltos) | ((v - 0x20 * kUns) & kAltos) | temZero(v ^ (0x22 * kUns)) | temZero(v ^ (0x5c * kUns)) |
          temZero(v ^ (0x7f * kUns)))
        break;
      i += 8;
    }
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    size_t n = c >= 0x80 ? SequenciaUTF8(s, i) : 0;
    if (n == 0) {
      out += Value(std::string(s)).dump(-1, ' ', false, Value::error_handler_t::replace);
      return;
    }
    i += n;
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

// The context's logger, or a base and one attribute to derive it from when asked.
struct NoContexto {
  Logger log;
  std::string chave, valor;
  bool derivar = false;
};
const ContextKey<NoContexto> kLogger;

}  // namespace

bool Sensivel(std::string_view chave) {
  // Most keys share neither first letter nor length with a sensitive one: a table of those
  // pairs answers them without hashing.
  static const auto pares = [] {
    std::array<uint32_t, 256> t{};
    for (std::string_view k : ChavesSensiveis())
      if (k.size() < 32) t[static_cast<unsigned char>(k[0])] |= 1u << k.size();
    return t;
  }();
  if (chave.empty() || chave.size() >= 32) return false;
  unsigned char p = static_cast<unsigned char>(chave[0]);
  if (p >= 'A' && p <= 'Z') p = static_cast<unsigned char>(p - 'A' + 'a');
  if (!(pares[p] & (1u << chave.size()))) return false;
  char baixa[32];
  for (size_t i = 0; i < chave.size(); ++i) {
    char c = chave[i];
    baixa[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return ChavesSensiveis().count(std::string_view(baixa, chave.size())) > 0;
}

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
  std::call_once(d.partida, [&d] {
    d.Preparar();
    d.escritor = std::thread([&d] { Escrever(d); });
  });
  bool externa = linha.size() > Destino::kLongaDemais;
  size_t n = externa ? sizeof(std::string*) : linha.size();
  uint64_t total = Destino::Tamanho(n);
  uint64_t pos = d.reservado.fetch_add(total, std::memory_order_relaxed);
  // A ring the descriptor does not keep up with (a full pipe) holds callers back as a lock
  // would, instead of queueing without bound.
  while (pos + total - d.liberado.load(std::memory_order_acquire) > Destino::kAnel) {
    d.Acordar();
    std::this_thread::yield();
  }
  uint64_t cab = n | (externa ? Destino::kExterno : 0);
  d.Gravar(pos, reinterpret_cast<const char*>(&cab), sizeof cab);
  if (externa) {
    auto* longa = new std::string(linha);
    d.Gravar(pos + 8, reinterpret_cast<const char*>(&longa), sizeof longa);
  } else {
    d.Gravar(pos + 8, linha.data(), n);
  }
  d.Marca(pos).store(pos, std::memory_order_seq_cst);
  d.Acordar();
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
  tempo::AnexarRFC3339Milli(linha, tempo::Agora());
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

Context IntoContext(const Context& ctx, Logger l) {
  return ctx.WithValue(kLogger, NoContexto{std::move(l)});
}

Context IntoContextCom(const Context& ctx, const Logger& base, std::string chave, std::string valor) {
  return ctx.WithValue(kLogger, NoContexto{base, std::move(chave), std::move(valor), true});
}

Logger FromContext(const Context& ctx) {
  if (auto* n = ctx.Value(kLogger)) return n->derivar ? n->log.With({{n->chave, n->valor}}) : n->log;
  return Default();
}

Logger Logger::NestaThread() const {
  // The thread keeps one record holding the sink; copies of the result share the record's
  // counter, which only this thread touches in the common case. Another sink replaces it.
  struct Arrendamento {
    std::shared_ptr<Destino> destino;
  };
  thread_local std::shared_ptr<Arrendamento> atual;
  if (!atual || atual->destino.get() != destino_.get()) atual = std::make_shared<Arrendamento>(Arrendamento{destino_});
  Logger l{SemDestino{}};
  l.destino_ = std::shared_ptr<Destino>(atual, atual->destino.get());
  l.attrs_ = attrs_;
  return l;
}

}  // namespace tivra::logger
