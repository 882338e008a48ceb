#pragma once
// A report as an A4 landscape PDF: title block and column titles on every page, shaded
// alternate lines, a totals line and page numbers, in the built-in Helvetica (Windows-1252).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "relatorios/model.h"

namespace tivra::relatorios {

// The PDF bytes; a writer failure is INTERNAL_ERROR.
std::string EmPDF(const Relatorio& r);

// A cell's text: decimals rounded half away from zero to the type's places with Brazilian
// separators (and "%" for percentages); text as is; whole numbers as plain digits.
std::string Formatar(const nlohmann::json& valor, std::string_view tipo);
// "1234567.891" → "1.234.567,891".
std::string ComSeparadorDeMilhar(std::string_view numero);
// UTF-8 to Windows-1252: Latin-1 as is, nine typographic characters to their bytes, every
// other character (and any invalid byte) to "?".
std::string Latin(std::string_view texto);

}  // namespace tivra::relatorios
