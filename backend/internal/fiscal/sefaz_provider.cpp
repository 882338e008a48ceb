/*
 * Turns the shop's sales and fiscal requests into NF-e and NFC-e messages, exchanges them with the
 * state authority and reduces each answer to a RespostaFiscal. Issuing runs in a strict order: map
 * the data, build and sign, hand the signed bytes over for storage, send, poll the receipt,
 * translate. The other exchanges fill a request and run it through Trocar, which turns failures
 * into application errors. A lost answer while authorising is no error but an open status, because
 * the note may have arrived. Contingency notes are signed without any connection and sent later by
 * Transmitir.
 */
#include "fiscal/sefaz_provider.h"

#include <condition_variable>
#include <mutex>
#include <sstream>

#include <date/date.h>

#include "core/rateio.h"
#include "fiscal/configuracao.h"
#include "fiscal/documento.h"
#include "fiscal/qrcode.h"
#include "nfe/documento.h"
#include "nfe/erros.h"
#include "nfe/servicos.h"

namespace tivra::fiscal {
namespace {

// Drops the library's tag so that the text can be shown to the user; "nfe: " is removed only at
// the very start.
std::string semPrefixoNFe(std::string texto) {
  if (texto.rfind("nfe: ", 0) == 0) texto.erase(0, 5);
  return texto;
}

// Serves both issuer and recipient. The constructor below has a parameter of the same name that is
// an endpoint lookup and has nothing to do with this.
nfe::Endereco enderecoDe(const Parte& p) {
  nfe::Endereco e;
  e.Logradouro = p.Logradouro;
  e.Numero = p.Numero;
  e.Complemento = p.Complemento;
  e.Bairro = p.Bairro;
  e.CodigoIBGE = p.CodigoIBGE;
  e.Municipio = p.Municipio;
  e.UF = p.UF;
  e.CEP = p.CEP;
  e.Telefone = p.Telefone;
  return e;
}

// Pairs the instant with the local zone, so that the note shows the shop's time with its offset.
nfe::DataHora naZonaDaLoja(tempo::Instante t) {
  return nfe::DataHora{t, tempo::ZonaLocal()};
}

// Sleeps `espera` unless the context ends first; false when it ended.
bool esperar(const Context& ctx, Clock::duration espera) {
  // The wait ends at the earlier of the pause and the context's deadline, so a pause of 2 s with
  // 500 ms left lasts 500 ms.
  auto ate = Clock::now() + espera;
  if (auto prazo = ctx.Deadline(); prazo && *prazo < ate) ate = *prazo;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  auto token = ctx.StopToken();
  // Nobody notifies this condition variable. The predicate stays false, so a spurious wake-up goes
  // back to waiting, and only the stop token or the time ends it.
  cv.wait_until(lk, token, ate, [] { return false; });
  return !ctx.Done();
}

// The answer for a note that may or may not have arrived. It stays PROCESSANDO and keeps the XML,
// which a later consultation needs to join with the protocol.
RespostaFiscal semResposta(const nfe::Nota& nota, std::string xml) {
  RespostaFiscal r;
  r.Status = std::string(kProcessando);
  r.Codigo = "SEM_RESPOSTA";
  r.Motivo = kMotivoSemResposta;
  r.Chave = nota.Chave;
  r.QRCodeURL = nota.QRCode;
  r.URLConsulta = nota.URLChave;
  r.XML = std::move(xml);
  r.ProcessadoEm = tempo::Agora();
  return r;
}

}  // namespace

// Matches the stored name exactly, so PIX gives 17 while an unlisted name or a different spelling
// gives 99.
std::string CodigoTPag(std::string_view forma) {
  static constexpr std::pair<std::string_view, std::string_view> kTabela[] = {
      {"DINHEIRO", "01"}, {"CHEQUE", "02"}, {"CARTAO_CREDITO", "03"}, {"CARTAO_DEBITO", "04"},
      {"VALE", "05"},     {"BOLETO", "15"}, {"TRANSFERENCIA", "16"},  {"PIX", "17"},
  };
  for (const auto& [f, c] : kTabela)
    if (f == forma) return std::string(c);
  return "99";
}

// Maps one sale to the note model without any network access. Missing values get defaults here,
// header amounts are spread over the lines, and the online NFC-e also gets its QR code. The result
// is unsigned; Autorizar and EmitirContingencia both start from it.
nfe::Nota NotaDoEnvio(const EnvioDocumento& envio, const std::string& versao) {
  nfe::Nota n;
  n.Modelo = envio.Modelo;
  n.Serie = envio.Serie;
  n.Numero = envio.Numero;
  n.Chave = envio.Chave;
  n.Emissao = naZonaDaLoja(envio.Emissao);
  // In the 44-digit key the 8-digit numeric code starts at offset 35, just before the check digit.
  // Taking it from the key keeps both in agreement, and the length test guarantees that all eight
  // digits are there.
  if (envio.Chave.size() >= 43) n.CodigoNumerico = envio.Chave.substr(35, 8);
  // Anything other than the production value maps to 2, so an unknown setting cannot produce a
  // note in production.
  n.Ambiente = envio.Credenciais.Ambiente == kProducao ? 1 : 2;
  n.TipoEmissao = envio.TipoEmissao == 9 ? 9 : 1;
  // Both conditions are needed: type 9 without contingency data gets no entry time or
  // justification.
  if (n.TipoEmissao == 9 && envio.Contingencia) {
    auto c = std::make_shared<nfe::Contingencia>();
    c->Entrada = naZonaDaLoja(envio.Contingencia->Entrada);
    c->Justificativa = envio.Contingencia->Justificativa;
    n.Contingencia = std::move(c);
  }
  n.VersaoProcesso = "Tivra " + versao;
  n.NaturezaOperacao = "Venda de mercadoria";
  n.Finalidade = 0;
  // Data given for an NF-e replaces the defaults above, but an empty nature of operation keeps the
  // default text.
  if (envio.NFe) {
    const auto& d = *envio.NFe;
    if (!d.Natureza.empty()) n.NaturezaOperacao = d.Natureza;
    n.Finalidade = d.Finalidade;
    n.ConsumidorFinal = d.ConsumidorFinal;
    n.Presenca = d.Presenca;
    if (d.DataSaida) n.DataSaida = naZonaDaLoja(*d.DataSaida);
    n.Referencias = d.Referencias;
    n.Transporte = d.Transporte;
    n.Cobranca = d.Cobranca;
  }

  const auto& em = envio.Emitente;
  n.Emitente.Documento = em.Documento;
  n.Emitente.Nome = em.Nome;
  n.Emitente.Fantasia = em.NomeFantasia;
  n.Emitente.InscricaoEstadual = em.InscricaoEstadual;
  // Zero means the tax regime was not filled in, and it is sent as 1.
  n.Emitente.CRT = em.CRT == 0 ? 1 : em.CRT;
  n.Emitente.Endereco = enderecoDe(em);

  if (envio.Destinatario) {
    const auto& d = *envio.Destinatario;
    auto dest = std::make_shared<nfe::Destinatario>();
    dest->Documento = d.Documento;
    dest->Nome = d.Nome;
    dest->InscricaoEstadual = d.InscricaoEstadual;
    dest->Email = d.Email;
    // The address goes in whole or not at all. Without a street or municipality code the recipient
    // is still named, which is how an NFC-e can go to a customer with an incomplete record.
    if (!d.Logradouro.empty() && !d.CodigoIBGE.empty())
      dest->Endereco = std::make_shared<const nfe::Endereco>(enderecoDe(d));
    n.Destinatario = std::move(dest);
  }

  // Header discount, surcharge and freight spread over the lines' nets; the core totals them.
  std::vector<Decimal> brutos, liquidos;
  brutos.reserve(envio.Itens.size());
  liquidos.reserve(envio.Itens.size());
  for (const auto& i : envio.Itens) {
    // Rounded line by line, before any sum: 3 x 3.333 = 9.999 becomes 10.00. The same rounded
    // value is used as the line total below, so weights and printed totals agree.
    brutos.push_back((i.Quantidade * i.ValorUnitario).Round(2));
    // The weight is what the line costs after its own adjustments: 25.00 less 1.00 plus 0.50 gives
    // 24.50.
    liquidos.push_back(brutos.back() - i.Desconto + i.Acrescimo);
  }
  // All three use the same weights, fixed before any header amount is applied, so the order of
  // these calls does not change the shares. Each result is read by line index below.
  auto descontos = ratear(envio.Desconto, liquidos);
  auto acrescimos = ratear(envio.Acrescimo, liquidos);
  auto fretes = ratear(envio.Frete, liquidos);
  // Stays null when the group is absent or inactive. Otherwise all lines share this one object,
  // which is constant from here on.
  std::shared_ptr<const nfe::IBSCBS> reforma;
  if (envio.IBSCBS && envio.IBSCBS->Ativo) {
    auto g = std::make_shared<nfe::IBSCBS>();
    g->CST = envio.IBSCBS->CST;
    g->Classificacao = envio.IBSCBS->Classificacao;
    g->AliquotaUF = envio.IBSCBS->AliquotaUF;
    g->AliquotaMun = envio.IBSCBS->AliquotaMun;
    g->AliquotaCBS = envio.IBSCBS->AliquotaCBS;
    reforma = std::move(g);
  }
  n.Itens.reserve(envio.Itens.size());
  for (size_t k = 0; k < envio.Itens.size(); ++k) {
    const auto& i = envio.Itens[k];
    nfe::Item it;
    it.Codigo = i.Codigo;
    it.GTIN = i.GTIN;
    it.Descricao = i.Descricao;
    it.NCM = i.NCM;
    it.CEST = i.CEST;
    it.CFOP = i.CFOP;
    it.Unidade = i.Unidade;
    it.Quantidade = i.Quantidade;
    it.ValorUnitario = i.ValorUnitario;
    // The gross value; discount, surcharge and freight travel in their own fields and must not be
    // deducted here as well.
    it.ValorTotal = brutos[k];
    // The line's own discount plus its share of the header's: 1.00 and 0.50 go out as 1.50.
    it.Desconto = i.Desconto + descontos[k];
    it.Outros = i.Acrescimo + acrescimos[k];
    it.Frete = fretes[k];
    it.Origem = i.Origem;
    it.CSOSN = i.CSOSN;
    it.CSTICMS = i.CSTICMS;
    it.AliquotaICMS = i.AliquotaICMS;
    it.CSTPIS = i.CSTPIS;
    it.AliquotaPIS = i.AliquotaPIS;
    it.CSTCOFINS = i.CSTCOFINS;
    it.AliquotaCOFINS = i.AliquotaCOFINS;
    it.IBSCBS = reforma;
    n.Itens.push_back(std::move(it));
  }
  n.InformacoesComplementares = envio.Observacao;

  // Payments given for the NF-e replace those of the sale. This returns at once, so neither the
  // change nor the QR code below is filled in.
  if (envio.NFe && !envio.NFe->Pagamentos.empty()) {
    n.Pagamentos = envio.NFe->Pagamentos;
    return n;
  }
  Decimal troco;
  for (const auto& p : envio.Pagamentos) {
    nfe::Pagamento pg;
    pg.Codigo = CodigoTPag(p.Forma);
    // Code 99 says nothing about the means of payment, so it goes with a description.
    if (pg.Codigo == "99") pg.Descricao = "Outros";
    // The amount handed over, not the amount due. For a sale of 31.45 paid with 50, the 50.00 goes
    // here and the 18.55 is added to the change.
    pg.Valor = p.Entregue();
    n.Pagamentos.push_back(std::move(pg));
    troco += p.Troco;
  }
  n.Troco = troco;

  // The off-line QR code depends on the digest of the signed note, which does not exist yet, so
  // type 9 is left to EmitirContingencia.
  if (n.Modelo == 65 && n.TipoEmissao != 9) {
    auto qr = MontarQRCodeNFCe(em.UF, envio.Credenciais.Ambiente, envio.Chave, envio.Credenciais.CSCID,
                               envio.Credenciais.CSCToken);
    n.QRCode = qr.URL;
    n.URLChave = qr.URLConsulta;
  }
  return n;
}

// The authority answers on two levels, for the batch and for the note. Without a protocol the
// batch status decides; with one, the note's own verdict replaces it.
RespostaFiscal TraduzirResultado(const nfe::Resultado& r, const std::string& chave, const std::string& qrCode,
                                 const std::string& urlConsulta) {
  RespostaFiscal f;
  f.Codigo = std::to_string(r.Status);
  f.Motivo = r.Motivo;
  f.Recibo = r.Recibo;
  f.Chave = chave;
  f.XML = r.XML;
  f.QRCodeURL = qrCode;
  f.URLConsulta = urlConsulta;
  f.ProcessadoEm = tempo::Agora();
  if (!r.Protocolo) {
    // These four codes are not a verdict on the note, so it stays open. Treating them as a
    // rejection would close a note that might still be authorised.
    bool aberto = r.Status == 103 || r.Status == 105 || r.Status == 108 || r.Status == 109;
    f.Status = std::string(aberto ? kProcessando : kRejeitado);
    return f;
  }
  const auto& p = *r.Protocolo;
  // Overwrites the batch's code and reason: a batch answered with 104 whose protocol says 100 ends
  // with code 100.
  f.Codigo = std::to_string(p.Status);
  f.Motivo = p.Motivo;
  // The protocol number is kept for authorised and denied notes; a rejected one leaves that field
  // empty.
  if (p.Autorizada()) {
    f.Status = std::string(kAutorizado);
    f.Autorizado = true;
    f.Protocolo = p.Numero;
  } else if (p.Denegada()) {
    f.Status = std::string(kDenegado);
    f.Protocolo = p.Numero;
  } else {
    f.Status = std::string(kRejeitado);
  }
  return f;
}

// Returns the error instead of throwing it, so callers write `throw ErroDeEmissao(...)`.
// Application errors pass through unchanged. The specific handlers stand before std::exception,
// which would otherwise take the errors derived from it and lose their codes.
apperr::Error ErroDeEmissao(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const apperr::Error& x) {
    return x;
  } catch (const nfe::ErroDeSchema& x) {
    std::string falhas;
    // Lists all failures in one message, with "; " between them and none before the first.
    for (const auto& f : x.Falhas) falhas += (falhas.empty() ? "" : "; ") + f;
    return apperr::Validation("NFE_FORA_DO_SCHEMA", "A nota não confere com o schema oficial: " + falhas).Wrap(e);
  } catch (const nfe::ErrSemSchemas&) {
    // Missing schema files are a problem of the installation and not of the note, hence an
    // internal error and not a validation one.
    return apperr::New(std::string(apperr::kInternal), "NFE_SEM_SCHEMAS",
                       "Os schemas da NF-e não estão na pasta do Tivra: reinstale o Tivra no servidor.")
        .Wrap(e);
  } catch (const std::exception& x) {
    // Any other standard exception is reported as a problem with the note, using its own text as
    // the message.
    return apperr::Validation("NFE_INVALIDA", semPrefixoNFe(x.what())).Wrap(e);
  } catch (...) {
    return apperr::Internal(e);
  }
}

