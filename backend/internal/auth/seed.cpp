#include "auth/seed.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <stdexcept>

#include "apperr/apperr.h"
#include "auth/senha.h"

namespace tivra::seed {
namespace {

constexpr const char* kUsername = "admin";

constexpr std::string_view kUpsertEmpresa = R"(
  INSERT INTO companies (razao_social, nome_fantasia, cnpj, inscricao_estadual, regime_tributario, crt,
                         logradouro, numero, bairro, cidade, uf, cep, codigo_ibge, email)
  VALUES ('Empresa Demonstração LTDA', 'PDV Demo', '11222333000181', 'ISENTO', 'SIMPLES_NACIONAL', 1,
          'Rua das Flores', '100', 'Centro', 'São Paulo', 'SP', '01001000', '3550308', 'contato@pdvdemo.com.br')
  ON CONFLICT (cnpj) DO UPDATE SET updated_at = NOW()
  RETURNING id)";

constexpr std::string_view kUpsertFilial = R"(
  INSERT INTO branches (company_id, codigo, nome, cnpj, matriz,
                        logradouro, numero, bairro, cidade, uf, cep, codigo_ibge)
  VALUES ($1, '001', 'Matriz', '11222333000181', TRUE,
          'Rua das Flores', '100', 'Centro', 'São Paulo', 'SP', '01001000', '3550308')
  ON CONFLICT (company_id, codigo) DO UPDATE SET updated_at = NOW()
  RETURNING id)";

// xmax is zero only on a freshly inserted row; the conflict path updates and sets it.
constexpr std::string_view kUpsertAdministrador = R"(
  INSERT INTO users (company_id, branch_id, nome, email, username, password_hash, ativo, superusuario)
  VALUES ($1, $2, 'Administrador', 'admin@pdvdemo.com.br', $3, $4, TRUE, TRUE)
  ON CONFLICT (company_id, username) DO UPDATE SET updated_at = NOW()
  RETURNING id, (xmax = 0) AS inserido)";

// Without the system profile (schema not migrated) nothing is linked and the seed goes on.
constexpr std::string_view kVincularAdministrador = R"(
  INSERT INTO user_roles (user_id, role_id)
  SELECT $1, r.id FROM roles r WHERE r.nome = 'Administrador' AND r.sistema AND r.company_id IS NULL
  ON CONFLICT DO NOTHING)";

template <class F>
auto Passo(const char* contexto, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    throw apperr::Wrapped(contexto, std::current_exception());
  }
}

// 16 characters of an alphabet without look-alikes (0/O, 1/l/I): about 94 bits, typed by hand
// once. Drawn again until it has letters and digits, as the password rule asks.
std::string SenhaAleatoria() {
  static constexpr std::string_view kAlfabeto = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  while (true) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes: sem entropia para a senha");
    std::string s;
    bool letra = false, digito = false;
    for (unsigned char b : bytes) {
      // 256 is not a multiple of the alphabet's size: drop the tail so every character is as likely.
      if (b >= 256 - 256 % kAlfabeto.size()) continue;
      char c = kAlfabeto[b % kAlfabeto.size()];
      (c >= '2' && c <= '9' ? digito : letra) = true;
      s += c;
    }
    if (s.size() >= 12 && letra && digito) return s;
  }
}

std::string SenhaDoAdministrador(const logger::Logger& log) {
  const char* v = std::getenv("SEED_ADMIN_PASSWORD");
  if (v && *v) return v;
  // No password is built in: one is drawn for this run, shown once by the caller and stored
  // only as its hash.
  log.Warn("senha do administrador gerada aleatoriamente",
           {{"dica", "anote a senha mostrada no acesso inicial ou defina SEED_ADMIN_PASSWORD"}});
  return SenhaAleatoria();
}

}  // namespace

Resultado Executar(const Context& ctx, database::DB& db, const logger::Logger& log) {
  auto senha = SenhaDoAdministrador(log);
  auto hash = auth::HashSenha(senha);

  Resultado r;
  r.Username = kUsername;
  db.InTx(ctx, [&](const Context& tx) {
    auto& q = db.Q(tx);
    r.CompanyID = Passo("falha ao criar empresa", [&] { return q.QueryRow(tx, kUpsertEmpresa).Get<Uuid>(0); });
    r.BranchID =
        Passo("falha ao criar filial", [&] { return q.QueryRow(tx, kUpsertFilial, {r.CompanyID}).Get<Uuid>(0); });
    Passo("falha ao criar usuário administrador", [&] {
      auto l = q.QueryRow(tx, kUpsertAdministrador, {r.CompanyID, r.BranchID, kUsername, hash});
      r.UserID = l.Get<Uuid>("id");
      r.Criado = l.Get<bool>("inserido");
    });
    Passo("falha ao vincular perfil de administrador", [&] { q.Exec(tx, kVincularAdministrador, {r.UserID}); });
  });
  // An existing administrator kept the password it had; showing the one of this run would
  // tell the operator a password that does not work.
  if (r.Criado) r.Senha = senha;

  log.Info("seed concluído", {{"company_id", r.CompanyID.String()},
                              {"branch_id", r.BranchID.String()},
                              {"user_id", r.UserID.String()},
                              {"username", r.Username},
                              {"usuario_criado", r.Criado}});
  return r;
}

std::string TextoAcessoInicial(const Resultado& r) {
  std::string senha = r.Criado ? r.Senha : "(inalterada: o administrador já existia)";
  return "\nAcesso inicial:\n  usuário: " + r.Username + "\n  senha:   " + senha + "\n\n";
}

}  // namespace tivra::seed
