/*
 * Sets up what a test needs to talk to a fake tax authority on the local machine. One process-wide
 * set of generated certificates feeds Ambiente, which starts the fake with a server certificate
 * and wires a real client to it by swapping only the address of each looked-up service. Replies
 * are built from the inside out: a protocol goes into a batch or receipt reply, Prefixar may
 * rewrite that, and Envelope wraps the result. Autorizar runs the whole path once and hands back
 * the authorised document.
 */
#pragma once
// Test support for the web-service client (include from tests only): the test PKI, the fake
// authority's replies and a client wired to it.
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nfe/notas_de_teste.h"
#include "nfe/sefaz.h"
#include "testsupport/sefaz_falsa.h"

namespace tivra::nfe::teste::sefaz {

using testsupport::EmitirCertificado;
using testsupport::ParDeTeste;
using testsupport::PedidoRecebido;
using testsupport::RespostaFalsa;
using testsupport::SefazFalsa;

inline const std::string NS = kNamespaceNFe;

// Fills only the certificate of the pair. The memory BIO reads straight from the string's buffer,
// so the string has to outlive it. Text without a PEM certificate gives a null certificate and no
// exception.
inline ParDeTeste LerPar(const std::filesystem::path& pem) {
  auto s = teste::Ler(pem);
  BIO* b = BIO_new_mem_buf(s.data(), static_cast<int>(s.size()));
  ParDeTeste p;
  p.cert.reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr), X509_free);
  BIO_free(b);
  return p;
}

// Issuers are passed by address and members are initialised in declaration order, so each CA must
// stay above what it signs: raiz, then intermediaria, then servidor.
struct PKI {
  ParDeTeste raiz = EmitirCertificado("AC RAIZ TESTE", nullptr, true);
  ParDeTeste intermediaria = EmitirCertificado("AC SSL TESTE", &raiz, true);
  ParDeTeste servidor = EmitirCertificado("sefaz.teste", &intermediaria, false, "127.0.0.1");
  ParDeTeste outroHost = EmitirCertificado("outro.teste", &intermediaria, false, "", "outro.teste");
  ParDeTeste estranha = EmitirCertificado("AC DESCONHECIDA", nullptr, true);
  // The mirror case: the right address, under a root that Ambiente does not put in the client's
  // pool.
  ParDeTeste servidorEstranho = EmitirCertificado("sefaz.teste", &estranha, false, "127.0.0.1");
  ParDeTeste acClientes = LerPar(teste::CertificadosDeTeste().Arquivo("ca.pem"));
};

// Generated on the first call and shared from then on, so certificates taken by different tests
// still chain to one another.
inline const PKI& Pki() {
  static const PKI p;
  return p;
}

// The reply's SOAP envelope; `pre` is the prefix of the NF-e elements ("" or "nfe:").
inline std::string Envelope(const std::string& operacao, const std::string& interno, const std::string& pre = "nfe:") {
  std::string decl = pre.empty() ? "" : " xmlns:nfe=\"" + NS + "\"";
  // Without a prefix the wrapper takes the operation's WSDL namespace as its default, and the
  // content must declare its own xmlns. With one, operacao is not used and the namespace comes
  // from the declaration on the Envelope element.
  std::string abre = pre.empty() ? "<nfeResultMsg xmlns=\"" + NS + "/wsdl/" + operacao + "\">" : "<nfe:nfeResultMsg>";
  std::string fecha = pre.empty() ? "</nfeResultMsg>" : "</nfe:nfeResultMsg>";
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"" +
         decl + "><soap:Body>" + abre + interno + fecha + "</soap:Body></soap:Envelope>";
}

