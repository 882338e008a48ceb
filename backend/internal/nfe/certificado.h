#pragma once
// The shop's A1 certificate (PKCS#12 with an RSA key) and what is done with it: the
// enveloped signature of NF-e messages, the text signature of the offline NFC-e QR code and
// the client certificate for mutual TLS. Immutable after loading; share it freely.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/tempo.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct _xmlDoc xmlDoc;

namespace tivra::saida {
class Cliente;
}

namespace tivra::nfe {

inline constexpr const char* kNamespaceXMLDSig = "http://www.w3.org/2000/09/xmldsig#";

// What a TLS client presents: the leaf's DER followed by the chain's, the key, the leaf.
struct CertificadoTLS {
  std::vector<std::string> Certificados;
  std::shared_ptr<EVP_PKEY> Chave;
  std::shared_ptr<X509> Folha;
};

class Certificado {
 public:
  // The leaf's not-after instant.
  tempo::Instante Validade() const;
  CertificadoTLS TLS() const;

  // Signs the first element whose local name is `elemento` (infNFe, infEvento, infInut)
  // and returns the document with Signature as the root's last child. Nothing before the
  // insertion point changes. Throws ErroXMLMalformado or ErroDeAssinatura.
  std::string Assinar(std::string_view xml, std::string_view elemento) const;
  // The same, also handing over the signed document's tree as the package's reader gives it
  // from the result (the caller frees it with xmlFreeDoc), for a caller that validates it
  // next without reading the text again.
  std::string Assinar(std::string_view xml, std::string_view elemento, xmlDoc** arvore) const;
  // Base64 of the RSA-SHA1 signature of the text's bytes. Throws ErroDeAssinatura.
  std::string AssinarTexto(std::string_view texto) const;

  // The leaf's subject, one line (for messages and tests).
  std::string Titular() const;

  // The outbound client presenting this certificate under one setting (`limite` and the
  // trust object `confianca`), made by `fazer` on first use and kept as long as the
  // certificate, so its decoded chain and its TLS sessions serve every later exchange.
  // Safe for concurrent use.
  std::shared_ptr<saida::Cliente> Transporte(std::chrono::milliseconds limite, std::shared_ptr<const void> confianca,
                                             const std::function<std::shared_ptr<saida::Cliente>()>& fazer) const;

 private:
  friend Certificado CarregarCertificado(std::string_view pkcs12, std::string_view senha);
  Certificado() = default;  // only a loaded certificate exists
  std::shared_ptr<EVP_PKEY> chave_;
  std::shared_ptr<X509> cert_;
  std::vector<std::shared_ptr<X509>> cadeia_;
  std::string certBase64_;  // the leaf's DER in base64, written in every signature
  struct Transportes;
  std::shared_ptr<Transportes> transportes_;
  struct Assinadores;
  std::shared_ptr<Assinadores> assinadores_;
  // RSA PKCS #1 v1.5 of a SHA-1 digest with the key.
  std::string assinarDigest(const std::string& digest) const;
};

// Opens a PKCS#12 file (modern or legacy RC2/3DES encryption). Throws ErroDeCertificado;
// the password never appears in any message.
Certificado CarregarCertificado(std::string_view pkcs12, std::string_view senha);

// The opened certificate of one version of a stored certificate, shared by the whole process:
// `id` names the stored certificate and `versao` its version (the row's update time). The
// PKCS#12 is decoded only when that version is not held yet — decoding takes OpenSSL 3's
// process-wide decoder lock — and concurrent callers wait for the one decoding. A new
// version of an id replaces the old one at once; a failure is not kept. Throws as
// CarregarCertificado.
std::shared_ptr<const Certificado> CertificadoEmCache(const std::string& id, const std::string& versao,
                                                      std::string_view pkcs12, std::string_view senha);
// Forgets the certificate `id` (removed or replaced): no later call gets it, and its key and
// outbound clients go once the exchanges still holding it end.
void EsquecerCertificado(const std::string& id);

}  // namespace tivra::nfe
