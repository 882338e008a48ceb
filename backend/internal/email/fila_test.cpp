// The invoice mail queue on real PostgreSQL against the fake Google: what is queued, what one
// pass sends, the ignored reasons, retries, reconnection, and that a note is mailed once even
// with two instances, a stop during a send, or a process killed in the middle of one.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "email/cenario_test.h"
#include "nfe/notas_de_teste.h"
#include "nfe/sefaz_de_teste.h"
#include "testsupport/filho.h"
#include "testsupport/servidor.h"
#include "testsupport/temporario.h"

using namespace tivra;
using auditoria::teste::ErroDe;
using email::teste::ComDesenhoFiscal;
using testsupport::GoogleFalso;

namespace {

// Must equal the key the fixture gives to NovoCofre: the child process opens credentials that the
// parent's service stored with it.
constexpr const char* kChaveDoCofre = "chave-de-teste-do-cofre";

// One authorised NF-e for every test of the run (signing and the fake authority are slow).
const std::string& ProcNFe() {
  // Built on first use and then shared by the tests of the process. The recipient carries two
  // addresses so that the tests also cover the cut at the semicolon.
  static const std::string xml = [] {
    auto n = nfe::teste::NotaNFe();
    auto dest = std::make_shared<nfe::Destinatario>(*n.Destinatario);
    dest->Email = "a@x.com;b@y.com";
    n.Destinatario = dest;
    return nfe::teste::sefaz::Autorizar(n);
  }();
  return xml;
}
const std::string& ChaveDoProc() {
  // The key comes from the same sample note that ProcNFe signs, so it matches the one inside the
  // XML as long as NotaNFe gives the same key on each call.
  static const std::string chave = nfe::teste::NotaNFe().Chave;
  return chave;
}

// Returns the command's standard output and ignores its exit status, so a command that fails shows
// up as missing text in the comparison that follows.
std::string Rodar(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string saida;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) saida.append(buf, n);
  pclose(p);
  return saida;
}

// The defaults describe a note that kEnfileirar accepts once the company is linked. A test changes
// just the field it is about, so that field alone explains the result.
struct NotaDeTeste {
  int modelo = 55;
  std::string status = "AUTORIZADO";
  std::string provider = "SEFAZ";
  std::string ambiente = "PRODUCAO";
  std::optional<std::string> xml;  // default: ProcNFe()
  // This is SQL text placed in the insert and not a bound value, which is why it can be an
  // expression such as NOW() minus an hour.
  std::string autorizado = "NOW()";
  std::optional<std::string> chave;  // default: a fresh one
};

