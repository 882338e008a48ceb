// Cancellation, consultation, correction letters and number voiding.
#include <date/date.h>

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "brasil/texto.h"
#include "danfe/danfe.h"
#include "fiscal/chave.h"
#include "fiscal/impressao.h"
#include "fiscal/qrcode.h"
#include "fiscal/service.h"
#include "nfe/servicos.h"

namespace tivra::fiscal {
namespace {

// Upper bound for one provider call; the providers' own limits are far below it.
constexpr auto kLimiteDaChamada = std::chrono::minutes(3);
constexpr int kMaximoDeCartas = 20;
// The authority's answer to an event whose type and sequence it already holds for the note.
constexpr std::string_view kDuplicidadeDeEvento = "573";
constexpr const char* kCartaSemResposta =
    "Carta já registrada na SEFAZ, cuja resposta não chegou ao sistema: o texto dela não foi guardado";

apperr::Error LimiteDeCartas() {
  return apperr::Conflict("CCE_LIMIT_REACHED", "A nota já tem " + std::to_string(kMaximoDeCartas) +
                                                   " cartas de correção, o máximo que a SEFAZ aceita");
}

// A note the authority reports cancelled is cancelled, whatever else the answer says.
struct AvisoNaSaida {
  std::shared_ptr<rotas::Sinal> sinal;
  ~AvisoNaSaida() {
    if (sinal) sinal->Avisar();
  }
};

// Counts characters, not bytes.
size_t Caracteres(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

int AnoCorrente() {
  auto local = date::make_zoned(tempo::ZonaLocal(), tempo::Agora()).get_local_time();
  return static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year());
}

}  // namespace

Credenciais Service::CredenciaisDoDocumento(const Context& ctx, const Configuracao& cfg, const Documento& doc) const {
  Credenciais c;
  c.Ambiente = doc.Ambiente;
  c.CSCID = cfg.CSCID.value_or("");
  c.CSCToken = CSCDaFilial(ctx, cfg.BranchID);
  if (doc.Provider != kSimulado) {
    ComCertificadoAtivo(ctx, doc.CompanyID, c);
  }
  return c;
}

Documento Service::Cancelar(const Context& ctx, const std::string& justificativa, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  // The answer is stored whatever becomes of the request: the exchange runs apart from its
  // cancellation and deadline.
  const Context solto = ctx.WithoutCancel();
  std::optional<RespostaFiscal> recusa;
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    // The row stays locked until the answer is stored: a second cancellation or a letter of
    // this document waits here and then sees the outcome.
    auto doc = repo_->TravarDocumento(tx, id->CompanyID, documento);
    if (doc.Status != kAutorizado)
      throw apperr::Conflict("FISCAL_DOCUMENT_NOT_CANCELABLE",
                             "Só é possível cancelar documento autorizado; este está " + doc.Status);
    auto cfg = repo_->BuscarConfiguracao(tx, id->CompanyID, doc.BranchID);
    auto provider = ProviderDe(doc.Provider);
    auto cred = CredenciaisDoDocumento(tx, cfg, doc);
    auto emitente = repo_->BuscarEmitente(tx, id->CompanyID, doc.BranchID);
    auto texto = brasil::Normalizar(justificativa);

    PedidoCancelamento p;
    p.Credenciais = std::move(cred);
    p.DocumentoEmitente = emitente.CNPJ;
    p.Modelo = doc.Modelo;
    p.Chave = doc.Chave.value_or("");
    p.Protocolo = doc.Protocolo.value_or("");
    p.Justificativa = texto;
    p.Referencia = doc.ID.String();
    auto r = provider->Cancelar(tx.WithTimeout(kLimiteDaChamada), p);

    if (r.Autorizado) {
      repo_->AtualizarRetorno(tx, doc.ID, kCancelado, r);
    } else {
      // Refused: the authorisation stays whole; only the code and the attempt count move.
      repo_->AtualizarRetorno(tx, doc.ID, kAutorizado, r);
      recusa = r;
    }
    auto status = r.Status.empty() ? (r.Autorizado ? std::string(kCancelado) : std::string(kRejeitado)) : r.Status;
    repo_->RegistrarEvento(tx, doc.ID, kEventoCancelamento, status, r, texto);
  });
  if (recusa) throw apperr::Fiscal("FISCAL_CANCEL_REJECTED", "A SEFAZ recusou o cancelamento: " + recusa->Motivo);
  return BuscarDocumento(solto, documento);
}

