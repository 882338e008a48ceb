/*
 * Binds each callback of Acoes to a local service, with every lambda holding its own shared_ptr so
 * that the service lives as long as the callback.
 */
#include "nuvem/acoes.h"

#include "httpx/decode.h"

namespace tivra::nuvem {

Acoes AcoesDoPDV(std::shared_ptr<auth::Service> identidades, std::shared_ptr<vendas::Service> vendas,
                 std::shared_ptr<produtos::Service> produtos) {
  Acoes a;
  a.Identidade = [identidades](const Context& ctx, const Uuid& usuario) {
    return identidades->Identidade(ctx, usuario);
  };
  a.CancelarVenda = [vendas](const Context& ctx, const Uuid& venda, const std::string& motivo) {
    vendas->Cancelar(ctx, motivo, venda);
  };
  a.MudarPreco = [produtos](const Context& ctx, const Uuid& produto, const MudancaPreco& m) {
    produtos::AtualizarRequest req;
    // Only fields given a value are defined in the request, so a plain price change leaves the
    // promotion fields undefined.
    if (m.PrecoVenda) req.PrecoVenda.Definir(*m.PrecoVenda);
    // A promotion price takes precedence: if Encerrar is set too, the promotion is still
    // activated.
    if (m.Promocao) {
      req.PrecoPromocional.Definir(*m.Promocao);
      req.PromocaoInicio.Definir("");
      req.PromocaoFim.Definir(m.PromocaoFim ? tempo::FormatarRFC3339(*m.PromocaoFim) : std::string());
      req.PromocaoAtiva.Definir(true);
    } else if (m.Encerrar) {
      req.PromocaoAtiva.Definir(false);
    }
    // The same field rules as a request from the counter.
    httpx::Validate(req);
    produtos->Atualizar(ctx, produto, req);
  };
  return a;
}

}  // namespace tivra::nuvem