class EmailFila : public email::teste::EmailCenario {
 protected:
  // Inserts the note directly, without the fiscal module, in company A unless other ids are given.
  // It creates no queue row; that is left to the pass or to the test.
  Uuid Nota(const NotaDeTeste& n, const Uuid* empresa = nullptr, const Uuid* filial = nullptr) {
    static std::atomic<int> seq{0};
    int numero = ++seq;
    // Thirty-six sevens and an eight-digit number make 44 digits: the first note ends in 10000001.
    // The counter is static, so keys do not repeat within the process.
    std::string chave = n.chave.value_or(std::string(36, '7') + std::to_string(10000000 + numero));
    return *Uuid::Parse(Banco().Valor(
        "INSERT INTO fiscal_documents (company_id, branch_id, modelo, serie, numero, chave, ambiente, status, "
        "provider, xml_retorno, autorizado_em) VALUES ($1, $2, $3, 1, $4, $5, $6, $7, $8, $9, " +
            n.autorizado + ") RETURNING id",
        {(empresa ? *empresa : empresaA).String(), (filial ? *filial : matrizA).String(), std::to_string(n.modelo),
         std::to_string(numero), chave, n.ambiente, n.status, n.provider, n.xml.value_or(ProcNFe())}));
  }
  // Reads the automatic row only, so a manual send of the same note does not disturb the result.
  std::string Linha(const Uuid& nota, const std::string& colunas) {
    return Banco().Valor("SELECT " + colunas + " FROM email_envios WHERE document_id = $1 AND tipo = 'NFE'",
                         {nota.String()});
  }
  // The retry date is compared with the database's NOW(), which avanco does not move, so the rows
  // are made due by changing them.
  void Vencer() { Banco().Consultar("UPDATE email_envios SET proxima_tentativa = NOW()"); }
  // Has its own pass mutex, as a second process would, so only the claim in the database separates
  // it from svc.
  std::shared_ptr<email::Service> OutraInstancia() {
    auto s = std::make_shared<email::Service>(db_, cofre, google, [this] { return Agora(); });
    s->ComLog(logs.Logger());
    ComDesenhoFiscal(*s);
    return s;
  }
  void SetUp() override {
    EmailCenario::SetUp();
    // The base SetUp creates svc, so the test log can be attached only after it has run.
    svc->ComLog(logs.Logger());
    ctxA = De(empresaA, ana);
  }
  // Waits until the fake holds `n` messages.
  bool Esperar(size_t n, std::chrono::seconds limite) {
    // Uses real time, not the clock the test moves, because the senders run in other threads or in
    // another process.
    auto fim = Clock::now() + limite;
    while (Clock::now() < fim) {
      if (falso.Mensagens().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testsupport::LogDeTeste logs;
  Context ctxA = Context::Background();
};

TEST_F(EmailFila, NotaAutorizadaSaiUmaVezComXMLeDANFE) {
  Ligar(ctxA);
  // Uses the key of the signed XML, since the file names and the printed DANFE are compared with
  // it below.
  auto nota = Nota({.ambiente = "HOMOLOGACAO", .chave = ChaveDoProc()});
  // Never queued: an NFC-e, the simulated provider, authorised before the link, no nfeProc,
  // and the other company's note (it has no account).
  Nota({.modelo = 65});
  Nota({.provider = "SIMULADO"});
  Nota({.autorizado = "NOW() - interval '1 hour'"});
  Nota({.xml = std::string("<NFe/>")});
  auto filialB = matrizB;
  Nota({}, &empresaB, &filialB);

  svc->ProcessarNotas(Context::Background());
  auto msgs = falso.Mensagens();
  ASSERT_EQ(msgs.size(), 1u);
  // The notes left out do not even get a row, which an IGNORADO row would not show.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM email_envios"), "1");
  EXPECT_EQ(Linha(nota,
                  "status || ' ' || para || ' ' || tentativas || ' ' || (enviado_em IS NOT NULL) || ' ' || "
                  "(erro IS NULL) || ' ' || (enviando_desde IS NULL)"),
            "ENVIADO a@x.com 1 true true true");
  EXPECT_EQ(Linha(nota, "assunto"),
            "[HOMOLOGAÇÃO] NF-e nº " +
                Banco().Valor("SELECT numero FROM fiscal_documents WHERE id = $1", {nota.String()}) +
                " - Empresa A Ltda");
  // A second pass sends nothing more.
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Mensagens().size(), 1u);

  // An independent reader gets back the recipient, the body and both files.
  testsupport::Temporario pasta("email-nota", true);
  auto dir = pasta.Caminho() + "/";
  // Written in binary so that the message reaches the reader with its line ends unchanged.
  std::ofstream(dir + "nota.eml", std::ios::binary) << msgs[0];
  // The script prints the first recipient and the text parts, then a line with name and type for
  // each attachment, which it also saves decoded. That order is what the expected text below
  // relies on.
  std::ofstream(dir + "nota.py") << "import email,email.policy,sys\n"
                                    "m=email.message_from_bytes(open(sys.argv[1],'rb').read(),"
                                    "policy=email.policy.default)\n"
                                    "print(m['to'].addresses[0].addr_spec)\n"
                                    "for p in m.walk():\n"
                                    "  if p.get_content_maintype()=='multipart': continue\n"
                                    "  n=p.get_filename()\n"
                                    "  if n is None: print(p.get_content(),end='')\n"
                                    "  else:\n"
                                    "    print('ANEXO',n,p.get_content_type())\n"
                                    "    open(sys.argv[2]+n,'wb').write(p.get_payload(decode=True))\n";
  // The directory ends in a slash because the script joins it directly to the attachment's name.
  auto saida = Rodar("python3 " + dir + "nota.py " + dir + "nota.eml " + dir);
  auto chave = ChaveDoProc();
  EXPECT_EQ(saida,
            "a@x.com\n"
            "Atenção: nota de homologação, sem valor fiscal.\n\nOlá,\n\nSegue a NF-e nº " +
                Banco().Valor("SELECT numero FROM fiscal_documents WHERE id = $1", {nota.String()}) +
                ", série 1, emitida por Empresa A Ltda.\n\nChave de acesso: " + email::chaveFormatada(chave) +
                "\n\nEm anexo estão o XML (arquivo fiscal, guarde-o) e o DANFE em PDF.\nA nota pode ser "
                "consultada em https://www.nfe.fazenda.gov.br/portal com a chave de acesso.\n"
                "ANEXO " +
                chave + "-nfe.xml application/xml\nANEXO " + chave + "-nfe.pdf application/pdf\n");
  std::ifstream x(dir + chave + "-nfe.xml", std::ios::binary);
  // The attachment must come back byte for byte, since a changed XML would no longer match its
  // signature.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(x), {}), ProcNFe());
  // Finding the grouped key in the extracted text shows that the attachment is a readable PDF of
  // this note and not just a file with the right name.
  auto texto = Rodar("pdftotext -layout " + dir + chave + "-nfe.pdf -");
  EXPECT_NE(texto.find(email::chaveFormatada(chave)), std::string::npos) << texto;
}

TEST_F(EmailFila, ChaveFormatadaEDestinatario) {
  EXPECT_EQ(email::chaveFormatada(""), "");
  EXPECT_EQ(email::chaveFormatada("123456"), "1234 56");
  auto k = std::string(44, '1');
  EXPECT_EQ(email::chaveFormatada(k).size(), 44u + 10u);
  // Besides the plain case these cover spaces around the address, an email that belongs to the
  // issuer, XML cut off in the middle and empty input.
  struct {
    std::string xml, esperado;
  } casos[] = {
      {ProcNFe(), "a@x.com"},
      {"<nfeProc><NFe><infNFe><dest><email>  c@d.com </email></dest></infNFe></NFe></nfeProc>", "c@d.com"},
      {"<nfeProc><NFe><infNFe><emit><email>c@d.com</email></emit></infNFe></NFe></nfeProc>", ""},
      {"<nfeProc><NFe><infNFe><dest><email>c@d.com", ""},
      {"", ""},
      // No entity is expanded and no DTD is read.
      {"<!DOCTYPE nfeProc [<!ENTITY e \"x@y.com\">]><nfeProc><NFe><infNFe><dest><email>&e;</email></dest>"
       "</infNFe></NFe></nfeProc>",
       ""},
      {"<!DOCTYPE nfeProc SYSTEM \"file:///etc/passwd\"><nfeProc><NFe><infNFe><dest><email>c@d.com</email>"
       "</dest></infNFe></NFe></nfeProc>",
       ""},
  };
  for (const auto& c : casos) EXPECT_EQ(email::emailDoDestinatario(c.xml), c.esperado) << c.xml;
}

// Three notes fail for different causes in one pass. Then the switch goes off and on, to show that
// an ignored row stays closed while a note that was not queued gets its turn.
TEST_F(EmailFila, IgnoradosComOMotivoEDesligarNaoReenfileira) {
  Ligar(ctxA);
  auto cancelada = Nota({});
  auto semEmail =
      Nota({.xml = std::string(ProcNFe()).replace(ProcNFe().find("<email>a@x.com;b@y.com</email>"),
                                                  std::string("<email>a@x.com;b@y.com</email>").size(), "")});
  auto invalido = Nota({.xml = [] {
    auto x = ProcNFe();
    // 15 is the length of both addresses with their semicolon. The new text has no semicolon, so
    // all of it is taken as the address and fails validation.
    return x.replace(x.find("a@x.com;b@y.com"), 15, "nao é e-mail");
  }()});
  // Queued, then cancelled before the pass that sends.
  Banco().Consultar(
      "INSERT INTO email_envios (company_id, document_id, tipo) SELECT company_id, id, 'NFE' FROM fiscal_documents "
      "WHERE id = $1",
      {cancelada.String()});
  Banco().Consultar("UPDATE fiscal_documents SET status = 'CANCELADO' WHERE id = $1", {cancelada.String()});
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(Linha(cancelada, "status || ': ' || erro"), "IGNORADO: A nota foi cancelada antes de sair por e-mail");
  EXPECT_EQ(Linha(semEmail, "status || ': ' || erro"), "IGNORADO: A nota não tem e-mail do destinatário");
  // The attempt count is still 0 because the note was ignored before it was claimed.
  EXPECT_EQ(Linha(invalido, "status || ': ' || erro || ' ' || tentativas"),
            "IGNORADO: A nota não tem e-mail do destinatário 0");

  // Queued while on, switched off before the pass.
  auto depois = Nota({});
  // The row is inserted by hand because a pass queues and sends in one go and would have mailed
  // the note before the switch could go off.
  Banco().Consultar("INSERT INTO email_envios (company_id, document_id, tipo) VALUES ($1, $2, 'NFE')",
                    {empresaA.String(), depois.String()});
  svc->Alterar(ctxA, false);
  auto desligada = Nota({});
  // With the switch off, enfileirar passes over the new note, while the row already queued is
  // closed with its reason.
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(Linha(depois, "status || ': ' || erro"), "IGNORADO: O envio automático foi desligado antes de a nota sair");
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM email_envios WHERE document_id = $1", {desligada.String()}), "0");
  // On again: only notes still without a row are queued.
  svc->Alterar(ctxA, true);
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(Linha(desligada, "status"), "ENVIADO");
  EXPECT_EQ(Linha(depois, "status"), "IGNORADO");
  // The one mail of the whole test is for the note that came in while sending was off.
  EXPECT_EQ(falso.Mensagens().size(), 1u);
}

TEST_F(EmailFila, FalhasEsperam5_10_20_40MinutosEDepoisParam) {
  Ligar(ctxA);
  auto nota = Nota({});
  falso.Ajustar([](auto& a) {
    a.GmailStatus = 500;
    a.GmailCorpo = "<html>erro</html>";
    a.GmailTipo = "text/html";
  });
  // Seconds: 5 minutes doubled for each earlier failure. The last, 4800, is stored although no
  // sixth attempt follows.
  int pausas[] = {300, 600, 1200, 2400, 4800};
  for (int i = 0; i < 5; ++i) {
    // Makes the row due at once. On the first turn there is no row yet, and the pass both queues
    // and tries the note.
    Vencer();
    svc->ProcessarNotas(Context::Background());
    EXPECT_EQ(Linha(nota, "status || ' ' || tentativas || ' ' || para"),
              "FALHOU " + std::to_string(i + 1) + " a@x.com");
    // The pause is measured against the database's clock, and the tolerance of 5 seconds covers
    // the time the pass itself takes.
    auto pausa = std::stoi(Linha(nota, "EXTRACT(EPOCH FROM proxima_tentativa - NOW())::int"));
    EXPECT_NEAR(pausa, pausas[i], 5) << i;
  }
  // The stored reason holds the HTTP status and nothing of the HTML body that the fake returned.
  EXPECT_EQ(Linha(nota, "erro"), "Não deu para enviar: o Gmail recusou o envio: 500 Internal Server Error");
  EXPECT_NE(Linha(nota, "assunto"), "");
  EXPECT_EQ(logs.ComMensagem("e-mail: NF-e não enviada").size(), 5u);
  // Five failures are final.
  int chamadas = falso.Chamadas("/gmail");
  // The row is due again and the fake no longer forces an error, so only the limit of five
  // attempts can hold the note back.
  Vencer();
  falso.Ajustar([](auto& a) { a.GmailStatus = 0; });
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Chamadas("/gmail"), chamadas);
  EXPECT_EQ(Linha(nota, "status || ' ' || tentativas"), "FALHOU 5");
}

TEST_F(EmailFila, AcessoRecusadoDeixaAsLinhasComoEstavamAteLigarDeNovo) {
  Ligar(ctxA);
  auto n1 = Nota({});
  auto n2 = Nota({});
  falso.Ajustar([](auto& a) { a.InvalidGrant = true; });
  avanco = 7200;  // the cached access token has expired: renewal is refused
  int tokens = falso.Chamadas("/token");
  svc->ProcessarNotas(Context::Background());
  // Both rows were in the list this pass had already read, so the second is claimed as well and
  // then given back.
  EXPECT_EQ(falso.Chamadas("/token"), tokens + 1);  // the second row called no Google endpoint
  EXPECT_TRUE(falso.Mensagens().empty());
  for (const auto& n : {n1, n2})
    EXPECT_EQ(Linha(n,
                    "status || ' ' || tentativas || ' ' || (erro IS NULL) || ' ' || (enviando_desde IS NULL) || "
                    "' ' || (proxima_tentativa <= NOW())"),
              "PENDENTE 0 true true true");
  EXPECT_EQ(Banco().Valor("SELECT situacao || ': ' || ultimo_erro FROM email_contas"),
            "RECONECTAR: O Google não aceita mais o acesso guardado. Ligue a conta de novo.");
  // Not selected while the account waits.
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Chamadas("/token"), tokens + 1);

