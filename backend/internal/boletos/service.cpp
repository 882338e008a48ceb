/*
 * Registers slips for receivables at the Inter bank, follows them until they are paid or closed,
 * and posts received money to the finance module. A request enters with the caller's identity;
 * Cliente turns the company's stored settings into a bank client, and bank answers reach the slip
 * row through Aplicar under a row lock. Gerar commits the row before calling the bank, so an
 * interrupted issue leaves a trace that Sincronizar later passes to Recuperar. BaixarSeRecebido is
 * the single place that settles a receivable. The state shared between threads is the client
 * cache, guarded by mu_.
 */
#include "boletos/service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <stop_token>

#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "rotas/agendador.h"

namespace tivra::boletos {
namespace {

// Compared with the open balance of the receivable: 2.50 passes and 2.49 is refused. The error
// text in Gerar spells the figure out by hand, so change both together.
const Decimal kValorMinimo = Decimal::Parse("2.50");

// An issue waits for the bank at most a token request (possibly queued behind another) and the
// issue call, each bounded by the bank limit. A slip without request code older than this, and
// than four such limits, is no longer awaited by any request.
constexpr std::chrono::seconds kIdadeDaInterrompida{300};

// Recuperar stores this in the slip's Erro once the bank's list does not contain the slip.
constexpr const char* kNaoRegistrado =
    "A emissão foi interrompida antes da resposta do Inter e o banco não registrou este boleto. Gere outro.";

// Anything other than PRODUCAO reads as the test environment.
std::string NomeDoAmbiente(const std::string& ambiente) {
  return ambiente == "PRODUCAO" ? "produção" : "testes (sandbox)";
}

std::string Aparado(std::string_view s) {
  return brasil::Normalizar(s);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "não" has 4 bytes and counts
// 3.
size_t Caracteres(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// "01310-100" becomes "01310100"; text without digits gives an empty string.
std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Checks the AAAA-MM-DD shape first, so the indexing stays in range and stoi cannot throw, then
// the calendar: 2024-02-29 passes, 2025-02-29 does not.
bool DataValida(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  std::chrono::year_month_day d{std::chrono::year(std::stoi(s.substr(0, 4))),
                                std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                                std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
  return d.ok();
}

// Needs a full ISO date, since substr throws on a string shorter than the offset; "2025-03-09"
// gives "09/03/2025".
std::string DiaMesAno(const std::string& iso) {
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string Minusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Base64 takes 4 characters per started group of 3 bytes, and EVP_EncodeBlock adds a NUL, hence
// the extra byte. Four input bytes need 8 + 1 = 9; the resize to the returned 8 drops the NUL.
std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The result is stored on the slip and shown to users, so an exception that apperr does not
// recognise is reduced to a generic text; the log calls use apperr::Texto instead.
std::string MensagemDe(std::exception_ptr e) {
  auto err = apperr::From(e);
  return err ? err->message() : "Erro interno do servidor";
}

apperr::Error NaoEncontrado() {
  return apperr::NotFound("BOLETO_NAO_ENCONTRADO", "Boleto não encontrado");
}

// Waits `d` or until the context ends; false when it ended.
bool Esperar(const Context& ctx, Clock::duration d) {
  if (ctx.Cancelled()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // Nobody notifies this local condition variable: the predicate is constantly false, so a
  // spurious wake-up goes back to waiting and just the timeout or the stop token ends it.
  cv.wait_for(lk, ctx.StopToken(), d, [] { return false; });
  return !ctx.Cancelled();
}

// Builds the payer block from the receivable's customer, or throws a validation error that the
// user can act on. Gerar calls it before inserting the slip, so an incomplete customer leaves no
// row behind.
Pagador PagadorDo(const Titulo& t) {
  if (!t.ClienteID)
    throw apperr::Validation("BOLETO_SEM_CLIENTE",
                             "Esta conta não tem cliente. O boleto precisa de um cliente com CPF/CNPJ e endereço.");
  std::string doc;
  for (char c : Aparado(t.Documento)) {
    // One non-digit empties the whole document, so dots or dashes still present here also make it
    // count as missing.
    if (c >= '0' && c <= '9') {
      doc += c;
    } else {
      doc.clear();  // letters (an alphanumeric CNPJ) make it no document for the bank
      break;
    }
  }
  if (Aparado(t.TipoPessoa) == "ES")
    throw apperr::Validation("BOLETO_CLIENTE_ESTRANGEIRO", "O boleto não pode ser emitido para cliente estrangeiro");
  // Gaps are collected and reported together, for example "falta cidade, CEP", so the user can fix
  // the record in one go.
  std::vector<std::string> falta;
  if (doc.size() != 11 && doc.size() != 14) falta.push_back("CPF/CNPJ");
  if (Aparado(t.Logradouro).empty()) falta.push_back("endereço");
  if (Aparado(t.Cidade).empty()) falta.push_back("cidade");
  if (Aparado(t.UF).empty()) falta.push_back("UF");
  std::string cep = SoDigitos(Aparado(t.CEP));
  if (cep.size() != 8) falta.push_back("CEP");
  if (!falta.empty()) {
    std::string lista;
    for (size_t i = 0; i < falta.size(); ++i) lista += (i ? ", " : "") + falta[i];
    throw apperr::Validation("BOLETO_CLIENTE_INCOMPLETO", "Complete o cadastro de " + Aparado(t.Nome) +
                                                              " para gerar o boleto: falta " + lista + ".");
  }
  Pagador p;
  p.cpfCnpj = doc;
  // The check above left just 11 or 14 digits, so the length alone tells a person from a company.
  p.tipoPessoa = doc.size() == 14 ? "JURIDICA" : "FISICA";
  p.nome = CortarCaracteres(Aparado(t.Nome), 100);
  p.endereco = CortarCaracteres(Aparado(t.Logradouro), 100);
  // Number, complement and district are not among the required fields above, so they may go out
  // empty.
  p.numero = CortarCaracteres(Aparado(t.Numero), 10);
  p.complemento = CortarCaracteres(Aparado(t.Complemento), 30);
  p.bairro = CortarCaracteres(Aparado(t.Bairro), 60);
  p.cidade = CortarCaracteres(Aparado(t.Cidade), 60);
  for (char c : Aparado(t.UF)) p.uf += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  p.cep = cep;
  std::string email = Aparado(t.Email);
  // An address over 50 bytes is left out rather than cut, because a shortened e-mail would be a
  // different address.
  if (!email.empty() && email.size() <= 50) p.email = email;
  std::string fone = SoDigitos(t.Telefone);
  // "(11) 98765-4321" has 11 digits and splits into ddd 11 and telefone 987654321. Other lengths,
  // such as 13 digits with a country prefix, are omitted without an error because the phone is
  // optional.
  if (fone.size() == 10 || fone.size() == 11) {
    p.ddd = fone.substr(0, 2);
    p.telefone = fone.substr(2);
  }
  return p;
}

}  // namespace

// auditoria may be null, in which case Auditar does nothing; repo, db and financeiro are
// dereferenced without a check and must be set.
Service::Service(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db, cofre::Cofre cofre,
                 std::shared_ptr<financeiro::Service> financeiro, std::shared_ptr<auditoria::Service> auditoria,
                 logger::Logger log)
    : repo_(std::move(repo)),
      db_(std::move(db)),
      cofre_(std::move(cofre)),
      financeiro_(std::move(financeiro)),
      auditoria_(std::move(auditoria)),
      log_(std::move(log)) {}

// The Com... setters chain and write without a lock, so call them before requests or the worker
// use the service. Base and roots are read when a client is built; a client already cached keeps
// its old ones.
Service& Service::ComBaseInter(std::string base, std::string raizes) {
  baseInter_ = std::move(base);
  raizes_ = std::move(raizes);
  return *this;
}
// Besides bounding the bank client, this value can lengthen the age at which an unanswered issue
// counts as interrupted; see IdadeDaInterrompida.
Service& Service::ComLimiteInter(Clock::duration limite) {
  limiteInter_ = limite;
  return *this;
}
// Each entry is one pause followed by one query in Gerar; with an empty list Gerar returns as soon
// as the request code is stored.
Service& Service::ComEsperas(std::vector<Clock::duration> esperas) {
  esperas_ = std::move(esperas);
  return *this;
}
// Sincronizar waits this long after each slip, choosing by the environment in the company's
// current settings.
Service& Service::ComPausas(Clock::duration producao, Clock::duration sandbox) {
  pausaProducao_ = producao;
  pausaSandbox_ = sandbox;
  return *this;
}
// Drives the due-date check, the certificate expiry and ConsultadoEm, and is handed to the bank
// client, so tests can move time in one place.
Service& Service::ComRelogio(std::function<tempo::Instante()> agora) {
  agora_ = std::move(agora);
  return *this;
}

void Service::Auditar(const Context& ctx, const std::string& acao, const std::string& entidade, std::optional<Uuid> id,
                      const std::string& descricao, const Boleto* dono) const {
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = acao;
  ev.Entidade = entidade;
  ev.EntityID = id;
  ev.Descricao = descricao;
  // Recuperar passes the slip as dono because no identity is demanded on its path; the event then
  // still names the company and, if known, the issuing user.
  if (dono) {
    ev.CompanyID = dono->CompanyID;
    ev.UserID = dono->UserID;
  }
  auditoria_->Registrar(ctx, ev);
}

// ---- Settings

Configuracao Service::BuscarConfiguracao(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto c = repo_->BuscarConfiguracao(ctx, id->CompanyID);
  // Copies just the base part, so whatever ConfiguracaoGuardada adds to it stays behind in the
  // service.
  if (c) return static_cast<const Configuracao&>(*c);
  return Configuracao{};
}

// Creates or updates the settings. Secrets left blank on an update keep their stored ciphertext;
// on the first save they are required. Field errors are gathered and thrown together before
// anything is encrypted or written.
Configuracao Service::SalvarConfiguracao(const Context& ctx, const SalvarConfiguracaoRequest& req) {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!cofre_.Disponivel())
    throw apperr::Conflict("COFRE_INDISPONIVEL",
                           "Este servidor não tem a chave de criptografia (FISCAL_ENCRYPTION_KEY) para guardar as "
                           "credenciais do banco");
  auto guardada = repo_->BuscarConfiguracao(ctx, id->CompanyID);

  apperr::Campos campos;
  auto falha = [&](const std::string& k, const std::string& m) {
    // The first message for a field wins, so a later check on the same field cannot replace it.
    if (!campos.count(k)) campos[k] = m;
  };
  if (req.Ambiente != "SANDBOX" && req.Ambiente != "PRODUCAO") falha("ambiente", "Use SANDBOX (testes) ou PRODUCAO");
  std::string clientID = Aparado(req.ClientID);
  if (clientID.empty()) falha("client_id", "Informe o Client ID da aplicação do Inter");
  if (req.MultaPercentual.Sign() < 0 || req.MultaPercentual > Decimal::Parse("2"))
    falha("multa_percentual", "A multa vai de 0% a 2% (acima disso é abusiva para o consumidor)");
  if (req.JurosMensal.Sign() < 0 || req.JurosMensal > Decimal::Parse("10"))
    falha("juros_mensal", "Os juros vão de 0% a 10% ao mês");
  // The request wins, then the stored value, then 30: an omitted field on a company that saved 45
  // stays 45, while an explicit 0 is kept as 0.
  int dias = req.DiasAgenda ? *req.DiasAgenda : guardada ? guardada->DiasAgenda : 30;
  if (dias < 0 || dias > 60) falha("dias_agenda", "De 0 a 60 dias");
  bool temCert = !Aparado(req.Certificado).empty(), temChave = !Aparado(req.Chave).empty();
  // Certificate and key belong together: replacing one alone would leave a stored pair that does
  // not match.
  if (temCert != temChave)
    falha("certificado", "Envie os dois arquivos do Inter: o certificado (.crt) e a chave (.key)");
  if (!guardada && req.ClientSecret.empty()) falha("client_secret", "Informe o Client Secret da aplicação do Inter");
  if (!guardada && !temCert && !temChave)
    falha("certificado", "Envie o certificado (.crt) e a chave (.key) que o Inter gerou com a aplicação");
  std::optional<tempo::Instante> validade;
  // Skipped when the pair is incomplete, so parsing runs only on two non-blank texts. The expiry
  // found here is also what gets stored below.
  if (temCert && temChave && !campos.count("certificado")) {
    try {
      validade = ValidadeDoCertificado(req.Certificado, req.Chave);
    } catch (const std::exception&) {
      falha("certificado", "O certificado e a chave não combinam ou não estão no formato do Inter (PEM)");
    }
    if (validade && *validade < agora_())
      falha("certificado", "Este certificado venceu em " + DiaMesAno(tempo::DataLocal(*validade)) +
                               ". Gere outro no Internet Banking do Inter.");
  }
  if (!campos.empty()) throw apperr::ValidationFields(campos);

  ConfiguracaoGuardada c;
  // Starting from the stored row is what preserves the encrypted fields that this request does not
  // replace.
  if (guardada) c = *guardada;
  c.CompanyID = id->CompanyID;
  c.Banco = "INTER";
  c.Ambiente = req.Ambiente;
  c.ClientID = clientID;
  std::string conta = SoDigitos(req.ContaCorrente);
  c.ContaCorrente = conta.empty() ? std::nullopt : std::optional(conta);
  c.MultaPercentual = req.MultaPercentual.Round(2);
  c.JurosMensal = req.JurosMensal.Round(2);
  c.DiasAgenda = dias;
  c.Mensagem = brasil::Texto(req.Mensagem);
  // An omitted Ativo means active, even if the stored settings were switched off.
  c.Ativo = req.Ativo.value_or(true);
  if (!req.ClientSecret.empty()) c.ClientSecretCifrado = cofre_.Cifrar(req.ClientSecret);
  if (temCert) {
    c.CertificadoCifrado = cofre_.Cifrar(req.Certificado);
    c.ChaveCifrada = cofre_.Cifrar(req.Chave);
    c.CertificadoValidade = validade;
  }
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->SalvarConfiguracao(tx, c); });
  // Must follow the commit: dropped earlier, the client could be rebuilt by a concurrent request
  // from the old row.
  EsquecerCliente(id->CompanyID);
  Auditar(ctx, "BOLETO_CONFIGURADO", "boleto_settings", std::nullopt,
          "Conta do Banco Inter para boletos (" + c.Ambiente + ")");
  return BuscarConfiguracao(ctx);
}

void Service::TestarConexao(const Context& ctx) {
  auto id = authctx::ExigirIdentidade(ctx);
  // Tests what is saved, not form input: Cliente first refuses missing or inactive settings.
  Cliente(ctx, id->CompanyID).first->Testar(ctx);
}

// Returns the bank client together with the settings it was checked against. Settings are read
// from the database on each call, so a switch-off takes effect at once; just the built client is
// cached.
std::pair<std::shared_ptr<Inter>, ConfiguracaoGuardada> Service::Cliente(const Context& ctx, const Uuid& empresa) {
  auto c = repo_->BuscarConfiguracao(ctx, empresa);
  if (!c)
    throw apperr::Conflict("BOLETO_NAO_CONFIGURADO",
                           "Configure a conta do Banco Inter em Configurações > Boletos antes de gerar boletos");
  if (!c->Ativo)
    throw apperr::Conflict("BOLETO_DESATIVADO", "A emissão de boletos está desativada em Configurações > Boletos");
  // UpdatedAt serves as the cache version: a row saved again no longer matches, and the client is
  // rebuilt with the new credentials.
  tempo::Instante versao = c->UpdatedAt.value_or(tempo::Instante{});
  {
    std::lock_guard lk(mu_);
    auto it = clientes_.find(empresa);
    if (it != clientes_.end() && it->second.versao == versao) return {it->second.inter, *c};
  }
  // Built outside the lock: three decryptions and a TLS set-up.
  OpcoesInter op;
  op.raizesExtras = raizes_;
  op.limite = limiteInter_;
  op.agora = agora_;
  auto inter = NovoInter(baseInter_, c->Ambiente, c->ClientID, cofre_.Decifrar(c->ClientSecretCifrado),
                         cofre_.Decifrar(c->CertificadoCifrado), cofre_.Decifrar(c->ChaveCifrada),
                         c->ContaCorrente.value_or(""), op);
  // Two threads may both have built a client meanwhile. The later one replaces the cached entry,
  // and the shared_ptr keeps the other alive for its holder.
  std::lock_guard lk(mu_);
  clientes_[empresa] = ClienteEmCache{versao, inter};
  return {inter, *c};
}

void Service::EsquecerCliente(const Uuid& empresa) {
  std::lock_guard lk(mu_);
  clientes_.erase(empresa);
}

// ---- Slips

void Service::Aplicar(Boleto& b, const Cobranca& c) const {
  // Changes the slip in memory only; callers hold the row lock and call Salvar afterwards. A
  // successful answer also clears the error left by an earlier attempt.
  b.ConsultadoEm = agora_();
  b.Erro = std::nullopt;
  // A status this code does not know leaves the stored one in place, so the comparisons elsewhere
  // keep working on known values.
  if (SituacaoConhecida(c.situacao)) b.Situacao = c.situacao;
  auto copiar = [](std::optional<std::string>& destino, const std::string& valor) {
    // An empty field in the answer does not wipe a value received before, such as the payment
    // line.
    if (!valor.empty()) destino = valor;
  };
  copiar(b.NossoNumero, c.nossoNumero);
  copiar(b.LinhaDigitavel, c.linhaDigitavel);
  copiar(b.CodigoBarras, c.codigoBarras);
  copiar(b.PixCopiaECola, c.pixCopiaECola);
  copiar(b.MotivoCancelamento, c.motivoCancelamento);
  // Tests the status just applied, so payment data is taken over only for a slip that counts as
  // received.
  if (Recebido(b.Situacao)) {
    // A missing or zero amount is not stored; BaixarSeRecebido then falls back to the slip's face
    // value.
    if (c.valorTotalRecebido && c.valorTotalRecebido->Sign() > 0) b.ValorRecebido = c.valorTotalRecebido->Round(2);
    // Keeps the date part of a timestamp: "2025-03-09T10:15:00" gives "2025-03-09". A short or
    // invalid date leaves RecebidoEm as it was.
    if (DataValida(c.dataSituacao.substr(0, 10)) && c.dataSituacao.size() >= 10)
      b.RecebidoEm = c.dataSituacao.substr(0, 10);
    copiar(b.OrigemRecebimento, c.origemRecebimento);
  }
}

Boleto Service::Ler(const Context& ctx, const Uuid& empresa, const Uuid& id) const {
  auto b = repo_->Buscar(ctx, empresa, id);
  if (!b) throw NaoEncontrado();
  return *b;
}

// Works in four steps: check and insert under a transaction, call the bank with no transaction
// open, store the request code in a second transaction, then poll briefly for registration. An
// empty novoVencimento keeps the receivable's own due date.
Boleto Service::Gerar(const Context& ctx, const Uuid& tituloID, const std::string& novoVencimento) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto [inter, cfg] = Cliente(ctx, id->CompanyID);

  Boleto b;
  Emissao em;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // The lock on the receivable makes a second Gerar for it wait here, so its TemVivo check below
    // sees the slip inserted by the first.
    auto t = repo_->TravarTitulo(tx, id->CompanyID, tituloID);
    // The due date, in the shop's calendar.
    std::string hoje = tempo::DataLocal(agora_());
    std::string venc = t.Vencimento;
    if (!novoVencimento.empty()) {
      if (!DataValida(novoVencimento))
        throw apperr::ValidationFields({{"vencimento", "Data inválida: use AAAA-MM-DD"}});
      venc = novoVencimento;
    }
    // ISO dates compare as text in calendar order: "2025-02-28" < "2025-03-01". Today itself is
    // accepted.
    if (venc < hoje)
      throw apperr::ValidationFields({{"vencimento", "Esta conta venceu em " + DiaMesAno(venc) +
                                                         ". Informe um vencimento novo para o boleto, de hoje em "
                                                         "diante."}});
    auto pagador = PagadorDo(t);
    if (t.Status == "QUITADO") throw apperr::Conflict("FINANCIAL_TITLE_ALREADY_SETTLED", "Esta conta já está quitada");
    if (t.Status == "CANCELADO") throw apperr::Conflict("FINANCIAL_TITLE_CANCELED", "Esta conta foi cancelada");
    if (repo_->TemVivo(tx, t.ID))
      throw apperr::Conflict("BOLETO_JA_EMITIDO",
                             "Esta conta já tem um boleto em aberto. Cancele o anterior para gerar outro.");
    Decimal saldo = t.Saldo();
    if (saldo < kValorMinimo) {
      std::string texto = saldo.Fixed(2);
      // With two decimals the point sits three characters from the end: "1.99" has length 4, so
      // index 1 turns into "1,99".
      texto[texto.size() - 3] = ',';
      throw apperr::Validation("BOLETO_VALOR_MINIMO",
                               "O Inter só emite boleto a partir de R$ 2,50; o saldo desta conta é R$ " + texto);
    }
    b.SeuNumero = repo_->ProximoSeuNumero(tx);
    b.CompanyID = id->CompanyID;
    b.TituloID = t.ID;
    b.Banco = "INTER";
    b.Ambiente = cfg.Ambiente;
    // This status without a request code is what TravarInterrompido looks for if the process stops
    // before the bank's answer is stored.
    b.Situacao = "EM_PROCESSAMENTO";
    // The amount is fixed at issue time. Payments posted to the receivable later do not change it,
    // which is why the settlement compares the received amount with the balance again.
    b.Valor = saldo;
    b.Vencimento = venc;
    b.UserID = id->UserID;
    repo_->Inserir(tx, b);

    em.seuNumero = b.SeuNumero;
    em.valorNominal = saldo;
    em.dataVencimento = venc;
    em.numDiasAgenda = cfg.DiasAgenda;
    em.pagador = pagador;
    // A zero rate is left out of the request instead of being sent as a 0% charge.
    if (cfg.MultaPercentual.Sign() > 0) em.multa = Taxa{"PERCENTUAL", cfg.MultaPercentual};
    if (cfg.JurosMensal.Sign() > 0) em.mora = Taxa{"TAXAMENSAL", cfg.JurosMensal};
    em.mensagem =
        MensagemBoleto{CortarCaracteres(cfg.Mensagem.value_or(""), 78), CortarCaracteres(Aparado(t.Descricao), 78)};
  });