Documento Service::Consultar(const Context& ctx, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  auto doc = repo_->BuscarDocumento(ctx, id->CompanyID, documento);
  if (!doc.Chave || doc.Chave->empty())
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_KEY", "Este documento não possui chave de acesso para consulta");
  auto cfg = repo_->BuscarConfiguracao(ctx, id->CompanyID, doc.BranchID);
  auto provider = ProviderDe(doc.Provider);
  auto cred = CredenciaisDoDocumento(ctx, cfg, doc);
  auto xml = repo_->XMLDoDocumento(ctx, doc.ID);

  const Context solto = ctx.WithoutCancel();
  auto r = provider->Consultar(solto.WithTimeout(kLimiteDaChamada), cred,
                               DocumentoConsultado{*doc.Chave, doc.ID.String(), doc.Modelo, xml});
  auto status = StatusDaResposta(r);

  if (doc.Modelo == 65 && status == kAutorizado && r.QRCodeURL.empty()) {
    std::optional<Emitente> emitente;
    try {
      emitente = repo_->BuscarEmitente(ctx, id->CompanyID, doc.BranchID);
    } catch (...) {
    }
    if (emitente) {
      try {
        const auto& chave = *doc.Chave;
        std::string uf = chave.size() >= 2 ? nfe::UFDoCodigo(std::stoi(chave.substr(0, 2))) : "";
        if (uf.empty()) uf = emitente->UF;
        auto qr = MontarQRCodeNFCe(uf, cred.Ambiente, chave, cred.CSCID, cred.CSCToken);
        r.QRCodeURL = qr.URL;
        if (r.URLConsulta.empty()) r.URLConsulta = qr.URLConsulta;
      } catch (...) {
        log_.Warn("NFC-e autorizada sem QR Code",
                  {{"documento", doc.ID.String()}, {"error", apperr::Texto(std::current_exception())}});
      }
    }
  }

  std::string fica;
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    // Stored against the row as it is now: a cancellation registered meanwhile is final, and
    // an authorised note only ever moves on to cancelled.
    auto atual = repo_->TravarDocumento(tx, id->CompanyID, documento);
    auto gravar = status;
    if (atual.Status == kCancelado || (atual.Status == kAutorizado && status != kCancelado)) gravar = atual.Status;
    // An offline note not yet at the authority is still to be transmitted, an attempt
    // replaced by one is settled by the contingency worker, and so is a note whose issuing was
    // interrupted (its request may still be on its way, and its number must be voided before
    // the sale takes another), so the sale never ends with two live notes or a skipped number:
    // without a verdict on them, only the event is kept.
    const bool semVeredito = status == kRejeitado || status == kProcessando;
    bool manter = ((atual.Status == kContingencia || atual.Status == kPendente) && semVeredito) ||
                  (atual.Status == kProcessando && repo_->TemSubstituta(tx, doc.ID));
    if (!manter) repo_->AtualizarRetorno(tx, doc.ID, gravar, r);
    repo_->RegistrarEvento(tx, doc.ID, kEventoConsulta, r.Status.empty() ? status : r.Status, r, "");
    fica = manter ? atual.Status : gravar;
  });
  if (fica == kAutorizado) avisarAutorizado(solto, doc.ID, id->UserID);
  return BuscarDocumento(solto, documento);
}