  falso.Ajustar([](auto& a) { a.InvalidGrant = false; });
  // The rows already exist, and kFila does not compare them with the link date, so notes from
  // before the new link still go out.
  Ligar(ctxA);
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Mensagens().size(), 2u);
  // One attempt in total: the pass that met the refused account was not counted.
  EXPECT_EQ(Linha(n1, "status || tentativas"), "ENVIADO1");
  EXPECT_EQ(Linha(n2, "status || tentativas"), "ENVIADO1");
}

// Two instances read overlapping lists at the same time. The second round would show a mail
// repeated after the first had finished.
TEST_F(EmailFila, DuasInstanciasJuntasMandamCadaNotaUmaVez) {
  Ligar(ctxA);
  std::vector<Uuid> notas;
  for (int i = 0; i < 8; ++i) notas.push_back(Nota({}));
  auto outra = OutraInstancia();
  for (int rodada = 0; rodada < 2; ++rodada) {
    std::thread a([&] { svc->ProcessarNotas(Context::Background()); });
    std::thread b([&] { outra->ProcessarNotas(Context::Background()); });
    a.join();
    b.join();
  }
  EXPECT_EQ(falso.Mensagens().size(), notas.size());
  // A count of 1 in each row shows that each note had a single recorded outcome, besides the
  // single mail seen by the fake.
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM email_envios WHERE status = 'ENVIADO' AND tentativas = 1"), "8");
}

