#pragma once
// Brazilian document numbers and codes: normalisation, check digits and masks. Pure
// functions; validators answer true or false and never throw.
#include <string>
#include <string_view>

namespace tivra::brasil {

// Keeps 0-9 and A-Z (a-z raised); drops everything else, accented letters included.
std::string NormalizarDocumento(std::string_view texto);
// Keeps the decimal digits (Unicode category Nd, 0-9 among them) as they are.
std::string SomenteDigitos(std::string_view texto);

bool ValidarCPF(std::string_view texto);
// Numeric or alphanumeric CNPJ: the first 12 characters may be letters, the check digits may not.
bool ValidarCNPJ(std::string_view texto);
// 11 normalised characters: CPF; 14: CNPJ; anything else is invalid.
bool ValidarCPFouCNPJ(std::string_view texto);

// Counted on the digits alone, so masks pass: CEP 8, IBGE 7, NCM 8 digits.
bool ValidarCEP(std::string_view texto);
bool ValidarCodigoIBGE(std::string_view texto);
bool ValidarNCM(std::string_view texto);
// GTIN-8/12/13/14 with the GS1 check digit; all-equal digits are refused.
bool ValidarGTIN(std::string_view texto);
// Shape of an NF-e access key: 44 characters, 7th to 18th digits or A-Z (the issuer's
// CNPJ may be alphanumeric), the rest digits. The check digit is the fiscal module's.
bool ChaveNoFormato(std::string_view texto);

// 000.000.000-00 when the normalised text has 11 characters; otherwise the input unchanged.
std::string FormatarCPF(std::string_view texto);
// 00.000.000/0000-00 when the normalised text has 14 characters; otherwise the input unchanged.
std::string FormatarCNPJ(std::string_view texto);

}  // namespace tivra::brasil
