/*
 * Reads and writes slip settings, slips and the receivables they belong to in PostgreSQL. Slip
 * queries are put together from one column list and different WHERE clauses, and one function
 * turns each row into a Boleto by position. Database failures become apperr errors, while a
 * cancelled context passes through untouched. The locking reads need a surrounding transaction,
 * because their row locks end with it.
 */
#include "boletos/repository.h"

#include "apperr/apperr.h"

namespace tivra::boletos {
namespace {

// BuscarConfiguracao reads these columns by index, so a column added or moved here shifts the
// numbers there.
constexpr std::string_view kBuscarConfiguracao =
    "SELECT company_id, banco, ambiente, client_id, client_secret_cifrado, certificado_cifrado, chave_cifrada, "
    "certificado_validade, conta_corrente, multa_percentual, juros_mensal, dias_agenda, mensagem, ativo, updated_at "
    "FROM boleto_settings WHERE company_id = $1";

// One row per company: the first save inserts and later ones overwrite each listed column with the
// values given. The caller must therefore fill in the whole struct, encrypted fields included, or
// stored credentials are replaced by empty ones.
constexpr std::string_view kSalvarConfiguracao =
    "INSERT INTO boleto_settings (company_id, banco, ambiente, client_id, client_secret_cifrado, certificado_cifrado, "
    "chave_cifrada, certificado_validade, conta_corrente, multa_percentual, juros_mensal, dias_agenda, mensagem, "
    "ativo) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
    "ON CONFLICT (company_id) DO UPDATE SET banco = EXCLUDED.banco, ambiente = EXCLUDED.ambiente, "
    "client_id = EXCLUDED.client_id, client_secret_cifrado = EXCLUDED.client_secret_cifrado, "
    "certificado_cifrado = EXCLUDED.certificado_cifrado, chave_cifrada = EXCLUDED.chave_cifrada, "
    "certificado_validade = EXCLUDED.certificado_validade, conta_corrente = EXCLUDED.conta_corrente, "
    "multa_percentual = EXCLUDED.multa_percentual, juros_mensal = EXCLUDED.juros_mensal, "
    "dias_agenda = EXCLUDED.dias_agenda, mensagem = EXCLUDED.mensagem, ativo = EXCLUDED.ativo";

constexpr std::string_view kEmpresasComBoleto = "SELECT company_id FROM boleto_settings WHERE ativo";

// Only the receivable row is locked; the customer is read whatever its deletion mark.
constexpr std::string_view kTravarTitulo =
    "SELECT r.id, r.status, r.vencimento::text, r.valor_original, r.valor_pago, r.desconto, r.descricao, "
    "c.id, COALESCE(c.tipo_pessoa, ''), COALESCE(c.cpf_cnpj, ''), COALESCE(c.nome, ''), COALESCE(c.logradouro, ''), "
    "COALESCE(c.numero, ''), COALESCE(c.complemento, ''), COALESCE(c.bairro, ''), COALESCE(c.cidade, ''), "
    "COALESCE(c.uf, ''), COALESCE(c.cep, ''), COALESCE(c.email::text, ''), "
    "COALESCE(NULLIF(c.celular, ''), c.telefone, '') "
    "FROM accounts_receivable r LEFT JOIN customers c ON c.id = r.customer_id "
    "WHERE r.id = $1 AND r.company_id = $2 FOR UPDATE OF r";

// The status list must match Vivo in the model.
constexpr std::string_view kTemVivo =
    "SELECT EXISTS (SELECT 1 FROM boletos WHERE receivable_id = $1 "
    "AND situacao IN ('EM_PROCESSAMENTO', 'A_RECEBER', 'ATRASADO', 'PROTESTO'))";

// A sequence value of 41 gives "QZ41". Sequences do not roll back, so an aborted issue leaves a
// gap and its number is not handed out again.
constexpr std::string_view kProximoSeuNumero = "SELECT 'QZ' || nextval('boletos_seu_numero_seq')::text";

constexpr std::string_view kInserir =
    "INSERT INTO boletos (company_id, receivable_id, banco, ambiente, seu_numero, situacao, valor, vencimento, "
    "user_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id, created_at, updated_at";

// Writes what changes after the bank answers. The value, due date and own number stay as inserted,
// and baixado and tentado_em have their own statements. The row is chosen by id alone, so b should
// come from a read that already checked the company.
constexpr std::string_view kSalvar =
    "UPDATE boletos SET codigo_solicitacao = $2, situacao = $3, nosso_numero = $4, linha_digitavel = $5, "
    "codigo_barras = $6, pix_copia_e_cola = $7, valor_recebido = $8, recebido_em = $9, origem_recebimento = $10, "
    "motivo_cancelamento = $11, erro = $12, consultado_em = $13 WHERE id = $1";

constexpr std::string_view kMarcarBaixado = "UPDATE boletos SET baixado = TRUE, erro = $2 WHERE id = $1";

// The column order is a contract with Escanear. It ends in a space because a WHERE clause is
// appended directly.
constexpr std::string_view kColunas =
    "SELECT id, receivable_id, banco, ambiente, seu_numero, codigo_solicitacao, situacao, valor, vencimento::text, "
    "nosso_numero, linha_digitavel, codigo_barras, pix_copia_e_cola, valor_recebido, recebido_em::text, "
    "origem_recebimento, baixado, motivo_cancelamento, erro, consultado_em, created_at, updated_at, company_id, "
    "user_id FROM boletos ";

// Filtering by company as well makes another company's slip look the same as one that does not
// exist.
constexpr std::string_view kPorID = "WHERE id = $1 AND company_id = $2";

// A null $2 switches the receivable filter off, and the cast gives PostgreSQL a type for that
// null. The id breaks ties between equal creation times, and only the newest 200 rows come back.
constexpr std::string_view kListar =
    "WHERE company_id = $1 AND ($2::uuid IS NULL OR receivable_id = $2) ORDER BY created_at DESC, id LIMIT 200";

// Also the slips an issue left without request code once no request can still be waiting
// for the bank's answer.
constexpr std::string_view kPendentes =
    "WHERE company_id = $1 AND ((codigo_solicitacao IS NOT NULL AND "
    "(situacao IN ('EM_PROCESSAMENTO', 'A_RECEBER', 'ATRASADO', 'PROTESTO') "
    " OR (situacao IN ('RECEBIDO', 'MARCADO_RECEBIDO') AND NOT baixado))) "
    " OR (codigo_solicitacao IS NULL AND situacao = 'EM_PROCESSAMENTO' "
    "     AND created_at < now() - make_interval(secs => $3))) "
    "ORDER BY tentado_em ASC NULLS FIRST, consultado_em ASC NULLS FIRST, created_at LIMIT $2";

// Appended to kPorID, which uses $1 and $2; that is why the age is $3 and the text starts with "
// AND".
constexpr std::string_view kInterrompido =
    " AND codigo_solicitacao IS NULL AND situacao = 'EM_PROCESSAMENTO' "
    "AND created_at < now() - make_interval(secs => $3) FOR UPDATE";

constexpr std::string_view kMarcarTentativa = "UPDATE boletos SET tentado_em = NOW() WHERE id = $1";

constexpr std::string_view kUsuarioDaEmpresa =
    "SELECT id FROM users WHERE company_id = $1 AND deleted_at IS NULL ORDER BY created_at, id LIMIT 1";

// Maps a row of kColunas by position. Nullable columns are read as optionals, and the two dates
// are strings because the query casts them to text.
Boleto Escanear(const database::Linha& l) {
  Boleto b;
  b.ID = l.Get<Uuid>(0);
  b.TituloID = l.Get<Uuid>(1);
  b.Banco = l.Get<std::string>(2);
  b.Ambiente = l.Get<std::string>(3);
  b.SeuNumero = l.Get<std::string>(4);
  b.CodigoSolicitacao = l.Get<std::optional<std::string>>(5);
  b.Situacao = l.Get<std::string>(6);
  b.Valor = l.Get<Decimal>(7);
  b.Vencimento = l.Get<std::string>(8);
  b.NossoNumero = l.Get<std::optional<std::string>>(9);
  b.LinhaDigitavel = l.Get<std::optional<std::string>>(10);
  b.CodigoBarras = l.Get<std::optional<std::string>>(11);
  b.PixCopiaECola = l.Get<std::optional<std::string>>(12);
  b.ValorRecebido = l.Get<std::optional<Decimal>>(13);
  b.RecebidoEm = l.Get<std::optional<std::string>>(14);
  b.OrigemRecebimento = l.Get<std::optional<std::string>>(15);
  b.Baixado = l.Get<bool>(16);
  b.MotivoCancelamento = l.Get<std::optional<std::string>>(17);
  b.Erro = l.Get<std::optional<std::string>>(18);
  b.ConsultadoEm = l.Get<std::optional<tempo::Instante>>(19);
  b.CreatedAt = l.Get<tempo::Instante>(20);
  b.UpdatedAt = l.Get<tempo::Instante>(21);
  b.CompanyID = l.Get<Uuid>(22);
  b.UserID = l.Get<std::optional<Uuid>>(23);
  return b;
}

// Runs a database operation and wraps unexpected exceptions as a database error. Errors that are
// already apperr keep their code, and a closed context stays recognisable as a cancellation
// instead of looking like a database fault.
template <class F>
auto Rodar(F&& f) -> decltype(f()) {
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

std::optional<ConfiguracaoGuardada> Repository::BuscarConfiguracao(const Context& ctx, const Uuid& empresa) const {
  return Rodar([&]() -> std::optional<ConfiguracaoGuardada> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kBuscarConfiguracao, {empresa});
    // No row means the company has not configured slips; this is a normal result, not an error.
    if (!l) return std::nullopt;
    ConfiguracaoGuardada c;
    c.Configurada = true;
    c.CompanyID = l->Get<Uuid>(0);
    c.Banco = l->Get<std::string>(1);
    c.Ambiente = l->Get<std::string>(2);
    c.ClientID = l->Get<std::string>(3);
    // The encrypted values are binary, so they go through database::Bytes in both directions and
    // not as text.
    c.ClientSecretCifrado = l->Get<database::Bytes>(4).dados;
    c.CertificadoCifrado = l->Get<database::Bytes>(5).dados;
    c.ChaveCifrada = l->Get<database::Bytes>(6).dados;
    c.CertificadoValidade = l->Get<std::optional<tempo::Instante>>(7);
    c.ContaCorrente = l->Get<std::optional<std::string>>(8);
    c.MultaPercentual = l->Get<Decimal>(9);
    c.JurosMensal = l->Get<Decimal>(10);
    c.DiasAgenda = l->Get<int16_t>(11);
    c.Mensagem = l->Get<std::optional<std::string>>(12);
    c.Ativo = l->Get<bool>(13);
    c.UpdatedAt = l->Get<std::optional<tempo::Instante>>(14);
    return c;
  });
}

// Parameters follow the column order of kSalvarConfiguracao, $1 to $14. Configurada and UpdatedAt
// are not sent.
void Repository::SalvarConfiguracao(const Context& ctx, const ConfiguracaoGuardada& c) const {
  Rodar([&] {
    db_->Q(ctx).Exec(ctx, kSalvarConfiguracao,
                     {c.CompanyID, c.Banco, c.Ambiente, c.ClientID, database::Bytes{c.ClientSecretCifrado},
                      database::Bytes{c.CertificadoCifrado}, database::Bytes{c.ChaveCifrada}, c.CertificadoValidade,
                      c.ContaCorrente, c.MultaPercentual, c.JurosMensal, c.DiasAgenda, c.Mensagem, c.Ativo});
  });
}

// Returns the companies whose settings are active; a company with settings switched off is
// skipped.
std::vector<Uuid> Repository::EmpresasComBoleto(const Context& ctx) const {
  return Rodar([&] {
    auto r = db_->Q(ctx).Query(ctx, kEmpresasComBoleto);
    std::vector<Uuid> out;
    for (int i = 0; i < r->Linhas(); ++i) out.push_back((*r)[i].Get<Uuid>(0));
    return out;
  });
}

// Locks the receivable until the transaction ends, so two issues for the same one run in turn: the
// second waits here and then sees what the first committed. An id from another company is reported
// as not found.
Titulo Repository::TravarTitulo(const Context& ctx, const Uuid& empresa, const Uuid& titulo) const {
  auto l = Rodar([&] { return db_->Q(ctx).QueryRowOpt(ctx, kTravarTitulo, {titulo, empresa}); });
  if (!l) throw apperr::NotFound("FINANCIAL_TITLE_NOT_FOUND", "Conta a receber não encontrada");
  Titulo t;
  t.ID = l->Get<Uuid>(0);
  t.Status = l->Get<std::string>(1);
  t.Vencimento = l->Get<std::string>(2);
  t.ValorOriginal = l->Get<Decimal>(3);
  t.ValorPago = l->Get<Decimal>(4);
  t.Desconto = l->Get<Decimal>(5);
  t.Descricao = l->Get<std::string>(6);
  // Empty when the receivable has no customer, since the join is a LEFT JOIN; the text fields
  // below are then empty strings.
  t.ClienteID = l->Get<std::optional<Uuid>>(7);
  // The order must equal that of the columns from index 8 on: i = 0 reads column 8 into TipoPessoa
  // and i = 11 reads column 19 into Telefone, which is the mobile number when there is one.
  // COALESCE in the query lets them be read as plain strings.
  std::string* campos[] = {&t.TipoPessoa, &t.Documento, &t.Nome, &t.Logradouro, &t.Numero, &t.Complemento,
                           &t.Bairro,     &t.Cidade,    &t.UF,   &t.CEP,        &t.Email,  &t.Telefone};
  for (int i = 0; i < 12; ++i) *campos[i] = l->Get<std::string>(8 + i);
  return t;
}

// The answer holds only as long as nobody inserts meanwhile; call it after TravarTitulo in the
// same transaction. The unique constraint handled in Inserir backs it up.
bool Repository::TemVivo(const Context& ctx, const Uuid& titulo) const {
  return Rodar([&] { return db_->Q(ctx).QueryRow(ctx, kTemVivo, {titulo}).Get<bool>(0); });
}

std::string Repository::ProximoSeuNumero(const Context& ctx) const {
  return Rodar([&] { return db_->Q(ctx).QueryRow(ctx, kProximoSeuNumero).Get<std::string>(0); });
}

// Inserts and fills ID, CreatedAt and UpdatedAt of b from the database; b is left unchanged when
// the insert fails. It handles exceptions itself instead of using Rodar because one of them has a
// meaning for the user.
void Repository::Inserir(const Context& ctx, Boleto& b) const {
  try {
    auto l = db_->Q(ctx).QueryRow(
        ctx, kInserir,
        {b.CompanyID, b.TituloID, b.Banco, b.Ambiente, b.SeuNumero, b.Situacao, b.Valor, b.Vencimento, b.UserID});
    b.ID = l.Get<Uuid>(0);
    b.CreatedAt = l.Get<tempo::Instante>(1);
    b.UpdatedAt = l.Get<tempo::Instante>(2);
  } catch (const ContextoEncerrado&) {
    throw;
  } catch (...) {
    auto e = std::current_exception();
    // Only a violation of this one constraint means the receivable already has an open slip. Any
    // other duplicate is reported as a database error, so renaming the constraint in the schema
    // requires the same change here.
    if (auto c = database::IsUniqueViolation(e); c && *c == "boletos_titulo_vivo")
      throw apperr::Conflict("BOLETO_JA_EMITIDO",
                             "Esta conta já tem um boleto em aberto. Cancele o anterior para gerar outro.");
    throw apperr::Database(e);
  }
}

void Repository::Salvar(const Context& ctx, const Boleto& b) const {
  Rodar([&] {
    db_->Q(ctx).Exec(
        ctx, kSalvar,
        {b.ID, b.CodigoSolicitacao, b.Situacao, b.NossoNumero, b.LinhaDigitavel, b.CodigoBarras, b.PixCopiaECola,
         b.ValorRecebido, b.RecebidoEm, b.OrigemRecebimento, b.MotivoCancelamento, b.Erro, b.ConsultadoEm});
  });
}

// Goes one way, to true, and stores b.Erro along with it: an empty Erro clears an earlier error
// text. b.Baixado itself is not changed.
void Repository::MarcarBaixado(const Context& ctx, const Boleto& b) const {
  Rodar([&] { db_->Q(ctx).Exec(ctx, kMarcarBaixado, {b.ID, b.Erro}); });
}

std::optional<Boleto> Repository::Buscar(const Context& ctx, const Uuid& empresa, const Uuid& id) const {
  return Rodar([&]() -> std::optional<Boleto> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunas) + std::string(kPorID), {id, empresa});
    if (!l) return std::nullopt;
    return Escanear(*l);
  });
}

