// Commands of the mobile app: each runs once, as the user who asked, and its outcome is
// posted again on every later delivery.
#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <vector>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "nuvem/agente.h"

namespace tivra::nuvem {

namespace {

// One command the shop can run. Executar looks for permissaoApp in the user's mobile_acessos row
// and for permissaoPDV in the counter identity, and both must be held. acao completes the refusal
// sentence after "não tem permissão para", so it has to start with an infinitive.
struct TipoDeComando {
  const char* tipo;
  const char* permissaoApp;
  const char* permissaoPDV;
  const char* acao;
};
// Executar has a branch for produto.preco and treats every other entry found here as a
// cancellation. A new entry therefore needs its own branch there before it is added.
constexpr TipoDeComando kComandos[] = {
    {"venda.cancelar", "mobile.vendas.cancelar", "sales.cancel", "cancelar vendas"},
    {"produto.preco", "mobile.produtos.preco", "products.update", "mudar preços"},
};

constexpr std::string_view kLerResultado = "SELECT ok, mensagem FROM nuvem_comandos WHERE id = $1";
// A successful command reaches this insert twice, first inside the action's transaction and then
// in ResultadoDe. DO NOTHING keeps the first outcome and lets the second insert pass without an
// error.
constexpr std::string_view kGravarResultado =
    "INSERT INTO nuvem_comandos (id, tipo, referencia_id, user_id, ok, mensagem) VALUES ($1, $2, $3, $4, $5, $6)"
    " ON CONFLICT (id) DO NOTHING";

// Cuts ASCII blanks from both ends and leaves those inside: "  cliente desistiu " becomes "cliente
// desistiu". Text made only of blanks comes back empty, which Executar refuses as a missing
// reason.
std::string Aparar(std::string s) {
  auto branco = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && branco(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && branco(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Null means "not given" and yields nullopt. Text that is no number, such as "abc", throws
// instead, and Executar's catch turns that into a refusal.
std::optional<Decimal> DecimalDe(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  Decimal d;
  from_json(j, d);
  return d;
}

// A calendar day "YYYY-MM-DD" that exists.
std::optional<date::local_days> Dia(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // With digits checked in all eight places, std::stoi below can neither throw nor accept a sign
  // or a space.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  date::year_month_day ymd{date::year(std::stoi(s.substr(0, 4))), date::month(unsigned(std::stoi(s.substr(5, 2)))),
                           date::day(unsigned(std::stoi(s.substr(8, 2))))};
  // The shape alone does not make a date: "2027-02-30" gets this far and is rejected here.
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd);
}

}  // namespace

// Takes the commands one at a time: get the outcome, post it, then stamp it as answered. An
// exception leaves the loop, so the commands after it wait for a later call.
void Agente::ProcessarComandos(const Context& ctx, const Config& cfg) {
  // With no actions plugged in, nothing is even fetched, so no command gets refused merely because
  // this agent cannot run it.
  if (!acoes_) return;
  auto data = Chamar(ctx, "GET", "/api/v1/sync/comandos", std::nullopt, cfg);
  if (!data.is_array()) return;
  for (const auto& j : data) {
    Comando c;
    // The ids are read with at(), which throws when one is absent, since a command cannot be
    // stored or answered without them. The other fields fall back to empty values.
    c.ID = j.at("id").get<Uuid>();
    c.Tipo = j.value("tipo", "");
    c.ReferenciaID = j.at("referencia_id").get<Uuid>();
    c.Dados = j.value("dados", nlohmann::json());
    c.UsuarioOrigemID = j.at("usuario_origem_id").get<Uuid>();
    c.UsuarioNome = j.value("usuario_nome", "");
    auto r = ResultadoDe(ctx, c);
    Chamar(ctx, "POST", "/api/v1/sync/comandos/" + c.ID.String() + "/resultado",
           nlohmann::json{{"ok", r.ok}, {"mensagem", r.mensagem}}, cfg);
    // Comes after the post, so an exception there leaves respondido_em unset. The outcome is
    // already stored by then, and the next delivery is answered from it.
    db_->Q(ctx).Exec(ctx, "UPDATE nuvem_comandos SET respondido_em = now() WHERE id = $1", {c.ID});
  }
}

// The stored outcome is looked up by command id before anything else, and refusals are stored too.
// A command refused for a missing permission keeps that answer even if the permission is granted
// later; a new attempt needs a new id.
Resultado Agente::ResultadoDe(const Context& ctx, const Comando& c) {
  if (auto l = db_->Q(ctx).QueryRowOpt(ctx, kLerResultado, {c.ID})) return {l->Get<bool>(0), l->Get<std::string>(1)};
  auto r = Executar(ctx, c);
  if (r.ok) {
    log_.Info("pedido do Tivra Mobile executado",
              {{"tipo", c.Tipo}, {"referencia", c.ReferenciaID.String()}, {"usuario", c.UsuarioNome}});
  } else {
    log_.Warn("pedido do Tivra Mobile recusado", {{"tipo", c.Tipo},
                                                  {"referencia", c.ReferenciaID.String()},
                                                  {"usuario", c.UsuarioNome},
                                                  {"motivo", r.mensagem}});
  }
  // A success was already recorded inside the action's transaction; this records a refusal.
  db_->Q(ctx).Exec(ctx, kGravarResultado, {c.ID, c.Tipo, c.ReferenciaID, c.UsuarioOrigemID, r.ok, r.mensagem});
  return r;
}

// Checks in a fixed order: known kind, app access, app permission, counter identity, counter
// permission, then the payload. Each failure returns at once with the text the user will read.
Resultado Agente::Executar(const Context& ctx, const Comando& c) {
  const TipoDeComando* t = nullptr;
  for (const auto& k : kComandos)
    if (c.Tipo == k.tipo) t = &k;
  if (!t) return {false, "Esta versão do PDV não sabe fazer este pedido. Atualize o Tivra."};

  std::vector<std::string> permissoes;
  try {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, "SELECT permissoes, ativo FROM mobile_acessos WHERE user_id = $1",
                                     {c.UsuarioOrigemID});
    if (!l || !l->Get<bool>(1)) return {false, "O usuário " + c.UsuarioNome + " não tem mais acesso ao Tivra Mobile."};
    permissoes = l->Get<std::vector<std::string>>(0);
  } catch (const ContextoEncerrado&) {
    // Passed on rather than turned into a message, because a returned refusal would be stored as
    // this command's final answer.
    throw;
  } catch (...) {
    return {false, MensagemDe(std::current_exception())};
  }
  if (std::find(permissoes.begin(), permissoes.end(), t->permissaoApp) == permissoes.end())
    return {false, "O usuário " + c.UsuarioNome + " não tem permissão para " + t->acao + " pelo Tivra Mobile."};

