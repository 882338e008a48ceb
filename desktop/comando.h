#pragma once
// The installer and service-host commands of the executable. Only `versao`, `migrar` and
// `servico` do their work here; the installer's own commands answer that they are not
// available on this computer yet.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contexto.h"

namespace tivra::comando {

using FuncaoDoServidor = std::function<void(const Context& ctx, const std::string& arquivoConfig)>;

// The commands this module answers, exact and case-sensitive.
bool EhComando(std::string_view nome);

// Runs args[0] with its flags; returns the process's exit code. Messages go to the streams.
int Executar(const std::vector<std::string>& args, std::string_view versao, std::string_view ambiente,
             const FuncaoDoServidor& migrar, const FuncaoDoServidor& servir, std::ostream& saida, std::ostream& erros);

// $TIVRA_SISTEMA/tivra.conf, or /var/lib/tivra/tivra.conf.
std::string ArquivoDeConfiguracao();

}  // namespace tivra::comando