// Keeps path, query and fragment of the URL and swaps what comes before them. The search for the
// path starts after "://", as the slashes of the scheme would otherwise count as its beginning. A
// URL without a path yields the origin alone.
std::string ComOrigem(std::string_view url, std::string_view origem) {
  auto esquema = url.find("://");
  auto inicio = esquema == std::string_view::npos ? 0 : esquema + 3;
  auto caminho = url.find_first_of("/?#", inicio);
  // Slashes at the end are removed because the kept path brings its own, and two in a row would
  // change the address.
  std::string r(origem);
  while (!r.empty() && r.back() == '/') r.pop_back();
  if (caminho != std::string_view::npos) r += url.substr(caminho);
  return r;
}

// Runs the normal lookup first, so a state or service it refuses fails here just as it would with
// the real addresses. Only the URL is replaced; the other endpoint data stay.
nfe::BuscaDeEndereco EnderecosEm(std::string origem) {
  return [origem = std::move(origem)](int m, std::string_view uf, int amb, std::string_view s) {
    auto e = nfe::EnderecoDoServico(m, uf, amb, s);
    e.URL = ComOrigem(e.URL, origem);
    return e;
  };
}

// Sets up the two functions through which the operations get certificate and client. clienteDe
// captures `this` and calls certificadoDe at the time of use, so a replacement of certificadoDe
// also reaches new clients. For the same reason the object must stay where it was built.
Sefaz::Sefaz(std::shared_ptr<nfe::Esquemas> esquemas, std::string versao,
             std::shared_ptr<const nfe::PoolsDeConfianca> pools, nfe::BuscaDeEndereco enderecoDe)
    : esquemas_(std::move(esquemas)), versao_(std::move(versao)) {
  certificadoDe = [](const Credenciais& c) {
    try {
      // The version goes into the cache lookup with the id, so that a changed row can be told from
      // the one loaded before. Credentials without an id have nothing to be looked up by and are
      // opened afresh each time.
      if (!c.CertificadoID.empty())
        return nfe::CertificadoEmCache(c.CertificadoID, c.CertificadoVersao, c.Certificado, c.SenhaCertificado);
      return std::make_shared<const nfe::Certificado>(nfe::CarregarCertificado(c.Certificado, c.SenhaCertificado));
    } catch (...) {
      // A wrong password and a damaged file both end in this one message, which tells the user
      // what to do.
      throw apperr::Validation("CERTIFICATE_INVALID",
                               "O certificado digital não abre com a senha guardada: envie-o de novo");
    }
  };
  clienteDe = [this, pools = std::move(pools), enderecoDe = std::move(enderecoDe)](const Credenciais& c,
                                                                                   Clock::duration limite) {
    Conexao cx;
    cx.Certificado = certificadoDe(c);
    auto cli = std::make_unique<nfe::Cliente>(cx.Certificado, esquemas_, pools);
    // Zero stands for "no limit of its own" and leaves the client's default in place.
    if (limite > Clock::duration::zero()) cli->ComTempoLimite(limite);
    // An empty function must not be assigned, or the client would lose its built-in lookup.
    if (enderecoDe) cli->EnderecoDe = enderecoDe;
    cx.Cliente = std::move(cli);
    return cx;
  };
}

