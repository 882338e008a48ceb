// Build tool: writes the compact NCM word index of a table's JSON text.
//   tivra-indice-ncm tabela.json indice.idx
#include <fstream>
#include <iostream>
#include <sstream>

#include "ncm/indice.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: tivra-indice-ncm tabela.json indice.idx\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("não foi possível ler ") + argv[1]);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = tivra::ncm::Compactar(tivra::ncm::LerJson(ss.str()));
    tivra::ncm::Indice verificado(bytes);  // the server will refuse what does not check out
    std::string tmp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) throw std::runtime_error("falha ao escrever " + tmp);
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) throw std::runtime_error(std::string("falha ao gravar ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "tivra-indice-ncm: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
