#pragma once
// HTTP side of reports, mounted at /api/v1/relatorios behind authentication and reports.read.
// Every report path answers GET (JSON, or the PDF with formato=pdf) and POST (the PDF mailed
// through the attached sender); the report is computed before the answer mode is chosen.
#include <functional>
#include <memory>
#include <string>

#include "httpx/decode.h"
#include "httpx/httpx.h"
#include "relatorios/service.h"
#include "rotas/mux.h"

namespace tivra::relatorios {

// The mail service's side of mailing a report; errors are thrown as application errors.
class Remetente {
 public:
  virtual ~Remetente() = default;
  virtual void EnviarPDF(const Context& ctx, const std::string& para, const std::string& assunto,
                         const std::string& corpo, const std::string& nomeDoAnexo, const std::string& pdf) = 0;
};

struct EnviarRelatorioRequest {
  std::string Para;
  static httpx::Campos<EnviarRelatorioRequest> Campos() {
    return {{"para", &EnviarRelatorioRequest::Para, "required,max=200"}};
  }
};

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), autenticar_(std::move(autenticar)) {}

  // Attaches the mail sender; without one, mailing answers EMAIL_INDISPONIVEL.
  Handler& ComEmail(std::shared_ptr<Remetente> remetente) {
    remetente_ = std::move(remetente);
    return *this;
  }

  void Rotas(rotas::Grupo& g);
  // GET /dashboard, on the API's root group (not under /relatorios).
  void RotasDoPainel(rotas::Grupo& v1);

  void VendasPorPeriodo(httpx::Request& r, httpx::Response& w);
  void VendasPorProduto(httpx::Request& r, httpx::Response& w);
  void VendasPorCliente(httpx::Request& r, httpx::Response& w);
  void ClientesSumidos(httpx::Request& r, httpx::Response& w);
  void VendasPorOperador(httpx::Request& r, httpx::Response& w);
  void VendasPorCategoria(httpx::Request& r, httpx::Response& w);
  void Cancelamentos(httpx::Request& r, httpx::Response& w);
  void ItensRemovidos(httpx::Request& r, httpx::Response& w);
  void Descontos(httpx::Request& r, httpx::Response& w);
  void Comparativo(httpx::Request& r, httpx::Response& w);
  void VendasPorHorario(httpx::Request& r, httpx::Response& w);
  void Comissao(httpx::Request& r, httpx::Response& w);
  void PosicaoDeEstoque(httpx::Request& r, httpx::Response& w);
  void MovimentacaoDeEstoque(httpx::Request& r, httpx::Response& w);
  void CurvaABC(httpx::Request& r, httpx::Response& w);
  void ProdutosParados(httpx::Request& r, httpx::Response& w);
  void Inventario(httpx::Request& r, httpx::Response& w);
  void ComprasPorFornecedor(httpx::Request& r, httpx::Response& w);
  void VariacaoDeCusto(httpx::Request& r, httpx::Response& w);
  void NotasEmitidas(httpx::Request& r, httpx::Response& w);
  void FechamentosDeCaixa(httpx::Request& r, httpx::Response& w);
  void RecebimentosPorForma(httpx::Request& r, httpx::Response& w);
  void ContasAPagar(httpx::Request& r, httpx::Response& w);
  void ContasAReceber(httpx::Request& r, httpx::Response& w);
  void Fluxo(httpx::Request& r, httpx::Response& w);
  void Resultado(httpx::Request& r, httpx::Response& w);
  void Inadimplencia(httpx::Request& r, httpx::Response& w);
  void Painel(httpx::Request& r, httpx::Response& w);

 private:
  using Funcao = std::function<Relatorio(const ParametrosDoRelatorio&)>;
  // Parameters, then the report, then the answer; nothing runs after a parameter error.
  void Gerar(httpx::Request& r, httpx::Response& w, bool periodoObrigatorio, const Funcao& relatorio);
  void Responder(httpx::Request& r, httpx::Response& w, const Relatorio& rel);
  void EnviarPorEmail(httpx::Request& r, httpx::Response& w, const Relatorio& rel);

  std::shared_ptr<Service> servico_;
  httpx::Middleware autenticar_;
  std::shared_ptr<Remetente> remetente_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::relatorios
