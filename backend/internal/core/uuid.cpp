/*
 * Converts 16 bytes to and from UUID text and draws random values. Parse picks the wrapper to
 * strip from the length alone and then reads hex pairs; the JSON functions go through Parse and
 * String, so they accept and write the same forms.
 */
#include "core/uuid.h"

#include <stdexcept>
#include <sys/random.h>

#include <nlohmann/json.hpp>

namespace tivra {
namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view s) {
  // 45 is the 9-character prefix plus 36, and 38 is two braces plus 36, so a wrapped value must
  // have its hyphens.
  if (s.size() == 45) {
    std::string_view p = s.substr(0, 9);
    bool urn = true;
    for (size_t i = 0; i < 9; ++i)
      if (std::tolower(static_cast<unsigned char>(p[i])) != "urn:uuid:"[i]) urn = false;
    if (!urn) return std::nullopt;
    s.remove_prefix(9);
  } else if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    s = s.substr(1, 36);
  }
  bool hifens;
  if (s.size() == 36)
    hifens = true;
  else if (s.size() == 32)
    hifens = false;
  else
    return std::nullopt;
  if (hifens && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) return std::nullopt;
  Uuid u;
  size_t j = 0;
  for (size_t i = 0; i < s.size();) {
    if (hifens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      ++i;
      continue;
    }
    // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a hyphen and i
    // + 1 stays inside the text.
    int a = Hex(s[i]), b = Hex(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    u.bytes_[j++] = static_cast<uint8_t>(a << 4 | b);
    i += 2;
  }
  return u;
}

Uuid Uuid::V4() {
  Uuid u;
  size_t lido = 0;
  while (lido < u.bytes_.size()) {
    // The call may be interrupted or return fewer bytes than asked, so the loop continues from
    // what has been read.
    ssize_t n = getrandom(u.bytes_.data() + lido, u.bytes_.size() - lido, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("falha ao obter bytes aleatórios");
    }
    lido += static_cast<size_t>(n);
  }
  u.bytes_[6] = (u.bytes_[6] & 0x0f) | 0x40;
  u.bytes_[8] = (u.bytes_[8] & 0x3f) | 0x80;
  return u;
}

bool Uuid::IsNil() const {
  for (auto b : bytes_)
    if (b) return false;
  return true;
}

std::string Uuid::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(36, '-');
  size_t j = 0;
  for (size_t i = 0; i < 16; ++i) {
    // The string starts as 36 hyphens; skipping a position leaves one in place.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++j;
    s[j++] = kHex[bytes_[i] >> 4];
    s[j++] = kHex[bytes_[i] & 15];
  }
  return s;
}

void to_json(nlohmann::json& j, const Uuid& u) { j = u.String(); }

void from_json(const nlohmann::json& j, Uuid& u) {
  if (!j.is_string()) throw std::invalid_argument("uuid: esperado texto");
  auto p = Uuid::Parse(j.get_ref<const std::string&>());
  if (!p) throw std::invalid_argument("uuid inválido");
  // Assigned only after a successful parse, so a failed read leaves u unchanged.
  u = *p;
}

}  // namespace tivra
