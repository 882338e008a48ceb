#pragma once
// The request and answer types every handler sees. The transport fills a Request and sends
// whatever the Response holds, so no module depends on the HTTP library underneath.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contexto.h"

namespace tivra::httpx {

// Header fields: names compared without regard to letter case, order of arrival kept.
class Cabecalhos {
 public:
  // The first value of the field, or "" when absent.
  std::string_view Get(std::string_view nome) const;
  // Every value of the field, in order of arrival.
  std::vector<std::string_view> Valores(std::string_view nome) const;
  bool Has(std::string_view nome) const;
  // Replaces every value of the field with this one.
  void Set(std::string_view nome, std::string valor);
  void Add(std::string nome, std::string valor);
  void Del(std::string_view nome);
  const std::vector<std::pair<std::string, std::string>>& Todos() const { return itens_; }

 private:
  void Reservar();
  std::vector<std::pair<std::string, std::string>> itens_;
};

bool IguaisSemCaixa(std::string_view a, std::string_view b);

// The body was longer than the limit the first reader gave.
class CorpoExcedido : public std::runtime_error {
 public:
  CorpoExcedido() : std::runtime_error("corpo da requisição excede o limite") {}
};

// The connection failed or timed out while the body was being read.
class FalhaLeituraCorpo : public std::runtime_error {
 public:
  FalhaLeituraCorpo() : std::runtime_error("falha ao ler o corpo da requisição") {}
};

// Thrown by a handler to drop the connection without any answer; the recovery layer lets
// it through to the transport.
class AbortarConexao : public std::exception {
 public:
  const char* what() const noexcept override { return "conexão abortada pelo handler"; }
};

// The transport's body reader: hands the body to `receber` in pieces and returns false when
// the connection failed or `receber` asked to stop. It can be called only once.
using Receptor = std::function<bool(std::string_view pedaco)>;
using FonteCorpo = std::function<bool(const Receptor& receber)>;

using Pares = std::vector<std::pair<std::string, std::string>>;

class Request {
 public:
  std::string Metodo;
  std::string Caminho;       // URL path, percent-decoded
  std::string CaminhoBruto;  // URL path as sent
  std::string Consulta;      // query string as sent, without "?"
  Cabecalhos Header;
  std::string EnderecoRemoto;  // the connection's peer address (IP text)
  int PortaRemota = 0;
  // The client address as worked out by the pipeline, kept with the identity of the proxy
  // rules that produced it, so that the layers asking for it do the work once per request.
  struct IPCalculado {
    bool feito = false;
    const void* regras = nullptr;
    std::string ip;
  };
  mutable IPCalculado IPCliente;
  Context ctx = Context::Background();

  // Fills method, target and header fields as they came off the wire. Path, query and
  // header values are made valid UTF-8 here, once (see TornarUTF8): every layer above may
  // store or set them in the database as they are.
  void DefinirDoTransporte(std::string metodo, std::string_view alvo, const Pares& campos);

  // Filled by the router: the pattern that matched (empty when none) and the values of its
  // {name} segments, percent-decoded.
  std::string Padrao;
  Pares Params;
  std::string_view Param(std::string_view nome) const;

  // Query parameters, percent-decoded ("+" is a blank), in order.
  const Pares& Query() const;

  // The whole body. The first call reads it from the connection keeping at most `limite`
  // bytes; later calls answer from memory. Throws CorpoExcedido when the body is longer
  // than the limit of the first call (or of this one), FalhaLeituraCorpo on a read failure.
  const std::string& LerCorpo(size_t limite);
  // Gives the request a body already in memory (tests, replays).
  void DefinirCorpo(std::string corpo);
  // Used by the transport: where the body comes from and its declared length, if any.
  void DefinirFonteCorpo(FonteCorpo fonte, std::optional<uint64_t> tamanhoDeclarado);
  // Used by the transport after the answer: reads and drops what no one read, up to a
  // bound. False when the connection must be closed (out of step, or a body over the limit).
  bool DescartarRestante();

 private:
  void Consumir(size_t limite);

  mutable std::optional<Pares> query_;
  FonteCorpo fonte_;
  std::optional<uint64_t> declarado_;
  std::string corpo_;
  bool lido_ = true;         // no reader pending
  bool excedeu_ = false;     // the body was longer than the kept part
  bool falhou_ = false;      // read failure
  bool emSincronia_ = true;  // the connection has no unread body bytes
};

class Response {
 public:
  Cabecalhos& Header() { return cab_; }
  const Cabecalhos& Header() const { return cab_; }

  // The first status written wins; later ones are ignored.
  void WriteHeader(int status);
  // Appends to the body, writing status 200 first when none was written.
  void Write(std::string_view bytes);

  // The status written, or 200 when nothing was written yet (what would be sent).
  int Status() const { return status_ ? status_ : 200; }
  bool StatusEscrito() const { return status_ != 0; }
  const std::string& Corpo() const { return corpo_; }
  // Used by the transport: takes the body out.
  std::string TomarCorpo() { return std::move(corpo_); }
  uint64_t Bytes() const { return produtor_ ? tamanho_ : corpo_.size(); }

  // Forgets status and body written so far (headers stay), so that an error can still be
  // answered cleanly: nothing reaches the client before the handler chain returns.
  void Descartar();

  // A body of known length produced in pieces instead of held in memory (large files).
  // `produzir(desde, escrever)` writes the bytes from offset `desde` on through `escrever`,
  // which returns false when the client went away; produzir returns false on failure.
  using Escritor = std::function<bool(std::string_view)>;
  using Produtor = std::function<bool(uint64_t desde, const Escritor& escrever)>;
  void Transmitir(uint64_t tamanho, Produtor produzir);
  const Produtor& Fluxo() const { return produtor_; }

  // Set by the transport or a handler: close the connection after this answer.
  bool FecharConexao = false;

 private:
  Cabecalhos cab_;
  int status_ = 0;
  std::string corpo_;
  uint64_t tamanho_ = 0;
  Produtor produtor_;
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler next)>;

// Applies middlewares so that the first is the outermost.
Handler Encadear(const std::vector<Middleware>& mws, Handler final);

// Percent-decoding; "+" becomes a blank when `mais` is true. Malformed escapes stay as sent.
std::string DecodificarURL(std::string_view s, bool mais);

// Well-formed UTF-8: no stray continuation byte, overlong form, surrogate, code point past
// U+10FFFF or truncated sequence.
bool UTF8Valido(std::string_view s);
// `s` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD, the rest is kept
// byte for byte (so a Latin-1 "\xE7a" reads "\uFFFDa").
std::string TornarUTF8(std::string_view s);
// The longest prefix of valid UTF-8 `s` within `limite` bytes that ends on a character boundary.
std::string_view CortarUTF8(std::string_view s, size_t limite);

}  // namespace tivra::httpx
