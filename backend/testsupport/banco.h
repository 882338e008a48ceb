#pragma once
// Test databases: a template migrated once per run, and a fresh copy of it for each test.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"

namespace tivra::testsupport {

// The test cluster (TIVRA_TEST_PGHOST / TIVRA_TEST_PGPORT, default 127.0.0.1:55432).
config::Database Cluster(const std::string& banco = "postgres");

// A database created from the migrated template and dropped on destruction.
class BancoDeTeste {
 public:
  BancoDeTeste();
  struct Vazio {};
  explicit BancoDeTeste(Vazio);  // an empty database, not copied from the template
  ~BancoDeTeste();
  BancoDeTeste(const BancoDeTeste&) = delete;
  BancoDeTeste& operator=(const BancoDeTeste&) = delete;

  const std::string& Nome() const { return nome_; }
  const config::Database& Config() const { return cfg_; }

  // Runs SQL on a short-lived connection of its own; returns the first column of every row
  // (NULL as nullopt). Throws std::runtime_error with the server's message on failure.
  std::vector<std::optional<std::string>> Consultar(const std::string& sql,
                                                    const std::vector<std::optional<std::string>>& params = {}) const;
  // First column of the first row; throws when there is no row or it is NULL.
  std::string Valor(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) const;

 private:
  std::string nome_;
  config::Database cfg_;
};

// Fixture giving each test its own fresh database.
class ComBanco : public ::testing::Test {
 protected:
  void SetUp() override { banco_ = std::make_unique<BancoDeTeste>(); }
  void TearDown() override { banco_.reset(); }
  BancoDeTeste& Banco() { return *banco_; }

 private:
  std::unique_ptr<BancoDeTeste> banco_;
};

// Opens a session for the user as a login would (a live refresh token of a new family) and
// returns the family's id, which an access token names as its session.
std::string AbrirSessao(const BancoDeTeste& banco, const std::string& usuario);

// The same for a user id a test made up: the user row is created first when missing (in
// `empresa`, named after its id), so a forged access token passes the session check.
std::string SessaoDeTeste(const BancoDeTeste& banco, const std::string& usuario, const std::string& empresa);

// Name of the template database for the current set of embedded migrations (created on
// first use, shared by every test process of the run).
std::string Modelo();

// Runs SQL on any database of the test cluster (admin helper).
std::vector<std::optional<std::string>> ConsultarEm(const config::Database& cfg, const std::string& sql,
                                                    const std::vector<std::optional<std::string>>& params = {});

}  // namespace tivra::testsupport
