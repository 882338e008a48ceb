#pragma once
// Download folders under the shared temporary folder: created 0700 and refused when another
// user could swap files in them (a link, another owner, writable by group or others).
#include <stdexcept>
#include <string>

namespace tivra::atualizacao {

class PastaInsegura : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $TMPDIR (else /tmp) joined with `nome`.
std::string PastaTemporaria(const std::string& nome);

// Creates the folder (0700) when missing, then checks it. Throws PastaInsegura, or
// std::system_error when it cannot be created.
void PrepararPastaPrivada(const std::string& caminho);

}  // namespace tivra::atualizacao