  std::shared_ptr<const authctx::Identity> id;
  try {
    id = std::make_shared<const authctx::Identity>(acoes_->Identidade(ctx, c.UsuarioOrigemID));
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (...) {
    return {false, MensagemDe(std::current_exception())};
  }
  if (!id->Has(t->permissaoPDV))
    return {false, "O usuário " + c.UsuarioNome + " não tem permissão no PDV para " + t->acao + "."};
  // From here the actions run under the asker's identity, not the agent's.
  Context comoUsuario = authctx::Into(ctx, id);

  // The effect and its recorded outcome commit together, so a redelivered command never
  // applies twice.
  auto gravarJunto = [&](const Context& tx, const Resultado& r) {
    db_->Q(tx).Exec(tx, kGravarResultado, {c.ID, c.Tipo, c.ReferenciaID, c.UsuarioOrigemID, r.ok, r.mensagem});
  };

  if (c.Tipo == "produto.preco") {
    MudancaPreco m;
    std::string fim;
    try {
      // The texts of these exceptions are never shown; throwing only leads to the single refusal
      // in the catch below.
      if (!c.Dados.is_object()) throw std::invalid_argument("dados");
      if (c.Dados.contains("preco_venda")) m.PrecoVenda = DecimalDe(c.Dados["preco_venda"]);
      if (c.Dados.contains("promocao") && !c.Dados["promocao"].is_null()) {
        const auto& p = c.Dados["promocao"];
        if (!p.is_object()) throw std::invalid_argument("promocao");
        m.Promocao = DecimalDe(p.value("preco", nlohmann::json()));
        if (!m.Promocao) throw std::invalid_argument("preco");
        auto f = p.value("fim", nlohmann::json());
        if (!f.is_null()) fim = f.get<std::string>();
      }
      auto e = c.Dados.value("encerrar_promocao", nlohmann::json());
      if (!e.is_null()) m.Encerrar = e.get<bool>();
    } catch (const std::exception&) {
      return {false, "Pedido de preço inválido."};
    }
    if (!fim.empty()) {
      auto dia = Dia(fim);
      if (!dia) return {false, "Data de fim da promoção inválida."};
      const date::time_zone* z = fuso_ ? fuso_ : tempo::ZonaLocal();
      // Midnight may occur twice or not at all on a day when the clocks change. Naming a choice
      // makes to_sys return an instant there instead of throwing.
      auto inicio = z->to_sys(*dia, date::choose::earliest);
      // 86,399 seconds after midnight is 23:59:59 on a 24-hour day. For 2027-01-31 at UTC-3 the
      // day starts at 03:00 UTC and the promotion ends at 02:59:59 UTC on February 1.
      m.PromocaoFim = std::chrono::time_point_cast<std::chrono::microseconds>(inicio + std::chrono::seconds(86399));
    }
    return Agir(
        comoUsuario, {true, "Preço atualizado na loja."},
        [&](const Context& tx) { acoes_->MudarPreco(tx, c.ReferenciaID, m); }, gravarJunto);
  }

  // venda.cancelar
  std::string motivo;
  try {
    if (c.Dados.is_object() && c.Dados.contains("motivo")) motivo = Aparar(c.Dados["motivo"].get<std::string>());
  } catch (const std::exception&) {
    motivo.clear();
  }
  if (motivo.empty()) return {false, "Pedido sem motivo."};
  std::string status;
  try {
    // Scoped to the asker's company: a command never reaches another company's sale.
    auto l = db_->Q(ctx).QueryRowOpt(ctx, "SELECT status FROM sales WHERE id = $1 AND company_id = $2",
                                     {c.ReferenciaID, id->CompanyID});
    if (!l) return {false, "Venda não encontrada na loja."};
    status = l->Get<std::string>(0);
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (...) {
    return {false, MensagemDe(std::current_exception())};
  }
  // The wish is already met, so this counts as success. No action runs and gravarJunto is not
  // called; ResultadoDe stores this outcome.
  if (status == "CANCELADA") return {true, "A venda já estava cancelada."};
  return Agir(
      comoUsuario, {true, "Venda cancelada na loja."},
      [&](const Context& tx) { acoes_->CancelarVenda(tx, c.ReferenciaID, "Pelo Tivra Mobile: " + motivo); },
      gravarJunto);
}

namespace {
// An error of the action itself, told apart from a failure to record its outcome.
struct ErroDaAcao {
  // Keeps the original exception with its type, which MensagemDe needs to choose the wording.
  std::exception_ptr causa;
};
}  // namespace

// Runs the action and records its success in one transaction. An error of the action leaves InTx
// wrapped as ErroDaAcao and becomes a refusal, which ResultadoDe then records outside that
// transaction.
Resultado Agente::Agir(const Context& ctx, Resultado sucesso, const std::function<void(const Context&)>& acao,
                       const std::function<void(const Context&, const Resultado&)>& gravar) {
  try {
    db_->InTx(ctx, [&](const Context& tx) {
      try {
        acao(tx);
      } catch (const ContextoEncerrado&) {
        throw;
      } catch (...) {
        throw ErroDaAcao{std::current_exception()};
      }
      // Stands outside the inner try on purpose: a failed write is not wrapped, so it is not
      // mistaken for a refusal by the action.
      gravar(tx, sucesso);
    });
  } catch (const ErroDaAcao& e) {
    return {false, MensagemDe(e.causa)};
  }
  // A failure to record the outcome (or to commit) propagates: nothing was applied, no
  // answer is posted, and the cloud delivers the command again.
  return sucesso;
}

// Chooses what the app's user may read. Errors of the application keep their own message, while
// database, internal and unknown errors go to the log and give a general sentence.
std::string Agente::MensagemDe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const apperr::Error& err) {
    if (err.kind() != apperr::kDatabase && err.kind() != apperr::kInternal) {
      if (!err.fields() || err.fields()->empty()) return err.message();
      std::vector<std::string> textos;
      for (const auto& [campo, msg] : *err.fields()) textos.push_back(msg);
      // Sorts by the messages, not by the field names, which are dropped. The joined text is then
      // the same whatever order the fields came in.
      std::sort(textos.begin(), textos.end());
      std::string r;
      for (const auto& t : textos) r += (r.empty() ? "" : "; ") + t;
      return r;
    }
    log_.Error("falha ao executar pedido do Tivra Mobile", {{"error", std::string(err.what())}});
  } catch (const std::exception& x) {
    log_.Error("falha ao executar pedido do Tivra Mobile", {{"error", std::string(x.what())}});
  } catch (...) {
    log_.Error("falha ao executar pedido do Tivra Mobile", {{"error", "desconhecido"}});
  }
  return "Erro na loja ao executar o pedido. Tente pelo PDV.";
}

}  // namespace tivra::nuvem