  // The bank may take longer than the caller waits: the registration and its outcome are
  // stored even when the request has gone, so a registered slip is never marked refused.
  Context solto = ctx.WithoutCancel();
  std::string codigo;
  bool talvezRegistrado = false;
  try {
    // Runs between the two transactions, so the slip row is not locked while the bank answers and
    // a user can still cancel it.
    codigo = inter->Emitir(solto, em, &talvezRegistrado);
  } catch (...) {
    // Kept so that the caller gets the bank's error even if storing it on the slip fails too; that
    // second failure is just logged.
    auto erro = std::current_exception();
    try {
      database::InTxDoServico(*db_, solto, [&](const Context& tx) {
        // Read again instead of saving b: the user may have cancelled the slip during the call,
        // and the stale copy would undo that.
        auto atual = repo_->Travar(tx, b.CompanyID, b.ID);
        if (!atual) return;
        atual->Erro = MensagemDe(erro);
        // Without a refusal the bank may have registered it (the answer was lost): the slip
        // stays live, blocking a second charge, until the worker finds it by its own number.
        if (atual->Situacao == "EM_PROCESSAMENTO" && !talvezRegistrado) atual->Situacao = "FALHA_EMISSAO";
        repo_->Salvar(tx, *atual);
      });
    } catch (...) {
      log_.Error("boleto: falha ao registrar recusa do banco",
                 {{"boleto", b.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
    std::rethrow_exception(erro);
  }
  bool fechadoAntes = false;
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    auto atual = repo_->Travar(tx, b.CompanyID, b.ID);
    if (!atual) return;
    // The code is stored even on a slip that was closed meanwhile, since it is the handle for
    // cancelling the charge at the bank.
    atual->CodigoSolicitacao = codigo;
    fechadoAntes = !Vivo(atual->Situacao);
    repo_->Salvar(tx, *atual);
    b = *atual;
  });
  Auditar(solto, "BOLETO_GERADO", "boletos", b.ID,
          "Boleto " + b.SeuNumero + " de R$ " + b.Valor.Fixed(2) + " (" + b.Ambiente + ")");
  if (fechadoAntes) {
    // Cancelled (or given up as never registered) here while the bank was still registering
    // it: cancel it there too, so the receivable never has two live charges.
    try {
      // A slip given up by Recuperar has no cancellation reason, hence the default text. If the
      // bank refuses, the failure is logged and the caller still gets the slip.
      inter->Cancelar(solto, codigo, b.MotivoCancelamento.value_or("Cancelado durante a emissão"));
    } catch (...) {
      log_.Warn("boleto: cancelamento no banco falhou",
                {{"boleto", b.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
    return Ler(solto, b.CompanyID, b.ID);
  }

  // Re-query until the bank has finished registering it.
  for (auto pausa : esperas_) {
    // Waits on the caller's context, not on solto: polling only helps someone still waiting, and
    // the code is already stored.
    if (!Esperar(ctx, pausa)) break;
    bool pronto = false;
    try {
      database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
        auto atual = repo_->Travar(tx, b.CompanyID, b.ID);
        // Another request or the worker may have moved the slip on; there is then nothing left to
        // poll for.
        if (!atual || atual->Situacao != "EM_PROCESSAMENTO") {
          pronto = true;
          return;
        }
        auto cob = inter->Consultar(tx, codigo);
        Aplicar(*atual, cob);
        repo_->Salvar(tx, *atual);
        pronto = atual->Situacao != "EM_PROCESSAMENTO";
      });
    } catch (const apperr::Error& e) {
      // The slip is already issued, so a bank failure here is logged and the next pause is tried;
      // other application errors still reach the caller.
      if (e.kind() != apperr::kExternalService) throw;
      log_.Warn("boleto: consulta logo após a emissão falhou", {{"boleto", b.ID.String()}, {"error", e.what()}});
    } catch (const ContextoEncerrado&) {
      break;  // the caller left; the worker completes it
    }
    if (pronto) break;
  }
  // Uses solto because the loop may have ended through cancellation of ctx.
  return Ler(solto, b.CompanyID, b.ID);
}

std::vector<Boleto> Service::Listar(const Context& ctx, const std::optional<Uuid>& titulo) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->Listar(ctx, id->CompanyID, titulo);
}

Boleto Service::Buscar(const Context& ctx, const Uuid& boleto) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return Ler(ctx, id->CompanyID, boleto);
}

// Copies the bank's current status to the slip, then settles if it was paid. The first read avoids
// building a client for a slip without a request code; the check is repeated under the lock.
void Service::AtualizarBoleto(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  auto b = Ler(ctx, empresa, id);
  if (!b.CodigoSolicitacao) return;
  auto inter = Cliente(ctx, empresa).first;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto atual = repo_->Travar(tx, empresa, id);
    if (!atual || !atual->CodigoSolicitacao) return;
    auto cob = inter->Consultar(tx, *atual->CodigoSolicitacao);
    Aplicar(*atual, cob);
    repo_->Salvar(tx, *atual);
  });
  // Called after the status is committed: if posting fails, the slip stays received but not
  // settled, and the worker retries just the posting.
  BaixarSeRecebido(ctx, empresa, id);
}

