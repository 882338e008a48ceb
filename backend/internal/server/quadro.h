#pragma once
// The HTTP/1.1 message framing the transport reads: the request line and header block, and
// the chunked body, both fed in pieces as bytes arrive. Strict where a lenient reading would
// let two parties disagree on where a request ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivra::server::quadro {

struct Cabecalho {
  std::string metodo, alvo;
  int versaoMenor = 1;  // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> campos;
  bool chunked = false;
  std::optional<uint64_t> tamanho;  // Content-Length
  bool manter = true;               // keep-alive after the answer
  bool continuar = false;           // Expect: 100-continue
};

// What went wrong with a request that cannot be served; the connection is closed after it.
struct Recusa {
  int status = 400;
  std::string motivo;
  // With a code, the answer is the API's JSON error envelope instead of plain text.
  std::string codigo, mensagem;
  int tenteEm = 0;         // Retry-After, in seconds, when above zero
  uint64_t descartar = 0;  // body bytes the client still sends, read and dropped before closing
};

enum class Estado { Incompleto, Completo, Invalido };

// Reads the header block at the front of `buf`. On Completo, `consumidos` is where the body
// begins; on Invalido, `recusa` says why. Incompleto with more than `maximo` bytes already
// seen is Invalido (431).
Estado LerCabecalho(std::string_view buf, size_t maximo, size_t& consumidos, Cabecalho& cab, Recusa& recusa);

// What can be read of a header block refused unfinished (too long): the request line and the
// whole fields before the first line that is cut or malformed, with no framing judged. Only to
// address the refusal; false when not even the request line is there.
bool LerInicioDoCabecalho(std::string_view buf, Cabecalho& cab);

// A chunked body decoded as it arrives.
class Chunked {
 public:
  // Consumes what it can of `dados` (returns how much), appending decoded bytes to `saida`.
  size_t Alimentar(std::string_view dados, std::string& saida);
  bool Completo() const { return fase_ == Fase::Fim; }
  bool Invalido() const { return fase_ == Fase::Erro; }

 private:
  enum class Fase { Tamanho, Dados, FimDoPedaco, Trailer, Fim, Erro };
  Fase fase_ = Fase::Tamanho;
  std::string linha_;
  uint64_t resta_ = 0;
  int trailers_ = 0;
};

}  // namespace tivra::server::quadro
