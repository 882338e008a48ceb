#pragma once
// Just enough of URL parsing for server addresses typed by people: scheme, optional user
// information, host with optional port, path and query. The fragment is dropped.
#include <optional>
#include <string>
#include <string_view>

namespace tivra::configuracao {

struct URL {
  std::string esquema;  // lower case
  std::string host;     // host[:port], as typed
  std::string caminho;
  std::string consulta;
  bool opaco = false;  // "scheme:rest" without "//"

  std::string Hostname() const;
  std::string Porta() const;
};

// nullopt when the text is not a URL (control characters, a bad scheme, a bad port or a
// character that cannot be in a host name).
std::optional<URL> AnalisarURL(std::string_view texto);
// Unicode white space removed from both ends.
std::string Aparar(std::string_view texto);

}  // namespace tivra::configuracao