// Issues one note online. Failures before sending are thrown, while anything unclear after it is
// returned as PROCESSANDO. If storing the signed bytes throws, the exception leaves from there and
// nothing has been sent.
RespostaFiscal Sefaz::Autorizar(const Context& ctx, const EnvioDocumento& envio) const {
  nfe::Nota nota;
  try {
    nota = NotaDoEnvio(envio, versao_);
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }
  // Only model 65 gets the NFC-e time limit. Certificate errors already carry their final code, so
  // this call needs no mapping.
  auto cx = clienteDe(envio.Credenciais, nota.Modelo == 65 ? limiteNFCe : Clock::duration::zero());

  // Everything that may reach the authority runs apart from the request: a client that goes
  // away must not cut an exchange whose outcome the row has to keep. The client's own limit
  // bounds each exchange.
  Context troca = ctx.WithoutCancel();
  const auto modelo = static_cast<int>(nota.Modelo);
  const auto tpAmb = static_cast<int>(nota.Ambiente);
  // A reference into `nota`, which therefore must stay alive and unchanged until the last receipt
  // query.
  const auto& uf = nota.Emitente.Endereco.UF;

  // Built, signed, validated with its batch and given its endpoint (a state without an
  // authoriser fails here), all before the note counts as sent.
  nfe::LoteDeNota lote;
  try {
    lote = cx.Cliente->PrepararNota(nota);
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }
  // The row holds the very bytes that may reach the authority before they leave.
  if (envio.GuardarAssinada) envio.GuardarAssinada(lote.Assinada);

  nfe::Resultado res;
  try {
    res = cx.Cliente->EnviarLote(troca, lote);
  } catch (const nfe::ErroDeTransmissao& e) {
    // A transmission error does not tell whether the note arrived, so reporting a failure could
    // lead to a second note for the same sale. The XML from a partial result is preferred, and the
    // signed bytes are used when there is none.
    return semResposta(nota, e.Resultado && !e.Resultado->XML.empty() ? e.Resultado->XML : lote.Assinada);
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }

  // Runs only for a batch that has a receipt but no verdict yet. The pause listens to the caller's
  // context while the query uses the detached one: giving up ends the waiting, but does not cut a
  // query already under way.
  for (int consultas = 0; !res.Protocolo && !res.Recibo.empty() && consultas < kConsultasDeRecibo; ++consultas) {
    if (!esperar(ctx, esperaRecibo)) {
      // The caller gave up while the receipt was still open: the note went out, so the
      // verdict stays open too.
      auto r = TraduzirResultado(res, nota.Chave, nota.QRCode, nota.URLChave);
      // Set explicitly, because the translation could read a batch code outside its open list as a
      // rejection.
      r.Status = std::string(kProcessando);
      return r;
    }
    try {
      // The XML is passed along so that the protocol can be joined to it. If the query throws, the
      // assignment does not happen and `res` still holds the previous answer.
      res = cx.Cliente->ConsultarRecibo(troca, modelo, uf, tpAmb, res.Recibo, res.XML);
    } catch (...) {
      break;  // the last answer stands
    }
  }
  return TraduzirResultado(res, nota.Chave, nota.QRCode, nota.URLChave);
}

