/*
 * Loads the PKCS#12 fixtures, signs notes, events, number-voiding requests and plain text with
 * them, and judges the results from outside: xmlsec for signatures, the openssl command for DER
 * and RSA-SHA1, the XSDs for structure. The usual path is Montar or a hand-built tree to text,
 * Assinar over that text, then byte comparisons before the outside verdict. Other tests cover the
 * process-wide certificate cache and the XML reader that hands over the signed tree. RSA PKCS #1
 * v1.5 gives one result per key and input, so threads and repeated loads can be checked by plain
 * equality.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "nfe/erros.h"
#include "nfe/leitor.h"
#include "nfe/notas_de_teste.h"
#include "nfe/xml.h"

namespace tivra::nfe {
namespace {

using teste::CertificadosDeTeste;

// Sizes the output as four characters for each started group of three bytes: a 20-byte digest
// gives 4 * (22 / 3) = 28. EVP_EncodeBlock also writes a NUL after the last character, which lands
// on the string's own terminator, and it returns the length without that NUL. It inserts no line
// breaks, so the result compares directly with what the signature carries.
std::string Base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Returns the 20 raw digest bytes, not hexadecimal, because XMLDSig takes the base64 of the raw
// digest. The length comes from n, since md is sized for the largest digest OpenSSL has.
std::string Sha1(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Gives the text between the first `abre` and the first `fecha` after it. A missing marker and an
// empty content both give "", so callers that must tell them apart need a check of their own.
std::string Entre(const std::string& s, const std::string& abre, const std::string& fecha) {
  auto a = s.find(abre);
  auto f = a == std::string::npos ? a : s.find(fecha, a + abre.size());
  return a == std::string::npos || f == std::string::npos ? "" : s.substr(a + abre.size(), f - a - abre.size());
}

// Moves on by one position after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
size_t Contar(const std::string& s, const std::string& x) {
  size_t n = 0;
  for (auto p = s.find(x); p != std::string::npos; p = s.find(x, p + 1)) ++n;
  return n;
}

// The three files must behave as one certificate: the same leaf, the same key and byte-identical
// signatures. Only the number of TLS certificates differs, two where the file brings a chain
// certificate and one where it brings the leaf alone.
TEST(NFeCertificado, CarregaPKCS12ModernoELegadoComESemCadeia) {
  const auto& c = CertificadosDeTeste();
  std::string der;
  // The openssl command makes the expected DER, so the leaf is not compared with something the
  // loader itself produced.
  ASSERT_EQ(teste::Executar("openssl x509 -in " + c.Arquivo("loja.pem").string() + " -outform der -out " +
                            c.Arquivo("loja.der").string()),
            0);
  der = c.Bytes("loja.der");
  auto xml = Montar(teste::NotaNFe());
  std::string primeira;
  struct Caso {
    const char* arquivo;
    size_t certificadosTLS;
  } casos[] = {{"loja.p12", 2}, {"loja-legacy.p12", 2}, {"loja-sem-cadeia.p12", 1}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.arquivo);
    auto cert = c.Carregar(caso.arquivo);
    EXPECT_NE(cert.Titular().find("CN=LOJA TESTE LTDA:12345678000195"), std::string::npos) << cert.Titular();
    // The fixture is expected to have about thirty days left; a day of slack on each side absorbs
    // its age and the clock. A fixture kept for longer than that would fail here.
    auto restante = cert.Validade() - tempo::Agora();
    EXPECT_GT(restante, std::chrono::hours(24 * 29));
    EXPECT_LT(restante, std::chrono::hours(24 * 31));
    auto tls = cert.TLS();
    ASSERT_EQ(tls.Certificados.size(), caso.certificadosTLS);
    EXPECT_EQ(tls.Certificados[0], der);
    EXPECT_TRUE(tls.Chave && tls.Folha);
    auto assinado = cert.Assinar(xml, "infNFe");
    // The verifier helper answers with an empty string when the signature holds and with some text
    // otherwise, so a failure prints its reason.
    EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
    // Same key, same bytes: PKCS #1 v1.5 is deterministic, whatever the file's encryption.
    if (primeira.empty()) primeira = assinado;
    // On the first file this compares the signature with itself; the second and third files are
    // what it really checks.
    EXPECT_EQ(assinado, primeira);
  }
}

TEST(NFeCertificado, FalhasAoCarregarNaoMostramASenha) {
  const auto& c = CertificadosDeTeste();
  // Only ErroDeCertificado is caught, so another exception type would fail the test as well.
  // ADD_FAILURE records a failure without throwing and marks the path where the load wrongly
  // succeeded.
  try {
    c.Carregar("ec.p12");
    ADD_FAILURE() << "carregou EC";
  } catch (const ErroDeCertificado& e) {
    EXPECT_STREQ(e.what(), "nfe: o certificado não tem chave RSA, que a SEFAZ exige");
  }
  const std::string prefixo = "nfe: certificado ou senha inválidos: ";
  // Both fields are std::string so that a password may hold a NUL. The fourth case passes its
  // length, 15 = 5 + 1 + 9, because building from the bare literal would stop at the NUL and drop
  // the nine characters after it. The last two cases fail on the bytes themselves, whatever the
  // password.
  struct Caso {
    std::string bytes, senha;
  } casos[] = {
      {c.Bytes("loja.p12"), "senha-errada-XYZ"},
      {c.Bytes("loja-legacy.p12"), "outra-senha-errada-QWE"},
      {c.Bytes("loja.p12"), ""},
      {c.Bytes("loja.p12"), std::string("s3nh@\0-de-teste", 15)},
      {"isto não é um PKCS#12", "senha-qualquer-RTY"},
      {"", "senha-vazia-UIO"},
  };
  for (const auto& caso : casos) {
    try {
      CarregarCertificado(caso.bytes, caso.senha);
      ADD_FAILURE() << "carregou com " << caso.senha;
    } catch (const ErroDeCertificado& e) {
      std::string m = e.what();
      // rfind with position 0 can match only at the start, so this means "begins with" and does
      // not search the rest of the message.
      EXPECT_EQ(m.rfind(prefixo, 0), 0u) << m;
      // Something must follow the prefix, and the underlying cause must be attached, so that the
      // message tells more than "invalid".
      EXPECT_GT(m.size(), prefixo.size()) << m;
      EXPECT_TRUE(e.causa()) << m;
      // Searching for an empty string succeeds at position 0, so the check would fail for the
      // empty password although nothing leaked.
      if (!caso.senha.empty()) {
        EXPECT_EQ(m.find(caso.senha), std::string::npos) << m;
      }
      // The fixture's real password must stay out too, whichever password was tried.
      EXPECT_EQ(m.find(c.senha), std::string::npos) << m;
    }
  }
}

TEST(NFeCertificado, CacheAbreCadaVersaoUmaVezETrocaOuEsqueceNaHora) {
  const auto& c = CertificadosDeTeste();
  // The cache is shared by the whole process, so this test uses an id of its own and forgets it at
  // the end.
  const auto id = "cache-" + std::to_string(getpid());
  const auto comCadeia = c.Bytes("loja.p12"), semCadeia = c.Bytes("loja-sem-cadeia.p12");

  // Registers asking at once share one opening.
  std::vector<std::shared_ptr<const Certificado>> vistos(16);
  std::vector<std::thread> ts;
  // Each thread writes only its own element and the vector does not grow meanwhile, so the slots
  // need no lock. The join below must come before they are read.
  for (auto& v : vistos) ts.emplace_back([&] { v = CertificadoEmCache(id, "v1", comCadeia, c.senha); });
  for (auto& t : ts) t.join();
  // Compares addresses, not contents: sixteen separate decodings of the same file would look alike
  // but fail here.
  for (const auto& v : vistos) EXPECT_EQ(v.get(), vistos[0].get());
  EXPECT_EQ(vistos[0]->TLS().Certificados.size(), 2u);
  // A version held is not opened again: bytes that would not open do not matter.
  EXPECT_EQ(CertificadoEmCache(id, "v1", "não é PKCS#12", "x").get(), vistos[0].get());

  // A new version replaces it at once, and the old one goes with its last holder.
  auto v2 = CertificadoEmCache(id, "v2", semCadeia, c.senha);
  // One certificate instead of two shows that the new bytes were decoded and the v1 object was not
  // handed back.
  EXPECT_EQ(v2->TLS().Certificados.size(), 1u);
  EXPECT_EQ(CertificadoEmCache(id, "v2", "não é PKCS#12", "x").get(), v2.get());
  // The weak pointer watches v1 without keeping it alive. Once the sixteen holders are cleared, it
  // expires only if the cache let go of v1 when v2 came in.
  std::weak_ptr<const Certificado> antigo = vistos[0];
  vistos.clear();
  EXPECT_TRUE(antigo.expired());

  // Forgotten: its key leaves memory, and the same version is opened from the bytes again.
  std::weak_ptr<const Certificado> esquecido = v2;
  // The test's own reference goes first, leaving the cache as the holder. Otherwise the object
  // would outlive EsquecerCertificado and the check below would fail.
  v2.reset();
  EsquecerCertificado(id);
  EXPECT_TRUE(esquecido.expired());
  // While v2 was held, a wrong password made no difference. That it throws now proves the entry is
  // gone and the bytes are really opened again.
  EXPECT_THROW(CertificadoEmCache(id, "v2", semCadeia, "senha-errada-ZXC"), ErroDeCertificado);
  // A failure is not kept.
  EXPECT_EQ(CertificadoEmCache(id, "v2", semCadeia, c.senha)->TLS().Certificados.size(), 1u);
  EsquecerCertificado(id);
}

// Rebuilds by hand the canonical bytes that the signature must have hashed and compares the
// digests. Exclusion of the inherited namespace, or another attribute order, would change the
// SHA-1 and fail.
TEST(NFeAssinatura, DigestDoInfNFeCanonicoComONamespaceHerdado) {
  auto xml = Montar(teste::NotaNFe());
  auto assinado = CertificadosDeTeste().Carregar().Assinar(xml, "infNFe");
  // Canonical infNFe: the root's default namespace rendered on it, Id before versao, the
  // rest as written (this note has no character the two escapings treat apart).
  auto ini = xml.find("<infNFe ");
  auto fimTag = xml.find('>', ini);
  // The 9 is the length of "</infNFe>", so fim points just past the end tag. The slice taken below
  // runs from after the start tag's '>' through that end tag.
  auto fim = xml.find("</infNFe>") + 9;
  auto id = Entre(xml, "Id=\"", "\"");
  std::string canonico = "<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" Id=\"" + id + "\" versao=\"4.00\">" +
                         xml.substr(fimTag + 1, fim - fimTag - 1);
  EXPECT_EQ(canonico.rfind("<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" Id=", 0), 0u);
  EXPECT_EQ(DigestValue(assinado), Base64(Sha1(canonico)));
  EXPECT_EQ(Entre(assinado, "<Reference URI=\"", "\""), "#" + id);
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
}

// Fixes the exact serialisation of the signature, not just its validity. Signing twice must also
// give the same text, so nothing variable such as a time or a random value may enter it.
TEST(NFeAssinatura, FormaDaAssinaturaEBytesPreservados) {
  auto cert = CertificadosDeTeste().Carregar();  // the file with the chain
  auto xml = Montar(teste::NotaNFCe());
  auto assinado = cert.Assinar(xml, "infNFe");
  EXPECT_EQ(cert.Assinar(xml, "infNFe"), assinado);
  // Everything before the root's end tag is untouched; Signature is the root's last child.
  auto corpo = xml.substr(0, xml.size() - 6);
  // The 6 characters cut off are "</NFe>". The signature must start exactly there: its opening tag
  // is 54 characters long, and the final 18 are "</Signature>" (12) plus "</NFe>" (6).
  ASSERT_EQ(assinado.substr(0, corpo.size()), corpo);
  EXPECT_EQ(assinado.substr(corpo.size(), 54), "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">");
  EXPECT_EQ(assinado.substr(assinado.size() - 18), "</Signature></NFe>");
  // The file loaded here has a chain, yet only the leaf may appear in the signature; the chain is
  // for TLS.
  EXPECT_EQ(Contar(assinado, "<X509Certificate>"), 1u);
  auto der = cert.TLS().Certificados[0];
  EXPECT_EQ(Entre(assinado, "<X509Certificate>", "</X509Certificate>"), Base64(der));
  for (const char* el : {"DigestValue", "SignatureValue", "X509Certificate"}) {
    auto v = Entre(assinado, std::string("<") + el + ">", std::string("</") + el + ">");
    EXPECT_FALSE(v.empty()) << el;
    // A wrapped base64 value would show up here as a CR, LF or space.
    EXPECT_EQ(v.find_first_of("\r\n "), std::string::npos) << el;
  }
  // Empty elements are written as a start and end tag pair, the way canonical XML renders them, so
  // SignedInfo reads the same as text and in canonical form.
  EXPECT_EQ(Entre(assinado, "<SignedInfo>", "<Reference"),
            "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
            "</CanonicalizationMethod><SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\">"
            "</SignatureMethod>");
  EXPECT_NE(assinado.find("<Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\">"
                          "</Transform><Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
                          "</Transform></Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/"
                          "xmldsig#sha1\"></DigestMethod><DigestValue>"),
            std::string::npos);
  EXPECT_EQ(assinado.find("<?xml"), std::string::npos);
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", assinado));
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
  // The verifier is not a rubber stamp: one changed byte in infNFe fails it.
  auto adulterado = assinado;
  // The search text and its replacement both have 16 characters, so only a digit changes and the
  // document stays well formed.
  adulterado.replace(adulterado.find("<vNF>31.45</vNF>"), 16, "<vNF>31.46</vNF>");
  EXPECT_NE(teste::VerificarComXmlsec(adulterado, "infNFe"), "");
}

// The written text escapes quotes and apostrophes as &#34; and &#39;, while canonical XML leaves
// them literal in element text. A digest taken over the bytes as written would therefore not
// verify; it has to come from the canonical form.
TEST(NFeAssinatura, TextosQueOCanonicoEscapaDiferenteVerificam) {
  auto n = teste::NotaNFCe();
  n.Itens[0].Descricao = "Biscoito \"Maria\" d'água & <sal> – 200 g";
  n.InformacoesComplementares = "Tab\there > e & \"aspas\" 'simples'";
  auto assinado = CertificadosDeTeste().Carregar().Assinar(Montar(n), "infNFe");
  // The en dash of the description is expected as a plain hyphen, so the substitution happens
  // before signing and the signature covers the replaced text.
  EXPECT_NE(assinado.find("Biscoito &#34;Maria&#34; d&#39;água &amp; &lt;sal&gt; - 200 g"), std::string::npos);
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", assinado));
  EXPECT_EQ(teste::VerificarComXmlsec(assinado, "infNFe"), "");
}

// Covers unreadable XML, a missing target element, an Id that is absent, empty or in a foreign
// namespace (x:Id does not count), and text after the root. Even a single trailing space or
// newline is refused.
TEST(NFeAssinatura, FalhasDeAssinatura) {
  auto cert = CertificadosDeTeste().Carregar();
  auto xml = Montar(teste::NotaNFCe());
  struct Caso {
    std::string xml, elemento, prefixo;
  } casos[] = {
      {"isto não é XML", "infNFe", "nfe: XML malformado: "},
      {"<NFe><infNFe Id=\"a\"></NFe>", "infNFe", "nfe: XML malformado: "},
      {xml, "infEvento", "nfe: elemento infEvento não encontrado para assinar"},
      {"<NFe xmlns:x=\"urn:x\"><infNFe x:Id=\"NFe1\"></infNFe></NFe>", "infNFe", "nfe: infNFe sem atributo Id"},
      {"<NFe><infNFe Id=\"\"></infNFe></NFe>", "infNFe", "nfe: infNFe sem atributo Id"},
      {xml + "\n", "infNFe", "nfe: documento não termina na raiz NFe"},
      {xml + " ", "infNFe", "nfe: documento não termina na raiz NFe"},
  };
  for (const auto& c : casos) {
    try {
      cert.Assinar(c.xml, c.elemento);
      ADD_FAILURE() << "assinou: " << c.prefixo;
    } catch (const Erro& e) {
      // The common base class is caught so that one loop serves every case; the cast below then
      // demands the specific type for malformed XML.
      EXPECT_EQ(std::string(e.what()).rfind(c.prefixo, 0), 0u) << e.what();
      if (c.prefixo.find("malformado") != std::string::npos) {
        EXPECT_NE(dynamic_cast<const ErroXMLMalformado*>(&e), nullptr);
        EXPECT_GT(std::string(e.what()).size(), c.prefixo.size());
      }
    }
  }
  // Without the line break the same text signs; with two candidates, the first one.
  EXPECT_EQ(teste::VerificarComXmlsec(cert.Assinar(xml, "infNFe"), "infNFe"), "");
  // "primeiro" comes first in document order although it is nested deeper than "segundo", so depth
  // does not decide. The signature still goes under the root r.
  auto dois = cert.Assinar(
      "<r xmlns=\"urn:t\"><a><infNFe Id=\"primeiro\">1</infNFe></a><infNFe Id=\"segundo\">2</infNFe></r>", "infNFe");
  EXPECT_NE(dois.find("<Reference URI=\"#primeiro\">"), std::string::npos);
  EXPECT_EQ(teste::VerificarComXmlsec(dois, "infNFe", "urn:t"), "");
}

TEST(NFeAssinatura, EventoEInutilizacaoAssinamValidamEVerificam) {
  auto cert = CertificadosDeTeste().Carregar();
  const std::string chave = teste::NotaNFe().Chave;
  no evento("evento");
  evento.atributo("xmlns", kNamespaceNFe).atributo("versao", "1.00");
  auto& inf = evento.filho("infEvento");
  // The Id joins values that also appear as fields: the event type 110111, the note's key and the
  // sequence number 1 as two digits. Changing one of those fields means changing the Id as well.
  inf.atributo("Id", "ID110111" + chave + "01");
  inf.filho("cOrgao", "35");
  inf.filho("tpAmb", "2");
  inf.filho("CNPJ", "12345678000195");
  inf.filho("chNFe", chave);
  inf.filho("dhEvento", dataHora(teste::Em("America/Sao_Paulo", 2026, 3, 5, 16, 0, 0)));
  inf.filho("tpEvento", "110111");
  inf.filho("nSeqEvento", "1");
  inf.filho("verEvento", "1.00");
  auto& det = inf.filho("detEvento");
  det.atributo("versao", "1.00");
  det.filho("descEvento", "Cancelamento");
  det.filho("nProt", "135260000012345");
  det.filho("xJust", texto("Cliente desistiu da compra – pedido refeito", 255));
  auto eventoAssinado = cert.Assinar(evento.Bytes(), "infEvento");
  EXPECT_NE(eventoAssinado.find("</infEvento><Signature xmlns="), std::string::npos);
  // 21 characters: "</Signature>" (12) and "</evento>" (9).
  EXPECT_EQ(eventoAssinado.substr(eventoAssinado.size() - 21), "</Signature></evento>");
  EXPECT_EQ(teste::VerificarComXmlsec(eventoAssinado, "infEvento"), "");
  // The signed event is pasted into the batch as text, byte for byte, and it is the batch that
  // goes through the schema.
  std::string lote = std::string("<envEvento xmlns=\"") + kNamespaceNFe + "\" versao=\"1.00\"><idLote>1</idLote>" +
                     eventoAssinado + "</envEvento>";
  EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("envEventoCancNFe_v1.00.xsd", lote));

  no inut("inutNFe");
  inut.atributo("xmlns", kNamespaceNFe).atributo("versao", "4.00");
  auto& ii = inut.filho("infInut");
  // After "ID" come cUF 35, ano 26, the 14-digit CNPJ, mod 55, serie as 002, then nNFIni and
  // nNFFin padded to nine digits, 000000010 and 000000012. The fields below repeat these values
  // and must agree with them.
  ii.atributo("Id", "ID35261234567800019555002000000010000000012");
  ii.filho("tpAmb", "2");
  ii.filho("xServ", "INUTILIZAR");
  ii.filho("cUF", "35");
  ii.filho("ano", "26");
  ii.filho("CNPJ", "12345678000195");
  ii.filho("mod", "55");
  ii.filho("serie", "2");
  ii.filho("nNFIni", "10");
  ii.filho("nNFFin", "12");
  ii.filho("xJust", "Falha do sistema na numeração");
  auto inutAssinado = cert.Assinar(inut.Bytes(), "infInut");
  EXPECT_NE(inutAssinado.find("</infInut><Signature xmlns="), std::string::npos);
  EXPECT_NE(inutAssinado.find("<Reference URI=\"#ID35261234567800019555002000000010000000012\">"), std::string::npos);
  EXPECT_EQ(inutAssinado.substr(inutAssinado.size() - 22), "</Signature></inutNFe>");
  EXPECT_EQ(teste::VerificarComXmlsec(inutAssinado, "infInut"), "");
  // Catching the exception here puts the validator's message in the test output.
  try {
    teste::EsquemasDoBuild()->Validar("inutNFe_v4.00.xsd", inutAssinado);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// The order matters: the note is signed without a QR code, the QR text is signed and then
// inserted. The XML signature covers infNFe alone, so adding infNFeSupl beside it must leave the
// digest and the signature valid.
TEST(NFeAssinatura, NFCeOfflineRecebeOQRCodeDepoisDeAssinada) {
  const auto& c = CertificadosDeTeste();
  auto cert = c.Carregar();
  auto n = teste::NotaNFCe();
  n.TipoEmissao = 9;
  // The access key contains the emission type, so it is built again with the same 9 that was set
  // on the note.
  n.Chave = teste::Chave("35", "2603", "12345678000195", 65, 1, 1234, 9, n.CodigoNumerico);
  n.Contingencia = std::make_shared<Contingencia>(
      Contingencia{teste::Em("America/Sao_Paulo", 2026, 3, 5, 13, 0, 0), "Sem conexão com a SEFAZ"});
  // With no QR code the note is expected to come out without infNFeSupl, which the assertion below
  // confirms before signing.
  n.QRCode.clear();
  auto xml = Montar(n);
  ASSERT_EQ(xml.find("infNFeSupl"), std::string::npos);
  auto assinado = cert.Assinar(xml, "infNFe");
  auto digest = DigestValue(assinado);
  // 20 bytes of SHA-1 make 28 base64 characters.
  ASSERT_EQ(digest.size(), 28u);
  // The offline QR payload carries the text signature.
  std::string p = n.Chave + "|3|2|05|31.45|||";
  auto assinaturaQR = cert.AssinarTexto(p);
  // The signature follows the very string that was signed, closing bars included.
  auto qr = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + p + assinaturaQR;
  auto comQR = InserirQRCode(assinado, qr, n.URLChave);
  auto pos = assinado.find("<Signature");
  // The supplement goes in right before Signature: what stood before that point and what follows
  // from it must both be unchanged, byte for byte.
  EXPECT_EQ(comQR.substr(0, pos), assinado.substr(0, pos));
  EXPECT_EQ(comQR.substr(comQR.find("<Signature")), assinado.substr(pos));
  EXPECT_NE(comQR.find("</infNFe><infNFeSupl><qrCode>"), std::string::npos);
  EXPECT_EQ(DigestValue(comQR), digest);
  try {
    teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", comQR);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(teste::VerificarComXmlsec(comQR, "infNFe"), "");

  // AssinarTexto is plain RSA-SHA1 of the bytes, as openssl dgst checks it.
  auto arqTexto = c.Arquivo("qr.txt"), arqSig = c.Arquivo("qr.sig"), arqB64 = c.Arquivo("qr.b64");
  teste::Gravar(arqTexto, p);
  teste::Gravar(arqB64, assinaturaQR + "\n");
  std::string saida;
  ASSERT_EQ(teste::Executar("openssl base64 -d -A -in " + arqB64.string() + " -out " + arqSig.string()), 0);
  EXPECT_EQ(teste::Executar("openssl dgst -sha1 -verify " + c.Arquivo("loja.pub").string() + " -signature " +
                                arqSig.string() + " " + arqTexto.string(),
                            &saida),
            0)
      << saida;
  // One more character in the text must make the same signature fail, which shows that the openssl
  // check above can say no.
  teste::Gravar(arqTexto, p + "x");
  EXPECT_NE(teste::Executar("openssl dgst -sha1 -verify " + c.Arquivo("loja.pub").string() + " -signature " +
                            arqSig.string() + " " + arqTexto.string()),
            0);
  // The value goes into a URL, where a line break would split it.
  EXPECT_EQ(assinaturaQR.find('\n'), std::string::npos);
}

// The shared certificate object must give every thread the signature computed beforehand on one
// thread. Each thread keeps only the result of its fifth round, so earlier rounds just add
// contention.
TEST(NFeAssinatura, UmCertificadoAssinaEmParalelo) {
  auto cert = CertificadosDeTeste().Carregar();
  auto xml = Montar(teste::NotaNFe());
  auto esperado = cert.Assinar(xml, "infNFe");
  EXPECT_EQ(teste::VerificarComXmlsec(esperado, "infNFe"), "");
  std::vector<std::string> resultados(8);
  std::vector<std::thread> ts;
  // i is captured by value because the loop goes on changing it while the threads run; by
  // reference, threads could write to the wrong slot.
  for (size_t i = 0; i < resultados.size(); ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) resultados[i] = cert.Assinar(xml, "infNFe");
    });
  for (auto& t : ts) t.join();
  for (const auto& r : resultados) EXPECT_EQ(r, esperado);
}

// Turns a tree into canonical text, so two trees can be compared as strings. The callback receives
// the output in pieces and captures nothing; the destination string reaches it through the void
// pointer. A failed canonicalisation marks the test as failed and returns what was gathered so
// far.
std::string Canonico(xmlDoc* doc) {
  std::string s;
  EXPECT_TRUE(leitor::Canonicalizar(
      doc, nullptr,
      [](void* d, const char* b, int n) { static_cast<std::string*>(d)->append(b, static_cast<size_t>(n)); }, &s));
  return s;
}

// The tree handed over with the signature is the tree of the signed text, and wrapped in a
// batch it is the tree of the batch's text: what is validated is what is sent.
TEST(NFeAssinatura, ArvoreEntregueEADoTextoAssinado) {
  auto cert = CertificadosDeTeste().Carregar();
  for (const auto& nota : {teste::NotaNFCe(), teste::NotaNFe()}) {
    SCOPED_TRACE(nota.Modelo);
    auto xml = Montar(nota);
    xmlDoc* entregue = nullptr;
    auto assinado = cert.Assinar(xml, "infNFe", &entregue);
    ASSERT_NE(entregue, nullptr);
    // Takes ownership at once, so the tree is freed even when a later assertion leaves the test
    // early.
    leitor::Documento arvore(entregue);
    // Asking for the tree must not alter the signed text.
    EXPECT_EQ(assinado, cert.Assinar(xml, "infNFe"));
    std::string erro;
    auto lido = leitor::Ler(assinado, erro);
    ASSERT_TRUE(lido) << erro;
    EXPECT_EQ(Canonico(arvore.get()), Canonico(lido.get()));
    EXPECT_TRUE(leitor::SoElemento(assinado, arvore.get()));

    const std::string cabeca = "<enviNFe xmlns=\"" + std::string(kNamespaceNFe) +
                               "\" versao=\"4.00\"><idLote>123</idLote><indSinc>1</indSinc>";
    // Wrapping changes the tree in place: from here on its root is enviNFe, so the comparisons
    // with the single note have to come before. The wrapper is passed as an empty batch, and the
    // signed root is placed inside it.
    ASSERT_TRUE(leitor::Envolver(arvore.get(), cabeca + "</enviNFe>"));
    auto lote = leitor::Ler(cabeca + assinado + "</enviNFe>", erro);
    ASSERT_TRUE(lote) << erro;
    EXPECT_EQ(Canonico(arvore.get()), Canonico(lote.get()));
    EXPECT_NO_THROW(teste::EsquemasDoBuild()->Validar("enviNFe_v4.00.xsd", arvore.get()));
  }
}

// A text may be pasted inside another element only if it starts and ends with its root. A
// declaration or DOCTYPE would break the outer document there, and comments, instructions or even
// blanks around the root also give false. All the cases are well formed, so the refusal comes from
// SoElemento and not from the reader.
TEST(NFeLeitor, SoElementoRecusaOQueMudaDentroDeOutroElemento) {
  struct Caso {
    const char* xml;
    bool so;
  } casos[] = {
      {"<a><b>1</b></a>", true},
      {"<a/>", true},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<!DOCTYPE a><a/>", false},
      {"<!-- x --><a/>", false},
      {"<a/><!-- x -->", false},
      {"<a/><?pi x?>", false},
      {" <a/>", false},
      {"<a/>\n", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.xml);
    std::string erro;
    auto doc = leitor::Ler(c.xml, erro);
    ASSERT_TRUE(doc) << erro;
    EXPECT_EQ(leitor::SoElemento(c.xml, doc.get()), c.so);
  }
}

// The reader a thread keeps answers each text as a fresh one would, whatever came before.
TEST(NFeLeitor, LeiturasSeguidasNoMesmoFioNaoSeMisturam) {
  // Pairs the canonical text with the error message, so one comparison covers both outcomes; a
  // text that cannot be read gives an empty first half.
  auto ler = [](const std::string& x) {
    std::string erro;
    auto doc = leitor::Ler(x, erro);
    return std::make_pair(doc ? Canonico(doc.get()) : std::string(), erro);
  };
  const std::string bom = "<a xmlns=\"urn:x\"><b c=\"1\">t</b></a>";
  const std::string ruim = "<a><b></a>";
  std::pair<std::string, std::string> primeiroRuim, primeiroBom;
  // A new thread has no reader used by earlier tests, so its answers serve as the reference. The
  // join makes them visible to this thread before they are read.
  std::thread([&] {
    primeiroRuim = ler(ruim);
    primeiroBom = ler(bom);
  }).join();
  EXPECT_FALSE(primeiroRuim.second.empty());
  EXPECT_TRUE(primeiroBom.second.empty());
  // Alternating good and bad texts would expose an error message or partial tree left over from
  // the previous reading.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ler(bom), primeiroBom);
    EXPECT_EQ(ler(ruim), primeiroRuim);
  }
  // More documents than a kept reader serves before it is made afresh.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(ler(i % 2 ? bom : ruim), i % 2 ? primeiroBom : primeiroRuim) << i;
}

// The same sharing as for XML, but through AssinarTexto, with the expected value computed before
// the threads start.
TEST(NFeAssinatura, TextoAssinadoEmParaleloComOsContextosGuardados) {
  auto cert = CertificadosDeTeste().Carregar();
  const std::string texto = "35260312345678000195650010000012341876543210|3|2|05|31.45||";
  auto esperado = cert.AssinarTexto(texto);
  std::vector<std::string> resultados(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < resultados.size(); ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) resultados[i] = cert.AssinarTexto(texto);
    });
  for (auto& t : ts) t.join();
  for (const auto& r : resultados) EXPECT_EQ(r, esperado);
  // Another load of the same file signs alike: no context of one object serves another.
  EXPECT_EQ(esperado, CertificadosDeTeste().Carregar().AssinarTexto(texto));
}

}  // namespace
}  // namespace tivra::nfe
