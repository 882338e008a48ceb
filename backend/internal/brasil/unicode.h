#pragma once
// Code-point helpers over utf8proc, private to this module.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivra::brasil::detalhe {

// The code points of valid UTF-8; nullopt for invalid input.
std::optional<std::vector<int32_t>> CodePoints(std::string_view texto);
std::string UTF8(const std::vector<int32_t>& cps);
bool EhDigito(int32_t cp);  // Unicode category Nd
// Value 0-9 of an Nd code point. Nd characters come in contiguous runs of ten, so the
// value is the distance from the start of the run, modulo ten for adjacent runs.
int ValorDoDigito(int32_t cp);

}  // namespace tivra::brasil::detalhe