TEST_F(EmailFila, ParadaDuranteOEnvioEsperaORegistroESemSegundoEmail) {
  Ligar(ctxA);
  auto nota = Nota({});
  // The fake already lists the message while it holds back the answer, which gives the test a
  // moment with the mail delivered and the row not yet recorded.
  falso.Ajustar([](auto& a) { a.SegurarEnvio = true; });
  auto agendador = std::make_unique<rotas::Agendador>(logs.Logger());
  // The first pass starts at once and the next would come an hour later, so the messages seen here
  // belong to one pass.
  svc->Iniciar(*agendador, std::chrono::hours(1), std::chrono::milliseconds(0));
  ASSERT_TRUE(Esperar(1, std::chrono::seconds(30)));
  EXPECT_EQ(Linha(nota, "status"), "ENVIANDO");
  // The stop cancels the workers; the send in progress still gets its answer and its record.
  agendador->Parar();
  // The answer is released from another thread because this one goes on to destroy the scheduler
  // while the send is still held.
  std::thread soltar([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    falso.Soltar();
  });
  agendador.reset();
  soltar.join();
  EXPECT_EQ(Linha(nota, "status || ' ' || tentativas"), "ENVIADO 1");
  // The restarted queue has nothing left to send.
  OutraInstancia()->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Mensagens().size(), 1u);
}

