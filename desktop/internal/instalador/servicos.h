#pragma once
// The two services of a server: `tivra-banco` (the private cluster) and `tivra` (the API),
// as systemd units, as detached processes when systemd is not running, or recorded (tests).
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comando.h"

namespace tivra::instalador {

inline constexpr const char* kServicoBanco = "tivra-banco";
inline constexpr const char* kServicoApi = "tivra";

struct Unidade {
  std::string nome;
  std::string descricao;
  std::vector<std::string> comando;  // ExecStart, one word per element
  std::string requer;                // Requires= and After=, empty for none
  std::string sinalDeParada;         // KillSignal=, empty for SIGTERM
  std::vector<std::pair<std::string, std::string>> ambiente;
  std::string usuario = "tivra";
};

// The unit file's text.
std::string TextoDaUnidade(const Unidade& u);
// The unit read back from its text (the fields above).
Unidade LerUnidade(const std::string& nome, const std::string& texto);
// A command line word as systemd reads it: quoted when it has blanks or quotes.
std::string PalavraDeComando(const std::string& w);

class GerenciadorDeServicos {
 public:
  virtual ~GerenciadorDeServicos() = default;
  virtual bool Existe(const std::string& nome) = 0;
  // Creates the service (enabled), or refreshes an existing one's command and dependency.
  virtual void Registrar(const Unidade& u) = 0;
  // Returns once the service runs; a service that stops while starting fails at once.
  virtual void Iniciar(const std::string& nome) = 0;
  // "active", "activating", "inactive", "failed", "deactivating", or "" when unknown.
  virtual std::string Estado(const std::string& nome) = 0;
  // Stops (failure to stop is no error) and, with apagar, deletes the service.
  virtual void Parar(const std::string& nome, bool apagar) = 0;
};

// Runs systemctl; tests record the calls. Returns the output; throws on failure.
using Executor = std::function<std::string(const std::vector<std::string>& args)>;

struct Tempos {
  std::chrono::milliseconds intervalo{500};
  std::chrono::milliseconds inicio{90000};
  std::chrono::milliseconds parada{60000};
};

// Units in `pasta` (/etc/systemd/system), driven through systemctl.
std::unique_ptr<GerenciadorDeServicos> Systemd(std::string pasta, Executor systemctl, std::string pastaLogs,
                                               Tempos t = {});
// Units kept in `pasta`; their command lines run detached as their user, with a pid file.
std::unique_ptr<GerenciadorDeServicos> Processos(std::string pasta, std::string pastaLogs, Tempos t = {});

// Records every call and keeps states in memory.
class GerenciadorFalso : public GerenciadorDeServicos {
 public:
  bool Existe(const std::string& nome) override;
  void Registrar(const Unidade& u) override;
  void Iniciar(const std::string& nome) override;
  std::string Estado(const std::string& nome) override;
  void Parar(const std::string& nome, bool apagar) override;

  std::vector<std::string> chamadas;  // "registrar tivra", "iniciar tivra-banco", ...
  std::map<std::string, Unidade> unidades;
  std::map<std::string, std::string> estados;
  std::function<void(const std::string& nome)> aoIniciar;  // may throw
  std::function<void(const std::string& nome)> aoParar;    // may throw
};

bool SystemdRodando();

}  // namespace tivra::instalador
