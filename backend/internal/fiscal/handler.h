#pragma once
// HTTP side of fiscal issuing, mounted at /api/v1/fiscal behind authentication; each route
// behind its permission.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "fiscal/service.h"
#include "httpx/decode.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::fiscal {

// An empty text is none; otherwise a UUID, or 422 "Identificador inválido" under `campo`.
std::optional<Uuid> OpcionalUUID(std::string_view texto, const std::string& campo);

// A query date: an RFC 3339 instant keeps its own offset; a bare AAAA-MM-DD is the shop's
// day, from midnight in the local zone (APP_TIMEZONE).
struct DataDaConsulta {
  tempo::Instante Instante{};
  std::chrono::seconds Offset{0};
  const date::time_zone* Zona = nullptr;  // set for a bare date
};
// An empty text is none; otherwise 422 "Data inválida: use AAAA-MM-DD ou RFC 3339".
std::optional<DataDaConsulta> OpcionalData(std::string_view texto, const std::string& campo);

// The issue request body.
struct EmitirRequest {
  Uuid SaleID;
  int Modelo = 0;
  static httpx::Campos<EmitirRequest> Campos() {
    return {{"sale_id", &EmitirRequest::SaleID, "required"}, {"modelo", &EmitirRequest::Modelo}};
  }
};

struct CancelarDocumentoRequest {
  std::string Justificativa;
  static httpx::Campos<CancelarDocumentoRequest> Campos() {
    return {{"justificativa", &CancelarDocumentoRequest::Justificativa, "required,min=15,max=255"}};
  }
};

struct CartaDeCorrecaoRequest {
  std::string Correcao;
  static httpx::Campos<CartaDeCorrecaoRequest> Campos() {
    return {{"correcao", &CartaDeCorrecaoRequest::Correcao, "required,min=15,max=1000"}};
  }
};

struct InutilizarRequest {
  std::optional<Uuid> BranchID;
  int Modelo = 0;
  std::optional<int> Serie;
  int64_t NumeroInicial = 0, NumeroFinal = 0;
  std::string Justificativa;
  static httpx::Campos<InutilizarRequest> Campos() {
    return {{"branch_id", &InutilizarRequest::BranchID},
            {"modelo", &InutilizarRequest::Modelo, "required"},
            {"serie", &InutilizarRequest::Serie, "omitempty,min=0,max=999"},
            {"numero_inicial", &InutilizarRequest::NumeroInicial, "required,min=1"},
            {"numero_final", &InutilizarRequest::NumeroFinal, "required,min=1"},
            {"justificativa", &InutilizarRequest::Justificativa, "required,min=15,max=255"}};
  }
};

class Handler {
 public:
  Handler(std::shared_ptr<Service> servico, httpx::Middleware autenticar)
      : servico_(std::move(servico)), mw_(std::move(autenticar)) {}

  void Rotas(rotas::Grupo& g);

  void ListarConfiguracoes(httpx::Request& r, httpx::Response& w);
  void DefinirConfiguracao(httpx::Request& r, httpx::Response& w);
  void BuscarConfiguracao(httpx::Request& r, httpx::Response& w);
  void BuscarPadrao(httpx::Request& r, httpx::Response& w);
  void DefinirPadrao(httpx::Request& r, httpx::Response& w);
  void BuscarIBSCBS(httpx::Request& r, httpx::Response& w);
  void DefinirIBSCBS(httpx::Request& r, httpx::Response& w);
  void ListarCertificados(httpx::Request& r, httpx::Response& w);
  void EnviarCertificado(httpx::Request& r, httpx::Response& w);
  void BuscarCertificado(httpx::Request& r, httpx::Response& w);
  void AtivarCertificado(httpx::Request& r, httpx::Response& w);
  void ExcluirCertificado(httpx::Request& r, httpx::Response& w);

  void ListarDocumentos(httpx::Request& r, httpx::Response& w);
  void BuscarDocumento(httpx::Request& r, httpx::Response& w);
  void Emitir(httpx::Request& r, httpx::Response& w);
  void Pendencias(httpx::Request& r, httpx::Response& w);

  // Receipt data and PDF routes of a document (handler_impressao.cpp).
  void RotasDeImpressao(rotas::TabelaDeRotas<Handler>& t);
  void PacoteDoContador(httpx::Request& r, httpx::Response& w);
  void Danfe(httpx::Request& r, httpx::Response& w);
  void PDF(httpx::Request& r, httpx::Response& w);

  // Cancellation, consultation, letters and voiding (handler_eventos.cpp).
  void RotasDeEventos(rotas::TabelaDeRotas<Handler>& t);
  void Cancelar(httpx::Request& r, httpx::Response& w);
  void Consultar(httpx::Request& r, httpx::Response& w);
  void CartaDeCorrecao(httpx::Request& r, httpx::Response& w);
  void PDFDaCarta(httpx::Request& r, httpx::Response& w);
  void ListarInutilizacoes(httpx::Request& r, httpx::Response& w);
  void Inutilizar(httpx::Request& r, httpx::Response& w);

 private:
  std::shared_ptr<Service> servico_;
  httpx::Middleware mw_;
};

std::shared_ptr<Handler> NovoHandler(std::shared_ptr<Service> servico, httpx::Middleware autenticar);

}  // namespace tivra::fiscal
