/*
 * Builds NF-e XML text for tests from plain string fields whose defaults describe a one-line
 * invoice of 10.00. A test changes the fields it cares about and calls Xml(), which joins them
 * into an NFe element, by default wrapped in nfeProc with a protocol. Nothing is validated or
 * computed from the lines, so inconsistent invoices can be written on purpose.
 */
#pragma once
// Supplier NF-e files written by the tests: a small builder of nfeProc / NFe texts.
#include <string>
#include <vector>

namespace tivra::compras::teste {

// Numbers are strings so that a test controls the exact text, malformed values included. Most
// empty fields drop their element; ean and eanTrib are written even when empty.
struct LinhaNota {
  std::string codigo = "A1", ean = "SEM GTIN", eanTrib = "SEM GTIN", descricao = "Caixa de parafusos";
  std::string qCom = "1", uCom = "un", vUnCom = "10.00", vProd = "10.00", qTrib = "1", uTrib = "UN";
  std::string vIPI, vICMSST, vFCPST, orig = "0", ncm = "73181500", cest;
  std::string nItem;  // empty: its position
};

struct Nota {
  bool proc = true;
  std::string chave = "35260911222333000181550010000012341000012345";
  std::string chaveProtocolo;  // empty: the same key
  std::string modelo = "55", numero = "1234", serie = "1";
  // Late evening at -03:00 is already 2026-09-21 in UTC, so a reader that converts before taking
  // the date gets a different day.
  std::string dhEmi = "2026-09-20T23:30:00-03:00";
  // The double space and line break in emitNome reach the XML unchanged, which exercises
  // whitespace handling.
  std::string emitDoc = "11222333000181", emitNome = "Distribuidora  Alfa\n Ltda", emitIE = "123456789";
  std::string destDoc;
  std::vector<LinhaNota> linhas{LinhaNota{}};
  std::string vDesc, vFrete, vSeg, vOutro, vIPI, vST, vFCPST, vNF = "10.00", vProd = "10.00";
  std::vector<std::pair<std::string, std::string>> dups;  // (dVenc, vDup)
  std::string antes;                                      // text before the root element (declarations, DOCTYPE)
  std::string extraDet;                                   // inserted inside the first prod

  std::string Xml() const {
    // Empty text yields no element at all, not an empty one. Values are not escaped, so a test
    // that needs & or < must pass them already escaped.
    auto el = [](const std::string& n, const std::string& v) {
      return v.empty() ? "" : "<" + n + ">" + v + "</" + n + ">";
    };
    std::string inf = "<infNFe Id=\"NFe" + chave + "\" versao=\"4.00\"><ide><mod>" + modelo + "</mod><serie>" + serie +
                      "</serie><nNF>" + numero + "</nNF><dhEmi>" + dhEmi + "</dhEmi></ide>";
    // Eleven characters select CPF and any other length CNPJ; an empty emitDoc produces neither.
    inf += "<emit>" + std::string(emitDoc.size() == 11 ? el("CPF", emitDoc) : el("CNPJ", emitDoc)) +
           el("xNome", emitNome) +
           "<enderEmit><xLgr>Rua A</xLgr><nro>10</nro><xBairro>Centro</xBairro>"
           "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit>" +
           el("IE", emitIE) + "</emit>";
    if (!destDoc.empty()) inf += "<dest>" + el(destDoc.size() == 11 ? "CPF" : "CNPJ", destDoc) + "</dest>";
    int i = 0;
    for (const auto& l : linhas) {
      ++i;
      // The position keeps counting when a line sets its own nItem, so repeated or skipped numbers
      // can be produced.
      inf += "<det nItem=\"" + (l.nItem.empty() ? std::to_string(i) : l.nItem) + "\"><prod>" + el("cProd", l.codigo) +
             "<cEAN>" + l.ean + "</cEAN>" + el("xProd", l.descricao) + el("NCM", l.ncm) + el("CEST", l.cest) +
             "<CFOP>5102</CFOP>" + el("uCom", l.uCom) + el("qCom", l.qCom) + el("vUnCom", l.vUnCom) +
             el("vProd", l.vProd) + "<cEANTrib>" + l.eanTrib + "</cEANTrib>" + el("uTrib", l.uTrib) +
             el("qTrib", l.qTrib) + (i == 1 ? extraDet : "") + "</prod><imposto><ICMS><ICMS10>" + el("orig", l.orig) +
             "<CST>10</CST>" + el("vICMSST", l.vICMSST) + el("vFCPST", l.vFCPST) + "</ICMS10></ICMS>" +
             (l.vIPI.empty() ? "" : "<IPI><IPITrib>" + el("vIPI", l.vIPI) + "</IPITrib></IPI>") + "</imposto></det>";
    }
    // Totals are not summed from linhas: with a second line of 10.00, vProd and vNF stay 10.00
    // until the test changes them.
    inf += "<total><ICMSTot>" + el("vProd", vProd) + el("vFrete", vFrete) + el("vSeg", vSeg) + el("vDesc", vDesc) +
           el("vIPI", vIPI) + el("vST", vST) + el("vFCPST", vFCPST) + el("vOutro", vOutro) + el("vNF", vNF) +
           "</ICMSTot></total>";
    if (!dups.empty()) {
      inf += "<cobr>";
      int k = 0;
      for (const auto& [venc, v] : dups)
        inf += "<dup><nDup>00" + std::to_string(++k) + "</nDup><dVenc>" + venc + "</dVenc><vDup>" + v + "</vDup></dup>";
      inf += "</cobr>";
    }
    inf += "</infNFe>";
    std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + inf + "</NFe>";
    // A bare NFe has no protocol, so chaveProtocolo has no effect when proc is false.
    if (!proc) return antes + nfe;
    // Setting chaveProtocolo makes the protocol's key disagree with the Id of the invoice.
    return antes + "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + nfe +
           "<protNFe><infProt><chNFe>" + (chaveProtocolo.empty() ? chave : chaveProtocolo) +
           "</chNFe></infProt></protNFe></nfeProc>";
  }
};

}  // namespace tivra::compras::teste