namespace {

// Same rule as in NotaDoEnvio, so that events and queries go to the environment in which the note
// was issued.
int CodigoDoAmbiente(const Credenciais& c) {
  return c.Ambiente == kProducao ? 1 : 2;
}

// An instant as the authority writes it (2026-03-06T10:00:05-03:00); none when unreadable.
std::optional<tempo::Instante> InstanteDaSefaz(const std::string& texto) {
  // The offset is applied while parsing, so 10:00:05-03:00 becomes 13:00:05 UTC.
  std::istringstream in(texto);
  date::sys_seconds t;
  in >> date::parse("%FT%T%Ez", t);
  // Empty text fails here too and gives no value, so the caller must cope with a missing time.
  if (in.fail()) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::microseconds>(t);
}

// Runs one exchange with the authority: a transport failure is SEFAZ_SEM_RESPOSTA, any
// other failure goes through the emission-error mapping.
template <class F>
auto Trocar(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const nfe::ErroDeTransmissao& e) {
    // Unlike Autorizar, a lost answer is thrown here, so the caller gets an error and no status is
    // made up.
    throw SemRespostaDaSefaz(e, std::current_exception());
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }
}

// Shared by cancellations and corrections; `registrado` is the status to use if the event was
// accepted. The XML is left out because the callers store it in different fields.
RespostaFiscal RespostaDeEvento(const nfe::RetornoDeEvento& ev, const std::string& chave, std::string_view registrado) {
  RespostaFiscal r;
  r.Autorizado = ev.Registrado();
  r.Status = std::string(r.Autorizado ? registrado : kRejeitado);
  r.Codigo = std::to_string(ev.Status);
  r.Motivo = ev.Motivo;
  r.Protocolo = ev.Protocolo;
  r.Chave = chave;
  r.ProcessadoEm = tempo::Agora();
  return r;
}

}  // namespace

