#pragma once
// Structured logger: one record per line on standard output, JSON (default) or
// key=value text. Values of sensitive keys are replaced by "[REDACTED]" at every
// nesting level before anything is written.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/contexto.h"

namespace tivra::logger {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

using Value = nlohmann::ordered_json;
struct Attr;
using Attrs = std::vector<Attr>;
struct Attr {
  std::string key;
  Value value;
  // Set for a group: its members are judged each by its own key, and a sensitive group
  // name does not blank the whole group.
  std::shared_ptr<const Attrs> grupo = nullptr;
};

// A group: an attribute whose members are judged each by its own key.
Attr Group(std::string key, const Attrs& membros);

// Where complete lines go. The default writes to standard output.
using Saida = std::function<void(std::string_view linha)>;

// A field of a line written without building a JSON document (the access log's path).
struct Campo {
  std::string_view chave;
  std::variant<std::string_view, int64_t, uint64_t> valor;
};

class Logger {
 public:
  Logger();  // info level, JSON, standard output

  Logger With(const Attrs& attrs) const;
  bool Enabled(Level l) const;
  void Log(Level l, std::string_view msg, const Attrs& attrs = {}) const;
  void Debug(std::string_view msg, const Attrs& a = {}) const { Log(Level::Debug, msg, a); }
  void Info(std::string_view msg, const Attrs& a = {}) const { Log(Level::Info, msg, a); }
  void Warn(std::string_view msg, const Attrs& a = {}) const { Log(Level::Warn, msg, a); }
  void Error(std::string_view msg, const Attrs& a = {}) const { Log(Level::Error, msg, a); }
  // The same line Log would write for these fields, byte for byte, built straight into a
  // per-thread buffer.
  void LogCampos(Level l, std::string_view msg, std::initializer_list<Campo> campos) const;

  // The same logger, whose copies count their references on a record of the calling thread:
  // copies made per request on every worker would otherwise all update one shared counter.
  Logger NestaThread() const;

  struct Destino;

 private:
  struct SemDestino {};
  explicit Logger(SemDestino) {}
  friend Logger New(std::string_view, std::string_view, Saida);
  friend Logger NoDescritor(std::string_view, std::string_view, int);
  void Emitir(std::string_view linha) const;
  std::shared_ptr<Destino> destino_;
  Attrs attrs_;
};

// Level text: debug; warn/warning; error; anything else info (case-insensitive).
// Format text: "text" (case-insensitive) for key=value lines, anything else JSON.
Logger New(std::string_view nivel, std::string_view formato, Saida saida = nullptr);
// Lines written to a file descriptor with one write(2) per batch: threads never queue on a lock
// per line, whoever finds the descriptor idle writes every line waiting.
Logger NoDescritor(std::string_view nivel, std::string_view formato, int fd);

// True when the key (compared lower-cased, exactly) is one whose value is never written.
bool Sensivel(std::string_view chave);
// Replaces sensitive values inside a JSON object tree, recursively.
void Mascarar(Value& v);

// The process default logger (installed by the server entry).
void SetDefault(Logger l);
Logger Default();

Context IntoContext(const Context& ctx, Logger l);
// Like IntoContext(ctx, base.With({{chave, valor}})), with the derived logger built only when
// FromContext asks for it: most requests never log beyond their access line.
Context IntoContextCom(const Context& ctx, const Logger& base, std::string chave, std::string valor);
// The context's logger, or the process default.
Logger FromContext(const Context& ctx);

}  // namespace tivra::logger