Inutilizacao Service::Inutilizar(const Context& ctx, const std::optional<Uuid>& filial, int modelo,
                                 const std::optional<int>& serie, int64_t inicial, int64_t final,
                                 const std::string& justificativa) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  auto branch = filial ? filial : id->BranchID;
  if (!branch) throw apperr::ValidationFields({{"branch_id", "Informe a filial: o usuário não está vinculado a uma"}});
  if (modelo != 55 && modelo != 65)
    throw apperr::ValidationFields({{"modelo", "O modelo deve ser 55 (NF-e) ou 65 (NFC-e)"}});
  if (final < inicial)
    throw apperr::ValidationFields({{"numero_final", "O número final não pode ser menor que o inicial"}});

  auto cfg = repo_->BuscarConfiguracao(ctx, id->CompanyID, *branch);
  const int s = serie ? *serie : cfg.SerieDoModelo(modelo);
  if (repo_->ContarDocumentosNaFaixa(ctx, *branch, modelo, s, inicial, final) > 0)
    throw apperr::Conflict("FISCAL_RANGE_IN_USE", "Há documentos emitidos nesta faixa de numeração");
  auto emitente = repo_->BuscarEmitente(ctx, id->CompanyID, *branch);
  const int uf = CodigoUFDoIBGE(emitente.CodigoIBGE);
  auto cred = CredenciaisDoProvider(ctx, cfg, id->CompanyID);
  auto provider = ProviderDe(cfg.Provider);
  auto texto = brasil::Normalizar(justificativa);

  Inutilizacao i;
  i.CompanyID = id->CompanyID;
  i.BranchID = *branch;
  i.Modelo = modelo;
  i.Serie = s;
  i.NumeroInicial = inicial;
  i.NumeroFinal = final;
  i.Ambiente = cfg.Ambiente;
  i.Justificativa = texto;
  i.Status = "PENDENTE";
  i.Provider = cfg.Provider;
  repo_->CriarInutilizacao(ctx, i);

  PedidoInutilizacao p;
  p.Credenciais = std::move(cred);
  p.CNPJ = emitente.CNPJ;
  p.CodigoUF = uf;
  p.Ano = AnoCorrente();
  p.Modelo = modelo;
  p.Serie = s;
  p.NumeroInicial = inicial;
  p.NumeroFinal = final;
  p.Justificativa = texto;
  const Context solto = ctx.WithoutCancel();
  auto r = provider->Inutilizar(solto.WithTimeout(kLimiteDaChamada), p);

  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    repo_->AtualizarInutilizacao(tx, i.ID, r.Autorizado ? "HOMOLOGADA" : "REJEITADA", r);
    // A voided number can never be issued: the counter moves past the range.
    if (r.Autorizado) repo_->AvancarNumeracao(tx, *branch, modelo, s, final);
  });
  if (!r.Autorizado)
    throw apperr::Fiscal("FISCAL_INUTILIZATION_REJECTED", "A SEFAZ recusou a inutilização: " + r.Motivo);
  return repo_->BuscarInutilizacao(solto, id->CompanyID, i.ID);
}

std::vector<Inutilizacao> Service::ListarInutilizacoes(const Context& ctx) const {
  auto id = authctx::ExigirIdentidade(ctx);
  return repo_->ListarInutilizacoes(ctx, id->CompanyID);
}

