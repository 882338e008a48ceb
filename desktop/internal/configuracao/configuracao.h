#pragma once
// What belongs to this computer and this user rather than to the shop: the server
// address, the receipt printer and its width, the backup mirror folder, the machine's
// role and the menu modules. One small JSON file per user.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::configuracao {

// Every failure of this module; the text is shown to the user unchanged.
class ErroDeConfiguracao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Local {
  std::string servidor;
  std::string impressora;
  long long colunas_do_cupom = 0;
  std::string pasta_de_backup;
  std::string papel;                                // left out of the file when empty
  std::optional<std::vector<std::string>> modulos;  // left out when empty

  // The receipt width in use: 32, 42 or 48; anything else prints at 48.
  int Colunas() const;
  bool operator==(const Local&) const = default;
};

// The record as the file and the web interface see it, keys in the file's order.
std::string Codificar(const Local& l);

// $XDG_CONFIG_HOME/Tivra when that is absolute, else $HOME/.config/Tivra.
std::string Pasta();
// config.json in the folder; a missing file is the empty record.
Local Ler(const std::string& pasta);
// Folder 0700, config.json.tmp 0600, then renamed over config.json.
void Gravar(const std::string& pasta, const Local& l);
// Read, change, write, under one process-wide lock. A missing or corrupt file counts as
// empty; a file that exists but cannot be read stops the change and nothing is written.
void Alterar(const std::function<void(Local&)>& mudar);
// Fills the server (when empty) and always the role from the machine file.
Local ComPadraoDaMaquina(const std::string& caminhoDaMaquina, Local l);
// Scheme and host of a server address; throws with the user's message.
std::string NormalizarServidor(std::string_view endereco);
// $TIVRA_SISTEMA/maquina.json, or /var/lib/tivra/maquina.json.
std::string CaminhoDaMaquina();

}  // namespace tivra::configuracao
