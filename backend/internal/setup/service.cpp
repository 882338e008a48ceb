/*
 * Decides whether a peer address is loopback and carries out the one-time setup. Configurar hashes
 * the password and normalises the company data first, then opens a transaction that takes the
 * lock, checks for users and inserts company, head office, administrator and role link in that
 * order, since each row needs the ids before it. The audit event follows once the transaction has
 * returned. Database failures come out as apperr errors, with the failed step named in the cause.
 */
#include "setup/service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "auditoria/service.h"
#include "auth/senha.h"
#include "brasil/documentos.h"
#include "brasil/texto.h"
#include "empresas/repository.h"
#include "usuarios/model.h"

namespace tivra::setup {
namespace {

constexpr std::string_view kConfigurado = "SELECT EXISTS (SELECT 1 FROM users)";

// One fixed key: concurrent setups queue on it and the loser sees the winner's user.
constexpr std::string_view kTravar = "SELECT pg_advisory_xact_lock(hashtext('tivra-setup'))";

// The parameter order must match the list passed in Configurar; $2 is NULL for a company
// registered under a CPF.
constexpr std::string_view kInserirMatriz =
    "INSERT INTO branches (company_id, codigo, nome, matriz, cnpj, logradouro, numero, complemento, bairro, cidade, "
    "uf, cep, codigo_ibge, telefone, email) "
    "VALUES ($1, '001', 'Matriz', TRUE, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING id";

constexpr std::string_view kInserirAdministrador =
    "INSERT INTO users (company_id, branch_id, nome, email, username, password_hash, ativo, superusuario) "
    "VALUES ($1, $2, $3, $4, $5, $6, TRUE, TRUE) RETURNING id";

// INSERT … SELECT adds one row per matching role and raises no error when there is none, which is
// why the caller checks the affected count.
constexpr std::string_view kPerfilAdministrador =
    "INSERT INTO user_roles (user_id, role_id) SELECT $1, id FROM roles WHERE sistema AND nome = 'Administrador'";

// A database failure, its cause prefixed for the log.
[[noreturn]] void falhaDoBanco(const std::string& etapa) {
  // Call it only from inside a catch block: it picks up the exception in flight.
  throw apperr::Database(std::make_exception_ptr(apperr::Wrapped(etapa, std::current_exception())));
}

}  // namespace

bool EnderecoLocal(std::string_view endereco) {
  std::string host(endereco);
  if (!host.empty() && host.front() == '[') {
    auto fim = host.find(']');
    host = fim == std::string::npos ? host : host.substr(1, fim - 1);
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    host = host.substr(0, host.find(':'));
  }
  // An IPv6 zone ("fe80::1%eth0") never names the loopback.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // In a mapped address the IPv4 part fills bytes 12 to 15, so byte 12 is its first octet.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

Service::Service(std::shared_ptr<database::DB> db, std::shared_ptr<empresas::Repository> empresas,
                 std::shared_ptr<auditoria::Service> auditoria)
    : db_(std::move(db)), empresas_(std::move(empresas)), auditoria_(std::move(auditoria)) {}

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db, std::shared_ptr<empresas::Repository> empresas,
                                     std::shared_ptr<auditoria::Service> auditoria) {
  return std::make_shared<Service>(std::move(db), std::move(empresas), std::move(auditoria));
}

bool Service::Configurado(const Context& ctx) {
  try {
    return db_->Q(ctx).QueryRow(ctx, kConfigurado).Get<bool>(0);
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

Resultado Service::Configurar(const Context& ctx, Pedido pedido) {
  // Hashing is slow; it stays outside the transaction and the lock.
  std::string hash = auth::HashSenha(pedido.Administrador.Senha);
  const auto& pe = pedido.Empresa;

  empresas::Empresa empresa;
  empresa.RazaoSocial = brasil::Normalizar(pe.RazaoSocial);
  empresa.NomeFantasia = brasil::Texto(pe.NomeFantasia);
  empresa.CNPJ = brasil::NormalizarDocumento(pe.CNPJ);
  // The request has no tax fields, so every company created here starts with these fixed values.
  empresa.RegimeTributario = std::string(empresas::kRegimePadrao);
  empresa.CRT = 1;
  empresa.Endereco = pe.Endereco.Normalizar();
  empresa.Telefone = brasil::Digitos(pe.Telefone);
  empresa.Email = brasil::Texto(usuarios::NormalizarAcesso(pe.Email));
  empresa.Ativo = true;

  Resultado res;
  res.Username = usuarios::NormalizarAcesso(pedido.Administrador.Username);
  try {
    db_->InTx(ctx, [&](const Context& tx) {
      auto& q = db_->Q(tx);
      try {
        // Must come before the check below: otherwise two setups could both find users empty and
        // both insert. PostgreSQL releases this lock when the transaction ends, so there is no
        // unlock.
        q.Exec(tx, kTravar);
      } catch (...) {
        falhaDoBanco("trava do primeiro uso");
      }
      if (Configurado(tx))
        throw apperr::Conflict("SISTEMA_JA_CONFIGURADO",
                               "Este PDV já foi configurado. Entre com o usuário administrador.");

      empresas_->Criar(tx, empresa);
      res.CompanyID = empresa.ID;

      const auto& e = empresa.Endereco;
      // A CPF company has no CNPJ to give its head office.
      std::optional<std::string> cnpjMatriz;
      // The document is already stripped of punctuation: 11222333000181 has 14 characters and is
      // copied, 52998224725 has 11 and leaves the column NULL.
      if (empresa.CNPJ.size() == 14) cnpjMatriz = empresa.CNPJ;
      try {
        res.BranchID = q.QueryRow(tx, kInserirMatriz,
                                  {empresa.ID, cnpjMatriz, e.Logradouro, e.Numero, e.Complemento, e.Bairro, e.Cidade,
                                   e.UF, e.CEP, e.CodigoIBGE, empresa.Telefone, empresa.Email})
                           .Get<Uuid>(0);
      } catch (...) {
        falhaDoBanco("matriz");
      }

      try {
        res.UserID = q.QueryRow(tx, kInserirAdministrador,
                                {empresa.ID, res.BranchID, usuarios::Aparar(pedido.Administrador.Nome), empresa.Email,
                                 res.Username, hash})
                         .Get<Uuid>(0);
      } catch (...) {
        falhaDoBanco("administrador");
      }

      int64_t vinculados = 0;
      try {
        vinculados = q.Exec(tx, kPerfilAdministrador, {res.UserID})->Afetadas();
      } catch (...) {
        falhaDoBanco("perfil do administrador");
      }
      // Throwing inside the transaction also undoes the company, head office and user inserted
      // above, so no administrator is left without the role.
      if (vinculados != 1)
        throw apperr::Internal(
            std::make_exception_ptr(std::runtime_error("perfil Administrador do sistema não encontrado")));
    });
  } catch (const apperr::Error&) {
    // Errors already classified, such as the 409, pass unchanged; anything else that InTx lets out
    // becomes a database error.
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }

  // Reached only when the transaction succeeded, so a refused or failed setup records no event.
  auditoria::Evento ev;
  ev.Acao = "SETUP_CONCLUIDO";
  ev.Entidade = "setup";
  ev.EntityID = res.CompanyID;
  ev.Descricao = "Primeiro uso: empresa " + pe.RazaoSocial + " e administrador " + res.Username;
  ev.UserID = res.UserID;
  ev.Usuario = res.Username;
  ev.CompanyID = res.CompanyID;
  auditoria_->Registrar(ctx, ev);
  return res;
}

}  // namespace tivra::setup