std::chrono::seconds Service::IdadeDaInterrompida() const {
  // Four bank limits, but at least 300 seconds: a limit of 60 s gives max(300, 240) = 300, and 90
  // s gives 360. Fractions round up, so a slip is never taken too early.
  return std::max(kIdadeDaInterrompida, std::chrono::ceil<std::chrono::seconds>(4 * limiteInter_));
}

std::optional<Cobranca> Service::ProcurarNoBanco(const Context& ctx, Inter& inter, const Boleto& b) const {
  // Another environment's list knows nothing of this slip: its silence proves nothing.
  if (inter.Ambiente() != b.Ambiente)
    throw apperr::Conflict("BOLETO_AMBIENTE_TROCADO",
                           "Este boleto foi emitido no ambiente de " + NomeDoAmbiente(b.Ambiente) +
                               " e a conta do Inter agora está em " + NomeDoAmbiente(inter.Ambiente()) +
                               ". Volte a conta para " + NomeDoAmbiente(b.Ambiente) +
                               " para conferir este boleto no banco.");
  // An empty result means that the bank's list has no such slip; callers treat that as proof, so a
  // failed search must surface as an exception.
  return inter.BuscarPorSeuNumero(ctx, b.SeuNumero, b.Vencimento);
}

// Resolves an issue whose answer was never stored: found at the bank, the slip gets its request
// code and status; not found, it is closed as FALHA_EMISSAO. If the search throws, nothing has
// been saved and a later run can try again.
void Service::Recuperar(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  auto inter = Cliente(ctx, empresa).first;
  std::optional<Boleto> b;
  bool registrado = false;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // Status, missing code and age are tested again under the lock, so a slip whose answer arrived
    // after it was listed is left alone.
    auto atual = repo_->TravarInterrompido(tx, empresa, id, IdadeDaInterrompida());
    if (!atual) return;
    if (auto cob = ProcurarNoBanco(tx, *inter, *atual)) {
      atual->CodigoSolicitacao = cob->codigoSolicitacao;
      Aplicar(*atual, *cob);
      registrado = true;
    } else {
      atual->Situacao = "FALHA_EMISSAO";
      atual->Erro = kNaoRegistrado;
      atual->ConsultadoEm = agora_();
    }
    repo_->Salvar(tx, *atual);
    b = atual;
  });
  if (!b) return;
  if (!registrado) {
    log_.Warn("boleto: emissão interrompida não chegou ao banco",
              {{"boleto", id.String()}, {"seu_numero", b->SeuNumero}});
    return;
  }
  // Gerar writes this event after storing the code, a point that an interrupted issue did not
  // reach.
  Auditar(ctx, "BOLETO_GERADO", "boletos", b->ID,
          "Boleto " + b->SeuNumero + " de R$ " + b->Valor.Fixed(2) + " (" + b->Ambiente + ")", &*b);
  BaixarSeRecebido(ctx, empresa, id);
}

