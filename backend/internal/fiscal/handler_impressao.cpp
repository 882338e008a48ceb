/*
 * Adds no routes: RotasDeImpressao, called from Handler::Rotas, leaves the table unchanged.
 */
#include "fiscal/handler.h"

namespace tivra::fiscal {

void Handler::RotasDeImpressao(rotas::TabelaDeRotas<Handler>&) {}

}  // namespace tivra::fiscal
