/*
 * Keeps a company's fiscal settings, tax defaults and certificates, and opens the stored secrets
 * when a note has to be signed. The methods that serve a user take the company from the identity
 * in the context, check the request first, write inside one service transaction and, where they
 * return a record, read it back afterwards. Secrets are sealed by the vault before the transaction
 * starts, so a vault failure leaves nothing half written. ComArquivo and IniciarArquivo set up the
 * background archive and have to be called in that order.
 */
#include "fiscal/service.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "danfe/danfe.h"
#include "fiscal/impressao.h"
#include "nfe/certificado.h"

namespace tivra::fiscal {

std::vector<Configuracao> Service::ListarConfiguracoes(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->ListarConfiguracoes(ctx, id->CompanyID);
}

Configuracao Service::BuscarConfiguracao(const Context& ctx, const Uuid& filial) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarConfiguracao(ctx, id->CompanyID, filial);
}

Configuracao Service::DefinirConfiguracao(const Context& ctx, const DefinirConfiguracaoRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // The branch named in the request wins over the user's own; with neither, the request is
  // refused.
  std::optional<Uuid> filial = req.BranchID ? req.BranchID : id->BranchID;
  if (!filial) throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});
  // The id may have come from the request, so it must belong to the user's company before anything
  // is stored under it.
  if (!repo_->FilialDaEmpresa(ctx, id->CompanyID, *filial))
    throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
  // Only the first failing member is reported.
  if (req.Ambiente && *req.Ambiente != kProducao && *req.Ambiente != kHomologacao)
    throw apperr::ValidationFields({{"ambiente", "O ambiente deve ser PRODUCAO ou HOMOLOGACAO"}});
  if (req.Provider && *req.Provider != kSimulado && *req.Provider != kSefaz)
    throw apperr::ValidationFields({{"provider", "Provider inválido: use SIMULADO ou SEFAZ"}});

  // An empty token neither seals nor clears; the vault check runs before anything is written.
  std::optional<std::string> selado;
  if (req.CSCToken && !req.CSCToken->empty()) selado = CifrarSegredo(*req.CSCToken);
  // The sealed token travels beside req, because req still carries the plain one.
  database::InTxDoServico(
      *db_, ctx, [&](const Context& tx) { repo_->SalvarConfiguracao(tx, id->CompanyID, *filial, req, selado); });
  // Read again after the commit, so the answer also shows the members the request left out.
  return repo_->BuscarConfiguracao(ctx, id->CompanyID, *filial);
}

// A branch with no stored token gives an empty text rather than an error.
std::string Service::CSCDaFilial(const Context& ctx, const Uuid& filial) const {
  auto selado = repo_->Credenciais(ctx, filial);
  if (!selado) return "";
  return cofre_.DecifrarTexto(*selado);
}

// Refuses when the vault has no key, before the text can get anywhere near the database.
std::string Service::CifrarSegredo(const std::string& texto) const {
  if (!cofre_.Disponivel())
    throw apperr::New(std::string(apperr::kInternal), "VAULT_UNAVAILABLE",
                      "Cofre indisponível: configure FISCAL_ENCRYPTION_KEY para guardar segredos fiscais");
  return cofre_.CifrarTexto(texto);
}

SituacaoFiscalPadrao Service::BuscarPadraoFiscal(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->SituacaoDoPadrao(ctx, id->CompanyID);
}

SituacaoFiscalPadrao Service::DefinirPadraoFiscal(const Context& ctx, const PadraoFiscalRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto p = ValidarPadrao(req);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // A default with every member blank means "no default": the row is deleted instead of being
    // stored empty.
    if (p == PadraoFiscal{})
      repo_->ApagarPadrao(tx, id->CompanyID);
    else
      repo_->GravarPadrao(tx, id->CompanyID, p);
  });
  // The audit trail is optional. The event is recorded with ctx and not tx, after the transaction,
  // so an exception thrown by the write leaves no event behind.
  if (auditoria_) {
    auditoria::Evento ev;
    ev.Acao = "FISCAL_PADRAO_DEFINIDO";
    ev.Entidade = "fiscal_defaults";
    ev.Descricao =
        "Tributação padrão: CFOP " + p.CFOP + ", CSOSN " + p.CSOSN + " (ST: " + p.CFOPST + "/" + p.CSOSNST + ")";
    auditoria_->Registrar(ctx, ev);
  }
  return repo_->SituacaoDoPadrao(ctx, id->CompanyID);
}

