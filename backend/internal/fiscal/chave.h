#pragma once
// The 44-character access key of an NF-e or NFC-e: layout, check digit, random cNF, the
// state code of a municipality and the issuer check for companies registered with a CPF.
#include <cstdint>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "core/tempo.h"

namespace tivra::fiscal {

struct ChaveDeAcesso {
  int CodigoUF = 0;
  tempo::Instante Emissao{};
  const date::time_zone* ZonaEmissao = nullptr;  // the zone of the emission; the local zone when null
  std::string CNPJ;
  int Modelo = 0;
  int Serie = 0;
  int64_t Numero = 0;
  int TipoEmissao = 1;
  int64_t CodigoNumerico = 0;

  // Validates the parts and composes the key (application errors).
  std::string Montar() const;
};

// Modulus 11 over the text; a character outside 0-9 and A-Z gives 0.
int DigitoVerificador(std::string_view texto);
bool ChaveValida(std::string_view chave);
// Uniform 0..99,999,999 from the OS CSPRNG, never equal to the document number.
int64_t CodigoNumericoAleatorio(int64_t numero);
int CodigoUFDoIBGE(std::string_view codigoMunicipio);
// A CPF issuer: no NFC-e; NF-e only with a state registration (rural producer).
void ValidarEmitente(int modelo, std::string_view documento, std::string_view inscricaoEstadual);

}  // namespace tivra::fiscal
