/*
 * Builds throwaway PKCS#12 files in memory, plus their base64 form, for tests that need a
 * certificate. GerarPFX fills and signs a certificate with the one key ChaveDeTeste keeps for the
 * process, then packs both under the given password. Base64 is independent and turns such bytes
 * into text.
 */
#pragma once
// PKCS#12 files made at test time with OpenSSL: a self-signed RSA certificate with the
// given subject and validity, protected the legacy way (3DES/RC2) or the modern one (PBES2).
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tivra::fiscal::teste {

// Created on first use and shared by later calls, because generating RSA keys is slow; callers
// must not free it. The default provider is loaded by name because loading "legacy" explicitly
// turns off OpenSSL's automatic fallback to it.
inline EVP_PKEY* ChaveDeTeste() {
  static EVP_PKEY* chave = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    return EVP_RSA_gen(2048);
  }();
  return chave;
}

// `inicio` and `fim` in seconds from now.
inline std::string GerarPFX(const std::string& cn, const std::vector<std::string>& organizacoes, long inicio, long fim,
                            const std::string& senha, bool legado) {
  EVP_PKEY* chave = ChaveDeTeste();
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 v3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), inicio);
  // A negative offset lies in the past: fim = -3600 gives a certificate that expired an hour ago.
  X509_gmtime_adj(X509_getm_notAfter(x.get()), fim);
  X509_set_pubkey(x.get(), chave);
  X509_NAME* n = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(n, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
  for (const auto& o : organizacoes)
    X509_NAME_add_entry_by_txt(n, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // The issuer is a copy of the subject, so the name must be complete by now; signing follows
  // because the signature covers all these fields.
  X509_set_issuer_name(x.get(), n);
  if (X509_sign(x.get(), chave, EVP_sha256()) == 0) throw std::runtime_error("assinatura do certificado de teste");
  int pbeChave = legado ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
  int pbeCert = legado ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p(
      PKCS12_create(senha.c_str(), "teste", chave, x.get(), nullptr, pbeChave, pbeCert, 2048, 2048, 0), PKCS12_free);
  if (!p) throw std::runtime_error("PKCS12_create");
  unsigned char* der = nullptr;
  int len = i2d_PKCS12(p.get(), &der);
  // The length is passed because DER may contain zero bytes.
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

inline std::string Base64(const std::string& dados) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes: 4
  // bytes need 9, and the resize to the returned 8 drops the NUL.
  std::string out(4 * ((dados.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tivra::fiscal::teste
