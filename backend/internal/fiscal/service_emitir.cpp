/*
 * Issues a finalised sale's fiscal note: checks the sale, takes a number, stores a PENDENTE row,
 * sends the note to the configured provider and records the answer with its event. Numbering and
 * sending are separate steps: PrepararDocumento does its work in a transaction, and
 * EnviarParaAutorizacao makes the provider call afterwards. From the send onwards, Emitir uses a
 * context detached from the request. An NFC-e of the direct provider may leave through
 * EmitirEmContingencia instead, before any number is taken when the branch's window is open, or
 * after an attempt that got no verdict. The reading methods at the end limit their results to the
 * caller's company.
 */
#include <atomic>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "fiscal/avulsa.h"
#include "fiscal/chave.h"
#include "fiscal/destinatario.h"
#include "fiscal/padrao.h"
#include "fiscal/qrcode.h"
#include "fiscal/sefaz_provider.h"
#include "fiscal/service.h"
#include "nfe/servicos.h"

namespace tivra::fiscal {
namespace {

// Upper bound for one provider call on the detached context; the providers' own limits
// are far below it.
constexpr auto kLimiteDoProvider = std::chrono::minutes(3);

apperr::Error JaEmitido(const std::string& status) {
  return apperr::Conflict("FISCAL_DOCUMENT_ALREADY_ISSUED",
                          "Esta venda já possui documento fiscal " + status + " para o modelo informado");
}

apperr::Error VendaNaoFinalizada() {
  return apperr::Conflict("SALE_NOT_FINALIZED", "Só é possível emitir documento de venda finalizada");
}

// The issuer's document in the key: digits and upper-case letters; a CPF fills 14 positions.
std::string DocumentoParaChave(const std::string& cnpj) {
  std::string s;
  for (char c : cnpj)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) s.push_back(c);
  // A CNPJ typed as 12.345.678/0001-95 is already 14 characters once the punctuation is gone; a
  // CPF typed as 123.456.789-09 leaves 11 and becomes 00012345678909. Other lengths pass through
  // unchanged, and lower-case letters are dropped, not converted.
  if (s.size() == 11) s = "000" + s;
  return s;
}

// Nudges the archive on every way out of an issue.
struct AvisoNaSaida {
  std::shared_ptr<rotas::Sinal> sinal;
  ~AvisoNaSaida() {
    if (sinal) sinal->Avisar();
  }
};

}  // namespace

std::string StatusDaResposta(const RespostaFiscal& r) {
  // A note cancelled at the authority also carries the authorised flag: the cancellation wins.
  if (r.Status == kCancelado) return r.Status;
  // The flag outranks the status text: an answer flagged as authorised with status PROCESSANDO is
  // stored as AUTORIZADO. Without the flag, a status text of AUTORIZADO is not in the list below
  // and ends as REJEITADO, as does an empty or unknown one.
  if (r.Autorizado) return std::string(kAutorizado);
  for (auto s : {kDenegado, kCancelado, kProcessando, kSubstituido, kContingencia})
    if (r.Status == s) return r.Status;
  return std::string(kRejeitado);
}

std::shared_ptr<const Provider> Service::ProviderDe(std::string_view nome) const {
  if (nome == kSefaz) {
    if (!sefaz_)
      throw apperr::New(std::string(apperr::kInternal), "PROVIDER_UNAVAILABLE",
                        "A emissão direta na SEFAZ não está disponível: os schemas da NF-e não foram encontrados na "
                        "pasta do Tivra");
    return sefaz_;
  }
  if (nome == kSimulado) return simulado_;
  throw apperr::Validation("INVALID_PROVIDER", "Provider fiscal desconhecido");
}

Credenciais Service::CredenciaisDoProvider(const Context& ctx, const Configuracao& cfg, const Uuid& empresa) const {
  Credenciais c;
  c.Ambiente = cfg.Ambiente;
  c.CSCID = cfg.CSCID.value_or("");
  c.CSCToken = CSCDaFilial(ctx, cfg.BranchID);
  // The simulated provider works without a certificate, so a branch on it can issue before its
  // company has uploaded one.
  if (cfg.Provider != kSimulado) {
    ComCertificadoAtivo(ctx, empresa, c);
  }
  return c;
}

