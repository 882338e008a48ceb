#include "nfe/documento.h"

#include "nfe/erros.h"
#include "nfe/impostos.h"

namespace tivra::nfe {
namespace {

constexpr const char* kNomeHomologacao = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";

void documento(no& pai, const std::string& doc) {
  if (doc.size() == 11)
    pai.filho("CPF", doc);
  else
    pai.filhoSe("CNPJ", doc);
}

no endereco(const char* nome, const Endereco& e, bool pais) {
  no g(nome);
  g.filhoSe("xLgr", texto(e.Logradouro, 60));
  g.filhoSe("nro", texto(e.Numero, 60));
  g.filhoSe("xCpl", texto(e.Complemento, 60));
  g.filhoSe("xBairro", texto(e.Bairro, 60));
  g.filhoSe("cMun", e.CodigoIBGE);
  g.filhoSe("xMun", texto(e.Municipio, 60));
  g.filhoSe("UF", e.UF);
  g.filhoSe("CEP", digitos(e.CEP));
  if (pais) {
    g.filho("cPais", "1058");
    g.filho("xPais", "Brasil");
  }
  auto fone = digitos(e.Telefone);
  if (fone.size() >= 6 && fone.size() <= 14) g.filho("fone", fone);
  return g;
}

no ide(const Nota& n, int64_t tpEmis) {
  no g("ide");
  g.filho("cUF", n.Chave.substr(0, 2));
  g.filhoSe("cNF", n.CodigoNumerico);
  auto natOp = texto(n.NaturezaOperacao, 60);
  g.filho("natOp", natOp.empty() ? std::string("Venda de mercadoria") : natOp);
  g.filho("mod", std::to_string(n.Modelo));
  g.filho("serie", std::to_string(n.Serie));
  g.filho("nNF", std::to_string(n.Numero));
  g.filho("dhEmi", dataHora(n.Emissao));
  if (n.Modelo == 55) g.filho("dhSaiEnt", dataHora(n.DataSaida ? *n.DataSaida : n.Emissao));
  g.filho("tpNF", "1");
  bool interestadual = n.Destinatario && n.Destinatario->Endereco && !n.Destinatario->Endereco->UF.empty() &&
                       n.Destinatario->Endereco->UF != n.Emitente.Endereco.UF;
  g.filho("idDest", interestadual ? "2" : "1");
  g.filhoSe("cMunFG", n.Emitente.Endereco.CodigoIBGE);
  g.filho("tpImp", n.Modelo == 65 ? "4" : "1");
  g.filho("tpEmis", std::to_string(tpEmis));
  g.filho("cDV", n.Chave.substr(43, 1));
  g.filho("tpAmb", std::to_string(n.Ambiente));
  g.filho("finNFe", std::to_string(n.Finalidade == 0 ? 1 : n.Finalidade));
  g.filho("indFinal", (!n.ConsumidorFinal || *n.ConsumidorFinal) ? "1" : "0");
  g.filho("indPres", n.Presenca.empty() ? std::string("1") : n.Presenca);
  g.filho("procEmi", "0");
  g.filhoSe("verProc", texto(n.VersaoProcesso, 20));
  if (n.Contingencia && tpEmis != 1) {
    g.filho("dhCont", dataHora(n.Contingencia->Entrada));
    g.filhoSe("xJust", texto(n.Contingencia->Justificativa, 256));
  }
  for (const auto& r : n.Referencias) g.filho("NFref").filhoSe("refNFe", digitos(r));
  return g;
}

no emit(const Emitente& e) {
  no g("emit");
  documento(g, e.Documento);
  g.filhoSe("xNome", texto(e.Nome, 60));
  g.filhoSe("xFant", texto(e.Fantasia, 60));
  g.filho(endereco("enderEmit", e.Endereco, true));
  auto ie = digitos(e.InscricaoEstadual);
  g.filho("IE", ie.empty() ? std::string("ISENTO") : ie);
  g.filho("CRT", std::to_string(e.CRT));
  return g;
}

no dest(const Nota& n) {
  const auto& d = *n.Destinatario;
  no g("dest");
  documento(g, d.Documento);
  if (n.Modelo == 55 && n.Ambiente == 2)
    g.filho("xNome", kNomeHomologacao);
  else
    g.filhoSe("xNome", texto(d.Nome, 60));
  if (d.Endereco && !d.Endereco->Logradouro.empty())
    g.filho(endereco("enderDest", *d.Endereco, !d.Endereco->CEP.empty()));
  auto ie = digitos(d.InscricaoEstadual);
  if (!ie.empty()) {
    g.filho("indIEDest", "1");
    g.filho("IE", ie);
  } else {
    g.filho("indIEDest", "9");
  }
  g.filhoSe("email", texto(d.Email, 60));
  return g;
}

no transp(const Nota& n) {
  no g("transp");
  if (!n.Transporte) {
    g.filho("modFrete", "9");
    return g;
  }
  const auto& t = *n.Transporte;
  g.filho("modFrete", std::to_string(t.ModFrete));
  if (t.Transportadora) {
    const auto& c = *t.Transportadora;
    no& tr = g.filho("transporta");
    auto doc = digitos(c.Documento);
    if (doc.size() == 11)
      tr.filho("CPF", doc);
    else
      tr.filhoSe("CNPJ", doc);
    tr.filhoSe("xNome", texto(c.Nome, 60));
    tr.filhoSe("IE", digitos(c.InscricaoEstadual));
    tr.filhoSe("xEnder", texto(c.Endereco, 60));
    tr.filhoSe("xMun", texto(c.Municipio, 60));
    std::string uf = c.UF;
    for (auto& ch : uf)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    tr.filhoSe("UF", uf);
  }
  for (const auto& v : t.Volumes) {
    no& vol = g.filho("vol");
    if (v.Quantidade > 0) vol.filho("qVol", std::to_string(v.Quantidade));
    vol.filhoSe("esp", texto(v.Especie, 60));
    vol.filhoSe("marca", texto(v.Marca, 60));
    vol.filhoSe("nVol", texto(v.Numeracao, 60));
    if (v.PesoLiquido > Decimal(0)) vol.filho("pesoL", tresCasas(v.PesoLiquido));
    if (v.PesoBruto > Decimal(0)) vol.filho("pesoB", tresCasas(v.PesoBruto));
  }
  return g;
}

no cobr(const Cobranca& c) {
  no g("cobr");
  no& fat = g.filho("fat");
  fat.filhoSe("nFat", texto(c.Numero, 60));
  fat.filho("vOrig", dinheiro(c.ValorOriginal));
  fat.filho("vDesc", dinheiro(c.Desconto));
  fat.filho("vLiq", dinheiro(c.ValorOriginal - c.Desconto));
  for (const auto& d : c.Duplicatas) {
    no& dup = g.filho("dup");
    dup.filhoSe("nDup", texto(d.Numero, 60));
    dup.filho("dVenc", data(d.Vencimento));
    dup.filho("vDup", dinheiro(d.Valor));
  }
  return g;
}

no pag(const Nota& n, const Decimal& totalDaNota) {
  if (n.Pagamentos.empty()) throw ErroDeNota("nfe: nota sem pagamento");
  no g("pag");
  Decimal soma;
  bool semPagamento = true;
  for (const auto& p : n.Pagamentos) {
    no& det = g.filho("detPag");
    det.filhoSe("indPag", p.Indicador);
    det.filhoSe("tPag", p.Codigo);
    if (p.Codigo == "99") {
      auto x = texto(p.Descricao, 60);
      size_t caracteres = 0;
      for (unsigned char c : x) caracteres += (c & 0xC0) != 0x80;
      det.filho("xPag", caracteres < 2 ? std::string("Outros") : x);
    }
    auto v = p.Valor.Round(2);
    det.filho("vPag", dinheiro(v));
    if (p.Codigo == "03" || p.Codigo == "04") det.filho("card").filho("tpIntegra", "2");
    soma += v;
    semPagamento = semPagamento && p.Codigo == "90";
  }
  auto troco = n.Troco.Round(2);
  auto total = totalDaNota.Round(2);
  if (semPagamento) {
    if (!soma.IsZero()) throw ErroDeNota("nfe: sem pagamento (90) com valor " + dinheiro(soma));
    return g;
  }
  if (soma - troco != total)
    throw ErroDeNota("nfe: pagamentos (" + dinheiro(soma) + ") menos troco (" + dinheiro(troco) +
                     ") não fecham com o total (" + dinheiro(total) + ")");
  if (!troco.IsZero()) g.filho("vTroco", dinheiro(troco));
  return g;
}

}  // namespace

std::string Montar(const Nota& n) {
  if (n.Chave.size() != 44)
    throw ErroDeNota("nfe: chave de acesso com " + std::to_string(n.Chave.size()) + " caracteres");
  if (n.Itens.empty()) throw ErroDeNota("nfe: nota sem itens");
  int64_t tpEmis = n.TipoEmissao == 0 ? 1 : n.TipoEmissao;
  if (tpEmis != 1 && !n.Contingencia) throw ErroDeNota("nfe: emissão em contingência sem data e justificativa");

  no raiz("NFe");
  raiz.atributo("xmlns", kNamespaceNFe);
  no& inf = raiz.filho("infNFe");
  inf.atributo("versao", "4.00");
  inf.atributo("Id", "NFe" + n.Chave);
  inf.filhos.reserve(n.Itens.size() + 10);
  inf.filho(ide(n, tpEmis));
  inf.filho(emit(n.Emitente));
  if (n.Destinatario) inf.filho(dest(n));
  totais t;
  for (size_t i = 0; i < n.Itens.size(); ++i)
    inf.filho(detalhe(static_cast<int>(i + 1), n.Emitente.CRT, t, n.Itens[i]));
  inf.filho(total(t));
  inf.filho(transp(n));
  if (n.Cobranca && !n.Cobranca->Duplicatas.empty()) inf.filho(cobr(*n.Cobranca));
  inf.filho(pag(n, t.nota()));
  auto cpl = texto(n.InformacoesComplementares, 5000);
  if (!cpl.empty()) inf.filho("infAdic").filho("infCpl", cpl);
  if (n.ResponsavelTecnico && !n.ResponsavelTecnico->CNPJ.empty()) {
    const auto& r = *n.ResponsavelTecnico;
    no& rt = inf.filho("infRespTec");
    rt.filhoSe("CNPJ", digitos(r.CNPJ));
    rt.filhoSe("xContato", texto(r.Contato, 60));
    rt.filhoSe("email", texto(r.Email, 60));
    rt.filhoSe("fone", digitos(r.Telefone));
  }
  if (n.Modelo == 65 && !(n.QRCode.empty() && tpEmis == 9)) {
    if (n.QRCode.empty() || n.URLChave.empty()) throw ErroDeNota("nfe: NFC-e sem QR Code");
    no& supl = raiz.filho("infNFeSupl");
    supl.filho("qrCode", n.QRCode);
    supl.filho("urlChave", n.URLChave);
  }
  std::string saida;
  saida.reserve(2048 + n.Itens.size() * 1024);
  raiz.escrever(saida);
  return saida;
}

std::string InserirQRCode(std::string_view assinado, std::string_view qrCode, std::string_view urlChave) {
  auto pos = assinado.find("<Signature");
  if (pos == std::string_view::npos) throw ErroDeNota("nfe: nota sem assinatura para receber o QR Code");
  no supl("infNFeSupl");
  supl.filhoSe("qrCode", std::string(qrCode));
  supl.filhoSe("urlChave", std::string(urlChave));
  std::string saida;
  saida.reserve(assinado.size() + qrCode.size() + urlChave.size() + 64);
  saida.append(assinado.substr(0, pos));
  supl.escrever(saida);
  saida.append(assinado.substr(pos));
  return saida;
}

std::string DigestValue(std::string_view assinado) {
  constexpr std::string_view abre = "<DigestValue>", fecha = "</DigestValue>";
  auto a = assinado.find(abre);
  auto f = assinado.find(fecha);
  if (a == std::string_view::npos || f == std::string_view::npos || f < a + abre.size()) return {};
  return std::string(assinado.substr(a + abre.size(), f - a - abre.size()));
}

}  // namespace tivra::nfe
