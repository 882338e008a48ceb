#pragma once
// The recipient's address on a note: a note without the municipality code goes without the
// address, so the code the register lacks is taken from the IBGE table, and where it cannot
// be, an NF-e is refused instead of leaving with blank address boxes.
#include <string>
#include <string_view>

#include "fiscal/provider.h"

namespace tivra::fiscal {

// Fills `p`'s municipality code from its city and state when it has none.
void CompletarMunicipio(Parte& p);

// Empty when the address can go on the note (or there is no street to write); otherwise what
// to correct, naming the field of the register `cadastro` ("cliente" or "fornecedor").
std::string FaltaNoEndereco(const Parte& p, std::string_view cadastro);

}  // namespace tivra::fiscal