// Posts a received slip to its receivable exactly once. The Baixado flag is checked before the
// transaction to save work and again under the lock, where it decides.
void Service::BaixarSeRecebido(const Context& ctx, const Uuid& empresa, const Uuid& id) {
  auto b = Ler(ctx, empresa, id);
  if (!Recebido(b.Situacao) || b.Baixado) return;
  std::optional<Uuid> usuario = b.UserID;
  // A slip may have no user, but the posting needs one, so a user of the company stands in;
  // without one it fails and the slip stays unsettled.
  if (!usuario) {
    try {
      usuario = repo_->UsuarioDaEmpresa(ctx, empresa);
    } catch (...) {
      throw apperr::Joined(
          std::make_exception_ptr(std::runtime_error("empresa sem usuário para lançar a baixa automática")),
          std::current_exception());
    }
    if (!usuario) throw std::runtime_error("empresa sem usuário para lançar a baixa automática");
  }
  // The posting runs under this built identity instead of the caller's, so it behaves the same
  // from the worker, which has no logged-in user, as from a request.
  auto ident = std::make_shared<authctx::Identity>();
  ident->UserID = *usuario;
  ident->CompanyID = empresa;
  ident->Username = "boleto-inter";
  ident->Permissions = {"*"};
  Context sctx = authctx::Into(ctx, ident);

  database::InTxDoServico(*db_, sctx, [&](const Context& tx) {
    // Read again under the slip's lock: a concurrent settlement may have posted it.
    auto atual = repo_->Travar(tx, empresa, id);
    if (!atual || !Recebido(atual->Situacao) || atual->Baixado) return;
    // Locks the slip first and the receivable second; code taking both existing rows in the
    // opposite order could deadlock with this.
    auto t = repo_->TravarTitulo(tx, empresa, atual->TituloID);
    // The money is not posted a second time. Marking the slip settled with an explanatory Erro
    // stops the worker from retrying and leaves the case for a person to check.
    if (t.Status == "QUITADO" || t.Status == "CANCELADO") {
      atual->Erro = "O banco confirmou o pagamento, mas a conta já estava " + Minusculas(t.Status) +
                    ". Confira se o cliente pagou em duplicidade.";
      repo_->MarcarBaixado(tx, *atual);
      return;
    }
    Decimal recebido = atual->ValorRecebido.value_or(atual->Valor);
    Decimal saldo = t.Saldo(), valor = recebido, juros;
    // Anything above the balance is posted as interest: balance 100.00 and received 103.50 give
    // valor 100.00 and juros 3.50. With 80.00 received, valor is 80.00 and the rest of the
    // receivable stays open.
    if (recebido > saldo) {
      valor = saldo;
      juros = recebido - saldo;
    }
    financeiro::BaixarRequest req;
    req.Valor = valor;
    req.Juros = juros;
    // A missing or different origin counts as BOLETO.
    req.Forma = atual->OrigemRecebimento.value_or("") == "PIX" ? "PIX" : "BOLETO";
    req.DataPagamento = atual->RecebidoEm.value_or("");
    req.Observacao = "Boleto " + atual->SeuNumero + " pago pelo banco (Inter)";
    // Gets tx, so the posting and the Baixado mark belong to one transaction; separated, a failure
    // between them could lead to a double posting.
    financeiro_->Baixar(tx, "RECEBER", t.ID, req);
    repo_->MarcarBaixado(tx, *atual);
    Auditar(tx, "BOLETO_BAIXADO", "boletos", atual->ID,
            "Pagamento do boleto " + atual->SeuNumero + " lançado na conta: R$ " + recebido.Fixed(2));
  });
}

