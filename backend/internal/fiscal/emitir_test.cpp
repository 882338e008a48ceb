// Issuing through a direct provider stand-in: the outcome is stored even when the request
// gives up during the exchange, and a note that may have left never ends REJEITADO.
#include <gtest/gtest.h>

#include <functional>

#include "estoque/cenario_test.h"
#include "fiscal/pfx_test.h"
#include "fiscal/service.h"

using namespace tivra;
using namespace tivra::fiscal;

namespace {

// Plays the direct provider: runs a step chosen by the test, then answers.
class ProviderDeTeste final : public Provider {
 public:
  // Must be set before a test issues anything: calling an empty std::function throws
  // std::bad_function_call, which would look like a failed exchange.
  std::function<RespostaFiscal(const Context&, const EnvioDocumento&)> autorizar;
  RespostaFiscal Autorizar(const Context& ctx, const EnvioDocumento& e) const override { return autorizar(ctx, e); }
  RespostaFiscal Cancelar(const Context&, const PedidoCancelamento&) const override { return {}; }
  RespostaFiscal CartaDeCorrecao(const Context&, const PedidoCorrecao&) const override { return {}; }
  RespostaFiscal Consultar(const Context&, const Credenciais&, const DocumentoConsultado&) const override { return {}; }
  RespostaFiscal Inutilizar(const Context&, const PedidoInutilizacao&) const override { return {}; }
  std::string Nome() const override { return "SEFAZ"; }
};

// SetUp prepares all that an issue through the direct provider uses here: tax data on the company,
// the SEFAZ configuration, an active certificate, a product with its NCM, and a finalised sale. A
// test then just scripts the provider's answer and calls Emitir.
class EmitirDireto : public estoque::teste::Cenario {
 protected:
  void SetUp() override {
    Cenario::SetUp();
    Banco().Consultar(
        "UPDATE companies SET cnpj = '11222333000181', inscricao_estadual = '110042490114', codigo_ibge = '3550308', "
        "uf = 'SP' WHERE id = $1",
        {empresaA.String()});
    svc = NovoService(NovoRepository(db_), db_, cofre::NovoCofre("chave-do-cofre-fiscal-de-teste-com-32-bytes"));
    // The service shares this object with the fixture, so a test can set or replace autorizar
    // after SetUp and the next issue uses it.
    svc->ComSefaz(provider);
    auto ctx = Em(empresaA);
    DefinirConfiguracaoRequest cfg;
    cfg.Provider = "SEFAZ";
    svc->DefinirConfiguracao(ctx, cfg);
    EnviarCertificadoRequest cert;
    cert.Nome = "A1";
    // Set before the file is made, because the same password locks the PFX below and is sent along
    // with it. The tests later expect it unchanged in the credentials.
    cert.Senha = "senha-do-pfx";
    // The name in the certificate carries the same CNPJ as the company row updated above.
    cert.Arquivo = teste::Base64(teste::GerarPFX("LOJA:11222333000181", {}, -3600, 86400 * 365, cert.Senha, false));
    cert.Ativar = true;
    svc->EnviarCertificado(ctx, cert);
    auto produto = Produto(empresaA, "P1", "Café", false);
    Banco().Consultar("UPDATE products SET ncm = '09012100' WHERE id = $1", {produto.String()});
    // The sale's total of 5 has to agree with its single line below, one unit at 5.
    venda =
        *Uuid::Parse(Banco().Valor("INSERT INTO sales (company_id, branch_id, numero, status, total, finalizada_em) "
                                   "VALUES ($1, $2, 1, 'FINALIZADA', 5, now()) RETURNING id",
                                   {empresaA.String(), matrizA.String()}));
    Banco().Consultar(
        "INSERT INTO sale_items (sale_id, product_id, sequencia, quantidade, preco_unitario, total, codigo, "
        "descricao, unidade) VALUES ($1, $2, 1, 1, 5, 5, 'P1', 'Café', 'UN')",
        {venda.String(), produto.String()});
  }
  // There is no filter on the document, so it suits tests that have a single one; the second issue
  // further down is read by its number instead. The parts are status, return code, XML and the
  // statuses of the events. A note without events would make the whole value NULL.
  std::string Linha() {
    return Banco().Valor(
        "SELECT status || '|' || COALESCE(codigo_retorno, '-') || '|' || COALESCE(xml_retorno, '-') || '|' || "
        "(SELECT string_agg(status, ',') FROM fiscal_events e WHERE e.document_id = d.id) FROM fiscal_documents d");
  }
  std::shared_ptr<ProviderDeTeste> provider = std::make_shared<ProviderDeTeste>();
  std::shared_ptr<Service> svc;
  Uuid venda;
};

}  // namespace

