#pragma once
// Test support for the direct provider (include from tests only): an envelope of the test
// shop and the fake authority behind a Sefaz provider (its roots and endpoints injected).
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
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
  e.Pagamentos = {{"DINHEIRO", D("31.45"), D("18.55")}};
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

// What a request to the fake asks for, by its message.
inline std::string TipoDoPedido(const std::string& corpo) {
  if (corpo.find("<enviNFe") != std::string::npos) return "autorizacao";
  if (corpo.find("<consReciNFe") != std::string::npos) return "recibo";
  if (corpo.find("<consSitNFe") != std::string::npos) return "consulta";
  if (corpo.find("<inutNFe") != std::string::npos) return "inutilizacao";
  auto t = corpo.find("<tpEvento>");
  if (corpo.find("<envEvento") != std::string::npos && t != std::string::npos) return corpo.substr(t + 10, 6);
  return "outro";
}

// The first element of that (unprefixed) name, start and end tags included.
inline std::string Elemento(const std::string& s, const std::string& nome) {
  auto i = s.find("<" + nome + " ");
  if (i == std::string::npos) i = s.find("<" + nome + ">");
  auto f = i == std::string::npos ? i : s.find("</" + nome + ">", i);
  return f == std::string::npos ? "" : s.substr(i, f + nome.size() + 3 - i);
}

inline std::string Entre(const std::string& s, const std::string& abre, const std::string& fecha) {
  auto i = s.find(abre);
  if (i == std::string::npos) return "";
  i += abre.size();
  auto f = s.find(fecha, i);
  return f == std::string::npos ? "" : s.substr(i, f - i);
}

// The answers of a fake authority that keeps what it authorised and cancelled, with behaviours
// switched at run time from the test's thread. Every request is counted by kind (TipoDoPedido).
// It makes no key and loads no schema, so a fake process serving it starts at once.
struct RespostasDaSefaz {
  // AutorizarESegurar records the note as authorised and never answers: the answer is held.
  enum class Autorizacao {
    Autorizar,
    Silenciar,
    Derrubar,
    Parada108,
    Parada109,
    AutorizarEDerrubar,
    AutorizarESegurar,
    Rejeitar
  };
  enum class Consulta { PeloRegistro, Autorizada, Cancelada, Desconhecida };
  std::atomic<Autorizacao> autorizacao{Autorizacao::Autorizar};
  std::atomic<Consulta> consulta{Consulta::PeloRegistro};
  // 135 registers (a note's second cancellation, a letter's repeated sequence: 573), else refuses
  std::atomic<int> statusEvento{135};
  std::atomic<bool> homologarInutilizacao{true};
  std::atomic<int> atrasoMs{0};  // every answer waits this long
  // As the authority does, a consultation lists the note's registered events, each with the
  // signed evento it received; off, it answers the note's situation alone.
  std::atomic<bool> eventoNaConsulta{true};
  // Registers the event as statusEvento says, then answers its batch (128) without its result.
  std::atomic<bool> eventoSemResultado{false};

  mutable std::mutex mu;
  std::map<std::string, int> pedidos;              // by kind
  std::map<std::string, std::string> registro;     // key -> AUTORIZADO / CANCELADO
  std::vector<std::string> inutilizados;           // "serie:ini-fim"
  std::map<std::string, std::vector<int>> cartas;  // key -> sequences of the letters registered
  std::map<std::string, std::string> eventos;      // key -> procEventoNFe of each event registered

  int Pedidos(const std::string& tipo) const {
    std::lock_guard lk(mu);
    auto it = pedidos.find(tipo);
    return it == pedidos.end() ? 0 : it->second;
  }
  int Total() const {
    std::lock_guard lk(mu);
    int n = 0;
    for (const auto& [k, v] : pedidos) n += v;
    return n;
  }
  std::string Situacao(const std::string& chave) const {
    std::lock_guard lk(mu);
    auto it = registro.find(chave);
    return it == registro.end() ? "" : it->second;
  }