std::pair<Documento, EnvioDocumento> Service::PrepararDocumento(
    const Context& ctx, const Uuid& empresa, const VendaParaEmissao& venda, const Configuracao& cfg,
    const Emitente& emitente, int modelo, const std::optional<ContingenciaDaNota>& contingencia) const {
  // The issuer checks and the credentials come before the transaction, so a refused issuer or a
  // certificate that cannot be loaded stops the issue before the sale is locked or a number is
  // drawn.
  ValidarEmitente(modelo, emitente.CNPJ, emitente.InscricaoEstadual);
  int uf = CodigoUFDoIBGE(emitente.CodigoIBGE);
  auto cred = CredenciaisDoProvider(ctx, cfg, empresa);
  // 9 marks an offline note and 1 a normal one. The same value goes into the access key, the row
  // and the envelope, which must agree.
  const int tipoEmissao = contingencia ? 9 : 1;

  Documento d;
  EnvioDocumento e;
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    // One issue per sale and model at a time: the sale row stays locked until this commits,
    // so a concurrent issue (or a sale cancel or reopen, which lock it too) waits and then
    // sees this document.
    if (!venda.NotaAvulsaID) {
      // Emitir has already checked the status, but without a lock. The sale may have been
      // cancelled or reopened since, so the status that counts is the one read here under the
      // lock.
      auto status = repo_->TravarVenda(tx, empresa, venda.ID);
      if (!status) throw apperr::NotFound("SALE_NOT_FOUND", "Venda não encontrada");
      if (*status != "FINALIZADA") throw VendaNaoFinalizada();
      // The replaced attempt belongs to the same sale and model, so its id goes along to let the
      // lookup leave it out; otherwise it could block its own replacement.
      auto vivo = repo_->DocumentoAutorizadoDaVenda(tx, empresa, venda.ID, modelo,
                                                    contingencia ? contingencia->Substitui : std::nullopt);
      if (vivo) throw JaEmitido(vivo->Status);
      // A standalone note's sale is invoiced by that note, whatever the model asked.
      if (VendaDeAvulsa(*db_, tx, empresa, venda.ID)) throw JaEmitido(std::string(kAutorizado));
    } else {
      // A standalone note is locked itself in place of a sale, and the sale checks above do not
      // apply to it.
      TravarAvulsaParaNumerar(*db_, tx, empresa, *venda.NotaAvulsaID);
    }
    const int serie = cfg.SerieDoModelo(modelo);
    // Numbers run separately for each branch, model and series. Drawing one inside this
    // transaction ties it to the row created below: both commit or neither does.
    const int64_t numero = repo_->ProximoNumero(tx, venda.BranchID, modelo, serie);
    ChaveDeAcesso k;
    k.CodigoUF = uf;
    k.Emissao = venda.Emissao;
    k.CNPJ = DocumentoParaChave(emitente.CNPJ);
    k.Modelo = modelo;
    k.Serie = serie;
    k.Numero = numero;
    k.TipoEmissao = tipoEmissao;
    k.CodigoNumerico = CodigoNumericoAleatorio(numero);
    auto chave = k.Montar();

    d.CompanyID = empresa;
    d.BranchID = venda.BranchID;
    if (venda.NotaAvulsaID)
      d.NotaAvulsaID = venda.NotaAvulsaID;
    else
      d.SaleID = venda.ID;
    d.Modelo = modelo;
    d.Serie = serie;
    d.Numero = numero;
    d.Chave = chave;
    d.Ambiente = cfg.Ambiente;
    d.Provider = cfg.Provider;
    // The row is stored as PENDENTE before anything is sent, so a process that stops midway leaves
    // a record from which the number can be settled.
    d.Status = std::string(kPendente);
    d.ValorTotal = venda.Total;
    d.TipoEmissao = tipoEmissao;
    if (contingencia) {
      d.ContingenciaEm = contingencia->Entrada;
      d.JustificativaContingencia = contingencia->Justificativa;
      d.SubstituiID = contingencia->Substitui;
    }
    if (venda.Destinatario) d.Destinatario = venda.Destinatario->Nome;
    // d.ID is read after this call, for the standalone note's link and for the envelope's
    // Referencia, so the creation must stay ahead of both.
    repo_->CriarDocumento(tx, d);
    if (venda.NotaAvulsaID) LigarDocumentoDaAvulsa(*db_, tx, *venda.NotaAvulsaID, d.ID);

    // The envelope repeats the row's key, series and number so that what is sent matches what was
    // stored. IBSCBS is not filled here; Emitir adds it to the returned envelope.
    e.Credenciais = cred;
    e.Chave = chave;
    e.Modelo = modelo;
    e.Serie = serie;
    e.Numero = numero;
    e.Emissao = venda.Emissao;
    e.Emitente = Parte{.Documento = emitente.CNPJ,
                       .Nome = emitente.RazaoSocial,
                       .NomeFantasia = emitente.NomeFantasia,
                       .CRT = emitente.CRT,
                       .InscricaoEstadual = emitente.InscricaoEstadual,
                       .Email = "",
                       .Telefone = emitente.Telefone,
                       .Logradouro = emitente.Logradouro,
                       .Numero = emitente.Numero,
                       .Complemento = emitente.Complemento,
                       .Bairro = emitente.Bairro,
                       .Municipio = emitente.Municipio,
                       .CodigoIBGE = emitente.CodigoIBGE,
                       .UF = emitente.UF,
                       .CEP = emitente.CEP};
    e.Destinatario = venda.Destinatario;
    e.Itens = venda.Itens;
    e.Pagamentos = venda.Pagamentos;
    e.Total = venda.Total;
    e.Desconto = venda.Desconto;
    e.Acrescimo = venda.Acrescimo;
    e.Frete = venda.Frete;
    e.Observacao = venda.Observacao;
    e.Referencia = d.ID.String();
    e.TipoEmissao = tipoEmissao;
    e.NFe = venda.NFe;
    if (contingencia) e.Contingencia = ContingenciaDoEnvio{contingencia->Entrada, contingencia->Justificativa};
  });
  return {std::move(d), std::move(e)};
}

