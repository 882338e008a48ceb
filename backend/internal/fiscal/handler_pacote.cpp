#include "fiscal/handler.h"
#include "httpx/consulta.h"
#include "httpx/envelope.h"

namespace tivra::fiscal {
namespace {

// A bare date is the shop's day: its offset is the local zone's at that midnight.
Momento MomentoDe(const DataDaConsulta& d) {
  Momento m{d.Instante, d.Offset};
  if (d.Zona) m.Deslocamento = d.Zona->get_info(std::chrono::time_point_cast<std::chrono::seconds>(d.Instante)).offset;
  return m;
}

// The environment goes to the service as typed: " PRODUCAO" is not PRODUCAO.
std::string SemAparar(const httpx::Request& r, std::string_view chave) {
  for (const auto& [k, v] : r.Query())
    if (k == chave) return std::string(v);
  return {};
}

}  // namespace

void Handler::PacoteDoContador(httpx::Request& r, httpx::Response& w) {
  httpx::Responder(r, w, [&] {
    auto inicio = OpcionalData(httpx::QueryString(r, "inicio"), "inicio");
    auto fim = OpcionalData(httpx::QueryString(r, "fim"), "fim");
    if (!inicio || !fim) throw apperr::ValidationFields({{"inicio", "Informe o início e o fim do período"}});
    auto filial = OpcionalUUID(httpx::QueryString(r, "branch_id"), "branch_id");
    auto p = servico_->PacoteDoContador(r.ctx, filial, MomentoDe(*inicio), MomentoDe(*fim), SemAparar(r, "ambiente"));
    w.Header().Set("Content-Type", "application/zip");
    w.Header().Set("Content-Disposition", "attachment; filename=\"" + p.Nome + "\"");
    // Sent from the finished temporary file, with its length, a piece at a time.
    w.Transmitir(p.Arquivo->Tamanho(), [a = p.Arquivo](uint64_t desde, const httpx::Response::Escritor& escrever) {
      return a->Enviar(desde, escrever);
    });
  });
}

}  // namespace tivra::fiscal