// The child of the next test (disabled: it runs only when the parent starts it): one pass in a
// process of its own, killed by the parent while Google holds the send.
TEST(EmailFilaFilho, DISABLED_UmPasse) {
  const char* banco = std::getenv("TIVRA_EMAIL_FILHO_BANCO");
  // Without the variable there is no parent's database to join, as when disabled tests are run
  // directly, so the test skips itself.
  if (!banco) GTEST_SKIP() << "só como processo filho";
  auto db = database::DB::Connect(Context::Background(), logger::New("error", "json", [](std::string_view) {}),
                                  testsupport::Cluster(banco));
  // The child shares no memory with the parent and gets the database name, the fake's address and
  // the path of its certificate from the environment.
  email::OpcoesGoogle o;
  o.ClientID = GoogleFalso::kClientID;
  o.ClientSecret = GoogleFalso::kClientSecret;
  o.BaseTeste = std::getenv("TIVRA_EMAIL_FILHO_GOOGLE");
  std::ifstream ac(std::getenv("TIVRA_EMAIL_FILHO_AC"));
  o.AutoridadesExtras.assign(std::istreambuf_iterator<char>(ac), {});
  auto svc = std::make_shared<email::Service>(db, cofre::NovoCofre(kChaveDoCofre), std::make_shared<email::Google>(o));
  ComDesenhoFiscal(*svc);
  svc->ProcessarNotas(Context::Background());
}

