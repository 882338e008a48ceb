#pragma once
// Outside programs for the installer: started without a shell, as a given user when asked,
// with PATH, the locale and the extra entries as their whole environment.
#include <string>
#include <vector>

#include "core/contexto.h"

namespace tivra::instalador {

struct Programa {
  std::string caminho;  // absolute, or a name looked up in PATH
  std::vector<std::string> args;
  std::vector<std::string> env;  // extra KEY=VALUE entries
  std::string usuario;           // empty: this process's user
};

// Runs to the end; returns stdout and stderr together. A program that cannot start or ends
// with a non-zero status throws "<name> <args>: <cause>\n<output>". Cancelling ctx kills it.
std::string Rodar(const Context& ctx, const Programa& p);

// The system user and group `tivra` (and the group `tivra-backup`), created when missing.
void GarantirUsuario(const Context& ctx);
struct Conta {
  unsigned uid;
  unsigned gid;
};
Conta ContaDoServico();    // throws when `tivra` does not exist
unsigned GrupoDeBackup();  // gid of tivra-backup
// A program in PATH, or empty.
std::string NoPath(const std::string& nome);

}  // namespace tivra::instalador
