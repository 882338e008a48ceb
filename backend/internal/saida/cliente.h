#pragma once
// The one outbound HTTP client of the server (tax authorities, bank, Google, cloud, the
// CNPJ/CEP lookup, updates), over libcurl. Each Cliente keeps its own pool of kept-alive
// connections and its own TLS sessions, so two clients never share a connection or a session
// (one may present a client certificate, the other not). A resumed session stands on the
// handshake that made it, which the client's server judge accepted. Every request honours
// the caller's Context: its deadline bounds the request together with the client's own
// limit, and its cancellation ends the transfer at once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/contexto.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tivra::saida {

// A failure of the outbound request itself (no answer was read).
class Falha : public std::runtime_error {
 public:
  enum class Tipo {
    Tempo,        // the client's limit or the context's deadline passed
    Transporte,   // name resolution, connection, TLS, a transfer broken before any answer
    Leitura,      // the answer began (status and headers read) but its body was cut off
    Requisicao,   // the request cannot be built (a malformed address, an unsupported scheme)
    Certificado,  // the PKCS#12 bytes, their password or the PEM pair are wrong
  };
  Falha(Tipo t, const std::string& mensagem) : std::runtime_error(mensagem), tipo(t) {}
  Tipo tipo;
};

// A client certificate: PKCS#12 bytes (as an A1 certificate file holds) and their password.
struct CertificadoCliente {
  std::string pkcs12;
  std::string senha;
};

// A client certificate already loaded: its key and the certificates' DER, the leaf first and
// then its chain in order. Nothing of it is written anywhere.
struct CertificadoEmMemoria {
  std::shared_ptr<EVP_PKEY> Chave;
  std::vector<std::string> CertificadosDER;
};

// Judges the server inside the TLS handshake, in place of the library's own chain check:
// `ctx` holds what the server sent (its leaf and the untrusted rest) and the store of the
// system roots plus AutoridadesExtras; `host` is the request's host name or address. An
// empty answer accepts; any other text refuses the server before a request byte is sent,
// and the request fails with Falha(Transporte) carrying that text.
using VerificadorDeServidor = std::function<std::string(X509_STORE_CTX* ctx, const std::string& host)>;

struct CertificadoPEM {
  std::string certificado;
  std::string chave;
};

struct Opcoes {
  // Limit of one whole request; zero or less sets none of its own (the context's deadline
  // still applies).
  Clock::duration Timeout{};
  Clock::duration TimeoutConexao = std::chrono::seconds(10);
  // Kept-alive connections: at most `MaxOciosas` in all, each closed after `MaxOcioso` idle.
  int MaxOciosas = 20;
  Clock::duration MaxOcioso = std::chrono::seconds(90);
  // Every request on a connection of its own, closed when the request ends: nothing a request
  // left unread on its connection can reach a later one. The TLS sessions of earlier
  // handshakes are still offered to each new connection, so a server already met costs an
  // abbreviated handshake (MaxOciosas then bounds the channels kept, each with its sessions).
  bool ConexaoPorRequisicao = false;
  std::optional<CertificadoCliente> Certificado;
  std::optional<CertificadoEmMemoria> CertificadoCarregado;
  VerificadorDeServidor VerificarServidor;
  // Or the certificate and its private key as PEM texts (as some banks hand them out); kept
  // in memory only, never written to a file. Chain certificates may follow the first one.
  std::optional<CertificadoPEM> CertificadoEmPEM;
  // PEM certificates trusted beside the system's (ICP-Brasil chains, a test CA).
  std::string AutoridadesExtras;
};

struct Requisicao {
  std::string Metodo = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;
  std::string Corpo;
  // At most this many body bytes are kept; the rest is not read and Truncado is set.
  // Zero: 64 MiB.
  size_t LimiteCorpo = 0;
  // When set, the body of a 200 answer goes here piece by piece instead of into Corpo (large
  // downloads); returning false ends the transfer and sets Resposta::Interrompido.
  std::function<bool(std::string_view)> Destino;
  // Called once with the 200 answer's headers before its first body piece; false stops.
  std::function<bool(const std::vector<std::pair<std::string, std::string>>&)> AoComecar;
  // Redirects followed (none by default) and the schemes they may lead to.
  long Redirecionamentos = 0;
  std::string EsquemasDeRedirecionamento = "https";
};

struct Resposta {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Cabecalhos;
  std::string Corpo;
  bool Truncado = false;
  bool Interrompido = false;  // Destino asked to stop
  // The first header of that name (any letter case), or "".
  std::string Cabecalho(std::string_view nome) const;
};

class Cliente {
 public:
  // Throws Falha(Certificado) when the certificate cannot be opened.
  explicit Cliente(Opcoes opcoes);
  ~Cliente();
  Cliente(const Cliente&) = delete;
  Cliente& operator=(const Cliente&) = delete;

  // Sends the request and reads the answer, whatever its status. Throws Falha, or
  // ContextoEncerrado(Cancelado) when the context was cancelled. Safe for concurrent use.
  Resposta Enviar(const Context& ctx, const Requisicao& req) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<Cliente> NovoCliente(Opcoes opcoes);

}  // namespace tivra::saida
