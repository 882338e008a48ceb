#pragma once
// The executable as its own installer and service host: the command words, their flags,
// the installation's folders and the progress log.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/contexto.h"

namespace tivra::instalador {

class GerenciadorDeServicos;

// A server operation on a settings file; failures are thrown.
using Operacao = std::function<void(const Context& ctx, const std::string& arquivoConfig)>;

struct Backend {
  Operacao Migrar;  // "migrate-up"
  Operacao Servir;  // "serve", until ctx is cancelled
};

// One progress line per call; preparation and removal never write to the console.
using Log = std::function<void(const std::string& linha)>;

struct Opcoes {
  std::string Raiz;
  std::string Pasta;
  std::string Papel = "servidor";
  std::string Servidor;
  int Porta = 8080;
  std::string Ambiente;
  std::string Versao;
  Operacao Migrar;

  std::string conf() const;
  std::string maquina() const;
  std::string logs() const;
  std::string dados() const;
  std::string banco() const;  // Raiz/banco
  std::string backups() const;
  std::string xmls() const;
  std::string executavel() const;
  std::string servicos() const;  // unit copies kept when systemd is not running
};

// $TIVRA_SISTEMA, else /var/lib/tivra.
std::string PastaDoSistema();
std::string CaminhoDaConf();
std::string CaminhoDaMaquina();
std::string CaminhoDosLogs();
// The folder of /proc/self/exe, else /opt/tivra.
std::string RaizPadrao();
// A PostgreSQL program: the root's banco/bin when it has it, else the system's PostgreSQL 15.
std::string BinBanco(const std::string& raiz, std::string_view programa);
// The private cluster's port: 5439, or $TIVRA_PORTA_BANCO (tests).
int PortaDoBanco();

bool Eh(std::string_view palavra);

// Accents, the ellipsis and dashes replaced by plain ASCII, for the setup program's console.
std::string SemAcentos(std::string_view s);

using Relogio = std::function<std::chrono::system_clock::time_point()>;

// The progress log: the console, and with nsis also logs/instalacao.log (accents kept,
// date in front). `Erro` writes the final "ERRO:" line to both.
class Registro {
 public:
  Registro(bool nsis, const std::string& pastaLogs, Relogio relogio, std::ostream& saida, std::ostream& erros);
  ~Registro();
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;
  void Linha(const std::string& msg);
  void Erro(const std::string& msg);
  Log Funcao();

 private:
  bool nsis_;
  int fd_ = -1;
  Relogio relogio_;
  std::ostream& saida_;
  std::ostream& erros_;
};

// What a command needs from outside, replaceable in tests.
struct Dependencias {
  Relogio relogio;  // empty: the system clock
  // Empty: systemd when it runs, else detached processes.
  std::function<std::unique_ptr<GerenciadorDeServicos>(const Opcoes&, const Log&)> gerenciador;
  bool sinais = true;  // SIGINT/SIGTERM cancel the command (off in tests that run in-process)
};

// Runs args[0] with its flags; returns the process exit code (0 or 1).
int Executar(const std::vector<std::string>& args, std::string_view versao, std::string_view ambiente,
             const Backend& backend, std::ostream& saida, std::ostream& erros, const Dependencias& deps = {});

}  // namespace tivra::instalador