apperr::Error SemRespostaDaSefaz(const std::exception& causa, std::exception_ptr e) {
  return apperr::ExternalService(
      "SEFAZ_SEM_RESPOSTA", "A SEFAZ não respondeu: " + semPrefixoNFe(causa.what()) + ". Tente de novo em instantes.",
      std::move(e));
}

// The request runs on the caller's own context, so cancelling it can cut the exchange; Autorizar,
// in contrast, detaches it. A refusal by the authority is not thrown but comes back as a rejected
// answer.
RespostaFiscal Sefaz::Cancelar(const Context& ctx, const PedidoCancelamento& p) const {
  auto cx = clienteDe(p.Credenciais, Clock::duration::zero());
  nfe::PedidoDeCancelamento pedido;
  pedido.Chave = p.Chave;
  pedido.Protocolo = p.Protocolo;
  pedido.Justificativa = p.Justificativa;
  pedido.Documento = p.DocumentoEmitente;
  pedido.Ambiente = CodigoDoAmbiente(p.Credenciais);
  auto ev = Trocar([&] { return cx.Cliente->Cancelar(ctx, pedido); });
  auto r = RespostaDeEvento(ev, p.Chave, kCancelado);
  // Filled only for an accepted event, so a refusal cannot be stored as if it were proof of
  // cancellation.
  if (r.Autorizado) r.XMLCancelamento = ev.XML;
  r.Referencia = p.Referencia;
  return r;
}