// Adds the prefix to every element of an unprefixed fragment, dropping its xmlns.
inline std::string Prefixar(std::string x, const std::string& pre) {
  if (pre.empty()) return x;
  std::string r;
  for (size_t i = 0; i < x.size(); ++i) {
    r += x[i];
    if (x[i] == '<' && i + 1 < x.size() && x[i + 1] != '?') {
      // For an end tag the slash is copied and stepped over first, so that the prefix lands after
      // it: /a becomes /nfe:a.
      if (x[i + 1] == '/') {
        r += '/';
        ++i;
      }
      r += pre;
    }
  }
  auto p = r.find(" xmlns=\"" + NS + "\"");
  while (p != std::string::npos) {
    // 8 is the length of the blank, xmlns, the equals sign and the opening quote; the 1 is the
    // closing quote.
    r.erase(p, 8 + NS.size() + 1);
    p = r.find(" xmlns=\"" + NS + "\"");
  }
  return r;
}

// Declares no namespace, because it takes that of the reply it is put in. The protocol number is
// the same for every status, rejections included, so tests can compare it with a fixed value.
inline std::string ProtNFe(const std::string& chave, int cStat, const std::string& motivo) {
  return "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + chave +
         "</chNFe><dhRecbto>2026-03-05T14:07:10-03:00</dhRecbto><nProt>135260000012345</nProt>"
         "<digVal>vFL68WETQ+mvj1aJAMDx+oVi928=</digVal><cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>" + motivo + "</xMotivo></infProt></protNFe>";
}

// corpo follows dhRecbto, the place of either a receipt (infRec) or a protNFe.
inline std::string RetEnviNFe(int cStat, const std::string& motivo, const std::string& corpo) {
  return "<retEnviNFe xmlns=\"" + NS +
         "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>" + std::to_string(cStat) +
         "</cStat><xMotivo>" + motivo + "</xMotivo><cUF>35</cUF><dhRecbto>2026-03-05T14:07:10-03:00</dhRecbto>" +
         corpo + "</retEnviNFe>";
}

inline std::string RetConsReciNFe(int cStat, const std::string& motivo, const std::string& protocolos) {
  return "<retConsReciNFe xmlns=\"" + NS +
         "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><nRec>351000000012345</nRec><cStat>" +
         std::to_string(cStat) + "</cStat><xMotivo>" + motivo +
         "</xMotivo><cUF>35</cUF><dhRecbto>2026-03-05T14:07:12-03:00</dhRecbto>" + protocolos + "</retConsReciNFe>";
}

// lote is the status of the batch and cStat that of the event inside it. A cStat of 0 leaves the
// retEvento out, giving a processed batch without a result; only 135 carries a protocol number.
inline std::string RetEnvEvento(int lote, const std::string& chave, const std::string& tipo, int cStat, int seq = 1) {
  std::string ret;
  if (cStat)
    ret =
        "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS202603</verAplic><cOrgao>35</cOrgao>"
        "<cStat>" +
        std::to_string(cStat) + "</cStat><xMotivo>" +
        (cStat == 135   ? "Evento registrado e vinculado a NF-e"
         : cStat == 573 ? "Duplicidade de evento"
                        : "Rejeicao: O autor do evento diverge do emissor da NF-e") +
        "</xMotivo><chNFe>" + chave + "</chNFe><tpEvento>" + tipo + "</tpEvento><nSeqEvento>" + std::to_string(seq) +
        "</nSeqEvento><dhRegEvento>2026-03-06T10:00:00-03:00</dhRegEvento>" +
        (cStat == 135 ? "<nProt>135260000099999</nProt>" : "") + "</infEvento></retEvento>";
  return "<retEnvEvento xmlns=\"" + NS +
         "\" versao=\"1.00\"><idLote>1</idLote><tpAmb>2</tpAmb><verAplic>SVRS202603</verAplic><cOrgao>35</cOrgao>"
         "<cStat>" +
         std::to_string(lote) + "</cStat><xMotivo>Lote de evento processado</xMotivo>" + ret + "</retEnvEvento>";
}

