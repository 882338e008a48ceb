#pragma once
// Test helpers of the desktop core: a private temporary folder and environment variables
// restored when the test ends.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tivra::desktop_teste {

class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  const std::string& Caminho() const { return caminho_; }

 private:
  std::string caminho_;
};

// Sets variables for the test's lifetime; the previous values come back at the end.
class Variaveis {
 public:
  ~Variaveis();
  void Definir(const std::string& nome, const std::optional<std::string>& valor);

 private:
  std::map<std::string, std::optional<std::string>> antes_;
};

std::string LerArquivo(const std::string& caminho);
void GravarArquivo(const std::string& caminho, const std::string& conteudo);

}  // namespace tivra::desktop_teste