// The client's stop request comes in the middle of the exchange. The service must shield the
// provider from it and still store the answer, since the authority may have registered the note by
// then.
TEST_F(EmitirDireto, PedidoAbandonadoDuranteATrocaGuardaODesfecho) {
  std::stop_source cliente;
  provider->autorizar = [&](const Context& ctx, const EnvioDocumento& e) {
    EXPECT_FALSE(e.Credenciais.Certificado.empty());
    EXPECT_EQ(e.Credenciais.SenhaCertificado, "senha-do-pfx");
    e.GuardarAssinada("<NFe assinada/>");
    cliente.request_stop();  // the client goes away while the authority answers
    // ctx is the context the service handed over, not the caller's. A stop was requested one line
    // earlier, and this one must not notice it.
    EXPECT_FALSE(ctx.Cancelled());
    RespostaFiscal r;
    r.Autorizado = true;
    r.Status = "AUTORIZADO";
    r.Codigo = "100";
    r.Protocolo = "135260000000001";
    r.XML = "<nfeProc/>";
    r.QRCodeURL = "https://qr.exemplo/?p=1";
    return r;
  };
  auto ctx = Em(empresaA).WithStopToken(cliente.get_token());
  auto d = svc->Emitir(ctx, venda, 65);
  EXPECT_EQ(d.Status, "AUTORIZADO");
  // The final <nfeProc/> has taken the place of the signed XML stored during the exchange, and
  // there is one event for the whole issue.
  EXPECT_EQ(Linha(), "AUTORIZADO|100|<nfeProc/>|AUTORIZADO");
  EXPECT_EQ(d.QRCodeURL, "https://qr.exemplo/?p=1");
}

TEST_F(EmitirDireto, FalhaDepoisDeAssinarFicaProcessandoEAntesRejeita) {
  // Fails before GuardarAssinada is called, so nothing can have left: the note ends REJEITADO and
  // the error goes on to the caller.
  provider->autorizar = [](const Context&, const EnvioDocumento&) -> RespostaFiscal {
    throw apperr::Validation("NFE_FORA_DO_SCHEMA", "A nota não passou no schema");
  };
  try {
    svc->Emitir(Em(empresaA), venda, 65);
    ADD_FAILURE() << "a falha do provider não chegou ao chamador";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "NFE_FORA_DO_SCHEMA");
  }
  // The error's code is kept as the return code, and the dash shows that no XML was stored.
  EXPECT_EQ(Linha(), "REJEITADO|NFE_FORA_DO_SCHEMA|-|REJEITADO");

  // Signed and stored, then the exchange fails: the note may be at the authority.
  provider->autorizar = [](const Context&, const EnvioDocumento& e) -> RespostaFiscal {
    e.GuardarAssinada("<NFe assinada/>");
    throw std::runtime_error("conexão reiniciada pelo servidor");
  };
  // The same sale may be issued again because its first note was rejected. The new attempt takes
  // number 2 and does not reuse 1. Unlike the first failure, this one returns a document and
  // throws nothing.
  auto d = svc->Emitir(Em(empresaA), venda, 65);
  EXPECT_EQ(d.Status, "PROCESSANDO");
  EXPECT_EQ(d.Numero, 2);
  EXPECT_EQ(Banco().Valor("SELECT status || '|' || codigo_retorno || '|' || xml_retorno FROM fiscal_documents "
                          "WHERE numero = 2"),
            "PROCESSANDO|SEM_RESPOSTA|<NFe assinada/>");
  // Still live: the sale cannot be issued again until a consultation settles it.
  try {
    svc->Emitir(Em(empresaA), venda, 65);
    ADD_FAILURE() << "segunda emissão aceita";
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.message(), "Esta venda já possui documento fiscal PROCESSANDO para o modelo informado");
  }
}

TEST_F(EmitirDireto, SemProviderDiretoOuComProviderDesconhecido) {
  // Built on the same database, where SetUp configured SEFAZ, but never given a provider through
  // ComSefaz. The configuration asks for something this service lacks, hence 500 and not a client
  // error.
  auto semSefaz =
      NovoService(NovoRepository(db_), db_, cofre::NovoCofre("chave-do-cofre-fiscal-de-teste-com-32-bytes"));
  try {
    semSefaz->Emitir(Em(empresaA), venda, 65);
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "PROVIDER_UNAVAILABLE");
    EXPECT_EQ(e.status(), 500);
  }
  // The table's check keeps other values out; the choice refuses them all the same.
  try {
    svc->ProviderDe("FOCUS");
    ADD_FAILURE();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.code(), "INVALID_PROVIDER");
    EXPECT_EQ(e.status(), 422);
  }
  EXPECT_EQ(svc->ProviderDe("SIMULADO")->Nome(), "SIMULADO");
  EXPECT_EQ(svc->ProviderDe("SEFAZ")->Nome(), "SEFAZ");
  // Choosing the provider fails before a document row is written.
  EXPECT_EQ(Banco().Valor("SELECT count(*) FROM fiscal_documents"), "0");
}