// Follows one note through a kill in the middle of its send, the restart, the closing of the claim
// and a manual send.
TEST_F(EmailFila, ProcessoMortoNoEnvioNaoReenviaEFicaFalhouComAviso) {
  Ligar(ctxA);
  auto nota = Nota({});
  falso.Ajustar([](auto& a) { a.SegurarEnvio = true; });
  testsupport::Temporario arquivoDaAc("google-ac.pem");
  const auto& ac = arquivoDaAc.Caminho();
  // The temporary stream closes at the end of the statement, so the certificate is fully written
  // before the child starts.
  std::ofstream(ac) << falso.AutoridadePem();

  pid_t pid = testsupport::IniciarFilho("EmailFilaFilho.DISABLED_UmPasse",
                                        {"TIVRA_EMAIL_FILHO_BANCO=" + Banco().Nome(),
                                         "TIVRA_EMAIL_FILHO_GOOGLE=" + falso.Base(), "TIVRA_EMAIL_FILHO_AC=" + ac});
  // The result is kept and asserted only after the kill and waitpid, because a failed ASSERT
  // returns at once and would leave the child running.
  bool chegou = Esperar(1, std::chrono::seconds(90));
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(chegou);
  // Shows that the child was ended by the signal and had not finished its pass by itself.
  EXPECT_TRUE(WIFSIGNALED(st));
  falso.Soltar();
  // The claim was committed before the call to Google, so it outlives the process that made it.
  EXPECT_EQ(Linha(nota, "status"), "ENVIANDO");

  // Restarted: a claim younger than its limits may still be alive and is left alone; an older
  // one is closed for good, and nothing goes out again.
  auto depois = OutraInstancia();
  // A limit of 1 second sets the age for closing a claim to 3 seconds; the rows are set to 2 and
  // then 4 seconds to fall on either side.
  depois->ComLimiteDoEnvio(std::chrono::seconds(1));
  falso.Ajustar([](auto& a) { a.SegurarEnvio = false; });
  Banco().Consultar("UPDATE email_envios SET enviando_desde = NOW() - interval '2 seconds'");
  depois->ProcessarNotas(Context::Background());
  EXPECT_EQ(Linha(nota, "status"), "ENVIANDO");
  Banco().Consultar("UPDATE email_envios SET enviando_desde = NOW() - interval '4 seconds'");
  depois->ProcessarNotas(Context::Background());
  EXPECT_EQ(Linha(nota, "status || ' ' || tentativas || ' ' || erro"),
            "FALHOU 5 Envio interrompido: confira em Enviados no Gmail antes de reenviar.");
  // The row is now due, so its count of 5 is the only thing that keeps it from being sent again.
  Vencer();
  depois->ProcessarNotas(Context::Background());
  EXPECT_EQ(falso.Mensagens().size(), 1u);

  // By hand it goes.
  auto envios = depois->EnviarNota(ctxA, nota, "");
  EXPECT_EQ(falso.Mensagens().size(), 2u);
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0].Tipo, "NFE_MANUAL");
  EXPECT_EQ(envios[0].Status, "ENVIADO");
  EXPECT_EQ(envios[0].Para, "a@x.com");
  // Newest first: the manual send comes before the automatic row, which keeps its failed status.
  EXPECT_EQ(envios[1].Status, "FALHOU");
}

