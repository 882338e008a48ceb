/*
 * Inflates one gzip stream chunk by chunk through a fixed stack buffer and stops as soon as the
 * collected output passes the caller's limit.
 */
#include "recursos/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace tivra::recursos {

std::string Descompactar(std::string_view gzip, size_t limite) {
  z_stream z{};
  // 16 + MAX_WBITS: a gzip header and trailer, whose CRC zlib checks.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("falha ao iniciar o zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Input that ends before the trailer leaves inflate unable to progress, so it returns
    // Z_BUF_ERROR and the loop ends here.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "dados incompletos" : "dados inválidos");
      inflateEnd(&z);
      throw std::runtime_error("gzip inválido: " + msg);
    }
    out.append(buf, sizeof buf - z.avail_out);
    // Tested after the append, so out may exceed limite by up to 64 KiB.
    if (out.size() > limite) {
      inflateEnd(&z);
      throw std::runtime_error("gzip maior que o limite");
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace tivra::recursos
