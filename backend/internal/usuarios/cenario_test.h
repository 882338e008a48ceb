#pragma once
// Test scenario of the users and profiles suites: a fresh database with two companies,
// each with its head office, users holding system profiles, and contexts acting as them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "database/database.h"
#include "logger/logger.h"
#include "testsupport/banco.h"

namespace tivra::acesso_teste {

// Runs `f` and gives the application error it threw (fails the test when none).
template <class F>
apperr::Error ErroDe(F&& f) {
  try {
    f();
  } catch (const apperr::Error& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "exceção que não é apperr::Error: " << e.what();
    return apperr::Internal(std::current_exception());
  }
  ADD_FAILURE() << "nenhum erro lançado";
  return apperr::New("NENHUM", "NENHUM", "nenhum erro");
}

inline std::string Campo(const apperr::Error& e, const std::string& nome) {
  if (!e.fields()) return "";
  auto it = e.fields()->find(nome);
  return it == e.fields()->end() ? "" : it->second;
}

class Cenario : public testsupport::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    db_ = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                Banco().Config());
    empresaA = NovaEmpresa("Empresa A Ltda", "11222333000181");
    empresaB = NovaEmpresa("Empresa B Ltda", "44555666000190");
    matrizA = NovaFilial(empresaA, "001");
    matrizB = NovaFilial(empresaB, "001");
    superA = NovoUsuario(empresaA, "super", {}, true);
    gerenteA = NovoUsuario(empresaA, "gerente", {"Gerente"});
    adminB = NovoUsuario(empresaB, "adminb", {"Administrador"});
  }
  void TearDown() override {
    db_.reset();
    ComBanco::TearDown();
  }

  Uuid Id(const std::string& texto) { return *Uuid::Parse(texto); }

  Uuid NovaEmpresa(const std::string& razao, const std::string& cnpj) {
    return Id(Banco().Valor("INSERT INTO companies (razao_social, cnpj) VALUES ($1, $2) RETURNING id", {razao, cnpj}));
  }
  Uuid NovaFilial(const Uuid& empresa, const std::string& codigo) {
    return Id(Banco().Valor(
        "INSERT INTO branches (company_id, codigo, nome, matriz) VALUES ($1, $2, 'Filial ' || $2, $2 = '001') "
        "RETURNING id",
        {empresa.String(), codigo}));
  }
  Uuid PerfilDoSistema(const std::string& nome) {
    return Id(Banco().Valor("SELECT id FROM roles WHERE sistema AND nome = $1", {nome}));
  }
  Uuid NovoPerfil(const Uuid& empresa, const std::string& nome, const std::vector<std::string>& codigos) {
    Uuid id = Id(
        Banco().Valor("INSERT INTO roles (company_id, nome) VALUES ($1, $2) RETURNING id", {empresa.String(), nome}));
    for (const auto& c : codigos)
      Banco().Consultar(
          "INSERT INTO role_permissions (role_id, permission_id) SELECT $1, id FROM permissions WHERE codigo = $2",
          {id.String(), c});
    return id;
  }
  // A user whose login name is also the start of its e-mail; profiles by system name.
  Uuid NovoUsuario(const Uuid& empresa, const std::string& username, const std::vector<std::string>& perfis,
                   bool superusuario = false) {
    Uuid id =
        Id(Banco().Valor("INSERT INTO users (company_id, nome, email, username, password_hash, superusuario) "
                         "VALUES ($1, $2, $2 || '@loja.com', $2, 'x', $3) RETURNING id",
                         {empresa.String(), username, superusuario ? "true" : "false"}));
    for (const auto& p : perfis) Vincular(id, PerfilDoSistema(p));
    return id;
  }
  void Vincular(const Uuid& usuario, const Uuid& perfil) {
    Banco().Consultar("INSERT INTO user_roles (user_id, role_id) VALUES ($1, $2)", {usuario.String(), perfil.String()});
  }
  // A live session of the user; gives the token row id.
  std::string NovaSessao(const Uuid& usuario) {
    return Banco().Valor(
        "INSERT INTO refresh_tokens (user_id, token_hash, familia_id, expira_em) "
        "VALUES ($1, md5(random()::text), gen_random_uuid(), NOW() + interval '1 day') RETURNING id",
        {usuario.String()});
  }
  // The revocation reason of the token, "" while it is live.
  std::string Motivo(const std::string& sessao) {
    auto v = Banco().Consultar("SELECT COALESCE(motivo_revogacao, '') FROM refresh_tokens WHERE id = $1", {sessao});
    return v.empty() || !v[0] ? "?" : *v[0];
  }

  // A context acting as the user (identity as the login would issue it; the services read
  // privileges from the database, not from here).
  Context Como(const Uuid& usuario, const Uuid& empresa) {
    auto id = std::make_shared<authctx::Identity>();
    id->UserID = usuario;
    id->CompanyID = empresa;
    id->Username = "teste";
    id->SessionID = Uuid::V4();
    return authctx::Into(Context::Background(), id);
  }

  std::shared_ptr<database::DB> db_;
  Uuid empresaA, empresaB, matrizA, matrizB, superA, gerenteA, adminB;
};

}  // namespace tivra::acesso_teste