  ts::RespostaFalsa Responder(const ts::PedidoRecebido& p) {
    auto tipo = TipoDoPedido(p.Corpo);
    {
      std::lock_guard lk(mu);
      ++pedidos[tipo];
    }
    auto r = Montar(tipo, p.Corpo);
    r.Atraso = std::chrono::milliseconds(atrasoMs.load());
    return r;
  }

  ts::RespostaFalsa Montar(const std::string& tipo, const std::string& corpo) {
    using ts::Envelope;
    if (tipo == "autorizacao") {
      auto chave = Entre(corpo, "Id=\"NFe", "\"");
      switch (autorizacao.load()) {
        case Autorizacao::Silenciar: {
          ts::RespostaFalsa r;
          r.Travar = true;
          return r;
        }
        case Autorizacao::Derrubar: {
          ts::RespostaFalsa r;
          r.Derrubar = true;
          return r;
        }
        case Autorizacao::Parada108:
          return {200, Envelope("NFeAutorizacao4", ts::RetEnviNFe(108, "Servico Paralisado Momentaneamente", ""), "")};
        case Autorizacao::Parada109:
          return {200, Envelope("NFeAutorizacao4", ts::RetEnviNFe(109, "Servico Paralisado sem Previsao", ""), "")};
        case Autorizacao::Rejeitar:
          return Protocolo(chave, 539, "Rejeicao: Duplicidade de NF-e com diferenca na Chave de Acesso");
        default:
          break;
      }
      std::lock_guard lk(mu);
      if (registro.contains(chave)) return Protocolo(chave, 204, "Rejeicao: Duplicidade de NF-e");
      registro[chave] = "AUTORIZADO";
      auto r = Protocolo(chave, 100, "Autorizado o uso da NF-e");
      r.Derrubar = autorizacao.load() == Autorizacao::AutorizarEDerrubar;
      r.Travar = autorizacao.load() == Autorizacao::AutorizarESegurar;
      return r;
    }
    if (tipo == "consulta") {
      auto chave = Entre(corpo, "<chNFe>", "</chNFe>");
      auto situacao = Situacao(chave);
      int cStat = 217;
      switch (consulta.load()) {
        case Consulta::Autorizada:
          cStat = 100;
          break;
        case Consulta::Cancelada:
          cStat = 101;
          break;
        case Consulta::Desconhecida:
          cStat = 217;
          break;
        case Consulta::PeloRegistro:
          cStat = situacao == "AUTORIZADO" ? 100 : situacao == "CANCELADO" ? 101 : 217;
      }
      std::string extra;
      if (cStat != 217 && eventoNaConsulta.load()) {
        std::lock_guard lk(mu);
        extra = eventos[chave];
      }
      std::string motivo = cStat == 100   ? "Autorizado o uso da NF-e"
                           : cStat == 101 ? "Cancelamento de NF-e homologado"
                                          : "Rejeicao: NF-e inexistente na base de dados da SEFAZ";
      std::string prot = cStat == 217 ? "" : ts::ProtNFe(chave, 100, "Autorizado o uso da NF-e");
      return {200, Envelope("NFeConsultaProtocolo4",
                            "<retConsSitNFe xmlns=\"" + ts::NS +
                                "\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>" +
                                std::to_string(cStat) + "</cStat><xMotivo>" + motivo +
                                "</xMotivo><cUF>35</cUF><dhRecbto>2026-03-06T10:00:00-03:00</dhRecbto><chNFe>" + chave +
                                "</chNFe>" + prot + extra + "</retConsSitNFe>",
                            "")};
    }
    if (tipo == "110111" || tipo == "110112" || tipo == "110110") {
      auto chave = Entre(corpo, "<chNFe>", "</chNFe>");
      int seq = std::atoi(Entre(corpo, "<nSeqEvento>", "</nSeqEvento>").c_str());
      int st = statusEvento.load();
      if (st == 135 && tipo != "110110") {
        // As the authority does, a note's second cancellation is a duplicate (573).
        std::lock_guard lk(mu);
        if (tipo == "110111" && registro[chave] == "CANCELADO")
          st = 573;
        else
          registro[chave] = "CANCELADO";
      }
      if (st == 135 && tipo == "110110") {
        // As the authority does, a letter under a sequence it already holds for the note is a
        // duplicate (573), whatever its text.
        std::lock_guard lk(mu);
        auto& seqs = cartas[chave];
        if (std::find(seqs.begin(), seqs.end(), seq) != seqs.end())
          st = 573;
        else
          seqs.push_back(seq);
      }
      auto resposta = ts::RetEnvEvento(128, chave, tipo, st, seq);
      if (st == 135) {
        // Kept as the authority keeps it: the evento as signed and sent, with its result.
        std::lock_guard lk(mu);
        eventos[chave] += "<procEventoNFe versao=\"1.00\">" + Elemento(corpo, "evento") +
                          Elemento(resposta, "retEvento") + "</procEventoNFe>";
      }
      if (eventoSemResultado.load()) resposta = ts::RetEnvEvento(128, chave, tipo, 0, seq);
      return {200, Envelope("NFeRecepcaoEvento4", resposta, "")};
    }
    if (tipo == "inutilizacao") {
      bool ok = homologarInutilizacao.load();
      auto serie = Entre(corpo, "<serie>", "</serie>");
      auto ini = Entre(corpo, "<nNFIni>", "</nNFIni>");
      auto fim = Entre(corpo, "<nNFFin>", "</nNFFin>");
      // As the authority does, a range holding a number already voided is refused with 256.
      bool jaInutilizado = false;
      if (ok) {
        std::lock_guard lk(mu);
        for (const auto& v : inutilizados) {
          auto dp = v.find(':'), tr = v.find('-'), fimDaFaixa = v.rfind(':');
          if (v.substr(0, dp) != serie) continue;
          auto a = std::stoll(v.substr(dp + 1, tr - dp - 1)), b = std::stoll(v.substr(tr + 1, fimDaFaixa - tr - 1));
          if (a <= std::stoll(fim) && std::stoll(ini) <= b) jaInutilizado = true;
        }
        if (!jaInutilizado)
          inutilizados.push_back(serie + ":" + ini + "-" + fim + ":" + Entre(corpo, "<ano>", "</ano>"));
      }
      return {200,
              Envelope("NFeInutilizacao4",
                       "<retInutNFe xmlns=\"" + ts::NS +
                           "\" versao=\"4.00\"><infInut><tpAmb>2</tpAmb><verAplic>x</verAplic><cStat>" +
                           (jaInutilizado ? "256"
                            : ok          ? "102"
                                          : "241") +
                           "</cStat><xMotivo>" +
                           (jaInutilizado ? "Rejeicao: Uma NF-e da faixa ja esta inutilizada na Base de dados da SEFAZ"
                            : ok          ? "Inutilizacao de numero homologado"
                                          : "Rejeicao: Um numero da faixa ja foi utilizado") +
                           "</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>" +
                           serie + "</serie><nNFIni>" + ini + "</nNFIni><nNFFin>" + fim +
                           "</nNFFin><dhRecbto>2026-03-06T10:00:00-03:00</dhRecbto>" +
                           (ok && !jaInutilizado ? "<nProt>135260000055555</nProt>" : "") + "</infInut></retInutNFe>",
                       "")};
    }
    return {500, "pedido desconhecido"};
  }
};

// Those answers served by the in-process fake behind a Sefaz provider.
struct SefazProgramavel : RespostasDaSefaz {
  Autoridade autoridade;
  SefazProgramavel() {
    autoridade.Responder([this](const ts::PedidoRecebido& p) { return Responder(p); });
  }
};

}  // namespace tivra::fiscal::teste
