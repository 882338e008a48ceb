// NFC-e of 10 items, one core: our Montar + Assinar + Validar per document against xmlsec1's
// library signing the same unsigned document (keys loaded once on both sides).
//   tivra_bench_nfe [pasta-de-saida] [documentos]
// Leaves the last signed document of each side and the certificate used in the folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include "comum.h"
#include "nfe/certificado.h"
#include "nfe/documento.h"
#include "nfe/esquemas.h"

namespace fs = std::filesystem;
using namespace tivra;
using namespace tivra::nfe;
using tivra::bench::Relogio;

namespace {

// A nonzero status ends the whole process with 1, so code after a call can count on the command
// having succeeded. The command's own output is discarded, leaving only its text on stderr; to see
// why it failed, run it by hand.
void executar(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "falhou: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Binary mode matters because the PKCS#12 container passes through here and must arrive byte for
// byte. A file that cannot be opened yields an empty string, not an error.
std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends; an earlier file
// of that name is replaced.
void gravar(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

Decimal D(const char* s) {
  return Decimal::Parse(s);
}

Nota nfce() {
  Nota n;
  n.Modelo = 65;
  n.Serie = 1;
  n.Numero = 4321;
  n.CodigoNumerico = "12344321";
  // The key repeats other fields of the note: the issuer's 14-digit Documento, then 65, 001,
  // 000004321 and, just before the last digit, 12344321. Changing any of those fields means
  // changing this text by hand too.
  n.Chave = "35260312345678000195650010000043211123443210";
  n.Emissao = DataHora{tempo::Agora(), tempo::Zona("America/Sao_Paulo")};
  n.Ambiente = 2;
  n.VersaoProcesso = "Tivra bench";
  n.Emitente.Documento = "12345678000195";
  n.Emitente.Nome = "LOJA TESTE LTDA";
  n.Emitente.InscricaoEstadual = "111222333444";
  n.Emitente.CRT = 1;
  n.Emitente.Endereco = {"Rua das Flores", "100", "", "Centro", "3550308", "São Paulo", "SP", "01001000", ""};
  Decimal total;
  for (int i = 0; i < 10; ++i) {
    Item it;
    it.Codigo = "P" + std::to_string(i);
    it.GTIN = "7891234567895";
    it.Descricao = "Produto de teste número " + std::to_string(i + 1);
    it.NCM = "09012100";
    it.CFOP = "5102";
    it.Unidade = "UN";
    it.Quantidade = Decimal(i + 1);
    it.ValorUnitario = D("3.99");
    it.ValorTotal = (it.Quantidade * it.ValorUnitario).Round(2);
    it.CSOSN = "102";
    it.CSTPIS = "49";
    it.CSTCOFINS = "49";
    // Adding the rounded line totals keeps the sum equal to what the items themselves show.
    total += it.ValorTotal;
    n.Itens.push_back(it);
  }
  // Quantities 1 to 10 add up to 55, so total is 55 × 3.99 = 219.45. The payment is then 229.45,
  // and the 10 of Troco brings it back to the total.
  n.Pagamentos = {{"01", "", total + D("10"), "0"}};
  n.Troco = D("10");
  n.QRCode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + n.Chave + "|3|2";
  n.URLChave = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
  return n;
}

// xmlsec1's usual enveloped signature of infNFe, serialised the way its tool writes it.
std::string assinarComXmlsec(const std::string& xml, xmlSecKeyPtr chave) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlNodePtr raiz = xmlDocGetRootElement(doc);
  // Takes the root's first child as infNFe, so the input must have no whitespace or comment
  // between the two tags; otherwise this would be a different node.
  xmlNodePtr inf = raiz->children;
  xmlAttrPtr id = xmlHasProp(inf, BAD_CAST "Id");
  xmlChar* valor = xmlNodeListGetString(doc, id->children, 1);
  // Without a DTD the parser does not know that this attribute is an ID. Registering it lets the
  // "#..." reference below resolve to infNFe; otherwise signing would fail.
  xmlAddID(nullptr, doc, valor, id);
  std::string uri = std::string("#") + reinterpret_cast<char*>(valor);
  xmlFree(valor);
  xmlNodePtr sig = xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, nullptr);
  // The template must be in the tree before signing, which fills in its empty digest and signature
  // values. Appended to the root, it sits beside infNFe, not inside it.
  xmlAddChild(raiz, sig);
  xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr, BAD_CAST uri.c_str(), nullptr);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId);
  xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId);
  // Left empty on purpose: signing fills it with the certificate attached to the key, which main
  // loads after the key itself.
  xmlSecTmplKeyInfoAddX509Data(xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr));
  xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
  // The context destroys its signKey along with itself, so it gets a copy; the caller's key has to
  // survive thousands of calls.
  ctx->signKey = xmlSecKeyDuplicate(chave);
  if (xmlSecDSigCtxSign(ctx, sig) < 0) {
    std::fprintf(stderr, "xmlsec falhou\n");
    std::exit(1);
  }
  xmlSecDSigCtxDestroy(ctx);
  xmlChar* saida = nullptr;
  int tam = 0;
  xmlDocDumpMemory(doc, &saida, &tam);
  std::string s(reinterpret_cast<char*>(saida), static_cast<size_t>(tam));
  xmlFree(saida);
  xmlFreeDoc(doc);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path saida = argc > 1 ? argv[1] : "bench-nfe";
  int documentos = argc > 2 ? std::atoi(argv[2]) : 2000;
  fs::create_directories(saida);
  bench::NoNucleoZero();

  // A test certificate of the shape of an A1 (RSA 2048), made here and left beside the output.
  auto d = saida.string();
  executar("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/loja.key -out " + d +
           "/loja.pem -days 30 -subj '/C=BR/CN=LOJA TESTE LTDA:12345678000195'");
  // Our side loads this container while xmlsec1 reads the two PEM files, so both sign with the
  // same key and certificate.
  executar("openssl pkcs12 -export -inkey " + d + "/loja.key -in " + d + "/loja.pem -passout pass:bench -out " + d +
           "/loja.p12");

  auto cert = CarregarCertificado(ler(saida / "loja.p12"), "bench");
  auto esquemas = LocalizarEsquemas(TIVRA_ESQUEMAS_BUILD);
  auto nota = nfce();
  auto semAssinatura = Montar(nota);
  esquemas->Validar("nfe_v4.00.xsd", cert.Assinar(semAssinatura, "infNFe"));  // loads the schema once

  // The core library comes up first, then the application crypto layer, then the crypto library;
  // the shutdown at the end runs in the opposite order, after the key is destroyed.
  xmlSecInit();
  xmlSecCryptoAppInit(nullptr);
  xmlSecCryptoInit();
  xmlSecKeyPtr chave =
      xmlSecCryptoAppKeyLoad((d + "/loja.key").c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
  xmlSecCryptoAppKeyCertLoad(chave, (d + "/loja.pem").c_str(), xmlSecKeyDataFormatPem);

  // Warm-up of both sides, then alternating rounds so drift hits both alike.
  std::string nosso, deles;
  for (int i = 0; i < 50; ++i) {
    nosso = cert.Assinar(Montar(nota), "infNFe");
    deles = assinarComXmlsec(semAssinatura, chave);
  }
  Relogio::duration tNosso{}, tDeles{};
  const int rodadas = 10;
  for (int r = 0; r < rodadas; ++r) {
    auto t0 = Relogio::now();
    for (int i = 0; i < documentos / rodadas; ++i) {
      nosso = cert.Assinar(Montar(nota), "infNFe");
      esquemas->Validar("nfe_v4.00.xsd", nosso);
    }
    auto t1 = Relogio::now();
    // This side starts from the XML already built, so its time covers parsing, signing and
    // serialising, while ours covers building, signing and schema validation.
    for (int i = 0; i < documentos / rodadas; ++i) deles = assinarComXmlsec(semAssinatura, chave);
    auto t2 = Relogio::now();
    tNosso += t1 - t0;
    tDeles += t2 - t1;
  }
  // Integer division drops the remainder: 2005 requested documents run as 10 rounds of 200, so
  // averages divide by 2000, the number really processed.
  int feitos = documentos / rodadas * rodadas;
  double usNosso = std::chrono::duration<double, std::micro>(tNosso).count() / feitos;
  double usDeles = std::chrono::duration<double, std::micro>(tDeles).count() / feitos;
  // Our signature alone, for the record.
  auto t0 = Relogio::now();
  // This loop overwrites nosso, so the file saved below is its last result and not one from the
  // timed rounds.
  for (int i = 0; i < feitos; ++i) nosso = cert.Assinar(semAssinatura, "infNFe");
  double usAssinar = std::chrono::duration<double, std::micro>(Relogio::now() - t0).count() / feitos;

  gravar(saida / "nfce-assinada.xml", nosso);
  gravar(saida / "nfce-assinada-xmlsec.xml", deles);
  xmlSecKeyDestroy(chave);
  xmlSecCryptoShutdown();
  xmlSecCryptoAppShutdown();
  xmlSecShutdown();

  std::printf("NFC-e de 10 itens, %d documentos, um núcleo\n", feitos);
  std::printf("  Montar + Assinar + Validar: %8.1f µs/doc\n", usNosso);
  std::printf("  só Assinar (nosso):         %8.1f µs/doc\n", usAssinar);
  std::printf("  xmlsec1 (ler + assinar + serializar): %8.1f µs/doc\n", usDeles);
  std::printf("  razão nosso/xmlsec1: %.2f (alvo <= 3)\n", usNosso / usDeles);
  std::printf("  saída: %s\n", fs::absolute(saida).c_str());
  bench::Resultado("nfe.razao", "NF-e montar + assinar + validar ÷ xmlsec1 (por documento, um núcleo)",
                   bench::Num(usNosso, 1, "µs"), bench::Num(usDeles, 1, "µs"), bench::Num(usNosso / usDeles, 2), "≤ 3",
                   usNosso / usDeles <= 3);
  // Reaching this point gives status 0 whether or not the ratio met its target; the outcome is
  // only in the printed lines and the recorded result.
  return 0;
}
