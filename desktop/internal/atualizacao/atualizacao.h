#pragma once
// The terminal's side of an update: download the installer the shop's server relays, check
// it against the maker's signature and refuse anything not newer than this program, then
// hand it to the system's elevation prompt (pkexec) and return once it has taken over.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "atualizacao/versao.h"

namespace tivra::atualizacao {

struct Baixado {
  std::string Caminho;  // the verified installer, mode 0700
  std::string Versao;
};

// Bytes received so far and the answer's Content-Length (-1 when not announced).
using Progresso = std::function<void(int64_t recebido, int64_t total)>;

struct OpcoesDeDownload {
  std::string VersaoLocal;  // this program's version; only newer installers are accepted
  std::string Chave;        // the maker's public key (Base64)
  std::chrono::milliseconds IntervaloDeAviso{200};
};

// GET <api>/atualizacao/instalador with the access token into `pasta` (private, see
// PrepararPastaPrivada). Every failure throws std::runtime_error with the text the page
// shows, and leaves no file of this attempt behind.
Baixado Baixar(std::stop_token parar, const std::string& api, const std::string& token, const std::string& pasta,
               const Progresso& progresso, const OpcoesDeDownload& opcoes);

// Starts a program and reports how the start went.
class Lancador {
 public:
  virtual ~Lancador() = default;
  // Runs `argv` and returns once the program has taken over; throws on failure.
  virtual void Iniciar(const std::vector<std::string>& argv) = 0;
};

// pkexec: returns 0 once the child no longer runs `programa` (it executed the installer), or
// throws ErroAoIniciar with the child's exit status when it ended before that.
class ErroAoIniciar : public std::runtime_error {
 public:
  ErroAoIniciar(int codigo, const std::string& texto) : std::runtime_error(texto), codigo(codigo) {}
  int codigo;
};
class LancadorPkexec : public Lancador {
 public:
  explicit LancadorPkexec(std::string programa = "pkexec") : programa_(std::move(programa)) {}
  void Iniciar(const std::vector<std::string>& argv) override;

 private:
  std::string programa_;
};

// Test mode: appends the installer's path (argv[1]) to a file, one per line.
class LancadorEmArquivo : public Lancador {
 public:
  explicit LancadorEmArquivo(std::string arquivo) : arquivo_(std::move(arquivo)) {}
  void Iniciar(const std::vector<std::string>& argv) override;

 private:
  std::string arquivo_;
};

// pkexec clears the environment, so the user's display goes as arguments:
// ["pkexec", installer, "--display", …, "--xauthority", …, "--wayland-display", …,
// "--xdg-runtime-dir", …] with the variables that are set.
std::vector<std::string> ArgumentosDoInstalador(const std::string& programa, const std::string& instalador);

// Runs the installer through the launcher. Exit 126 of pkexec (the person dismissed the
// prompt) and any other failure become the page's texts.
void Executar(Lancador& lancador, const std::string& instalador, const std::string& programa = "pkexec");

}  // namespace tivra::atualizacao