// Cancels `chave` because another note, `chaveSubstituta`, covers the same sale. Swapping the two
// would cancel the wrong one. The justification is a fixed text, not something the user types.
RespostaFiscal Sefaz::CancelarPorSubstituicao(const Context& ctx, const std::string& cnpj, const std::string& chave,
                                              const std::string& protocolo, const Credenciais& cred,
                                              const std::string& chaveSubstituta) const {
  auto cx = clienteDe(cred, Clock::duration::zero());
  nfe::PedidoDeSubstituicao pedido;
  pedido.Chave = chave;
  pedido.Protocolo = protocolo;
  pedido.Justificativa = kJustificativaSubstituicao;
  pedido.Documento = cnpj;
  pedido.Ambiente = CodigoDoAmbiente(cred);
  pedido.ChaveSubstituta = chaveSubstituta;
  auto ev = Trocar([&] { return cx.Cliente->CancelarPorSubstituicao(ctx, pedido); });
  auto r = RespostaDeEvento(ev, chave, kCancelado);
  if (r.Autorizado) r.XMLCancelamento = ev.XML;
  return r;
}

// The sequence number is taken from the caller as given. Success is REGISTRADO, which describes
// the event and not the note.
RespostaFiscal Sefaz::CartaDeCorrecao(const Context& ctx, const PedidoCorrecao& p) const {
  auto cx = clienteDe(p.Credenciais, Clock::duration::zero());
  nfe::PedidoDeCorrecao pedido;
  pedido.Chave = p.Chave;
  pedido.Documento = p.DocumentoEmitente;
  pedido.Ambiente = CodigoDoAmbiente(p.Credenciais);
  pedido.Sequencia = p.Sequencia;
  pedido.Correcao = p.Correcao;
  auto ev = Trocar([&] { return cx.Cliente->CartaDeCorrecao(ctx, pedido); });
  auto r = RespostaDeEvento(ev, p.Chave, "REGISTRADO");
  // Kept for refused corrections as well, unlike the XML of a cancellation.
  r.XML = ev.XML;
  return r;
}