IBSCBS Service::BuscarIBSCBS(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarIBSCBS(ctx, id->CompanyID);
}

IBSCBS Service::DefinirIBSCBS(const Context& ctx, const DefinirIBSCBSRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Validation throws before the transaction opens; the value written and the one described in the
  // audit event are both this checked one.
  auto s = ValidarIBSCBS(req);
  // The company must exist before anything is written.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    repo_->BuscarIBSCBS(tx, id->CompanyID);
    repo_->GravarIBSCBS(tx, id->CompanyID, s);
  });
  if (auditoria_) {
    auditoria::Evento ev;
    ev.Acao = "FISCAL_IBSCBS_DEFINIDO";
    ev.Entidade = "fiscal_ibscbs";
    ev.Descricao = DescreverIBSCBS(s);
    auditoria_->Registrar(ctx, ev);
  }
  return repo_->BuscarIBSCBS(ctx, id->CompanyID);
}

std::vector<Certificado> Service::ListarCertificados(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->ListarCertificados(ctx, id->CompanyID);
}

Certificado Service::BuscarCertificado(const Context& ctx, const Uuid& cert) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->BuscarCertificado(ctx, id->CompanyID, cert);
}

// Runs the cheap checks first: vault, base64, size, then the file itself and its expiry. Sealing
// and writing come last, so a refused file changes nothing, and the certificate in use stays
// active.
Certificado Service::EnviarCertificado(const Context& ctx, const EnviarCertificadoRequest& req) const {
  auto id = authctx::ExigirIdentidade(ctx);
  if (!cofre_.Disponivel())
    throw apperr::New(std::string(apperr::kInternal), "VAULT_UNAVAILABLE",
                      "Cofre indisponível: configure FISCAL_ENCRYPTION_KEY para guardar certificados");
  auto arquivo = DecodificarBase64(req.Arquivo);
  if (!arquivo) throw apperr::ValidationFields({{"arquivo", "Envie o certificado em base64"}});
  // The limit applies to the decoded bytes; the base64 text is about a third longer.
  if (arquivo->empty() || arquivo->size() > kMaxCertificado)
    throw apperr::ValidationFields({{"arquivo", "Arquivo vazio ou maior que o limite aceito"}});
  // Holder, CNPJ, validity and fingerprint come from the file opened here with its password; the
  // request supplies just the display name and whether to activate.
  auto dados = LerCertificado(*arquivo, req.Senha);
  // Instants, not whole days: a certificate that ended a minute ago is refused.
  if (dados.ValidadeFim < tempo::Agora())
    throw apperr::ValidationFields({{"arquivo", "Este certificado venceu em " + DataBR(dados.ValidadeFim)}});
  auto arquivoSelado = cofre_.Cifrar(*arquivo);
  auto senhaSelada = cofre_.Cifrar(req.Senha);

  Certificado c;
  c.CompanyID = id->CompanyID;
  c.Nome = brasil::Normalizar(req.Nome);
  c.Titular = brasil::Texto(NomeDoTitular(dados.Titular));
  c.CNPJ = brasil::Documento(dados.CNPJ);
  c.ValidadeInicio = dados.ValidadeInicio;
  c.ValidadeFim = dados.ValidadeFim;
  c.ImpressaoDigital = dados.ImpressaoDigital;
  c.Ativo = req.Ativar.value_or(true);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // The others are switched off before the new one is created, in the same transaction. In the
    // opposite order this call would switch off the new one too.
    if (c.Ativo) repo_->DesativarCertificados(tx, id->CompanyID);
    repo_->CriarCertificado(tx, c, arquivoSelado, senhaSelada);
  });
  return repo_->BuscarCertificado(ctx, id->CompanyID, c.ID);
}