// A slip without a request code comes back unchanged: AtualizarBoleto returns early and leaves it
// to the worker's recovery.
Boleto Service::Atualizar(const Context& ctx, const Uuid& boleto) {
  auto id = authctx::ExigirIdentidade(ctx);
  AtualizarBoleto(ctx, id->CompanyID, boleto);
  return Ler(ctx, id->CompanyID, boleto);
}

PDFDoBoleto Service::PDF(const Context& ctx, const Uuid& boleto) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto b = Ler(ctx, id->CompanyID, boleto);
  // The missing code is tested first, so a slip still being issued without one gets BOLETO_SEM_PDF
  // rather than the try-again message below.
  if (!b.CodigoSolicitacao || b.Situacao == "FALHA_EMISSAO")
    throw apperr::Conflict("BOLETO_SEM_PDF", "Este boleto não foi registrado no banco");
  if (b.Situacao == "EM_PROCESSAMENTO")
    throw apperr::Conflict("BOLETO_EM_PROCESSAMENTO",
                           "O banco ainda está registrando este boleto. Tente de novo em alguns segundos.");
  auto pdf = Cliente(ctx, id->CompanyID).first->PDF(ctx, *b.CodigoSolicitacao);
  return PDFDoBoleto{"boleto-" + b.SeuNumero + ".pdf", Base64(pdf)};
}