// Rebuilds the state of a note from what the authority has on record. It is also how Transmitir
// settles a duplicate. Cancellation is examined first, since a cancelled note also has an
// authorisation behind it.
RespostaFiscal Sefaz::Consultar(const Context& ctx, const Credenciais& c, const DocumentoConsultado& d) const {
  auto cx = clienteDe(c, Clock::duration::zero());
  auto s = Trocar([&] { return cx.Cliente->Consultar(ctx, d.Chave, CodigoDoAmbiente(c)); });
  RespostaFiscal r;
  r.Codigo = std::to_string(s.Status);
  r.Motivo = s.Motivo;
  r.Chave = d.Chave;
  r.Referencia = d.Referencia;
  r.ProcessadoEm = tempo::Agora();
  if (s.Protocolo) {
    r.Protocolo = s.Protocolo->Numero;
    // Joining needs both parts. Without the sent XML or the protocol's XML the field stays empty,
    // and the caller must not read that as an empty document.
    if (!d.XMLEnviado.empty() && !s.XMLProtocolo.empty()) r.XML = nfe::Processada(d.XMLEnviado, s.XMLProtocolo);
  }
  // Refused events had no effect on the note and are left out.
  for (const auto& e : s.Eventos)
    if (e.Registrado()) r.Eventos.push_back({e.Tipo, e.Sequencia, e.Protocolo, e.XML});
  if (s.Cancelada) {
    r.Autorizado = true;
    r.Status = std::string(kCancelado);
    r.ProtocoloCancelamento = s.ProtocoloCancelamento;
    // The authority's own event, kept as an answer to the cancellation would have been.
    for (const auto& e : s.Eventos) {
      // Looks for the first registered cancellation, of either type, that comes with its XML;
      // other events are passed over.
      if ((e.Tipo != "110111" && e.Tipo != "110112") || !e.Registrado() || e.XML.empty()) continue;
      r.XMLCancelamento = e.XML;
      // The number from the consultation itself has priority, and the event's number fills in only
      // when that is empty.
      if (r.ProtocoloCancelamento.empty()) r.ProtocoloCancelamento = e.Protocolo;
      r.CanceladoEm = InstanteDaSefaz(e.Registro);
      break;
    }
  } else if (s.Status == 100 || s.Status == 150) {
    // Reached only if the note is not cancelled, so code 100 here really means that the
    // authorisation stands.
    r.Autorizado = true;
    r.Status = std::string(kAutorizado);
  } else if (s.Status == 110 || (s.Status >= 301 && s.Status <= 303)) {
    r.Status = std::string(kDenegado);
  } else {
    r.Status = std::string(kRejeitado);
    // The status stays rejected, but the reason is replaced by our own text for a note the
    // authority did not receive.
    if (s.Status == 217) r.Motivo = kMotivoNaoRecebida;
  }
  return r;
}

// Voids a range of numbers of one series and model in a given year. It concerns numbers and not a
// note, so there is no key in the answer and success has its own status, HOMOLOGADA.
RespostaFiscal Sefaz::Inutilizar(const Context& ctx, const PedidoInutilizacao& p) const {
  auto cx = clienteDe(p.Credenciais, Clock::duration::zero());
  nfe::PedidoDeInutilizacao pedido;
  // The request wants the state's abbreviation, while the caller has its numeric code.
  pedido.UF = nfe::UFDoCodigo(p.CodigoUF);
  pedido.CNPJ = p.CNPJ;
  pedido.Ano = p.Ano;
  pedido.Modelo = p.Modelo;
  pedido.Serie = p.Serie;
  pedido.Inicial = p.NumeroInicial;
  pedido.Final = p.NumeroFinal;
  pedido.Justificativa = p.Justificativa;
  pedido.Ambiente = CodigoDoAmbiente(p.Credenciais);
  auto ret = Trocar([&] { return cx.Cliente->Inutilizar(ctx, pedido); });
  RespostaFiscal r;
  r.Autorizado = ret.Homologada();
  r.Status = r.Autorizado ? "HOMOLOGADA" : std::string(kRejeitado);
  r.Codigo = std::to_string(ret.Status);
  r.Motivo = ret.Motivo;
  r.Protocolo = ret.Protocolo;
  r.XML = ret.XML;
  r.ProcessadoEm = tempo::Agora();
  return r;
}