// Like Buscar, but holds the row until the transaction ends, so a status read here cannot be
// changed by another transaction before it is saved.
std::optional<Boleto> Repository::Travar(const Context& ctx, const Uuid& empresa, const Uuid& id) const {
  return Rodar([&]() -> std::optional<Boleto> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunas) + std::string(kPorID) + " FOR UPDATE", {id, empresa});
    if (!l) return std::nullopt;
    return Escanear(*l);
  });
}

std::vector<Boleto> Repository::Listar(const Context& ctx, const Uuid& empresa,
                                       const std::optional<Uuid>& titulo) const {
  return Rodar([&] {
    // An empty titulo is sent as null and lists the slips of all the company's receivables.
    auto r = db_->Q(ctx).Query(ctx, std::string(kColunas) + std::string(kListar), {empresa, titulo});
    std::vector<Boleto> out;
    for (int i = 0; i < r->Linhas(); ++i) out.push_back(Escanear((*r)[i]));
    return out;
  });
}

// Checks again, under the lock, that the slip still has no request code and is old enough. If
// another transaction holds the row, PostgreSQL waits and tests the conditions against the new
// version, so a slip that received its code meanwhile gives nullopt.
std::optional<Boleto> Repository::TravarInterrompido(const Context& ctx, const Uuid& empresa, const Uuid& id,
                                                     std::chrono::seconds idade) const {
  return Rodar([&]() -> std::optional<Boleto> {
    // The age is passed in seconds: with 600, only slips created more than ten minutes ago
    // qualify.
    auto l = db_->Q(ctx).QueryRowOpt(ctx, std::string(kColunas) + std::string(kPorID) + std::string(kInterrompido),
                                     {id, empresa, static_cast<long long>(idade.count())});
    if (!l) return std::nullopt;
    return Escanear(*l);
  });
}

