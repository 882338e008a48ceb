// tivra [instalacao ARGS | preparar|parar|remover|servico|migrar|versao ARGS | anything else]
// One executable, three roles: the installer and service host, the installation window,
// and the terminal window hosting the web interface.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "instalador/comando.h"
#include "instalador/instalacao.h"
#include "janela/janela.h"
#include "servidor/servidor.h"

namespace {

// Yields nullopt unless --roteiro is followed by a value, so --pagina and the others mean nothing
// on their own. Two passes let the options come in either order: `--pagina x --roteiro y` fills
// both fields. When an option is repeated, the last value wins.
std::optional<tivra::janela::Roteiro> LerRoteiro(int argc, char** argv) {
  std::optional<tivra::janela::Roteiro> r;
  // Stopping at i + 1 < argc guarantees that argv[++i] exists; an option left last without a value
  // is ignored.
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
    // The test mode's own options are not the setup program's flags.
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      // The option is dropped together with its value: `instalacao --roteiro r.txt -modo instalar`
      // leaves {"-modo", "instalar"} in args. One without a value is kept and reaches the flag
      // parser.
      if ((a == "--roteiro" || a == "--pagina" || a == "--dialogo" || a == "--captura") && i + 1 < argc)
        ++i;
      else
        args.push_back(a);
    }
    std::string erro;
    auto flags = tivra::instalador::LerFlagsDaInstalacao(args, erro);
    // Bad flags exit with 2 and an exception from the window exits with 1, so a caller can tell
    // them apart.
    if (!flags) {
      std::cerr << "instalacao: " << erro << "\n"
                << "  -app string\n    \texecutável a abrir no fim\n"
                << "  -de string\n    \tversão que estava instalada\n"
                << "  -modo string\n    \tinstalar ou atualizar (default \"atualizar\")\n"
                << "  -pasta string\n    \tpasta dos arquivos de conversa com o NSIS\n";
      return 2;
    }
    tivra::instalador::Instalacao inst(*flags, std::string(tivra::app::kVersao));
    try {
      tivra::janela::ExecutarInstalacao(inst, LerRoteiro(argc, argv));
    } catch (const std::exception& e) {
      std::cerr << "Erro ao abrir a janela de instalação: " << e.what() << "\n";
      return 1;
    }
  }
  if (tivra::instalador::Eh(primeiro)) {
    // Starts at argv + 1, so args[0] is the command word itself, not the program's path.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The inner lambda keeps a bare pointer, which stays valid because only string literals are
    // passed in.
    auto servidor = [](const char* comando) {
      return [comando](const tivra::Context& ctx, const std::string& arquivo) {
        tivra::servidor::Executar(ctx, comando, arquivo);
      };
    };
    return tivra::instalador::Executar(args, tivra::app::kVersao, "production",
                                       {servidor("migrate-up"), servidor("serve")}, std::cout, std::cerr);
  }
  try {
    tivra::janela::Executar(LerRoteiro(argc, argv));
  } catch (const std::exception& e) {
    // Nothing waits for this code; a window that did not open is a failure, not success.
    std::cerr << "Erro ao iniciar o aplicativo: " << e.what() << "\n";
    return 1;
  }
}
