/*
 * Sends the drawer pulse through the spooler, throwing first if stop was already requested.
 */
#include "gaveta/gaveta.h"

namespace tivra::gaveta {

void PelaImpressora::Abrir(std::stop_token parar) const {
  if (parar.stop_requested()) throw impressao::ErroDeImpressao("context canceled");
  spooler_.EnviarBruto(impressora_, kDocumento, kPulso);
}

}  // namespace tivra::gaveta
