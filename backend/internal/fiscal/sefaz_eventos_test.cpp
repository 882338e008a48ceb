// The direct provider's events, consultation, voiding, offline build and transmission against
// the fake authority over mutual TLS.
#include <gtest/gtest.h>

#include "apperr/apperr.h"
#include "fiscal/sefaz_de_teste.h"
#include "fiscal/sefaz_provider.h"
#include "nfe/documento.h"

namespace tivra::fiscal {
namespace {

using namespace teste;

// Gives an empty string when f does not throw, so a missing refusal shows up as a mismatch of
// codes. Exceptions of other types pass through and fail the test.
std::string CodigoDoErro(const std::function<void()>& f) {
  try {
    f();
  } catch (const apperr::Error& e) {
    return e.code();
  }
  return "";
}

// Only the credentials and the key follow the note. The fake does not compare the protocol with
// anything, so a fixed one will do.
PedidoCancelamento Cancelamento(const EnvioDocumento& e) {
  PedidoCancelamento p;
  p.Credenciais = e.Credenciais;
  p.DocumentoEmitente = "12345678000195";
  p.Chave = e.Chave;
  p.Protocolo = "135260000012345";
  p.Justificativa = "Cliente desistiu da compra no caixa";
  return p;
}

// The steps share one fake and its registry, so their order matters: later ones rely on the first
// cancellation and on the switches left by the step before.
TEST(FiscalSefazEventos, CancelamentoCartaEInutilizacaoRegistradosOuRecusados) {
  SefazProgramavel f;
  auto e = Envio();
  auto& s = *f.autoridade.sefaz;
  const auto ctx = Context::Background();

  // The note was never authorised at the fake, which accepts the cancellation all the same: it
  // refuses with 573 only a key already marked CANCELADO.
  auto c = s.Cancelar(ctx, Cancelamento(e));
  EXPECT_TRUE(c.Autorizado);
  EXPECT_EQ(c.Status, "CANCELADO");
  EXPECT_EQ(c.Codigo, "135");
  EXPECT_EQ(c.Protocolo, "135260000099999");
  EXPECT_EQ(c.Chave, e.Chave);
  EXPECT_NE(c.XMLCancelamento.find("<procEventoNFe"), std::string::npos);
  EXPECT_EQ(f.Pedidos("110111"), 1);

  // Any value but 135 goes straight into the answer. A refusal by the authority comes back as a
  // result with status REJEITADO, not as an exception.
  f.statusEvento = 573;
  auto recusa = s.Cancelar(ctx, Cancelamento(e));
  EXPECT_FALSE(recusa.Autorizado);
  EXPECT_EQ(recusa.Status, "REJEITADO");
  EXPECT_EQ(recusa.Codigo, "573");
  EXPECT_TRUE(recusa.XMLCancelamento.empty());

  // A justification that is too short is an error of the request, so it is thrown, unlike the 573
  // above.
  auto curta = Cancelamento(e);
  curta.Justificativa = "curta";
  EXPECT_EQ(CodigoDoErro([&] { s.Cancelar(ctx, curta); }), "NFE_INVALIDA");

  PedidoCorrecao cc;
  cc.Credenciais = e.Credenciais;
  cc.DocumentoEmitente = "12345678000195";
  cc.Chave = Envio(55).Chave;
  // Sequence 3 is accepted with no 1 or 2 before it, because the fake refuses only a sequence it
  // already holds for that key.
  cc.Sequencia = 3;
  cc.Correcao = "Endereco de entrega: Rua B, 15";
  // Undoes the 573 set above, which would otherwise refuse the letter too.
  f.statusEvento = 135;
  auto carta = s.CartaDeCorrecao(ctx, cc);
  EXPECT_TRUE(carta.Autorizado);
  EXPECT_EQ(carta.Status, "REGISTRADO");
  EXPECT_NE(carta.XML.find("<procEventoNFe"), std::string::npos);
  EXPECT_EQ(f.Pedidos("110110"), 1);

  // The key is already cancelled, but the fake checks for a duplicate only on 110111, so this
  // 110112 is registered.
  auto sub = s.CancelarPorSubstituicao(ctx, "12345678000195", e.Chave, "135260000012345", e.Credenciais,
                                       Envio(65, 1235).Chave);
  EXPECT_EQ(sub.Status, "CANCELADO");
  EXPECT_EQ(f.Pedidos("110112"), 1);
  // Takes the last request received, so it must be read before the voiding below sends another.
  auto corpo = f.autoridade.falsa->Pedidos().back().Corpo;
  EXPECT_NE(corpo.find("<chNFeRef>" + Envio(65, 1235).Chave + "</chNFeRef>"), std::string::npos);

  PedidoInutilizacao in;
  in.Credenciais = e.Credenciais;
  in.CNPJ = "12345678000195";
  in.CodigoUF = 35;
  in.Ano = 2026;
  in.Modelo = 65;
  in.Serie = 1;
  in.NumeroInicial = 50;
  in.NumeroFinal = 52;
  in.Justificativa = "Numeros pulados por falha no caixa";
  auto h = s.Inutilizar(ctx, in);
  EXPECT_TRUE(h.Autorizado);
  EXPECT_EQ(h.Status, "HOMOLOGADA");
  EXPECT_EQ(h.Codigo, "102");
  EXPECT_EQ(h.Protocolo, "135260000055555");
  EXPECT_NE(h.XML.find("<ProcInutNFe"), std::string::npos);
  // With the switch off the fake answers 241 without looking at the range. Left on, the same range
  // 50 to 52 would overlap the one just voided and bring 256.
  f.homologarInutilizacao = false;
  auto r = s.Inutilizar(ctx, in);
  EXPECT_FALSE(r.Autorizado);
  EXPECT_EQ(r.Status, "REJEITADO");
  EXPECT_EQ(r.Codigo, "241");
  // Only the first voiding was recorded. Its entry reads series 1, numbers 50 to 52, year 26: the
  // 2026 of the request goes out with two digits.
  ASSERT_EQ(f.inutilizados.size(), 1u);
  EXPECT_EQ(f.inutilizados[0], "1:50-52:26");
}

// Uses two notes, one cancelled at the fake and one it has never seen, and varies what the
// authority answers about them.
TEST(FiscalSefazEventos, ConsultaDerivaASituacao) {
  SefazProgramavel f;
  const auto ctx = Context::Background();
  auto cancelada = Envio(), outra = Envio(65, 1300);
  // Registered, the cancellation is listed with the note from then on, as the very event its
  // own answer carried.
  auto cancelamento = f.autoridade.sefaz->Cancelar(ctx, Cancelamento(cancelada));
  // Later cases compare their XML and protocol with this answer, so nothing after it makes sense
  // if the cancellation failed.
  ASSERT_TRUE(cancelamento.Autorizado);
  using C = SefazProgramavel::Consulta;
  struct Caso {
    const char* nome;
    const EnvioDocumento& envio;
    C modo;
    bool eventos;  // the authority lists the note's events
    const char *status, *codigo;
    bool autorizado, comProtocolo, comEvento;
  };
  // The situation is more than the code: in the third case the fake answers 100, yet the
  // cancellation listed with the note makes it CANCELADO. The fourth gets there from code 101
  // alone, with no event to take XML, protocol or date from. Autorizado stays true for a cancelled
  // note, and only the unknown one, 217, has it false.
  const Caso casos[] = {
      {"autorizada", outra, C::Autorizada, true, "AUTORIZADO", "100", true, true, false},
      {"cancelada, com o evento", cancelada, C::PeloRegistro, true, "CANCELADO", "101", true, true, true},
      {"o evento listado com a nota em 100", cancelada, C::Autorizada, true, "CANCELADO", "100", true, true, true},
      {"cancelada, sem o evento", cancelada, C::PeloRegistro, false, "CANCELADO", "101", true, true, false},
      {"desconhecida", outra, C::Desconhecida, true, "REJEITADO", "217", false, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both switches are set on every turn, so no case inherits the mode of the one before.
    f.consulta = c.modo;
    f.eventoNaConsulta = c.eventos;
    auto r = f.autoridade.sefaz->Consultar(ctx, c.envio.Credenciais, DocumentoConsultado{c.envio.Chave, "ref", 65, ""});
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Codigo, c.codigo);
    EXPECT_EQ(r.Autorizado, c.autorizado);
    EXPECT_EQ(r.Protocolo.empty(), !c.comProtocolo);
    // Compares the whole text, so the event rebuilt from a consultation must be identical to the
    // one obtained when cancelling.
    EXPECT_EQ(r.XMLCancelamento, c.comEvento ? cancelamento.XMLCancelamento : "");
    EXPECT_EQ(r.ProtocoloCancelamento, c.comEvento ? cancelamento.Protocolo : "");
    EXPECT_EQ(r.CanceladoEm.has_value(), c.comEvento);
    EXPECT_EQ(r.Eventos.size(), c.comEvento ? 1u : 0u);
    if (std::string(c.codigo) == "217") {
      EXPECT_EQ(r.Motivo, kMotivoNaoRecebida);
    }
  }
  // One request for each of the five cases; checked here because the slow consultation below adds
  // a sixth.
  EXPECT_EQ(f.Pedidos("consulta"), 5);

  // A slow authority holds the answer as long as it is told.
  f.atrasoMs = 300;
  // Only the time is checked. The fake still answers in the mode of the last case, 217, and its
  // delay applies to any kind of request.
  auto inicio = Clock::now();
  f.autoridade.sefaz->Consultar(ctx, outra.Credenciais, DocumentoConsultado{outra.Chave, "", 65, ""});
  EXPECT_GE(Clock::now() - inicio, std::chrono::milliseconds(300));
}

TEST(FiscalSefazEventos, NotaOfflineAssinadaComQRCodeEValida) {
  SefazProgramavel f;
  auto e = Envio(65, 77);
  // The emission type is also part of the key. Envio builds its key with type 1, so the key is
  // made again below with 9 to agree with the note.
  e.TipoEmissao = 9;
  e.Contingencia = ContingenciaDoEnvio{e.Emissao, "SEFAZ sem resposta na autorizacao da NFC-e no caixa"};
  e.Chave = nfe::teste::Chave("35", "2603", "12345678000195", 65, 1, 77, 9, "87654321");
  auto r = f.autoridade.sefaz->EmitirContingencia(e);
  // Building offline must not reach the authority: the fake has counted no request of any kind.
  EXPECT_EQ(f.Total(), 0);
  EXPECT_EQ(r.Status, "CONTINGENCIA");
  EXPECT_EQ(r.Codigo, "CONTINGENCIA");
  EXPECT_FALSE(r.Autorizado);
  EXPECT_EQ(r.Motivo, kMotivoContingencia);
  EXPECT_NO_THROW(nfe::teste::EsquemasDoBuild()->Validar("nfe_v4.00.xsd", r.XML));
  EXPECT_EQ(nfe::teste::VerificarComXmlsec(r.XML, "infNFe"), "");
  EXPECT_NE(r.XML.find("<tpEmis>9</tpEmis>"), std::string::npos);
  EXPECT_NE(r.XML.find("<infNFeSupl>"), std::string::npos);
  EXPECT_NE(r.QRCodeURL.find(e.Chave + "|3|2|"), std::string::npos) << r.QRCodeURL;

  // Anything but an offline NFC-e is refused before building.
  auto online = Envio();
  EXPECT_EQ(CodigoDoErro([&] { f.autoridade.sefaz->EmitirContingencia(online); }), "CONTINGENCIA_INVALIDA");
  // Has the same emission type and contingency data as the note accepted above, but model 55.
  auto nfe = Envio(55);
  nfe.TipoEmissao = 9;
  nfe.Contingencia = e.Contingencia;
  EXPECT_EQ(CodigoDoErro([&] { f.autoridade.sefaz->EmitirContingencia(nfe); }), "CONTINGENCIA_INVALIDA");
}

TEST(FiscalSefazEventos, TransmissaoDuplicadaConsultaEFalhaDeTransporte) {
  SefazProgramavel f;
  auto e = Envio(65, 78);
  e.TipoEmissao = 9;
  e.Contingencia = ContingenciaDoEnvio{e.Emissao, "SEFAZ sem resposta na autorizacao da NFC-e no caixa"};
  e.Chave = nfe::teste::Chave("35", "2603", "12345678000195", 65, 1, 78, 9, "87654321");
  // This signed XML is reused by every transmission below, as a note issued offline is sent later
  // without being built again.
  auto offline = f.autoridade.sefaz->EmitirContingencia(e);
  const auto ctx = Context::Background();
  auto& s = *f.autoridade.sefaz;

  // Authorised, and the answer lost on the way back.
  f.autorizacao = SefazProgramavel::Autorizacao::AutorizarEDerrubar;
  // The fake records the note before dropping the connection, so the caller gets an error while
  // the authority already holds the authorisation.
  EXPECT_EQ(CodigoDoErro([&] { s.Transmitir(ctx, 65, e.Chave, offline.XML, e.Credenciais); }), "SEFAZ_SEM_RESPOSTA");
  EXPECT_EQ(f.Situacao(e.Chave), "AUTORIZADO");

  // The resend is a duplicate: the consultation brings the authorisation on record.
  f.autorizacao = SefazProgramavel::Autorizacao::Autorizar;
  // The key is already in the fake's registry, so the answer is 204. Transmitir does not report
  // that as a rejection: it consults the note and returns the authorisation found there.
  auto r = s.Transmitir(ctx, 65, e.Chave, offline.XML, e.Credenciais);
  EXPECT_TRUE(r.Autorizado);
  EXPECT_EQ(r.Status, "AUTORIZADO");
  EXPECT_EQ(r.Protocolo, "135260000012345");
  EXPECT_NE(r.XML.find("<nfeProc"), std::string::npos);
  EXPECT_NE(r.XML.find("<infNFeSupl>"), std::string::npos);
  // Two transmissions, the lost one and the resend, but a single consultation: the dropped
  // connection did not trigger one by itself.
  EXPECT_EQ(f.Pedidos("autorizacao"), 2);
  EXPECT_EQ(f.Pedidos("consulta"), 1);

  f.autorizacao = SefazProgramavel::Autorizacao::Parada108;
  // The fake answers 108 before looking at the key or the registry, so the XML need not match this
  // other key. A paused service leaves the note PROCESSANDO, neither refused nor thrown as an
  // error.
  auto parada = s.Transmitir(ctx, 65, Envio(65, 79).Chave, offline.XML, e.Credenciais);
  EXPECT_EQ(parada.Status, "PROCESSANDO");
  EXPECT_EQ(parada.Codigo, "108");

  // Events and queries without an answer are SEFAZ_SEM_RESPOSTA with the cause in the text.
  f.autorizacao = SefazProgramavel::Autorizacao::Silenciar;
  // Destroying the server is what makes the consultation fail, since the switch above only affects
  // authorisations. The provider is owned separately and s stays valid, but the fake can no longer
  // be used in this test.
  f.autoridade.falsa.reset();
  try {
    s.Consultar(ctx, e.Credenciais, DocumentoConsultado{e.Chave, "", 65, ""});
    // Without this, a consultation that returned normally would skip the checks in the catch and
    // the test would pass.
    ADD_FAILURE() << "consultou sem SEFAZ";
  } catch (const apperr::Error& x) {
    EXPECT_EQ(x.code(), "SEFAZ_SEM_RESPOSTA");
    EXPECT_EQ(x.kind(), apperr::kExternalService);
    // Only the start and the end are fixed; the cause between them comes from the transport and
    // may vary.
    EXPECT_TRUE(x.message().starts_with("A SEFAZ não respondeu: ")) << x.message();
    EXPECT_TRUE(x.message().ends_with(". Tente de novo em instantes.")) << x.message();
  }
}

}  // namespace
}  // namespace tivra::fiscal