// Returns up to limite slips that need attention: open ones, paid ones not yet marked baixado, and
// issues left without a code for longer than idadeSemCodigo. Never-attempted slips come first,
// then those attempted longest ago. The rows are not locked, so one may change before it is
// handled.
std::vector<Boleto> Repository::Pendentes(const Context& ctx, const Uuid& empresa, int limite,
                                          std::chrono::seconds idadeSemCodigo) const {
  return Rodar([&] {
    auto r = db_->Q(ctx).Query(ctx, std::string(kColunas) + std::string(kPendentes),
                               {empresa, limite, static_cast<long long>(idadeSemCodigo.count())});
    std::vector<Boleto> out;
    for (int i = 0; i < r->Linhas(); ++i) out.push_back(Escanear((*r)[i]));
    return out;
  });
}

// Stamping the attempt sends the slip to the back of the order used by Pendentes. Without it,
// slips that keep failing would fill the limit on every round and the others would not get their
// turn.
void Repository::MarcarTentativa(const Context& ctx, const Uuid& id) const {
  Rodar([&] { db_->Q(ctx).Exec(ctx, kMarcarTentativa, {id}); });
}

// Picks the company's earliest created user that is not deleted, with id as tie-breaker so the
// choice is stable. A company with no such user gives nullopt.
std::optional<Uuid> Repository::UsuarioDaEmpresa(const Context& ctx, const Uuid& empresa) const {
  return Rodar([&]() -> std::optional<Uuid> {
    auto l = db_->Q(ctx).QueryRowOpt(ctx, kUsuarioDaEmpresa, {empresa});
    if (!l) return std::nullopt;
    return l->Get<Uuid>(0);
  });
}

}  // namespace tivra::boletos
