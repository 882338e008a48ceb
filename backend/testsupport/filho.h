#pragma once
// Crash tests: one test of this same binary run as a child process, so the parent can kill it
// with -9 at a chosen moment. The GTEST_* variables are dropped, so a sharded parent's shard
// settings do not make the child skip its one test. A child test is named DISABLED_*, so an
// ordinary run neither runs nor skips it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tivra::testsupport {

// Starts `/proc/self/exe --gtest_also_run_disabled_tests --gtest_filter=<teste>` with this
// environment plus `extras` ("NAME=value"); its standard output goes to /dev/null. Returns the
// child's pid.
inline pid_t IniciarFilho(const std::string& teste, const std::vector<std::string>& extras) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);
  env.insert(env.end(), extras.begin(), extras.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", desligados = "--gtest_also_run_disabled_tests",
              filtro = "--gtest_filter=" + teste;
  argv = {exe.data(), desligados.data(), filtro.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
  int r = posix_spawn(&pid, exe.c_str(), &acoes, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acoes);
  if (r != 0) throw std::runtime_error("posix_spawn falhou para " + teste);
  return pid;
}

}  // namespace tivra::testsupport
