/*
 * Picks a path under the temporary folder and makes a folder there private to the running user.
 * Creation accepts an entry that already exists, so the checks that follow decide whether it may
 * be used.
 */
#include "atualizacao/pasta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tivra::atualizacao {

std::string PastaTemporaria(const std::string& nome) {
  const char* t = std::getenv("TMPDIR");
  std::string base = t && *t ? t : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + nome;
}

void PrepararPastaPrivada(const std::string& caminho) {
  if (::mkdir(caminho.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error(errno, std::generic_category(), "não foi possível criar a pasta " + caminho);
  struct stat st {};
  // lstat does not follow a link, so the link itself is examined, not its target.
  if (::lstat(caminho.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "não foi possível ler a pasta " + caminho);
  std::string inicio = "a pasta " + caminho + " não é segura: ";
  if (S_ISLNK(st.st_mode)) throw PastaInsegura(inicio + "é um link");
  if (!S_ISDIR(st.st_mode)) throw PastaInsegura(inicio + "não é uma pasta");
  if (st.st_uid != ::geteuid()) throw PastaInsegura(inicio + "pertence a outro usuário");
  // Mode 0755 passes; 0775 carries the group write bit and is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) throw PastaInsegura(inicio + "outros usuários podem gravar nela");
}

}  // namespace tivra::atualizacao
