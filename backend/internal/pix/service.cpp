/*
 * Keeps one Pix configuration per company and turns it into a payment code. Salvar normalises the
 * input, writes it and returns what Buscar then reads; Gerar also goes through Buscar and hands
 * the stored texts to BRCode, which relies on Salvar having normalised the key. The company comes
 * from the identity in the context, never from an argument. Errors inside the database blocks are
 * rethrown as apperr::Database, so identity and validation checks stay outside them.
 */
#include "pix/service.h"

#include <algorithm>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "pix/brcode.h"

namespace tivra::pix {
namespace {

// Buscar reads the columns by position, so their order must match its Get indexes.
constexpr std::string_view kBuscar =
    "SELECT tipo_chave, chave, recebedor, cidade, ativo, updated_at FROM pix_settings WHERE company_id = $1";
constexpr std::string_view kEmpresa = "SELECT nome_fantasia, razao_social, cidade FROM companies WHERE id = $1";
// Inserts or updates in one statement. ON CONFLICT needs a unique constraint on company_id, and a
// second save replaces the values of the same row.
constexpr std::string_view kSalvar =
    "INSERT INTO pix_settings (company_id, tipo_chave, chave, recebedor, cidade, ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (company_id) DO UPDATE SET tipo_chave = EXCLUDED.tipo_chave, "
    "chave = EXCLUDED.chave, recebedor = EXCLUDED.recebedor, cidade = EXCLUDED.cidade, ativo = EXCLUDED.ativo";

// True for null, for empty (all_of holds on an empty range) and for whitespace only.
bool EmBranco(const std::optional<std::string>& t) {
  return !t || std::all_of(t->begin(), t->end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

void to_json(nlohmann::json& j, const Configuracao& c) {
  j = nlohmann::json{{"configurada", c.Configurada}, {"tipo_chave", c.TipoChave}, {"chave", c.Chave},
                     {"recebedor", c.Recebedor},     {"cidade", c.Cidade},        {"ativo", c.Ativo}};
  if (c.AtualizadaEm) j["atualizada_em"] = tempo::FormatarRFC3339Milli(*c.AtualizadaEm);
}

void to_json(nlohmann::json& j, const QRCode& q) {
  j = nlohmann::json{{"codigo", q.Codigo},        {"valor", q.Valor},         {"chave", q.Chave},
                     {"tipo_chave", q.TipoChave}, {"recebedor", q.Recebedor}, {"cidade", q.Cidade}};
}

std::string mascarar(std::string_view chave) {
  if (chave.size() <= 6) return "***";
  return std::string(chave.substr(0, 3)) + std::string(chave.size() - 6, '*') +
         std::string(chave.substr(chave.size() - 3));
}

Configuracao Service::Buscar(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  Configuracao c;
  try {
    if (auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscar, {id->CompanyID})) {
      c.Configurada = true;
      c.TipoChave = l->Get<std::string>(0);
      c.Chave = l->Get<std::string>(1);
      c.Recebedor = l->Get<std::string>(2);
      c.Cidade = l->Get<std::string>(3);
      c.Ativo = l->Get<bool>(4);
      c.AtualizadaEm = l->Get<tempo::Instante>(5);
      return c;
    }
    // With nothing saved, suggests values from the company record. Configurada stays false
    // although Ativo defaults to true, so callers must test both.
    if (auto e = db_->Q(ctx).QueryRowOpt(ctx, kEmpresa, {id->CompanyID})) {
      auto fantasia = e->Get<std::optional<std::string>>(0);
      auto razao = e->Get<std::optional<std::string>>(1);
      auto cidade = e->Get<std::optional<std::string>>(2);
      if (!EmBranco(fantasia))
        c.Recebedor = textoDoPadrao(*fantasia, 25);
      else if (!EmBranco(razao))
        c.Recebedor = textoDoPadrao(*razao, 25);
      if (!EmBranco(cidade)) c.Cidade = textoDoPadrao(*cidade, 15);
    }
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  return c;
}

Configuracao Service::Salvar(const Context& ctx, const std::string& tipo, const std::string& chave,
                             const std::string& recebedor, const std::string& cidade, std::optional<bool> ativo) const {
  auto id = authctx::ExigirIdentidade(ctx);
  std::string t;
  for (unsigned char c : tipo) t += static_cast<char>(std::toupper(c));
  auto [normal, erro] = NormalizarChave(t, chave);
  if (!erro.empty()) throw apperr::ValidationFields({{"chave", erro}});
  auto nome = textoDoPadrao(recebedor, 25);
  auto city = textoDoPadrao(cidade, 15);
  // Name and city are checked after normalising, so a text such as "!!!" counts as missing, and
  // both errors go out together.
  apperr::Campos campos;
  if (nome.empty()) campos["recebedor"] = "Informe o nome que o cliente vai ver";
  if (city.empty()) campos["cidade"] = "Informe a cidade";
  if (!campos.empty()) throw apperr::ValidationFields(campos);
  try {
    db_->InTx(ctx, [&](const Context& tx) {
      // Uses tx, not ctx, so the statement runs inside the transaction. An omitted ativo means
      // active.
      db_->Q(tx).Exec(tx, kSalvar, {id->CompanyID, t, normal, nome, city, ativo.value_or(true)});
    });
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Recorded only after the write has succeeded, with the key masked; skipped when ComAuditoria
  // has set no service.
  if (auditoria_) {
    auditoria::Evento ev;
    ev.Acao = "PIX_CONFIGURADO";
    ev.Entidade = "pix_settings";
    ev.Descricao = "Chave Pix do caixa: " + t + " " + mascarar(normal);
    auditoria_->Registrar(ctx, ev);
  }
  // Read back so the answer includes the updated_at held by the database.
  return Buscar(ctx);
}

QRCode Service::Gerar(const Context& ctx, const Decimal& valor, const std::optional<Uuid>& venda) const {
  authctx::ExigirIdentidade(ctx);
  if (valor.Sign() <= 0) throw apperr::ValidationFields({{"valor", "Informe um valor maior que zero"}});
  if (valor > Decimal::Parse("999999999")) throw apperr::ValidationFields({{"valor", "Valor alto demais para um Pix"}});
  auto c = Buscar(ctx);
  if (!c.Configurada || !c.Ativo)
    throw apperr::Conflict("PIX_NAO_CONFIGURADO",
                           "A chave Pix da loja não está configurada. Configure em Configurações > Pix.");
  // Stays empty without a sale, which BRCode turns into ***; an id gives 32 characters, of which
  // BRCode keeps 25.
  std::string ref;
  if (venda) {
    for (char ch : venda->String())
      if (ch != '-') ref += ch;
  }
  QRCode q;
  // Rounded after the range checks, so 0.004 is accepted and gives a code without an amount.
  q.Valor = valor.Round(2);
  q.Codigo = BRCode(c.Chave, c.Recebedor, c.Cidade, q.Valor, ref);
  q.Chave = c.Chave;
  q.TipoChave = c.TipoChave;
  q.Recebedor = c.Recebedor;
  q.Cidade = c.Cidade;
  return q;
}

std::shared_ptr<Service> NovoService(std::shared_ptr<database::DB> db) {
  return std::make_shared<Service>(std::move(db));
}

}  // namespace tivra::pix