// The error's own code and message take the place of the authority's in the stored answer, so the
// document itself shows why the issue failed.
void Service::RegistrarFalha(const Context& ctx, std::exception_ptr erro, const Uuid& documento) const {
  auto ap = apperr::From(erro);
  RespostaFiscal r;
  r.Status = std::string(kRejeitado);
  r.Codigo = ap->code();
  r.Motivo = ap->message();
  GuardarRetorno(ctx, documento, kEventoAutorizacao, kRejeitado, r);
  std::rethrow_exception(erro);
}

void Service::GuardarRetorno(const Context& ctx, const Uuid& documento, std::string_view tipoDoEvento,
                             std::string_view status, const RespostaFiscal& r, const std::string& justificativa) const {
  // `status` is passed apart from r.Status because the two can differ: an answer with an unknown
  // status is stored as REJEITADO while `r` keeps what the provider said.
  database::InTxDoServico(*db_, ctx, [&](const Context& tx) {
    repo_->AtualizarRetorno(tx, documento, status, r);
    repo_->RegistrarEvento(tx, documento, tipoDoEvento, status, r, justificativa);
  });
}

Documento Service::Emitir(const Context& ctx, const Uuid& venda, int modelo) const {
  // Declared first, so it is destroyed last: the nudge comes after the outcome is stored, and also
  // when any check below throws.
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  if (modelo == 0) modelo = 65;
  if (modelo != 55 && modelo != 65)
    throw apperr::ValidationFields({{"modelo", "O modelo deve ser 55 (NF-e) ou 65 (NFC-e)"}});

  auto v = repo_->BuscarVendaParaEmissao(ctx, id->CompanyID, venda);
  if (v.Status != "FINALIZADA") throw VendaNaoFinalizada();
  if (v.Itens.empty()) throw apperr::Validation("SALE_WITHOUT_ITEMS", "A venda não possui itens");
  if (modelo == 55 && !v.Destinatario)
    throw apperr::Validation("CUSTOMER_REQUIRED", "A NF-e exige destinatário identificado na venda");
  // An NF-e's recipient address is part of the note; an NFC-e goes with the consumer as
  // registered (an address from another state would make it an interstate operation).
  if (modelo == 55) {
    // Runs before the address check so that a municipality it can complete is not reported as
    // missing. The recipient is known to be present here because of the check above.
    CompletarMunicipio(*v.Destinatario);
    if (auto falta = FaltaNoEndereco(*v.Destinatario, "cliente"); !falta.empty())
      throw apperr::Validation("CUSTOMER_ADDRESS_INCOMPLETE", falta);
  }
  std::vector<LinhaParaConferir> linhas;
  linhas.reserve(v.Itens.size());
  for (const auto& i : v.Itens) linhas.push_back({i.Descricao, i.NCM, i.CFOP, i.CSOSN, i.CSTICMS});
  ConferirItens(linhas);
  // An early answer without a lock, which spares the rest of the work. PrepararDocumento repeats
  // the lookup under the sale's lock, and that one decides between concurrent issues.
  if (auto vivo = repo_->DocumentoAutorizadoDaVenda(ctx, id->CompanyID, venda, modelo)) throw JaEmitido(vivo->Status);

  auto cfg = repo_->BuscarConfiguracao(ctx, id->CompanyID, v.BranchID);
  auto emitente = repo_->BuscarEmitente(ctx, id->CompanyID, v.BranchID);
  auto ibscbs = repo_->BuscarIBSCBS(ctx, id->CompanyID);
  auto provider = ProviderDe(cfg.Provider);
  // Only the direct provider's NFC-e goes offline; while the branch's window is open the
  // authority is not called at all.
  const auto* direto = modelo == 65 ? dynamic_cast<const fiscal::Sefaz*>(provider.get()) : nullptr;
  // `direto` is null for an NF-e or any other provider, which keeps both contingency branches
  // closed to them. No attempt exists yet at this point, so there is nothing to replace.
  if (direto && EmContingencia(v.BranchID))
    return EmitirEmContingencia(ctx, *id, v, cfg, emitente, ibscbs, *direto, std::nullopt);

  auto [doc, envio] = PrepararDocumento(ctx, id->CompanyID, v, cfg, emitente, modelo, std::nullopt);
  if (ibscbs.Ativo) envio.IBSCBS = ibscbs;

  // From here the number is committed: the exchange and the storing of its outcome run
  // apart from the request's cancellation and deadline, so a client that goes away never
  // leaves an answered note without its answer.
  const Context solto = ctx.WithoutCancel();
  // A failure before the signed note is stored throws from here with the row already REJEITADO, so
  // the steps below see only real answers or SEM_RESPOSTA.
  auto r = EnviarParaAutorizacao(solto, *provider, envio, doc.ID);

  auto status = StatusDaResposta(r);
  // PROCESSANDO with any other code is not taken as silence: it is stored below as it came, and
  // the sale gets no offline note. An NF-e without an answer also takes that path.
  if (direto && r.Status == kProcessando && (r.Codigo == "SEM_RESPOSTA" || r.Codigo == "108" || r.Codigo == "109")) {
    // No verdict at the counter: the attempt stays open for the worker and the sale leaves
    // with an offline note that replaces it.
    GuardarRetorno(solto, doc.ID, kEventoAutorizacao, kProcessando, r);
    // The attempt's answer is stored first, so it is on record before its replacement is issued.
    // Opening the window sends the branch's next NFC-e straight offline at the earlier check,
    // without waiting on the authority again.
    AbrirContingencia(v.BranchID);
    return EmitirEmContingencia(solto, *id, v, cfg, emitente, ibscbs, *direto, doc.ID);
  }
  if (modelo == 65 && status == kAutorizado && r.QRCodeURL.empty()) {
    try {
      auto chave = doc.Chave.value_or("");
      // The state comes from the key's first two digits, so a key starting with 35 gives SP. The
      // issuer's registered state is used only when the key gives none.
      std::string uf = chave.size() >= 2 ? nfe::UFDoCodigo(std::stoi(chave.substr(0, 2))) : "";
      if (uf.empty()) uf = emitente.UF;
      auto qr =
          MontarQRCodeNFCe(uf, envio.Credenciais.Ambiente, chave, envio.Credenciais.CSCID, envio.Credenciais.CSCToken);
      r.QRCodeURL = qr.URL;
      if (r.URLConsulta.empty()) r.URLConsulta = qr.URLConsulta;
    } catch (...) {
      // The note is already authorised, so a QR Code that cannot be built, even because of a
      // malformed key, is only logged. Letting the error out would skip storing the authorisation.
      log_.Warn("NFC-e autorizada sem QR Code",
                {{"documento", doc.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
    }
  }

  // Comes after the QR Code step so that a URL built there is stored with the answer.
  GuardarRetorno(solto, doc.ID, kEventoAutorizacao, status, r);

  AuditarEmissao(solto, *id, doc.ID, "Emissão modelo " + std::to_string(modelo) + ": " + status);
  return BuscarDocumento(solto, doc.ID);
}

RespostaFiscal Service::EnviarParaAutorizacao(const Context& solto, const Provider& provider, EnvioDocumento& envio,
                                              const Uuid& documento) const {
  // Shared with the callback, which stays in `envio` after this method returns and so cannot hold
  // a reference to a local.
  auto enviada = std::make_shared<std::atomic<bool>>(false);
  envio.GuardarAssinada = [this, solto, documento, enviada](const std::string& xml) {
    database::InTxDoServico(*db_, solto, [&](const Context& tx) { repo_->GuardarXMLAssinado(tx, documento, xml); });
    // Set only after the signed XML is committed. If storing it throws, the flag stays false and
    // the failure is recorded as REJEITADO.
    enviada->store(true);
  };
  try {
    // The time limit applies to the provider call alone. Storing the signed note or the failure
    // uses `solto`, so an expired limit does not stop the outcome from being recorded.
    return provider.Autorizar(solto.WithTimeout(kLimiteDoProvider), envio);
  } catch (...) {
    auto erro = std::current_exception();
    // RegistrarFalha does not return, so the lines below run only when the signed note was stored.
    if (!enviada->load()) RegistrarFalha(solto, erro, documento);
    // The note may have reached the authority: without a verdict it stays open for a
    // consultation, never REJEITADO.
    RespostaFiscal r;
    r.Status = std::string(kProcessando);
    // Emitir compares this exact code to decide on an offline replacement, so the two must change
    // together.
    r.Codigo = "SEM_RESPOSTA";
    r.Motivo = apperr::From(erro)->message();
    log_.Warn("nota enviada sem resposta", {{"documento", documento.String()}, {"error", apperr::Texto(erro)}});
    return r;
  }
}

void Service::AuditarEmissao(const Context& ctx, const authctx::Identity& quem, const Uuid& documento,
                             std::string descricao) const {
  // Auditing is optional: without a service set through ComAuditoria, the issue goes on unaudited.
  if (!auditoria_) return;
  auditoria::Evento ev;
  ev.Acao = "FISCAL_EMISSION";
  ev.Entidade = "fiscal_documents";
  ev.EntityID = documento;
  ev.Descricao = std::move(descricao);
  ev.UserID = quem.UserID;
  ev.Usuario = quem.Username;
  ev.CompanyID = quem.CompanyID;
  auditoria_->Registrar(ctx, ev);
}

std::pair<std::vector<Documento>, int64_t> Service::ListarDocumentos(const Context& ctx,
                                                                     FiltroDocumentos filtro) const {
  auto id = authctx::ExigirIdentidade(ctx);
  // Overwrites whatever company the filter arrived with, which keeps the listing within the
  // caller's own. An empty status means no status filter and skips the validation.
  filtro.CompanyID = id->CompanyID;
  if (!filtro.Status.empty() && !StatusDeDocumentoValido(filtro.Status))
    throw apperr::Validation("INVALID_STATUS", "Situação de documento inválida");
  return repo_->ListarDocumentos(ctx, filtro);
}

Documento Service::BuscarDocumento(const Context& ctx, const Uuid& documento) const {
  auto id = authctx::ExigirIdentidade(ctx);
  auto d = repo_->BuscarDocumento(ctx, id->CompanyID, documento);
  // Events are fetched by document id alone, so the lookup limited to the caller's company must
  // come first.
  d.Eventos = repo_->ListarEventos(ctx, d.ID);
  return d;
}

}  // namespace tivra::fiscal
