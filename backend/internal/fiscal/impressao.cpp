/*
 * Prepares what is printed for a fiscal document along two separate paths: receipt data that
 * becomes JSON, and a PDF drawn from the stored XML. Both load the document under the caller's
 * company and refuse unsuitable statuses before reading more. The receipt path joins the document
 * row, its sale and the issuer's data, then settles the QR code last, because that step reads the
 * access key and issuer state already filled in. The PDF path takes its content from the XML and
 * uses the row for the checks, the cancelled flag and the file name.
 */
#include "fiscal/impressao.h"

#include "apperr/apperr.h"
#include "authctx/authctx.h"
#include "danfe/danfe.h"
#include "fiscal/qrcode.h"
#include "fiscal/service.h"
#include "nfe/servicos.h"

namespace tivra::fiscal {
namespace {

// COALESCE skips NULL only, so an empty string stored on the branch still wins over the company's
// value. The column order must match the indexes read in EmitenteParaDanfe, and the company_id
// condition keeps another company's branch from matching.
constexpr std::string_view kEmitenteDanfe =
    "SELECT e.razao_social, COALESCE(e.nome_fantasia, ''), COALESCE(b.cnpj, e.cnpj), "
    "COALESCE(b.inscricao_estadual, e.inscricao_estadual, ''), COALESCE(b.logradouro, e.logradouro, ''), "
    "COALESCE(b.numero, e.numero, ''), COALESCE(b.bairro, e.bairro, ''), COALESCE(b.cidade, e.cidade, ''), "
    "COALESCE(b.uf, e.uf, '') "
    "FROM branches b JOIN companies e ON e.id = b.company_id WHERE b.id = $1 AND b.company_id = $2";

// Amounts travel as strings without trailing zeros: 12.50 becomes "12.5" and 37.00 becomes "37",
// so fixed decimals are up to whoever lays out the receipt.
std::string decimal(const Decimal& d) {
  return d.Normalized().String();
}

// Spaces trimmed, then commas and spaces stripped from both ends.
std::string limpar(std::string_view s) {
  auto i = s.find_first_not_of(" ,");
  // Input made only of separators must leave here, since substr throws when it starts at npos.
  if (i == std::string_view::npos) return "";
  return std::string(s.substr(i, s.find_last_not_of(" ,") - i + 1));
}

apperr::Error naoAutorizada(const std::string& status) {
  return apperr::Conflict("FISCAL_DOCUMENT_NOT_AUTHORIZED", "Só nota autorizada tem DANFE; esta está " + status);
}

// The company comes from the identity in the context, not from an argument, so a document id of
// another company is looked up under the caller's own and not found.
Documento documentoDoChamador(const Context& ctx, const Service& s, const Uuid& id) {
  auto ident = authctx::ExigirIdentidade(ctx);
  return s.Repo()->BuscarDocumento(ctx, ident->CompanyID, id);
}

}  // namespace

void to_json(nlohmann::json& j, const Danfe& d) {
  j = nlohmann::json::object();
  j["modelo"] = d.Modelo;
  j["serie"] = d.Serie;
  j["numero"] = d.Numero;
  j["chave"] = d.Chave;
  // A missing protocol, authorisation time or consumer keeps its key with null, whereas an empty
  // motivo_sem_qrcode or observacao drops the key altogether.
  j["protocolo"] = d.Protocolo ? nlohmann::json(*d.Protocolo) : nlohmann::json(nullptr);
  j["emissao"] = tempo::FormatarRFC3339Milli(d.Emissao);
  j["autorizado_em"] = d.AutorizadoEm ? nlohmann::json(tempo::FormatarRFC3339Milli(*d.AutorizadoEm)) : nullptr;
  j["status"] = d.Status;
  j["homologacao"] = d.Homologacao;
  j["contingencia"] = d.Contingencia;
  j["emitente"] = {{"razao_social", d.Emitente.RazaoSocial},
                   {"nome_fantasia", d.Emitente.NomeFantasia},
                   {"cnpj", d.Emitente.CNPJ},
                   {"inscricao_estadual", d.Emitente.InscricaoEstadual},
                   {"endereco", d.Emitente.Endereco},
                   {"municipio", d.Emitente.Municipio},
                   {"uf", d.Emitente.UF}};
  j["consumidor"] = d.Consumidor ? nlohmann::json{{"documento", d.Consumidor->Documento}, {"nome", d.Consumidor->Nome}}
                                 : nlohmann::json(nullptr);
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  auto itens = nlohmann::json::array();
  for (const auto& i : d.Itens)
    itens.push_back({{"codigo", i.Codigo},
                     {"descricao", i.Descricao},
                     {"quantidade", decimal(i.Quantidade)},
                     {"unidade", i.Unidade},
                     {"valor_unitario", decimal(i.ValorUnitario)},
                     {"valor_total", decimal(i.ValorTotal)},
                     {"desconto", decimal(i.Desconto)}});
  j["itens"] = std::move(itens);
  j["valor_produtos"] = decimal(d.ValorProdutos);
  j["desconto"] = decimal(d.Desconto);
  j["frete"] = decimal(d.Frete);
  j["valor_total"] = decimal(d.ValorTotal);
  auto pagamentos = nlohmann::json::array();
  for (const auto& p : d.Pagamentos)
    pagamentos.push_back({{"forma", p.Forma}, {"descricao", p.Descricao}, {"valor", decimal(p.Valor)}});
  j["pagamentos"] = std::move(pagamentos);
  j["troco"] = decimal(d.Troco);
  j["qrcode_url"] = d.QRCodeURL;
  j["url_consulta"] = d.URLConsulta;
  if (!d.MotivoSemQRCode.empty()) j["motivo_sem_qrcode"] = d.MotivoSemQRCode;
  if (!d.Observacao.empty()) j["observacao"] = d.Observacao;
}

std::string DescricaoDaForma(std::string_view forma) {
  static constexpr std::pair<std::string_view, std::string_view> kRotulos[] = {
      {"DINHEIRO", "Dinheiro"},
      {"CHEQUE", "Cheque"},
      {"CARTAO_CREDITO", "Cartão de crédito"},
      {"CARTAO_DEBITO", "Cartão de débito"},
      {"VALE", "Vale"},
      {"BOLETO", "Boleto"},
      {"TRANSFERENCIA", "Transferência"},
      {"PIX", "Pix"},
      {"CREDIARIO", "Crediário"},
  };
  for (const auto& [f, r] : kRotulos)
    if (f == forma) return std::string(r);
  return std::string(forma);
}

std::string EnderecoDeUmaLinha(std::string_view logradouro, std::string_view numero, std::string_view bairro) {
  // Street and number are joined before trimming, so a missing one leaves no stray comma: "Rua A"
  // with no number gives "Rua A, " and then "Rua A".
  std::string partes[2] = {limpar(std::string(logradouro) + ", " + std::string(numero)), limpar(bairro)};
  std::string r;
  for (const auto& p : partes) {
    if (p.empty()) continue;
    if (!r.empty()) r += " - ";
    r += p;
  }
  return r;
}

EmitenteDanfe EmitenteParaDanfe(const Context& ctx, database::DB& db, const Uuid& empresa, const Uuid& filial) {
  std::optional<database::Linha> l;
  try {
    l = db.Q(ctx).QueryRowOpt(ctx, kEmitenteDanfe, {filial, empresa});
  } catch (...) {
    throw apperr::Database(std::current_exception());
  }
  // Thrown outside the try on purpose: inside it, catch (...) would turn a missing branch into a
  // database error.
  if (!l) throw apperr::NotFound("BRANCH_NOT_FOUND", "Filial não encontrada");
  EmitenteDanfe e;
  e.RazaoSocial = l->Get<std::string>(0);
  e.NomeFantasia = l->Get<std::string>(1);
  e.CNPJ = l->Get<std::optional<std::string>>(2).value_or("");
  e.InscricaoEstadual = l->Get<std::string>(3);
  e.Endereco = EnderecoDeUmaLinha(l->Get<std::string>(4), l->Get<std::string>(5), l->Get<std::string>(6));
  e.Municipio = l->Get<std::string>(7);
  e.UF = l->Get<std::string>(8);
  return e;
}

void QRCodeDoDanfe(const Context& ctx, const Service& s, Danfe& d, const Documento& doc, std::string_view ufEmitente) {
  // A stored text is used as it is and returns before any settings are read, so a later change of
  // CSC does not alter the reprinted code.
  if (doc.QRCodeURL && !doc.QRCodeURL->empty()) {
    d.QRCodeURL = *doc.QRCodeURL;
    d.URLConsulta = doc.URLConsulta.value_or("");
    return;
  }
  std::string cscID, token;
  try {
    auto cfg = s.Repo()->BuscarConfiguracao(ctx, doc.CompanyID, doc.BranchID);
    cscID = cfg.CSCID.value_or("");
    try {
      token = s.CSCDaFilial(ctx, doc.BranchID);
    } catch (...) {
      // A token that cannot be obtained counts as an absent one; MontarQRCodeNFCe then decides
      // whether the code can be made without it.
      token.clear();
    }
  } catch (const apperr::Error& e) {
    // A branch without settings goes on with empty CSC values; any other apperr error from the
    // lookup reaches the caller.
    if (e.code() != "FISCAL_SETTINGS_NOT_FOUND") throw;
  }
  std::string uf;
  // The key starts with the issuing state's numeric code, so "35..." gives SP. Both characters are
  // checked first because std::stoi throws on text that does not start with a number.
  if (d.Chave.size() >= 2 && std::isdigit(static_cast<unsigned char>(d.Chave[0])) &&
      std::isdigit(static_cast<unsigned char>(d.Chave[1])))
    uf = nfe::UFDoCodigo(std::stoi(d.Chave.substr(0, 2)));
  if (uf.empty()) uf = std::string(ufEmitente);
  try {
    auto qr = MontarQRCodeNFCe(uf, doc.Ambiente, d.Chave, cscID, token);
    d.QRCodeURL = qr.URL;
    d.URLConsulta = qr.URLConsulta;
  } catch (const std::exception& e) {
    // The receipt stays printable without a QR code: it carries the reason and, when the state is
    // known, its lookup address for the document's environment.
    d.MotivoSemQRCode = e.what();
    if (const auto* end = EnderecoDaUF(uf))
      d.URLConsulta = doc.Ambiente == kHomologacao ? end->ConsultaHomologacao : end->ConsultaProducao;
  }
}

std::string PdfDaNota(int modelo, std::string_view xml, bool cancelada) {
  danfe::Opcoes o;
  o.Cancelada = cancelada;
  return modelo == 55 ? danfe::NFe(xml, o) : danfe::NFCe(xml, o);
}

Danfe DanfeDoDocumento(const Context& ctx, const Service& s, const Uuid& id) {
  auto doc = documentoDoChamador(ctx, s, id);
  if (doc.Modelo != 65)
    throw apperr::Validation("DANFE_ONLY_NFCE", "O cupom é só da NFC-e; a NF-e tem DANFE em folha A4");
  // Contingency notes are accepted here but not by PDFDoDocumento.
  if (doc.Status != kAutorizado && doc.Status != kCancelado && doc.Status != kContingencia)
    throw naoAutorizada(doc.Status);
  // Both optionals are dereferenced below, so this check has to come first.
  if (!doc.SaleID || !doc.Chave || doc.Chave->empty())
    throw apperr::Conflict("FISCAL_DOCUMENT_INCOMPLETE", "A nota não tem venda ou chave vinculada");
  auto venda = s.Repo()->BuscarVendaParaEmissao(ctx, doc.CompanyID, *doc.SaleID);

  Danfe d;
  d.Emitente = EmitenteParaDanfe(ctx, *s.DB(), doc.CompanyID, doc.BranchID);
  d.Modelo = doc.Modelo;
  d.Serie = doc.Serie;
  d.Numero = doc.Numero;
  d.Chave = *doc.Chave;
  d.Protocolo = doc.Protocolo && !doc.Protocolo->empty() ? doc.Protocolo : std::nullopt;
  d.Emissao = venda.Emissao;
  d.AutorizadoEm = doc.AutorizadoEm;
  d.Status = doc.Status;
  d.Homologacao = doc.Ambiente == kHomologacao;
  d.Contingencia = doc.TipoEmissao == 9;
  if (venda.Destinatario && !venda.Destinatario->Documento.empty())
    d.Consumidor = ConsumidorDanfe{venda.Destinatario->Documento, venda.Destinatario->Nome};
  d.Itens.reserve(venda.Itens.size());
  for (const auto& i : venda.Itens) {
    d.Itens.push_back({i.Codigo, i.Descricao, i.Quantidade, i.Unidade, i.ValorUnitario, i.ValorTotal, i.Desconto});
    d.ValorProdutos += i.ValorTotal;
  }
  d.Desconto = venda.Desconto;
  d.Frete = venda.Frete;
  // Copied from the document, not recomputed from the items, discount and freight gathered above.
  d.ValorTotal = doc.ValorTotal;
  for (const auto& p : venda.Pagamentos) {
    // Entregue() is the amount handed over, change included: 27.00 paid with 30.00 prints 30, and
    // the 3.00 is added to Troco.
    d.Pagamentos.push_back({p.Forma, DescricaoDaForma(p.Forma), p.Entregue()});
    d.Troco += p.Troco;
  }
  d.Observacao = venda.Observacao;
  QRCodeDoDanfe(ctx, s, d, doc, d.Emitente.UF);
  return d;
}

ArquivoPDF PDFDoDocumento(const Context& ctx, const Service& s, const Uuid& id) {
  auto doc = documentoDoChamador(ctx, s, id);
  if (doc.Status != kAutorizado && doc.Status != kCancelado) throw naoAutorizada(doc.Status);
  if (doc.Provider == kSimulado)
    throw apperr::Conflict("FISCAL_DOCUMENT_SIMULATED",
                           "Nota emitida em simulação não tem DANFE: ela não existe para a SEFAZ");
  auto xml = s.Repo()->XMLDoDocumento(ctx, doc.ID);
  ArquivoPDF a;
  try {
    // The cancelled mark follows the row's current status, not the XML.
    a.Conteudo = PdfDaNota(doc.Modelo, xml, doc.Status == kCancelado);
  } catch (const danfe::ErrSemNota&) {
    throw apperr::Conflict("FISCAL_DOCUMENT_WITHOUT_XML",
                           "O XML autorizado desta nota não está guardado; consulte a nota na SEFAZ e tente de novo");
  } catch (...) {
    throw apperr::Internal(std::current_exception());
  }
  // Number 123 of series 1 in model 65 gives "danfe-nfce-123-serie1.pdf".
  a.Nome = "danfe-" + std::string(doc.Modelo == 65 ? "nfce" : "nfe") + "-" + std::to_string(doc.Numero) + "-serie" +
           std::to_string(doc.Serie) + ".pdf";
  return a;
}

}  // namespace tivra::fiscal