// Issues an NFC-e without contacting the authority, which is why it takes no context. The result
// is complete and signed but not authorised; its XML is what Transmitir sends later.
RespostaFiscal Sefaz::EmitirContingencia(const EnvioDocumento& envio) const {
  if (envio.Modelo != 65 || envio.TipoEmissao != 9 || !envio.Contingencia)
    throw apperr::Validation("CONTINGENCIA_INVALIDA", "Só a NFC-e sai em contingência off-line");
  nfe::Nota nota;
  try {
    nota = NotaDoEnvio(envio, versao_);
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }
  // Only the certificate is needed to sign, so no client is built.
  auto cert = certificadoDe(envio.Credenciais);
  QRCodeNFCe qr;
  std::string final;
  try {
    // The order matters: the QR code contains the digest of the signed note, so signing comes
    // first. The code is then inserted outside infNFe, the part that the signature covers, and
    // leaves the signature valid.
    auto assinado = cert->Assinar(nfe::Montar(nota), "infNFe");
    std::string tipo, documento;
    if (envio.Destinatario && !envio.Destinatario->Documento.empty()) {
      documento = envio.Destinatario->Documento;
      // A document of 14 characters, the length of a CNPJ, gives 1; an 11-digit CPF gives 2.
      // Without an identified customer both fields stay empty.
      tipo = documento.size() == 14 ? "1" : "2";
    }
    qr = MontarQRCodeOffline(envio.Emitente.UF, envio.Credenciais.Ambiente, envio.Chave, envio.Credenciais.CSCID,
                             envio.Credenciais.CSCToken, envio.Emissao, envio.Total, nfe::DigestValue(assinado), tipo,
                             documento, [&](std::string_view texto) { return cert->AssinarTexto(texto); });
    final = nfe::InserirQRCode(assinado, qr.URL, qr.URLConsulta);
    // Checked last, because the inserted QR code is part of what the schema describes.
    esquemas_->Validar("nfe_v4.00.xsd", final);
  } catch (...) {
    throw ErroDeEmissao(std::current_exception());
  }
  RespostaFiscal r;
  r.Status = std::string(kContingencia);
  // There is no answer from the authority and so no numeric code; the status name fills both
  // fields.
  r.Codigo = std::string(kContingencia);
  r.Chave = envio.Chave;
  r.Motivo = kMotivoContingencia;
  r.XML = std::move(final);
  r.QRCodeURL = qr.URL;
  r.URLConsulta = qr.URLConsulta;
  r.Referencia = envio.Referencia;
  r.ProcessadoEm = tempo::Agora();
  return r;
}

// Sends a note that was signed earlier, without building or signing it again, so the authority
// receives the same content as was stored or handed to the customer.
RespostaFiscal Sefaz::Transmitir(const Context& ctx, int modelo, const std::string& chave, const std::string& xml,
                                 const Credenciais& cred) const {
  auto cx = clienteDe(cred, Clock::duration::zero());
  const int tpAmb = CodigoDoAmbiente(cred);
  // No note model exists here, so the state is taken from the access key.
  const auto uf = nfe::UFDaChave(chave);
  auto res = Trocar([&] { return cx.Cliente->EnviarAssinada(ctx, modelo, uf, tpAmb, xml); });
  // A duplicate means the authority already holds the note: its consultation carries the
  // authorisation on record.
  if (res.Protocolo && (res.Protocolo->Status == 204 || res.Protocolo->Status == 539))
    return Consultar(ctx, cred, DocumentoConsultado{chave, "", modelo, xml});
  // The QR fields stay empty because the code was settled at issue; an empty value here does not
  // mean that the note has none.
  auto r = TraduzirResultado(res, chave, "", "");
  // Goes on while the translated status is open and a receipt exists, so an authorisation or a
  // rejection ends it early.
  for (int consultas = 0; r.Status == kProcessando && !res.Recibo.empty() && consultas < kConsultasDeRecibo;
       ++consultas) {
    // An ended context is thrown to the caller here, whereas Autorizar returns an open answer in
    // the same situation.
    if (!esperar(ctx, esperaRecibo)) ctx.ThrowIfDone();
    try {
      res = cx.Cliente->ConsultarRecibo(ctx, modelo, uf, tpAmb, res.Recibo, res.XML);
    } catch (...) {
      break;  // the last answer stands
    }
    // Translated again only after a successful query, so a failed one leaves the previous `r` to
    // be returned.
    r = TraduzirResultado(res, chave, "", "");
  }
  return r;
}

}  // namespace tivra::fiscal
