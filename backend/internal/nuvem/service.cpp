/*
 * Keeps the server's one cloud configuration, connects the store to the cloud and manages who may
 * use the mobile app. The configuration and the state of the link sit in two single-row tables
 * with id 1; a saved configuration takes precedence over the one from the environment. Settings
 * are checked first and then written in a transaction, with the cloud key sealed by the vault.
 * Connecting also asks the cloud for that key, and a shop new to the cloud gets the store's data
 * queued again in the same transaction. The sending side reads the result through the function
 * returned by Fonte.
 */
#include "nuvem/service.h"

#include <algorithm>

#include "apperr/apperr.h"
#include "auth/senha.h"
#include "authctx/authctx.h"
#include "nuvem/agente.h"

namespace tivra::nuvem {

namespace {

constexpr const char* kMsgURL = "Informe o endereço completo da nuvem, começando com https://";

// Statements run in order to queue a full resend. The record of sent sales is cleared first, then
// each query marks its rows through a database function. Finished history is limited to 30 days,
// or 90 for sales, while open cash sessions and unpaid bills go whatever their age. Some entries
// span two lines by joining adjacent literals, so a comma between the halves would break one
// statement into two.
constexpr std::string_view kMarcarTudo[] = {
    "DELETE FROM nuvem_vendas_enviadas",
    "SELECT nuvem_marcar('usuario', user_id) FROM mobile_acessos",
    "SELECT nuvem_marcar('produto', id) FROM products WHERE deleted_at IS NULL",
    "SELECT nuvem_marcar('cliente', id) FROM customers WHERE deleted_at IS NULL",
    "SELECT nuvem_marcar('movimento', id) FROM inventory_movements WHERE created_at >= now() - interval '30 days'",
    "SELECT nuvem_marcar('venda', id) FROM sales WHERE status <> 'ABERTA'"
    " AND COALESCE(finalizada_em, created_at) >= now() - interval '90 days'",
    "SELECT nuvem_marcar('caixa', id) FROM cash_sessions WHERE status = 'ABERTA'"
    " OR aberta_em >= now() - interval '30 days'",
    "SELECT nuvem_marcar('receber', id) FROM accounts_receivable WHERE status IN ('ABERTO', 'PARCIAL')"
    " OR updated_at >= now() - interval '30 days'",
    "SELECT nuvem_marcar('pagar', id) FROM accounts_payable WHERE status IN ('ABERTO', 'PARCIAL')"
    " OR updated_at >= now() - interval '30 days'",
};

// Trims a fixed set of ASCII blanks from both ends, independent of locale; text made only of
// blanks becomes empty. The cast to unsigned char keeps accented bytes from turning negative.
std::string Aparar(std::string s) {
  auto branco = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && branco(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && branco(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Drops all trailing slashes, so paths can be appended with a single one and addresses can be
// compared as plain strings.
std::string SemBarras(std::string u) {
  while (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

apperr::Error SemCofre() {
  return apperr::Conflict(
      "VAULT_UNAVAILABLE",
      "A chave de criptografia do PDV não está configurada; não é possível guardar a chave da nuvem");
}

apperr::Error CampoURL(const std::string& msg = kMsgURL) {
  return apperr::ValidationFields({{"url", msg}});
}

// Runs a database step and reports unexpected exceptions as database errors. Application errors
// and a cancelled context pass through unchanged, because callers need to tell them apart from a
// failing database.
template <class F>
auto NoBanco(F&& f) {
  try {
    return f();
  } catch (const apperr::Error&) {
    throw;
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
}

}  // namespace

// The complete list of permissions Habilitar accepts; a new one must be added here before it can
// be granted. The vector is built once and lives as long as the program, so returning a reference
// is fine.
const std::vector<std::string>& PermissoesDoApp() {
  static const std::vector<std::string> k = {
      "mobile.dashboard",    "mobile.vendas.ler",     "mobile.vendas.cancelar",       "mobile.estoque.ler",
      "mobile.produtos.ler", "mobile.produtos.preco", "mobile.clientes.ler",          "mobile.relatorios.ler",
      "mobile.caixa.ler",    "mobile.financeiro.ler", "mobile.dispositivos.gerenciar"};
  return k;
}

// Missing values are written as null, so the keys are present in every answer.
void to_json(nlohmann::json& j, const Status& s) {
  auto t = [](const std::optional<tempo::Instante>& i) {
    return i ? nlohmann::json(tempo::FormatarRFC3339Milli(*i)) : nlohmann::json(nullptr);
  };
  auto x = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  j = {{"ligada", s.Ligada},
       {"pendentes", s.Pendentes},
       {"rejeitadas", s.Rejeitadas},
       {"ultimo_envio_em", t(s.UltimoEnvioEm)},
       {"ultimo_erro", x(s.UltimoErro)},
       {"ultimo_erro_em", t(s.UltimoErroEm)},
       {"empresa_codigo", x(s.EmpresaCodigo)},
       {"empresa_nome", x(s.EmpresaNome)}};
}

void to_json(nlohmann::json& j, const ConfigView& c) {
  j = {{"configurada", c.Configurada},
       {"url", c.URL},
       {"tem_chave", c.TemChave},
       {"ativo", c.Ativo},
       {"origem", c.Origem}};
  // Unlike the status fields, this key is left out when there is no saved row to date.
  if (c.UpdatedAt) j["updated_at"] = tempo::FormatarRFC3339Milli(*c.UpdatedAt);
}

void to_json(nlohmann::json& j, const Conexao& c) {
  j = {{"codigo", c.Codigo}, {"nome", c.Nome}, {"nova", c.Nova}};
}

void to_json(nlohmann::json& j, const Acesso& a) {
  j = {{"user_id", a.UserID},        {"nome", a.Nome},   {"username", a.Username},
       {"permissoes", a.Permissoes}, {"ativo", a.Ativo}, {"liberado", a.Liberado}};
}

Service::Service(std::shared_ptr<database::DB> db, Ajustes aj, cofre::Cofre cofre,
                 std::shared_ptr<auditoria::Service> auditoria)
    : db_(std::move(db)), aj_(std::move(aj)), cofre_(std::move(cofre)), auditoria_(std::move(auditoria)) {
  aj_.Env.URL = SemBarras(aj_.Env.URL);
  aj_.URLPadrao = SemBarras(aj_.URLPadrao);
  saida::Opcoes o;
  o.Timeout = std::chrono::seconds(20);
  o.AutoridadesExtras = aj_.RaizesExtras;
  http_ = saida::NovoCliente(std::move(o));
}

// Guards settings that affect the whole server. A "*" identity passes at once; others pass only
// while there is at most one live company, since then nobody else is affected. Companies with
// deleted_at set do not count.
void Service::ExigirDireitoDoServidor(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  if (id->Has("*")) return;
  auto n = NoBanco([&] {
    return db_->Q(ctx).QueryRow(ctx, "SELECT count(*) FROM companies WHERE deleted_at IS NULL").Get<int64_t>(0);
  });
  if (n > 1) throw apperr::Forbidden("PERMISSION_DENIED", "Você não possui permissão para executar esta operação");
}

// Returns the trimmed address or throws a validation error on the url field. It needs an http or
// https scheme, a host and no inner blanks; in production plain http is refused as well.
std::string Service::ValidarURL(std::string url) const {
  url = SemBarras(Aparar(std::move(url)));
  auto p = url.find("://");
  std::string esquema = p == std::string::npos ? "" : url.substr(0, p);
  std::transform(esquema.begin(), esquema.end(), esquema.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string resto = p == std::string::npos ? "" : url.substr(p + 3);
  std::string host = resto.substr(0, resto.find_first_of("/?#"));
  if (auto arroba = host.rfind('@'); arroba != std::string::npos) host = host.substr(arroba + 1);
  bool valida = (esquema == "https" || esquema == "http") && !host.empty() && host[0] != ':' &&
                url.find_first_of(" \t\r\n") == std::string::npos;
  if (!valida || (aj_.Producao && esquema != "https")) throw CampoURL();
  return url;
}

// The company code and name belong to the key they were obtained with, so they must go whenever
// that key is replaced or removed. Call it in the same transaction as the key change.
void Service::EsquecerEmpresa(const Context& ctx) {
  db_->Q(ctx).Exec(ctx,
                   "UPDATE nuvem_estado SET empresa_codigo = NULL, empresa_nome = NULL, empresa_chave_hash = NULL"
                   " WHERE id = 1");
}

// Does nothing without an audit service. The identity is optional here; without one, the event is
// recorded with no user or company.
void Service::Auditar(const Context& ctx, const std::string& descricao) {
  if (!auditoria_) return;
  auto id = authctx::From(ctx);
  auditoria::Evento ev;
  ev.Acao = "NUVEM_CONFIGURADA";
  ev.Entidade = "nuvem_config";
  ev.Descricao = descricao;
  if (id) {
    ev.UserID = id->UserID;
    ev.Usuario = id->Username;
    ev.CompanyID = id->CompanyID;
  }
  auditoria_->Registrar(ctx, ev);
}

Status Service::LerStatus(const Context& ctx) {
  return NoBanco([&] {
    Status s;
    s.Ligada = aj_.Env.Ligada();
    auto& q = db_->Q(ctx);
    // A saved row decides even when it says inactive; the environment's setting counts only if
    // there is no row.
    if (auto c = q.QueryRowOpt(ctx, "SELECT ativo FROM nuvem_config WHERE id = 1")) s.Ligada = c->Get<bool>(0);
    // IS DISTINCT FROM treats a NULL rejected version as different, so items never rejected count
    // as pending; a plain <> would lose them. The state row must already exist, since this class
    // only updates it.
    auto l = q.QueryRow(ctx,
                        "SELECT (SELECT count(*) FROM nuvem_pendencias WHERE rejeitada_versao IS DISTINCT FROM versao),"
                        " (SELECT count(*) FROM nuvem_pendencias WHERE rejeitada_versao = versao),"
                        " ultimo_envio_em, ultimo_erro, ultimo_erro_em, empresa_codigo, empresa_nome"
                        " FROM nuvem_estado WHERE id = 1");
    s.Pendentes = l.Get<int64_t>(0);
    s.Rejeitadas = l.Get<int64_t>(1);
    s.UltimoEnvioEm = l.Get<std::optional<tempo::Instante>>(2);
    s.UltimoErro = l.Get<std::optional<std::string>>(3);
    s.UltimoErroEm = l.Get<std::optional<tempo::Instante>>(4);
    s.EmpresaCodigo = l.Get<std::optional<std::string>>(5);
    s.EmpresaNome = l.Get<std::optional<std::string>>(6);
    return s;
  });
}

ConfigView Service::LerConfig(const Context& ctx) {
  return NoBanco([&] {
    ConfigView v;
    // Reports where the configuration comes from without exposing the environment's address; a
    // saved row overrides this below.
    if (aj_.Env.Ligada()) v.Origem = "env";
    if (auto c = db_->Q(ctx).QueryRowOpt(ctx, "SELECT url, ativo, updated_at FROM nuvem_config WHERE id = 1")) {
      // A row is created only together with a key, so its existence is enough to say that there is
      // one. The sealed key itself is not read here.
      v.Configurada = v.TemChave = true;
      v.URL = c->Get<std::string>(0);
      v.Ativo = c->Get<bool>(1);
      v.UpdatedAt = c->Get<tempo::Instante>(2);
      v.Origem = "tela";
    }
    return v;
  });
}

// Saves the address, the active flag and, if given, a new key. With a key the row is created or
// replaced; without one only an existing row can change and it keeps its key.
ConfigView Service::SalvarConfig(const Context& ctx, const ConfigRequest& req) {
  authctx::ExigirIdentidade(ctx);
  ExigirDireitoDoServidor(ctx);
  if (!cofre_.Disponivel()) throw SemCofre();
  std::string url = ValidarURL(req.URL);
  // Trimmed before the test for emptiness, so a key made only of blanks means "keep the current
  // one".
  std::string chave = Aparar(req.Chave);
  bool ativo = req.Ativo.value_or(true);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto& q = db_->Q(tx);
    if (!chave.empty()) {
      std::string selada;
      try {
        selada = cofre_.Cifrar(chave);
      } catch (...) {
        throw apperr::Internal(std::current_exception());
      }
      q.Exec(tx,
             "INSERT INTO nuvem_config (id, url, chave_cifrada, ativo, updated_at) VALUES (1, $1, $2, $3, now())"
             " ON CONFLICT (id) DO UPDATE SET url = EXCLUDED.url, chave_cifrada = EXCLUDED.chave_cifrada,"
             " ativo = EXCLUDED.ativo, updated_at = now()",
             {url, database::Bytes{selada}, ativo});
      // Runs for any key that is sent, even one equal to the stored key, because the two are not
      // compared.
      EsquecerEmpresa(tx);
    } else {
      auto r =
          q.Exec(tx, "UPDATE nuvem_config SET url = $1, ativo = $2, updated_at = now() WHERE id = 1", {url, ativo});
      // Zero affected rows means nothing was saved before, so there is no key to keep and the user
      // has to supply one.
      if (r->Afetadas() == 0) throw apperr::ValidationFields({{"chave", "Informe a chave de sincronização da nuvem"}});
    }
  });
  // Placed after the transaction, so a save that throws leaves no audit entry.
  Auditar(ctx, "Nuvem configurada pela tela: " + url);
  return LerConfig(ctx);
}

// Deletes the saved row, which brings the environment's configuration back into force. The company
// data is cleared in the same transaction.
void Service::RemoverConfig(const Context& ctx) {
  authctx::ExigirIdentidade(ctx);
  ExigirDireitoDoServidor(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    if (db_->Q(tx).Exec(tx, "DELETE FROM nuvem_config WHERE id = 1")->Afetadas() == 0)
      throw apperr::NotFound("NUVEM_CONFIG_NOT_FOUND", "A nuvem não foi configurada pela tela");
    EsquecerEmpresa(tx);
  });
  Auditar(ctx, "Configuração da nuvem removida");
}

// Reads the configuration for the sending side. No row gives an undecided result; an inactive row
// gives a decided one with empty address and key, which switches sending off instead of falling
// back to the environment.
ConfigSalva Service::LerSalva(const Context& ctx) {
  auto c = db_->Q(ctx).QueryRowOpt(ctx, "SELECT url, chave_cifrada, ativo FROM nuvem_config WHERE id = 1");
  if (!c) return {};
  ConfigSalva s;
  s.decidida = true;
  // The key is unsealed only when it will be used, so an inactive row needs no working vault.
  if (c->Get<bool>(2)) {
    s.cfg.URL = c->Get<std::string>(0);
    s.cfg.Chave = cofre_.Decifrar(c->Get<database::Bytes>(1).dados);
  }
  return s;
}

// The returned function holds a plain pointer to this service, so it must not be called after the
// service is destroyed. It reads the table on each call, so saved changes show up without a
// restart.
FonteConfig Service::Fonte() {
  return [this](const Context& ctx) { return LerSalva(ctx); };
}

// Asks the cloud to connect this store and returns the "data" object, which is then certain to
// hold a non-empty text key. Failures become one of three external errors: unreachable, unreadable
// answer or refusal.
nlohmann::json Service::PedirConexao(const Context& ctx, const std::string& base, const std::string& nome, bool novo) {
  saida::Requisicao r;
  r.Metodo = "POST";
  r.URL = base + "/api/v1/sync/conectar";
  r.Cabecalhos = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + aj_.Credencial}};
  r.Corpo = nlohmann::json{{"nome", nome}, {"novo_codigo", novo}}.dump();
  r.LimiteCorpo = kLimiteResposta;
  saida::Resposta resp;
  try {
    resp = http_->Enviar(ctx, r);
  } catch (const saida::Falha& f) {
    // A request that could not be formed is a fault on this side, so it is reported as internal
    // and not blamed on the connection.
    if (f.tipo == saida::Falha::Tipo::Requisicao) throw apperr::Internal(std::current_exception());
    throw apperr::ExternalService("NUVEM_INDISPONIVEL",
                                  "Não foi possível falar com a nuvem do Tivra Mobile. Confira a internet deste "
                                  "computador e tente de novo.",
                                  std::current_exception());
  }
  // A cut-off body is treated like invalid JSON. Parsing is told not to throw, and the check below
  // rejects whatever is not an object. This comes before the status check, so an HTML error page
  // counts as an unreadable answer, not a refusal.
  auto j = resp.Truncado ? nlohmann::json() : nlohmann::json::parse(resp.Corpo, nullptr, false);
  if (!j.is_object() || (j.contains("data") && !j["data"].is_object() && !j["data"].is_null()))
    throw apperr::ExternalService("NUVEM_RESPOSTA_INVALIDA",
                                  "A nuvem respondeu algo inesperado. Tente de novo em instantes.");
  auto d = j.value("data", nlohmann::json::object());
  if (d.is_null()) d = nlohmann::json::object();
  auto texto = [](const nlohmann::json& o, const char* k) {
    auto v = o.value(k, nlohmann::json());
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  // Only a literal JSON true counts; a missing field, 1 or "true" does not.
  bool sucesso = j.value("success", nlohmann::json()) == true;
  if (resp.Status != 200 || !sucesso || texto(d, "chave").empty()) {
    std::string msg;
    if (j.contains("error") && j["error"].is_object()) msg = texto(j["error"], "message");
    // Used when the cloud gives no reason. Status 200 without a key, for example, ends with
    // "(200)" in the message.
    if (msg.empty()) msg = "A nuvem recusou a conexão (" + std::to_string(resp.Status) + ").";
    throw apperr::ExternalService("NUVEM_RECUSOU", msg);
  }
  return d;
}

// Must run inside the caller's transaction: the list of sent sales is cleared first, and a failure
// halfway would otherwise leave it empty with only part of the data queued.
void Service::ReenviarTudo(const Context& ctx) {
  for (auto sql : kMarcarTudo) db_->Q(ctx).Exec(ctx, sql);
}

// Checks right, vault, credential and address in that order, all before the network call, so a key
// is not requested when it could not be stored.
Conexao Service::Conectar(const Context& ctx, const ConectarRequest& req) {
  authctx::ExigirIdentidade(ctx);
  ExigirDireitoDoServidor(ctx);
  if (!cofre_.Disponivel()) throw SemCofre();
  if (aj_.Credencial.empty())
    throw apperr::Conflict("NUVEM_SEM_CREDENCIAL",
                           "Este servidor não tem a credencial da loja para o Tivra Mobile (NUVEM_CREDENCIAL). Use a "
                           "configuração manual.");
  std::string salva = NoBanco([&] {
    auto c = db_->Q(ctx).QueryRowOpt(ctx, "SELECT url FROM nuvem_config WHERE id = 1");
    return c ? SemBarras(c->Get<std::string>(0)) : std::string();
  });
  std::string pedida = SemBarras(Aparar(req.URL));
  // The address from the request wins, then the environment's, then the default. If all three are
  // empty, validation rejects the result.
  std::string base = !pedida.empty() ? pedida : !aj_.Env.URL.empty() ? aj_.Env.URL : aj_.URLPadrao;
  base = ValidarURL(base);
  // The store credential only goes to a cloud this server already knows.
  if (!pedida.empty() && base != aj_.Env.URL && base != aj_.URLPadrao && base != salva)
    throw CampoURL("Use o endereço da nuvem configurado neste servidor");
  std::string nome = nomeLoja_ ? nomeLoja_(ctx) : std::string();

  // Done outside the transaction, so no database locks are held while waiting for the cloud, which
  // may take up to the 20-second timeout.
  auto d = PedirConexao(ctx, base, nome, req.NovoCodigo);
  auto texto = [&](const char* k) {
    auto v = d.value(k, nlohmann::json());
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  Conexao c{texto("codigo"), texto("nome"), d.value("nova", nlohmann::json()) == true};
  std::string chave = texto("chave");
  std::string selada;
  try {
    selada = cofre_.Cifrar(chave);
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto& q = db_->Q(tx);
    q.Exec(tx,
           "INSERT INTO nuvem_config (id, url, chave_cifrada, ativo, updated_at) VALUES (1, $1, $2, true, now())"
           " ON CONFLICT (id) DO UPDATE SET url = EXCLUDED.url, chave_cifrada = EXCLUDED.chave_cifrada,"
           " ativo = true, updated_at = now()",
           {base, database::Bytes{selada}});
    // Unlike a manual save, the code and name are known at once, so they are stored instead of
    // cleared. Only a hash of the key goes into this table.
    q.Exec(tx,
           "UPDATE nuvem_estado SET empresa_codigo = $1, empresa_nome = $2, empresa_chave_hash = $3,"
           " ultimo_erro = NULL WHERE id = 1",
           {c.Codigo, c.Nome, Sha256Hex(chave)});
    // A shop new to the cloud has none of the earlier data, so it is queued again together with
    // the new key; for an existing shop this would only repeat work.
    if (c.Nova) ReenviarTudo(tx);
  });
  Auditar(ctx, "Tivra Mobile conectado: " + c.Codigo + (req.NovoCodigo ? " (código novo)" : ""));
  return c;
}

std::vector<Acesso> Service::Listar(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  return NoBanco([&] {
    // The left join keeps users without app access: they come back with no permissions, inactive
    // and not released. Active needs both the access and the user account to be active, and
    // COALESCE turns the NULL of a missing access into false.
    auto r = db_->Q(ctx).Query(ctx,
                               "SELECT u.id, u.nome, u.username::text, COALESCE(a.permissoes, '{}'),"
                               " COALESCE(a.ativo AND u.ativo, false), a.id IS NOT NULL"
                               " FROM users u LEFT JOIN mobile_acessos a ON a.user_id = u.id"
                               " WHERE u.company_id = $1 AND u.deleted_at IS NULL ORDER BY u.nome, u.id",
                               {id->CompanyID});
    std::vector<Acesso> v;
    for (int i = 0; i < r->Linhas(); ++i) {
      auto l = (*r)[i];
      v.push_back({l.Get<Uuid>(0), l.Get<std::string>(1), l.Get<std::string>(2), l.Get<std::vector<std::string>>(3),
                   l.Get<bool>(4), l.Get<bool>(5)});
    }
    return v;
  });
}

// Grants app access or changes it. The first grant needs a password; later calls may leave it out
// to keep the current one. Permissions are replaced as a whole, not merged, and are checked before
// the transaction starts.
Acesso Service::Habilitar(const Context& ctx, const Uuid& usuario, const HabilitarRequest& req) {
  auto id = authctx::ExigirIdentidade(ctx);
  ExigirDireitoDoServidor(ctx);
  const auto& validas = PermissoesDoApp();
  for (const auto& p : req.Permissoes)
    if (std::find(validas.begin(), validas.end(), p) == validas.end())
      throw apperr::ValidationFields({{"permissoes", "Permissão desconhecida: " + p}});
  // Leaving the flag out means active, so a call that only changes permissions also ends a
  // suspension.
  bool ativo = req.Ativo.value_or(true);
  Acesso a;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto& q = db_->Q(tx);
    // Locks the user row, so that two changes to the same user's access wait for each other. The
    // lock names u because PostgreSQL does not allow locking the optional side of a left join.
    auto u = q.QueryRowOpt(tx,
                           "SELECT u.nome, u.username::text, u.ativo, a.id IS NOT NULL FROM users u"
                           " LEFT JOIN mobile_acessos a ON a.user_id = u.id"
                           " WHERE u.id = $1 AND u.company_id = $2 AND u.deleted_at IS NULL FOR UPDATE OF u",
                           {usuario, id->CompanyID});
    if (!u) throw apperr::NotFound("USER_NOT_FOUND", "Usuário não encontrado");
    bool existe = u->Get<bool>(3);
    if (!existe && req.Senha.empty())
      throw apperr::ValidationFields({{"senha", "Defina a senha do aplicativo para este usuário"}});
    if (!req.Senha.empty()) {
      std::string hash = auth::HashSenha(req.Senha);
      q.Exec(tx,
             "INSERT INTO mobile_acessos (user_id, password_hash, permissoes, ativo) VALUES ($1, $2, $3, $4)"
             " ON CONFLICT (user_id) DO UPDATE SET password_hash = EXCLUDED.password_hash,"
             " permissoes = EXCLUDED.permissoes, ativo = EXCLUDED.ativo",
             {usuario, hash, req.Permissoes, ativo});
    } else {
      q.Exec(tx, "UPDATE mobile_acessos SET permissoes = $2, ativo = $3 WHERE user_id = $1",
             {usuario, req.Permissoes, ativo});
    }
    // Built to match what Listar would show: an inactive user account makes the access inactive
    // even when the request asked for active.
    a = {usuario, u->Get<std::string>(0), u->Get<std::string>(1), req.Permissoes, ativo && u->Get<bool>(2), true};
  });
  return a;
}

// Joins the users table so that only access within the caller's own company can be deleted.
void Service::Remover(const Context& ctx, const Uuid& usuario) {
  auto id = authctx::ExigirIdentidade(ctx);
  int64_t n = 0;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    n = db_->Q(tx)
            .Exec(
                tx,
                "DELETE FROM mobile_acessos a USING users u WHERE a.user_id = u.id AND u.id = $1 AND u.company_id = $2",
                {usuario, id->CompanyID})
            ->Afetadas();
  });
  // Thrown after the transaction, which is harmless because nothing was deleted in this case. The
  // same answer covers an unknown user, another company's user and one without access.
  if (n == 0) throw apperr::NotFound("MOBILE_ACCESS_NOT_FOUND", "Este usuário não tem acesso ao aplicativo");
}

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db, Ajustes aj, cofre::Cofre cofre,
                                     std::shared_ptr<auditoria::Service> auditoria) {
  return std::make_shared<Service>(std::move(db), std::move(aj), std::move(cofre), std::move(auditoria));
}

}  // namespace tivra::nuvem
