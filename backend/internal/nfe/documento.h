#pragma once
// The NF-e / NFC-e 4.00 document, byte for byte as it is signed and sent.
#include <string>
#include <string_view>

#include "nfe/model.h"

namespace tivra::nfe {

inline constexpr const char* kNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";

// The unsigned document of the note; ends with the NFe end tag, where the signature goes.
// Throws ErroDeNota (checks in a fixed order, the first failure reported); nothing partial.
std::string Montar(const Nota& nota);

// A copy of a signed document with infNFeSupl placed just before its Signature: the
// offline NFC-e gets its QR code after signing. Throws ErroDeNota without a Signature.
std::string InserirQRCode(std::string_view assinado, std::string_view qrCode, std::string_view urlChave);

// The text of the first DigestValue, or empty text.
std::string DigestValue(std::string_view assinado);

}  // namespace tivra::nfe
