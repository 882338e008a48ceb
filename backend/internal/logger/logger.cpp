#include "logger/logger.h"

#include <algorithm>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

#include "core/tempo.h"

namespace tivra::logger {

struct Logger::Destino {
  Level nivel = Level::Info;
  bool texto = false;
  Saida saida;
  std::mutex mu;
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

void EscreverStdout(std::string_view linha) {
  const char* p = linha.data();
  size_t n = linha.size();
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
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

Logger::Logger() : destino_(std::make_shared<Destino>()) { destino_->saida = EscreverStdout; }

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
  if (saida) l.destino_->saida = std::move(saida);
  return l;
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
  std::lock_guard lk(destino_->mu);
  destino_->saida(linha);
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
