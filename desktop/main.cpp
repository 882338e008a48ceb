// tivra [instalacao ARGS | preparar|parar|remover|servico|migrar|versao ARGS | anything else]
// One executable, three roles: the installer and service host, the installation window,
// and the terminal window hosting the web interface.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "comando.h"
#include "janela/janela.h"
#include "servidor/servidor.h"

namespace {

std::optional<tivra::janela::Roteiro> LerRoteiro(int argc, char** argv) {
  std::optional<tivra::janela::Roteiro> r;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--roteiro") {
      if (!r) r.emplace();
      r->arquivo = argv[++i];
    }
  }
  if (!r) return r;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pagina")
      r->pagina = argv[++i];
    else if (a == "--dialogo")
      r->dialogo = argv[++i];
    else if (a == "--captura")
      r->captura = argv[++i];
    else if (a == "--lancador")
      r->lancador = argv[++i];
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string primeiro = argc > 1 ? argv[1] : "";
  if (primeiro == "instalacao") {
    std::cerr << "ERRO: a janela de instalação ainda não está disponível neste computador\n";
    return 1;
  }
  if (tivra::comando::EhComando(primeiro)) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto servidor = [](const char* comando) {
      return [comando](const tivra::Context& ctx, const std::string& arquivo) {
        tivra::servidor::Executar(ctx, comando, arquivo);
      };
    };
    return tivra::comando::Executar(args, tivra::app::kVersao, "production", servidor("migrate-up"), servidor("serve"),
                                    std::cout, std::cerr);
  }
  try {
    tivra::janela::Executar(LerRoteiro(argc, argv));
  } catch (const std::exception& e) {
    // Nothing waits for this code; a window that did not open is a failure, not success.
    std::cerr << "Erro ao iniciar o aplicativo: " << e.what() << "\n";
    return 1;
  }
}
