#pragma once
// HTTP side of the standalone notes, mounted in the fiscal group after its other routes.
#include <memory>

#include "fiscal/avulsa.h"
#include "httpx/httpx.h"
#include "rotas/mux.h"

namespace tivra::fiscal {

class HandlerAvulsas {
 public:
  explicit HandlerAvulsas(std::shared_ptr<Avulsas> servico) : servico_(std::move(servico)) {}

  // The group must already authenticate (the fiscal group does).
  void Rotas(rotas::Grupo& g);

  void Listar(httpx::Request& r, httpx::Response& w);
  void Criar(httpx::Request& r, httpx::Response& w);
  void Buscar(httpx::Request& r, httpx::Response& w);
  void Substituir(httpx::Request& r, httpx::Response& w);
  void Excluir(httpx::Request& r, httpx::Response& w);
  void Emitir(httpx::Request& r, httpx::Response& w);
  void Efeitos(httpx::Request& r, httpx::Response& w);

 private:
  // Reads the id, runs the operation, answers 200 with the note.
  void comAvulsa(httpx::Request& r, httpx::Response& w, NotaAvulsa (Avulsas::*op)(const Context&, const Uuid&) const);
  std::shared_ptr<Avulsas> servico_;
};

}  // namespace tivra::fiscal