TEST_F(EmailFila, EnvioManualEListas) {
  Ligar(ctxA);
  // Its XML has the nfeProc marker, so the model number alone keeps it out of the automatic queue
  // at the end.
  auto nfce = Nota({.modelo = 65, .xml = std::string(ProcNFe())});
  auto pendente = Nota({.status = "PENDENTE", .xml = std::string("<NFe/>")});
  auto rejeitada = Nota({.status = "REJEITADO"});
  auto filialB = matrizB;
  auto deB = Nota({}, &empresaB, &filialB);
  // Replaces the drawing set in SetUp with a short text, so the messages of this test need no real
  // PDF.
  svc->ComPdfDaNota(
      [](const Context&, const email::NotaParaEnviar& n) { return "%PDF-falso " + std::to_string(n.Modelo); });

  // The pending note fails on its XML because that check comes before the status. The note of
  // company B gives the same error as a missing one. The last address has a line break, which
  // inside a mail header would start another header.
  struct {
    Uuid nota;
    std::string para, codigo;
  } erros[] = {{pendente, "", "EMAIL_NOTA_SEM_XML"},
               {rejeitada, "", "EMAIL_NOTA_NAO_AUTORIZADA"},
               {deB, "", "FISCAL_DOCUMENT_NOT_FOUND"},
               {nfce, "nao-e-email", "VALIDATION_ERROR"},
               {nfce, "a@b.com\r\nBcc: c@d.com", "VALIDATION_ERROR"}};
  for (const auto& c : erros) EXPECT_EQ(ErroDe([&] { svc->EnviarNota(ctxA, c.nota, c.para); }).code(), c.codigo);
  EXPECT_TRUE(falso.Mensagens().empty());

  // The spaces around the typed address are trimmed before it is validated and stored.
  auto envios = svc->EnviarNota(ctxA, nfce, "  outro@cliente.com ");
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0].Tipo, "NFE_MANUAL");
  EXPECT_EQ(envios[0].Para, "outro@cliente.com");
  EXPECT_EQ(envios[0].Modelo, 65);
  EXPECT_EQ(envios[0].Usuario, "ana");
  EXPECT_EQ(envios[0].DocumentID, nfce);
  ASSERT_EQ(falso.Mensagens().size(), 1u);
  auto msg = falso.Mensagens()[0];
  EXPECT_NE(msg.find("-nfce.pdf"), std::string::npos);
  // The sign in "nº" is not ASCII, so the subject must travel as an encoded word, which starts
  // with "=?".
  EXPECT_NE(msg.find("Subject: =?"), std::string::npos);
  // The NFC-e row of the manual send never becomes an automatic one.
  svc->ProcessarNotas(Context::Background());
  EXPECT_EQ(Banco().Valor("SELECT COUNT(*) FROM email_envios WHERE tipo = 'NFE' AND document_id = $1", {nfce.String()}),
            "0");

  // A note without a recipient needs one typed.
  auto semEmail = Nota({.xml = std::string("<nfeProc/>")});
  auto e = ErroDe([&] { svc->EnviarNota(ctxA, semEmail, ""); });
  ASSERT_NE(e.fields(), nullptr);
  EXPECT_EQ(e.fields()->at("para"), "A nota não tem e-mail do destinatário: informe para quem enviar");

  // Lists: the other company sees nothing of it; limits.
  EXPECT_TRUE(svc->EnviosDaNota(De(empresaB, bruno), nfce).empty());
  for (int i = 0; i < 3; ++i) svc->EnviarTeste(ctxA, "t@x.com");
  EXPECT_EQ(svc->Envios(ctxA, 2).size(), 2u);
  // 500 is above the maximum and becomes 50, which still has room for the four rows. The refused
  // requests above left none.
  auto todos = svc->Envios(ctxA, 500);
  ASSERT_EQ(todos.size(), 4u);  // three tests and the manual send
  EXPECT_EQ(todos[0].Tipo, "TESTE");
  auto j = email::ParaJSON(todos[0]);
  for (const char* k : {"id", "document_id", "modelo", "numero", "tipo", "para", "assunto", "status", "tentativas",
                        "erro", "usuario", "criado_em", "enviado_em"})
    EXPECT_TRUE(j.contains(k)) << k;
  // A test mail belongs to no note, so these keys are present with the value null.
  EXPECT_TRUE(j["document_id"].is_null());
  EXPECT_TRUE(j["modelo"].is_null());
}

}  // namespace