// Cancels at the bank and here in one transaction, with the slip locked. Both the early check and
// the one under the lock are needed: the first avoids bank work, the second catches a payment or
// cancellation that came in between.
Boleto Service::Cancelar(const Context& ctx, const std::string& motivoBruto, const Uuid& boleto) {
  auto id = authctx::ExigirIdentidade(ctx);
  std::string motivo = Aparado(motivoBruto);
  // Counts characters, not bytes: "né" has 3 bytes but 2 characters and is refused.
  if (Caracteres(motivo) < 3) throw apperr::ValidationFields({{"motivo", "Informe o motivo do cancelamento"}});
  auto nao = [] { return apperr::Conflict("BOLETO_NAO_CANCELAVEL", "Só um boleto em aberto pode ser cancelado"); };
  auto b = Ler(ctx, id->CompanyID, boleto);
  if (!Vivo(b.Situacao)) throw nao();
  auto inter = Cliente(ctx, id->CompanyID).first;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto atual = repo_->Travar(tx, id->CompanyID, boleto);
    if (!atual) throw NaoEncontrado();
    if (!Vivo(atual->Situacao)) throw nao();
    // No request code: the answer may have been lost while the bank holds the charge.
    // Found by its own number, it is cancelled there; an issue still waiting for its answer
    // cancels the charge when it finds the slip cancelled.
    if (!atual->CodigoSolicitacao) {
      // Throws when the account has moved to another environment, so the slip is not closed here
      // while its charge could still be live there. If the bank has no record, the slip is
      // cancelled just here.
      if (auto cob = ProcurarNoBanco(tx, *inter, *atual)) atual->CodigoSolicitacao = cob->codigoSolicitacao;
    }
    // The bank goes first: if it refuses, the exception leaves before Salvar and the slip stays
    // open here as well.
    if (atual->CodigoSolicitacao) inter->Cancelar(tx, *atual->CodigoSolicitacao, motivo);
    atual->Situacao = "CANCELADO";
    atual->MotivoCancelamento = motivo;
    repo_->Salvar(tx, *atual);
    Auditar(tx, "BOLETO_CANCELADO", "boletos", atual->ID, "Boleto " + atual->SeuNumero + " cancelado: " + motivo);
  });
  return Ler(ctx, id->CompanyID, boleto);
}

