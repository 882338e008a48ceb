#pragma once
// Decompression of the gzip resources embedded at build time.
#include <cstddef>
#include <string>
#include <string_view>

namespace tivra::recursos {

// The bytes of one gzip stream. Throws std::runtime_error when the data is not gzip, is
// cut short, or would grow past `limite` bytes.
std::string Descompactar(std::string_view gzip, size_t limite = 256u * 1024 * 1024);

}  // namespace tivra::recursos
