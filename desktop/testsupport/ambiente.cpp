/*
 * Gives tests a private folder and temporary environment changes, both undone by destructors, plus
 * whole-file reads and writes in binary mode. Variaveis records what a variable held before its
 * first change, with nullopt meaning it was unset.
 */
#include "ambiente.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tivra::desktop_teste {

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "tivra-desktop-XXXXXX").string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou");
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(caminho_, ec);
}

Variaveis::~Variaveis() {
  for (auto& [nome, valor] : antes_) {
    if (valor)
      setenv(nome.c_str(), valor->c_str(), 1);
    else
      unsetenv(nome.c_str());
  }
}

void Variaveis::Definir(const std::string& nome, const std::optional<std::string>& valor) {
  // Only the first call saves: with X=a, setting b and then c still restores a.
  if (!antes_.count(nome)) {
    const char* v = std::getenv(nome.c_str());
    antes_[nome] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  if (valor)
    setenv(nome.c_str(), valor->c_str(), 1);
  else
    unsetenv(nome.c_str());
}

std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void GravarArquivo(const std::string& caminho, const std::string& conteudo) {
  std::ofstream(caminho, std::ios::binary) << conteudo;
}

}  // namespace tivra::desktop_teste
