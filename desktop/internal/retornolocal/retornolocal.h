#pragma once
// Catches the sign-in redirect: a short-lived HTTP listener on 127.0.0.1 that takes the
// one redirect of the consent page, shows the user a small page and hands the code,
// state and error back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Server;
}

namespace tivra::retornolocal {

class ErroDoRetorno : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Retorno {
  std::string codigo, estado, erro;
};
void to_json(nlohmann::json& j, const Retorno& r);

// One pending catcher. Closing is idempotent and stops the listener within 2 s.
class Espera {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static std::shared_ptr<Espera> Abrir();
  ~Espera();
  Espera(const Espera&) = delete;
  Espera& operator=(const Espera&) = delete;

  std::string URL() const;
  int Porta() const { return porta_; }
  // The first redirect; throws on time-out, a stopped token or a closed catcher, and
  // closes the catcher on every way out.
  Retorno Aguardar(std::stop_token parar, std::chrono::steady_clock::duration limite);
  void Fechar();

 private:
  Espera();
  void Receber(const std::string& codigo, const std::string& estado, const std::string& erro);

  std::unique_ptr<httplib::Server> servidor_;
  int porta_ = 0;
  std::thread servindo_, encerrando_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::optional<Retorno> retorno_;
  bool fechado_ = false;
  std::atomic<bool> terminou_{false};
};

// The page the browser shows after the redirect.
std::string Pagina(const std::string& erro);

// Opens an address in the user's browser; the window's is the desktop default handler.
class Navegador {
 public:
  virtual ~Navegador() = default;
  virtual void Abrir(const std::string& endereco) = 0;
};
Navegador& NavegadorDoSistema();
// Only an absolute http or https address goes to the browser.
void ValidarEnderecoDoNavegador(const std::string& endereco);

}  // namespace tivra::retornolocal

namespace tivra::retornolocal {

// The one pending catcher of the process and the lock that guards it; the lock is never
// held while waiting.
class Pendente {
 public:
  // Closes any pending catcher, opens a new one and gives its redirect address.
  std::string Abrir();
  // Opens the consent address in the browser and waits for the redirect.
  Retorno Aguardar(const std::string& consentimento, Navegador& navegador, std::stop_token parar,
                   std::chrono::steady_clock::duration limite);
  void Cancelar();

 private:
  std::mutex m_;
  std::shared_ptr<Espera> espera_;
};

}  // namespace tivra::retornolocal
