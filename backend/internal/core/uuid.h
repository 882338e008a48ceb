#pragma once
// 128-bit UUID: parsed from the usual text forms, written lower-case with hyphens.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tivra {

class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID

  // Accepts 36 characters with hyphens (optionally inside braces or after "urn:uuid:")
  // or 32 hex digits; hex digits in either case.
  static std::optional<Uuid> Parse(std::string_view texto);
  // Random version-4 UUID from the operating system's CSPRNG.
  static Uuid V4();
  static Uuid FromBytes(const std::array<uint8_t, 16>& b) {
    Uuid u;
    u.bytes_ = b;
    return u;
  }

  bool IsNil() const;
  std::string String() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// JSON: a string; reading throws std::invalid_argument on a malformed value.
void to_json(nlohmann::json& j, const Uuid& u);
void from_json(const nlohmann::json& j, Uuid& u);

}  // namespace tivra

template <>
struct std::hash<tivra::Uuid> {
  size_t operator()(const tivra::Uuid& u) const noexcept {
    uint64_t a, b;
    __builtin_memcpy(&a, u.Bytes().data(), 8);
    __builtin_memcpy(&b, u.Bytes().data() + 8, 8);
    return std::hash<uint64_t>()(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};