Boleto Service::SimularPagamento(const Context& ctx, const std::string& pagarCom, const Uuid& boleto) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto b = Ler(ctx, id->CompanyID, boleto);
  // Looks at the environment the slip was issued in, not at the current settings.
  if (b.Ambiente != "SANDBOX")
    throw apperr::Conflict("BOLETO_SO_SANDBOX", "Simular pagamento só existe para boleto de teste (sandbox)");
  if (!b.CodigoSolicitacao || !(b.Situacao == "A_RECEBER" || b.Situacao == "ATRASADO" || b.Situacao == "PROTESTO"))
    throw apperr::Conflict("BOLETO_NAO_PAGAVEL", "Só um boleto registrado e em aberto pode ser pago");
  auto inter = Cliente(ctx, id->CompanyID).first;
  inter->PagarNoSandbox(ctx, *b.CodigoSolicitacao, pagarCom.empty() ? "BOLETO" : pagarCom);
  // Fetches the new status straight away, and posts the payment too if the bank already reports
  // it.
  return Atualizar(ctx, boleto);
}

// ---- Worker

void Service::Sincronizar(const Context& ctx) {
  // One pass of the worker. Errors are caught per company and per slip, so one broken account or
  // slip does not keep the others from being processed.
  std::vector<Uuid> empresas;
  try {
    empresas = repo_->EmpresasComBoleto(ctx);
  } catch (...) {
    log_.Error("boletos: não deu para listar as empresas", {{"error", apperr::Texto(std::current_exception())}});
    return;
  }
  for (const auto& empresa : empresas) {
    if (ctx.Cancelled()) return;
    Clock::duration pausa{};
    try {
      // Cliente throws for missing or inactive settings, so such a company is logged and skipped
      // for this pass.
      pausa = Cliente(ctx, empresa).second.Ambiente == "SANDBOX" ? pausaSandbox_ : pausaProducao_;
    } catch (...) {
      log_.Warn("boletos: conta do banco indisponível",
                {{"empresa", empresa.String()}, {"error", apperr::Texto(std::current_exception())}});
      continue;
    }
    std::vector<Boleto> pendentes;
    try {
      // At most 100 slips per company and pass; the repository's least-recently-tried order lets
      // the remainder come up in later passes.
      pendentes = repo_->Pendentes(ctx, empresa, 100, IdadeDaInterrompida());
    } catch (...) {
      log_.Error("boletos: não deu para listar os pendentes",
                 {{"empresa", empresa.String()}, {"error", apperr::Texto(std::current_exception())}});
      continue;
    }
    for (const auto& b : pendentes) {
      try {
        // Committed in its own transaction before the work, so a slip that keeps failing still
        // moves to the back of the queue instead of blocking it.
        database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->MarcarTentativa(tx, b.ID); });
        // No code: search the bank by the slip's own number. Paid but not posted: retry the
        // posting without asking the bank. Otherwise: query the current status.
        if (!b.CodigoSolicitacao)
          Recuperar(ctx, empresa, b.ID);
        else if (Recebido(b.Situacao) && !b.Baixado)
          BaixarSeRecebido(ctx, empresa, b.ID);
        else
          AtualizarBoleto(ctx, empresa, b.ID);
      } catch (...) {
        log_.Warn("boletos: falha ao atualizar", {{"boleto", b.ID.String()},
                                                  {"seu_numero", b.SeuNumero},
                                                  {"error", apperr::Texto(std::current_exception())}});
      }
      // Pauses after failures too, which keeps the request rate down when the bank is refusing
      // calls; cancellation ends the whole pass.
      if (!Esperar(ctx, pausa)) return;
    }
  }
}

void Service::Iniciar(rotas::Agendador& agendador, Clock::duration intervalo, Clock::duration primeira) {
  // A zero or negative interval turns the worker off.
  if (intervalo <= Clock::duration::zero()) return;
  // The task holds the service: the scheduler's threads may outlive the router's other parts.
  auto eu = shared_from_this();
  agendador.Iniciar("boletos", primeira, intervalo, [eu](const Context& ctx) { eu->Sincronizar(ctx); });
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     cofre::Cofre cofre, std::shared_ptr<financeiro::Service> financeiro,
                                     std::shared_ptr<auditoria::Service> auditoria, logger::Logger log) {
  // The service must be owned by a shared_ptr: Iniciar calls shared_from_this, which throws
  // std::bad_weak_ptr on an object created any other way.
  return std::make_shared<Service>(std::move(repo), std::move(db), std::move(cofre), std::move(financeiro),
                                   std::move(auditoria), std::move(log));
}

}  // namespace tivra::boletos
