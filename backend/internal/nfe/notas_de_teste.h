/*
 * Builds the fixtures the invoice tests share: throwaway certificates, a signature check by an
 * outside tool, and two complete notes with fixed keys, dates and amounts. The certificate folder
 * is created on first use by running openssl through a shell, stays the same for the rest of the
 * process and is removed at exit. Verification writes its input into that same folder and trusts
 * the test CA found there. The notes are assembled from small helpers for keys, zoned times and
 * decimals, so their content does not change from run to run.
 */
#pragma once
// Test support for the invoice core (included by *_test.cpp only): certificates made with
// the openssl tool at test time, the xmlsec1 verifier, and the notes of the golden files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <date/tz.h>

#include "nfe/certificado.h"
#include "nfe/documento.h"
#include "nfe/esquemas.h"
#include "nfe/model.h"

namespace tivra::nfe::teste {

// Reads in binary so that bytes compare exactly with golden data. A file that cannot be opened
// gives an empty string, not an error.
inline std::string Ler(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. Binary mode keeps line ends as they are, which matters for
// signed XML, where a changed byte can break the digest.
inline void Gravar(const std::filesystem::path& p, std::string_view dados) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(dados.data(), static_cast<std::streamsize>(dados.size()));
}

// Runs a shell command; returns its exit status and puts stdout+stderr in `saida`.
inline int Executar(const std::string& cmd, std::string* saida = nullptr) {
  // Output is gathered here and handed over only after the process ends. When popen fails the
  // result is -1 and `saida` keeps its old value; a command killed by a signal also gives -1,
  // because it has no exit status.
  std::string s;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
  int r = pclose(p);
  if (saida) *saida = s;
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// A test CA and A1-like certificates issued by it, made once per test process.
struct Certificados {
  std::filesystem::path pasta;
  std::string senha = "s3nh@-de-teste";

  std::filesystem::path Arquivo(const char* nome) const { return pasta / nome; }
  std::string Bytes(const char* nome) const { return Ler(pasta / nome); }
  // The names accepted here are the files the openssl commands below leave in the folder:
  // loja.p12, loja-legacy.p12, loja-sem-cadeia.p12 and ec.p12. They share one password, so a test
  // picks a variant by name alone.
  Certificado Carregar(const char* nome = "loja.p12") const { return CarregarCertificado(Bytes(nome), senha); }
};

// Removes the certificates' folder (private keys included) when the test process ends.
struct PastaDosCertificados {
  // Empty until the folder exists; the destructor tests for that before removing anything, and
  // takes an error code so that a failed removal cannot throw while the process is ending.
  std::filesystem::path caminho;
  ~PastaDosCertificados() {
    std::error_code ec;
    if (!caminho.empty()) std::filesystem::remove_all(caminho, ec);
  }
};

inline const Certificados& CertificadosDeTeste() {
  // Declared before `c`, so it is destroyed after it. It lives outside the lambda because the
  // folder has to last until exit, well beyond the initialisation of `c`.
  static PastaDosCertificados dona;
  static const Certificados c = [] {
    Certificados c;
    std::string modelo = (std::filesystem::temp_directory_path() / "tivra-nfe-certs-XXXXXX").string();
    // mkdtemp replaces the X characters inside `modelo` itself, so after this line the string
    // holds the real folder name.
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp falhou para " + modelo);
    // Recorded before the first openssl run, so the cleanup at exit knows the folder even if a
    // command then fails.
    c.pasta = dona.caminho = modelo;
    auto d = c.pasta.string();
    std::string pass = "pass:" + c.senha;
    // The order matters: the CA comes first, then the shop's key and request, then the certificate
    // the CA signs, and only then the PKCS#12 files that pack them. The variants differ in one
    // respect each: legacy encryption, no CA certificate inside, or a self-signed elliptic-curve
    // key in place of RSA.
    const std::string cmds[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 30 -subj '/C=BR/O=AC Teste Tivra/CN=AC TESTE TIVRA'",
        "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/loja.key -out " + d +
            "/loja.csr -subj '/C=BR/O=ICP-Brasil/OU=Certificado PJ A1/CN=LOJA TESTE LTDA:12345678000195'",
        "openssl x509 -req -in " + d + "/loja.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
            d + "/loja.pem -days 30",
        "openssl pkcs12 -export -inkey " + d + "/loja.key -in " + d + "/loja.pem -certfile " + d + "/ca.pem -passout " +
            pass + " -out " + d + "/loja.p12",
        "openssl pkcs12 -export -legacy -inkey " + d + "/loja.key -in " + d + "/loja.pem -certfile " + d +
            "/ca.pem -passout " + pass + " -out " + d + "/loja-legacy.p12",
        "openssl pkcs12 -export -inkey " + d + "/loja.key -in " + d + "/loja.pem -passout " + pass + " -out " + d +
            "/loja-sem-cadeia.p12",
        "openssl x509 -in " + d + "/loja.pem -pubkey -noout > " + d + "/loja.pub",
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d + "/ec.key -out " + d +
            "/ec.pem -days 30 -subj '/C=BR/CN=LOJA EC:12345678000195'",
        "openssl pkcs12 -export -inkey " + d + "/ec.key -in " + d + "/ec.pem -passout " + pass + " -out " + d +
            "/ec.p12",
    };
    // Stops at the first failure, since later commands read the files of earlier ones. The
    // exception carries the command and its output.
    for (const auto& cmd : cmds) {
      std::string saida;
      if (Executar(cmd, &saida) != 0) throw std::runtime_error("openssl falhou: " + cmd + "\n" + saida);
    }
    return c;
  }();
  return c;
}

// xmlsec1 checks the signature, the reference to the element with Id and the certificate
// against the test CA. Returns "" when it verifies, else the tool's output.
inline std::string VerificarComXmlsec(const std::string& xml, const std::string& elemento,
                                      const std::string& ns = kNamespaceNFe) {
  const auto& c = CertificadosDeTeste();
  // The process id and element name keep the file of one check apart from that of a check on
  // another element.
  auto arq = c.pasta / ("verificar-" + std::to_string(getpid()) + "-" + elemento + ".xml");
  Gravar(arq, xml);
  std::string saida;
  // Without a DTD, xmlsec1 does not know that the attribute Id is an identifier. The option names
  // the element, qualified by its namespace, so that the signature's reference can be resolved.
  int r = Executar("xmlsec1 --verify --id-attr:Id " + ns + ":" + elemento + " --trusted-pem " +
                       (c.pasta / "ca.pem").string() + " " + arq.string(),
                   &saida);
  std::filesystem::remove(arq);
  // An empty string means success to the callers, so a tool that fails without printing anything
  // is reported with a fixed word instead.
  return r == 0 ? std::string() : (saida.empty() ? std::string("falhou") : saida);
}

// The lookup runs on the first call; later callers share the same object.
inline std::shared_ptr<Esquemas> EsquemasDoBuild() {
  static auto e = LocalizarEsquemas("");
  return e;
}

inline DataHora Em(const char* zona, int ano, unsigned mes, unsigned dia, int h, int m, int s) {
  using namespace std::chrono;
  auto* z = date::locate_zone(zona);
  // The arguments are wall-clock time in `zona`, not UTC. For example 14:07:09 on 5 March 2026 in
  // America/Sao_Paulo becomes the instant 17:07:09 UTC, and the zone is kept next to it. A local
  // time that a clock change skips or repeats makes to_sys throw.
  auto local = date::local_days{date::year{ano} / mes / dia} + hours{h} + minutes{m} + seconds{s};
  auto inst = z->to_sys(local);
  return DataHora{time_point_cast<microseconds>(inst), z};
}

// The 44-character key with its modulus-11 check digit.
inline std::string Chave(const std::string& uf, const std::string& aamm, const std::string& cnpj, int modelo, int serie,
                         long numero, int tpEmis, const std::string& cnf) {
  char meio[64];
  // Fixed widths make the positions of the key fixed: 2 + 4 + 14 characters come before this part,
  // so the model starts at index 20. With the 2 + 3 + 9 + 1 written here and 8 of `cnf` there are
  // 43, and the check digit is the 44th.
  std::snprintf(meio, sizeof meio, "%02d%03d%09ld%d", modelo, serie, numero, tpEmis);
  std::string k = uf + aamm + cnpj + meio + cnf;
  // Weights run from 2 to 9 and start again, beginning at the rightmost digit. For the key of
  // NotaNFCe the sum is 757; 757 % 11 is 9, so the digit is 11 - 9 = 2.
  int soma = 0, peso = 2;
  for (auto it = k.rbegin(); it != k.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  int dv = 11 - soma % 11;
  // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit; both become 0.
  if (dv >= 10) dv = 0;
  return k + std::to_string(dv);
}

inline Decimal D(const char* s) {
  return Decimal::Parse(s);
}

inline Emitente EmitenteSP(int64_t crt) {
  Emitente e;
  e.Documento = "12345678000195";
  e.Nome = "LOJA TESTE LTDA";
  e.Fantasia = "Loja Teste";
  e.InscricaoEstadual = "111.222.333.444";
  e.CRT = crt;
  // The doubled blank in the street, and the punctuation in the postal code, telephone and state
  // registration, are deliberate input: values reach the writer as a person might type them.
  e.Endereco = {"Rua  das Flores", "100", "Sala 2",    "Centro",        "3550308",
                "São Paulo",       "SP",  "01001-000", "(11) 3333-4444"};
  return e;
}

// (a) NFC-e: Simples Nacional, CSOSN 102, PIS/COFINS 49, a GTIN with blanks, 50.00 in
// cash for 31.45 with change, QR supplement.
inline Nota NotaNFCe() {
  Nota n;
  n.Modelo = 65;
  n.Serie = 1;
  n.Numero = 1234;
  n.CodigoNumerico = "87654321";
  // The arguments repeat the fields set above and the month of the emission date. Change the
  // series, number, code or date and this call has to change with them.
  n.Chave = Chave("35", "2603", "12345678000195", 65, 1, 1234, 1, n.CodigoNumerico);
  n.Emissao = Em("America/Sao_Paulo", 2026, 3, 5, 14, 7, 9);
  n.Ambiente = 2;
  n.TipoEmissao = 1;
  n.VersaoProcesso = "Tivra 1.0.0";
  n.Presenca = "1";
  n.Emitente = EmitenteSP(1);
  Item a;
  a.Codigo = "CAFE500";
  a.GTIN = "7 891234 567895";
  a.Descricao = "Café torrado e moído 500 g – extraforte";
  a.NCM = "09012100";
  a.CFOP = "5102";
  a.Unidade = "UN";
  a.Quantidade = D("2");
  a.ValorUnitario = D("12.5");
  a.ValorTotal = D("25.00");
  a.CSOSN = "102";
  a.CSTPIS = "49";
  a.CSTCOFINS = "49";
  Item b;
  b.Codigo = "PAO";
  b.GTIN = "";
  b.Descricao = "Pão francês";
  b.NCM = "19059090";
  b.CFOP = "5102";
  b.Unidade = "KG";
  b.Quantidade = D("0.430");
  b.ValorUnitario = D("15");
  b.ValorTotal = D("6.45");
  b.CSOSN = "102";
  b.CSTPIS = "49";
  b.CSTCOFINS = "49";
  n.Itens = {a, b};
  n.Pagamentos = {{"01", "", D("50.00"), "0"}};
  // 25.00 + 6.45 = 31.45, and 50.00 - 31.45 = 18.55. Payments minus change must equal the total of
  // the note.
  n.Troco = D("18.55");
  n.InformacoesComplementares = "Obrigado pela preferência!";
  n.QRCode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + n.Chave + "|3|2";
  n.URLChave = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
  return n;
}

// (b) NF-e: regime normal, ICMS00 18 %, PIS/COFINS 01, discount, freight and surcharge on the
// lines, IBS/CBS, recipient in another state, carrier and volume, three instalments, a
// referenced key.
inline Nota NotaNFe() {
  Nota n;
  n.Modelo = 55;
  n.Serie = 2;
  n.Numero = 98765;
  n.CodigoNumerico = "13572468";
  n.Chave = Chave("35", "2603", "12345678000195", 55, 2, 98765, 1, n.CodigoNumerico);
  n.Emissao = Em("America/Sao_Paulo", 2026, 3, 5, 9, 30, 0);
  // Given in UTC while the emission is in São Paulo time, so the note mixes zones: 15:00 UTC is
  // 12:00 there, after the 09:30 emission.
  n.DataSaida = Em("UTC", 2026, 3, 5, 15, 0, 0);
  n.Ambiente = 2;
  n.VersaoProcesso = "Tivra 1.0.0";
  n.NaturezaOperacao = "Venda de mercadoria adquirida de terceiros";
  n.ConsumidorFinal = false;
  n.Presenca = "9";
  n.Referencias = {Chave("35", "2602", "12345678000195", 55, 2, 98000, 1, "11223344")};
  n.Emitente = EmitenteSP(3);
  auto dest = std::make_shared<Destinatario>();
  dest->Documento = "98765432000198";
  dest->Nome = "Comprador & Filhos S/A";
  dest->InscricaoEstadual = "81.234.567";
  dest->Email = "compras@comprador.com.br";
  dest->Endereco = std::make_shared<Endereco>(Endereco{"Avenida Atlântica", "1500", "", "Copacabana", "3304557",
                                                       "Rio de Janeiro", "RJ", "22021-001", "21 2222-3333"});
  n.Destinatario = dest;
  // One record for both lines; the copy made for the second item copies the pointer, not the
  // rates.
  auto ibs = std::make_shared<IBSCBS>(IBSCBS{"000", "000001", D("0.1"), D("0"), D("0.9")});
  Item a;
  a.Codigo = "PAR-10";
  a.GTIN = "17891234567892";
  a.Descricao = "Parafuso sextavado 10 mm (caixa c/ 100)";
  a.NCM = "73181500";
  a.CFOP = "6102";
  a.Unidade = "CX";
  a.Quantidade = D("3");
  a.ValorUnitario = D("45.9");
  a.ValorTotal = D("137.70");
  a.Desconto = D("7.70");
  a.Frete = D("12.35");
  a.Outros = D("2.50");
  a.CSTICMS = "00";
  a.AliquotaICMS = D("18");
  a.CSTPIS = "01";
  a.AliquotaPIS = D("1.65");
  a.CSTCOFINS = "01";
  a.AliquotaCOFINS = D("7.6");
  a.IBSCBS = ibs;
  // Starts as a copy, so CFOP, tax codes and rates carry over. A field added to the first item
  // also reaches this one unless it is set again below.
  Item b = a;
  b.Codigo = "ARR-8";
  b.GTIN = "";
  b.Descricao = "Arruela lisa 8 mm";
  b.NCM = "73182200";
  b.Unidade = "PC";
  b.Quantidade = D("250");
  b.ValorUnitario = D("0.0375");
  // 250 x 0.0375 is 9.375, so this line exercises a product that does not end at two places.
  b.ValorTotal = D("9.38");
  b.Desconto = D("0");
  b.Frete = D("0.85");
  b.Outros = D("0");
  b.Origem = 2;
  n.Itens = {a, b};
  auto tr = std::make_shared<Transporte>();
  tr->ModFrete = 0;
  tr->Transportadora = std::make_shared<Transportadora>(Transportadora{
      "11.222.333/0001-81", "Transportes Rápidos Ltda", "123.456.789.110", "Rua do Porto, 45", "Santos", "sp"});
  tr->Volumes = {Volume{2, "Caixa", "ACME", "1-2", D("12.5"), D("13.75")}};
  n.Transporte = tr;
  // vNF = 137.70 + 9.38 - 7.70 + 13.20 + 2.50 = 155.08
  auto cob = std::make_shared<Cobranca>();
  cob->Numero = "98765";
  cob->ValorOriginal = D("155.08");
  // 51.70 + 51.69 + 51.69 = 155.08, the odd cent going to the first. The last due time is 23:59:59
  // in São Paulo, already 4 June in UTC, so a date taken in the wrong zone would show.
  cob->Duplicatas = {{"001", Em("America/Sao_Paulo", 2026, 4, 4, 0, 0, 0), D("51.70")},
                     {"002", Em("America/Sao_Paulo", 2026, 5, 4, 0, 0, 0), D("51.69")},
                     {"003", Em("America/Sao_Paulo", 2026, 6, 3, 23, 59, 59), D("51.69")}};
  n.Cobranca = cob;
  n.Pagamentos = {{"15", "", D("155.08"), "1"}};
  n.InformacoesComplementares = "Pedido 4471.\nEntrega no período da manhã.";
  n.ResponsavelTecnico = std::make_shared<ResponsavelTecnico>(
      ResponsavelTecnico{"12.345.678/0001-95", "Equipe Tivra", "fiscal@tivra.com.br", "(11) 4000-1234"});
  return n;
}

}  // namespace tivra::nfe::teste
