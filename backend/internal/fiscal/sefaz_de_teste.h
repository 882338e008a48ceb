#pragma once
// Test support for the direct provider (include from tests only): an envelope of the test
// shop and the fake authority behind a Sefaz provider (its roots and endpoints injected).
#include <string>
#include <vector>

#include "fiscal/configuracao.h"
#include "fiscal/sefaz_provider.h"
#include "nfe/sefaz_de_teste.h"

namespace tivra::fiscal::teste {

namespace ts = nfe::teste::sefaz;
using nfe::teste::D;

inline ItemDocumento Linha(const char* codigo, const char* qtd, const char* unit, const char* desc = "0",
                           const char* acr = "0") {
  ItemDocumento i;
  i.Codigo = codigo;
  i.Descricao = std::string("Produto ") + codigo;
  i.Unidade = "UN";
  i.Quantidade = D(qtd);
  i.ValorUnitario = D(unit);
  i.Desconto = D(desc);
  i.Acrescimo = D(acr);
  i.NCM = "09012100";
  i.CFOP = "5102";
  i.CSOSN = "102";
  i.CSTPIS = "49";
  i.CSTCOFINS = "49";
  return i;
}

// An NFC-e of the test shop in São Paulo, homologation, 25.00 + 6.45 paid with 50.00 cash.
inline EnvioDocumento Envio(int modelo = 65, int64_t numero = 1234) {
  EnvioDocumento e;
  const auto& certs = nfe::teste::CertificadosDeTeste();
  e.Credenciais.Ambiente = std::string(kHomologacao);
  e.Credenciais.Certificado = certs.Bytes("loja.p12");
  e.Credenciais.SenhaCertificado = certs.senha;
  e.Modelo = modelo;
  e.Serie = 1;
  e.Numero = numero;
  e.Chave = nfe::teste::Chave("35", "2603", "12345678000195", modelo, 1, numero, 1, "87654321");
  e.Emissao = nfe::teste::Em("America/Sao_Paulo", 2026, 3, 5, 14, 7, 9).instante;
  e.Emitente.Documento = "12345678000195";
  e.Emitente.Nome = "LOJA TESTE LTDA";
  e.Emitente.NomeFantasia = "Loja Teste";
  e.Emitente.InscricaoEstadual = "111222333444";
  e.Emitente.CRT = 1;
  e.Emitente.Logradouro = "Rua das Flores";
  e.Emitente.Numero = "100";
  e.Emitente.Bairro = "Centro";
  e.Emitente.CodigoIBGE = "3550308";
  e.Emitente.Municipio = "São Paulo";
  e.Emitente.UF = "SP";
  e.Emitente.CEP = "01001000";
  e.Itens = {Linha("CAFE", "2", "12.5"), Linha("PAO", "0.430", "15")};
  e.Pagamentos = {{"DINHEIRO", D("50.00"), D("18.55")}};
  e.Total = D("31.45");
  e.Referencia = "doc-1";
  if (modelo == 55) {
    Parte d;
    d.Documento = "98765432000198";
    d.Nome = "CLIENTE TESTE";
    d.Logradouro = "Av. Brasil";
    d.Numero = "1";
    d.Bairro = "Centro";
    d.CodigoIBGE = "3304557";
    d.Municipio = "Rio de Janeiro";
    d.UF = "RJ";
    d.CEP = "20000000";
    d.InscricaoEstadual = "ISENTO";
    e.Destinatario = d;
  }
  return e;
}

// A provider whose every endpoint is the fake's, trusting the test PKI's root.
struct Autoridade {
  std::unique_ptr<ts::SefazFalsa> falsa =
      std::make_unique<ts::SefazFalsa>(ts::Pki().servidor, std::vector{ts::Pki().intermediaria}, ts::Pki().acClientes);
  std::shared_ptr<Sefaz> sefaz;
  Autoridade() {
    auto url = falsa->URL();
    sefaz = std::make_shared<Sefaz>(nfe::teste::EsquemasDoBuild(), "9.9.9",
                                    nfe::PoolsDeConfianca::DePEM(ts::Pki().raiz.Pem(), ""),
                                    [url](int m, std::string_view uf, int amb, std::string_view s) {
                                      auto e = nfe::EnderecoDoServico(m, uf, amb, s);
                                      e.URL = url;
                                      return e;
                                    });
    sefaz->esperaRecibo = std::chrono::milliseconds(20);
  }
  void Responder(std::function<ts::RespostaFalsa(const ts::PedidoRecebido&)> f) { falsa->Responder(std::move(f)); }
};

inline ts::RespostaFalsa Protocolo(const std::string& chave, int cStat, const std::string& motivo) {
  return {200, ts::Envelope("NFeAutorizacao4",
                            ts::RetEnviNFe(104, "Lote processado", ts::ProtNFe(chave, cStat, motivo)), "")};
}

// The note inside a request body, as sent.
inline std::string NotaEnviada(const std::string& corpo) {
  auto i = corpo.find("<NFe ");
  auto f = corpo.find("</NFe>");
  return i == std::string::npos || f == std::string::npos ? "" : corpo.substr(i, f + 6 - i);
}

}  // namespace tivra::fiscal::teste