// The expiry check stands before the deactivation, and all three steps share one transaction. An
// expired certificate is refused while the current one is still active.
Certificado Service::AtivarCertificado(const Context& ctx, const Uuid& cert) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    auto c = repo_->BuscarCertificado(tx, id->CompanyID, cert);
    if (c.Vencido) throw apperr::Conflict("CERTIFICATE_EXPIRED", "Este certificado venceu em " + DataBR(c.ValidadeFim));
    repo_->DesativarCertificados(tx, id->CompanyID);
    repo_->AtivarCertificado(tx, cert, id->CompanyID);
  });
  return repo_->BuscarCertificado(ctx, id->CompanyID, cert);
}

void Service::ExcluirCertificado(const Context& ctx, const Uuid& cert) const {
  auto id = authctx::ExigirIdentidade(ctx);
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) { repo_->ExcluirCertificado(tx, cert, id->CompanyID); });
  // Drops the loaded certificate by the same id text that ComCertificadoAtivo puts in
  // CertificadoID. It comes after the transaction, so a delete that throws leaves it alone.
  nfe::EsquecerCertificado(cert.String());
}

std::pair<std::string, std::string> Service::MaterialDoCertificado(const Context& ctx, const Uuid& empresa) const {
  Credenciais c;
  ComCertificadoAtivo(ctx, empresa, c);
  // The members are moved out of the local explicitly, because returning them by name would copy
  // both the file and the password.
  return {std::move(c.Certificado), std::move(c.SenhaCertificado)};
}

// Fills the four certificate members of cred and leaves the rest as the caller set them. Expiry is
// checked again at each use, since a certificate can run out after it was activated.
void Service::ComCertificadoAtivo(const Context& ctx, const Uuid& empresa, Credenciais& cred) const {
  auto c = repo_->BuscarCertificadoAtivo(ctx, empresa);
  if (c.Vencido)
    throw apperr::Conflict("CERTIFICATE_EXPIRED", "O certificado ativo venceu em " + DataBR(c.ValidadeFim));
  auto [arquivo, senha] = repo_->Material(ctx, empresa, c.ID);
  cred.Certificado = cofre_.Decifrar(arquivo);
  cred.SenhaCertificado = cofre_.DecifrarTexto(senha);
  cred.CertificadoID = c.ID.String();
  // The row's last update in clock ticks: an altered row gives another version under the same id,
  // which tells a reader that what it loaded earlier is out of date.
  cred.CertificadoVersao = std::to_string(c.UpdatedAt.time_since_epoch().count());
}

// An empty folder turns the archive off, and IniciarArquivo then does nothing.
void Service::ComArquivo(const std::string& pasta) {
  arquivo_ = pasta.empty() ? nullptr : std::make_shared<ArquivoFiscal>(db_, pasta, PdfDaNota, danfe::CCe);
}

void Service::IniciarArquivo(rotas::Agendador& agendador) const {
  if (!arquivo_ || !db_) return;
  agendador.Iniciar(
      "arquivo fiscal", std::chrono::seconds(5), std::chrono::seconds(60),
      [a = arquivo_, log = log_](const Context& ctx) { a->Arquivar(logger::IntoContext(ctx, log)); }, avisoArquivo_);
}

PacoteXMLs Service::PacoteDoContador(const Context& ctx, const std::optional<Uuid>& filial, const Momento& inicio,
                                     const Momento& fim, const std::string& ambiente) const {
  // The namespace is spelled out because the bare name would find this member function and not the
  // free one.
  return fiscal::PacoteDoContador(*db_, ctx, filial, inicio, fim, ambiente, tempo::Agora());
}

std::shared_ptr<Service> NovoService(std::shared_ptr<Repository> repo, std::shared_ptr<database::DB> db,
                                     cofre::Cofre cofre) {
  return std::make_shared<Service>(std::move(repo), std::move(db), std::move(cofre));
}

}  // namespace tivra::fiscal
