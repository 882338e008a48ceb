#pragma once
// A file or folder a test makes under TMPDIR, removed with the object whatever the outcome: a
// failed ASSERT returns early, and the destructor still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tivra::testsupport {

class Temporario {
 public:
  // The process id goes in front of `nome`, so runs side by side never share a path. With
  // `pasta` the folder is made now.
  explicit Temporario(const std::string& nome, bool pasta = false)
      : caminho_(::testing::TempDir() + std::to_string(::getpid()) + "-" + nome) {
    if (pasta) std::filesystem::create_directories(caminho_);
  }
  ~Temporario() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  Temporario(const Temporario&) = delete;
  Temporario& operator=(const Temporario&) = delete;

  const std::string& Caminho() const { return caminho_; }

 private:
  std::string caminho_;
};

}  // namespace tivra::testsupport
