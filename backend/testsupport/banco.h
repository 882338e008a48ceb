#pragma once
// Test databases: a template migrated once per run, and a fresh copy of it for each test.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"

namespace tivra::testsupport {

// The test cluster (TIVRA_TEST_PGHOST / TIVRA_TEST_PGPORT, default 127.0.0.1:55432), or the
// ClusterProprio that lives now.
config::Database Cluster(const std::string& banco = "postgres");

// A PostgreSQL cluster of one test process, under TMPDIR, for tests that crash the database
// server: the shared test cluster serves the other test processes of the run. While it lives,
// Cluster() is this one, and the test databases made meanwhile are on it (from a template of
// its own, migrated on first use).
class ClusterProprio {
 public:
  ClusterProprio();
  ~ClusterProprio();
  ClusterProprio(const ClusterProprio&) = delete;
  ClusterProprio& operator=(const ClusterProprio&) = delete;

  int Porta() const { return porta_; }
  // kill -9 of every process of the server at once: what a crash leaves.
  void Matar();
  // Starts it again (it recovers from its log); returns once it accepts connections.
  void Subir();

 private:
  std::string pasta_;
  int porta_ = 0;
};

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