Documento Service::CartaDeCorrecao(const Context& ctx, const std::string& correcao, const Uuid& documento) const {
  AvisoNaSaida aviso{avisoArquivo_};
  auto id = authctx::ExigirIdentidade(ctx);
  const Context solto = ctx.WithoutCancel();
  std::optional<RespostaFiscal> recusa;
  std::exception_ptr falha;  // raised once what the transaction holds is stored
  database::InTxDoServico(*db_, solto, [&](const Context& tx) {
    // Letters of one note go one at a time: the lock holds until the answer is stored, so
    // the next one counts this one.
    auto doc = repo_->TravarDocumento(tx, id->CompanyID, documento);
    if (doc.Modelo != 55) throw apperr::Validation("CCE_ONLY_NFE", "Só a NF-e tem carta de correção; a NFC-e não");
    if (doc.Status != kAutorizado)
      throw apperr::Conflict("FISCAL_DOCUMENT_NOT_AUTHORIZED",
                             "Só nota autorizada recebe carta de correção; esta está " + doc.Status);
    auto texto = brasil::Normalizar(correcao);
    auto n = Caracteres(texto);
    if (n < 15 || n > 1000)
      throw apperr::ValidationFields({{"correcao", "A correção precisa ter de 15 a 1000 caracteres"}});
    auto registradas = repo_->CartasRegistradas(tx, doc.ID);
    if (registradas >= kMaximoDeCartas) throw LimiteDeCartas();
    auto cfg = repo_->BuscarConfiguracao(tx, id->CompanyID, doc.BranchID);
    auto provider = ProviderDe(doc.Provider);
    auto cred = CredenciaisDoDocumento(tx, cfg, doc);
    auto emitente = repo_->BuscarEmitente(tx, id->CompanyID, doc.BranchID);

    PedidoCorrecao p;
    p.Credenciais = std::move(cred);
    p.DocumentoEmitente = emitente.CNPJ;
    p.Chave = doc.Chave.value_or("");
    p.Sequencia = static_cast<int>(registradas) + 1;
    p.Correcao = texto;
    auto r = provider->CartaDeCorrecao(tx.WithTimeout(kLimiteDaChamada), p);
    // A duplicate means the authority registered a letter under this sequence whose answer
    // never got stored here (the server stopped while it was on its way). It counts from now
    // on, text unknown, and this letter, which replaces it as each letter replaces the one
    // before, goes under the next sequence. What was recovered is kept even if that next
    // exchange fails.
    while (!r.Autorizado && r.Codigo == kDuplicidadeDeEvento) {
      repo_->RegistrarCartaSemResposta(tx, p.Sequencia, kCartaSemResposta, doc.ID);
      if (p.Sequencia >= kMaximoDeCartas) {
        falha = std::make_exception_ptr(LimiteDeCartas());
        return;
      }
      ++p.Sequencia;
      try {
        r = provider->CartaDeCorrecao(tx.WithTimeout(kLimiteDaChamada), p);
      } catch (...) {
        falha = std::current_exception();
        return;
      }
    }
    repo_->RegistrarCarta(tx, p.Sequencia, r, texto, doc.ID);
    if (!r.Autorizado) recusa = r;
  });
  if (falha) std::rethrow_exception(falha);
  if (recusa) throw apperr::Fiscal("FISCAL_CCE_REJECTED", "A SEFAZ recusou a carta de correção: " + recusa->Motivo);
  return BuscarDocumento(solto, documento);
}

ArquivoPDF PDFDaCarta(const Context& ctx, const Service& s, const Uuid& documento, const Uuid& evento) {
  auto id = authctx::ExigirIdentidade(ctx);
  auto doc = s.Repo()->BuscarDocumento(ctx, id->CompanyID, documento);
  auto carta = s.Repo()->CartaDoDocumento(ctx, doc.ID, evento);
  if (!carta) throw apperr::NotFound("CCE_NOT_FOUND", "Carta de correção não encontrada");
  if (doc.Provider == kSimulado)
    throw apperr::Conflict("FISCAL_DOCUMENT_SIMULATED",
                           "Carta de nota emitida em simulação não tem PDF: ela não existe para a SEFAZ");
  auto xml = s.Repo()->XMLDoDocumento(ctx, doc.ID);
  ArquivoPDF a;
  try {
    a.Conteudo = danfe::CCe(xml, carta->XML);
  } catch (const danfe::ErrSemNota&) {
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_XML", "O XML da nota ou da carta não está guardado");
  } catch (const danfe::ErrSemCarta&) {
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_XML", "O XML da nota ou da carta não está guardado");
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
  char nome[64];
  std::snprintf(nome, sizeof nome, "cce-nfe-%lld-serie%d-%02d.pdf", static_cast<long long>(doc.Numero), doc.Serie,
                carta->Sequencia);
  a.Nome = nome;
  return a;
}

}  // namespace tivra::fiscal
