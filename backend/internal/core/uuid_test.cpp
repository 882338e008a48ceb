/*
 * Checks that the accepted spellings parse to one canonical text, that malformed ones are refused,
 * and that generated values carry the right marks and do not repeat.
 */
#include "core/uuid.h"

#include <set>

#include <gtest/gtest.h>

using tivra::Uuid;

TEST(Uuid, AceitaAsFormasUsuais) {
  const std::string canonico = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (const char* forma : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                            "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                            "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    auto u = Uuid::Parse(forma);
    ASSERT_TRUE(u.has_value()) << forma;
    EXPECT_EQ(u->String(), canonico);
  }
  // Each entry breaks one rule: length, a hyphen's position, a missing brace, a non-hex digit or
  // the prefix.
  for (const char* ruim : {"", "abc", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                           "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8"})
    EXPECT_FALSE(Uuid::Parse(ruim).has_value()) << ruim;
}

TEST(Uuid, V4AleatorioComVersaoEVariante) {
  std::set<std::string> vistos;
  for (int i = 0; i < 1000; ++i) {
    auto s = Uuid::V4().String();
    // Positions 14 and 19 follow the second and third hyphens; variant bits 10 leave only 8, 9, a
    // or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_TRUE(std::string("89ab").find(s[19]) != std::string::npos);
    vistos.insert(s);
  }
  EXPECT_EQ(vistos.size(), 1000u);
  EXPECT_TRUE(Uuid().IsNil());
  EXPECT_FALSE(Uuid::V4().IsNil());
}
