// tivra-escpos-texto [FILE]: prints an ESC/POS job (a file, or standard input) as
// readable text, for reviewing the golden receipts.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "impressao/render.h"

int main(int argc, char** argv) {
  std::string job;
  if (argc > 1) {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      std::cerr << "não foi possível abrir " << argv[1] << "\n";
      return 1;
    }
    job.assign(std::istreambuf_iterator<char>(f), {});
  } else {
    job.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::cout << tivra::impressao::RenderizarEscPos(job);
  return 0;
}
