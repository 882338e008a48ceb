#pragma once
// Reading a supplier's NF-e (model 55) or NFC-e (65) XML into NotaXML. A pure function of
// the text: it reads no database, fetches nothing and checks no signature. Every failure is
// 422 INVALID_NFE_XML with a message that says what is wrong with the file.
//
// The decoder never loads anything from outside the text: no DTD, no external entity, no
// network; the only entities it accepts are XML's five predefined ones and character
// references, so a reference to any other entity (external or declared in the file) ends
// the reading at once. The text is read as UTF-8 whatever its declaration says.
#include <string>
#include <string_view>

#include "compras/model.h"

namespace tivra::compras {

NotaXML LerNotaXML(std::string_view conteudo);

namespace xml {
// Runs of white space become one space; the ends are trimmed.
std::string Limpar(std::string_view texto);
// The digits of a valid GTIN, else "" (so "SEM GTIN" reads as empty).
std::string GTINOuVazio(std::string_view texto);
// A real calendar date written exactly as AAAA-MM-DD.
std::optional<Data> DataISO(std::string_view s);
// The date of an RFC 3339 dhEmi as written in its own offset, else dEmi as AAAA-MM-DD.
std::optional<Data> DataDoXML(std::string_view dhEmi, std::string_view dEmi);
}  // namespace xml

}  // namespace tivra::compras