// A registered event (procEventoNFe) of the note, as the authority returns it.
inline std::string ProcEvento(const std::string& chave, const std::string& tipo, const std::string& nProt) {
  // The retEvento names neither type nor sequence, so a reader has to take them from the evento.
  // An empty nProt leaves that element out.
  return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
         "<infEvento Id=\"ID" +
         tipo + chave +
         "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ>"
         "<chNFe>" +
         chave + "</chNFe><dhEvento>2026-03-06T10:00:00-03:00</dhEvento><tpEvento>" + tipo +
         "</tpEvento><nSeqEvento>2</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
         "<descEvento>Carta de Correcao</descEvento><xCorrecao>Endereço de entrega: Rua B, 15</xCorrecao>"
         "<xCondUso>A Carta de Correcao e disciplinada pelo paragrafo</xCondUso></detEvento></infEvento></evento>"
         "<retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb><verAplic>x</verAplic><cOrgao>35</cOrgao>"
         "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" +
         chave + "</chNFe><dhRegEvento>2026-03-06T10:00:05-03:00</dhRegEvento>" +
         (nProt.empty() ? "" : "<nProt>" + nProt + "</nProt>") + "</infEvento></retEvento></procEventoNFe>";
}

// A client of the fake: the A1 of the tests, the PKI's root (and intermediates) as pools,
// every endpoint at the fake's URL with the real table's operation and method.
struct Ambiente {
  std::shared_ptr<const Certificado> cert =
      std::make_shared<const Certificado>(teste::CertificadosDeTeste().Carregar());
  // Declared before the client, so it is destroyed after it.
  std::unique_ptr<SefazFalsa> sefaz;
  std::unique_ptr<Cliente> cliente;
  // One entry per successful lookup, in order, such as "65 SP NfeAutorizacao".
  std::vector<std::string> servicosPedidos;

  explicit Ambiente(const ParDeTeste& servidor, std::vector<ParDeTeste> cadeia, std::string intermediarias = "") {
    sefaz = std::make_unique<SefazFalsa>(servidor, std::move(cadeia), Pki().acClientes);
    cliente = std::make_unique<Cliente>(cert, teste::EsquemasDoBuild(),
                                        PoolsDeConfianca::DePEM(Pki().raiz.Pem(), std::move(intermediarias)));
    auto url = sefaz->URL();
    // The lambda holds this, so an Ambiente has to stay where it was built: after a move the
    // client would go on recording into the old object.
    cliente->EnderecoDe = [this, url](int m, std::string_view uf, int amb, std::string_view s) {
      // The real lookup runs first, so an unknown state or service still throws here and is not
      // recorded.
      auto e = EnderecoDoServico(m, uf, amb, s);
      servicosPedidos.push_back(std::to_string(m) + " " + std::string(uf) + " " + std::string(s));
      e.URL = url;
      return e;
    };
    // A fixed clock makes the values derived from it, such as the batch number and the event time,
    // exact in the tests.
    cliente->Agora = [] { return teste::Em("America/Sao_Paulo", 2026, 3, 6, 9, 59, 58); };
  }
  Ambiente() : Ambiente(Pki().servidor, {Pki().intermediaria}) {}
  void Responder(std::function<RespostaFalsa(const PedidoRecebido&)> f) { sefaz->Responder(std::move(f)); }
};

// The nfeProc of a note authorised (protocol 100) by a fake authority.
inline std::string Autorizar(const Nota& nota) {
  Ambiente amb;
  amb.Responder([&](const PedidoRecebido&) {
    return RespostaFalsa{
        200, Envelope("NFeAutorizacao4",
                      RetEnviNFe(104, "Lote processado", ProtNFe(nota.Chave, 100, "Autorizado o uso da NF-e")), "")};
  });
  auto r = amb.cliente->Autorizar(Context::Background(), nota);
  // Throwing stops the caller, which would otherwise go on with an unauthorised document.
  if (!r.Protocolo || !r.Protocolo->Autorizada()) throw std::runtime_error("a SEFAZ falsa não autorizou");
  return r.XML;
}

}  // namespace tivra::nfe::teste::sefaz
