#pragma once
// Tests that need something of the machine (root, a tool, a display, a network address) skip
// without it and say why. On CI (TIVRA_CI set) every prerequisite is installed, so the same lack
// fails the test with its reason instead of passing as a suite that never ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tivra::testsupport {

inline bool NoCI() {
  const char* v = std::getenv("TIVRA_CI");
  return v && *v && std::string_view(v) != "0";
}

}  // namespace tivra::testsupport

// Skips (outside CI) or fails (on CI) the current test when `condicao` is false.
#define TIVRA_EXIGIR(condicao, motivo)                                                       \
  do {                                                                                       \
    if (!(condicao)) {                                                                       \
      if (::tivra::testsupport::NoCI()) FAIL() << "pré-requisito ausente no CI: " << motivo; \
      GTEST_SKIP() << motivo;                                                                \
    }                                                                                        \
  } while (0)
