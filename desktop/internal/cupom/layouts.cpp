// The receipt layouts, line by line.
#include <algorithm>

#include "cupom/cupom.h"
#include "impressao/cupom.h"

namespace tivra::cupom {

using impressao::Cupom;

namespace {

// With no trade name the legal name moves up to the bold line instead of leaving a gap there.
void CabecalhoDoEmitente(Cupom& c, const Emitente& e) {
  if (!e.nome_fantasia.empty()) {
    c.Negrito(e.nome_fantasia, true);
    c.Centro(e.razao_social);
  } else {
    c.Negrito(e.razao_social, true);
  }
  std::string doc = "CNPJ: " + Documento(e.cnpj);
  if (!e.inscricao_estadual.empty()) doc += " IE: " + e.inscricao_estadual;
  c.Centro(doc);
  // The dash appears only when both parts exist: "Rua A, 10" with Santos and SP gives "Rua A, 10 -
  // Santos/SP". With neither part, no line is printed.
  std::string endereco = e.endereco;
  if (!e.municipio.empty()) {
    std::string cidade = e.municipio + "/" + e.uf;
    endereco = endereco.empty() ? cidade : endereco + " - " + cidade;
  }
  if (!endereco.empty()) c.Centro(endereco);
}

// Prints an item on two lines, plus a third when it has a discount. The DANFE and the sale receipt
// share it, so the column headings in both must change along with it.
void ItemDoCupom(Cupom& c, size_t n, const Item& i) {
  c.Linha(Preencher(static_cast<int64_t>(n), 3) + " " + i.codigo + " " + i.descricao);
  // Colunado keeps the two leading spaces as an indent. Quantity 2.000, unit UN and price 3.5 give
  // "2 UN x 3,50" on the left and the item total on the right.
  c.Colunado("  " + Quantidade(i.quantidade) + " " + i.unidade + " x " + Moeda(i.valor_unitario), Moeda(i.valor_total));
  if (Positivo(i.desconto)) c.Colunado("  desconto", "-" + Moeda(i.desconto));
}

}  // namespace

// Lines reach the paper in the order of the calls. Amounts print as the record gives them: none is
// added up here or compared with the items.
std::string DANFE(int colunas, const Danfe& d) {
  Cupom c(colunas);
  CabecalhoDoEmitente(c, d.emitente);
  c.Separador();
  c.Negrito("DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica", true);
  if (d.homologacao) c.Negrito("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", true);
  // The status is compared as exact text, so only this spelling prints the notice.
  if (d.status == "CANCELADO") c.Negrito("NOTA FISCAL CANCELADA", true);
  if (d.contingencia) c.Negrito("EMITIDA EM CONTINGÊNCIA", true);
  c.Separador();
  c.Linha("# Código Descrição");
  c.Colunado("  Qtde Un x Vl.Unit", "Vl.Total");
  for (size_t i = 0; i < d.itens.size(); ++i) ItemDoCupom(c, i + 1, d.itens[i]);
  c.Separador();
  // Counts item lines, not units: a single line with quantity 5 shows 1.
  c.Colunado("Qtde. total de itens", std::to_string(d.itens.size()));
  c.Colunado("Valor total R$", Moeda(d.valor_produtos));
  if (Positivo(d.desconto)) c.Colunado("Desconto R$", Moeda(d.desconto));
  if (Positivo(d.frete)) c.Colunado("Frete R$", Moeda(d.frete));
  c.Destaque("Valor a Pagar R$", Moeda(d.valor_total));
  c.Colunado("FORMA DE PAGAMENTO", "VALOR PAGO R$");
  for (auto& p : d.pagamentos) c.Colunado(p.descricao, Moeda(p.valor));
  if (Positivo(d.troco)) c.Colunado("Troco R$", Moeda(d.troco));
  c.Separador();
  c.Negrito("Consulte pela Chave de Acesso em", true);
  c.Centro(d.url_consulta);
  c.Centro(ChaveEmBlocos(d.chave));
  c.Separador();
  // A consumer record without a document prints as unidentified, even when it carries a name.
  if (d.consumidor && !d.consumidor->documento.empty()) {
    std::string linha =
        "CONSUMIDOR - " + TipoDoDocumento(d.consumidor->documento) + " " + Documento(d.consumidor->documento);
    if (!d.consumidor->nome.empty()) linha += " - " + d.consumidor->nome;
    c.Centro(linha);
  } else {
    c.Centro("CONSUMIDOR NÃO IDENTIFICADO");
  }
  c.Negrito("NFC-e nº " + Preencher(d.numero, 9) + " Série " + Preencher(d.serie, 3) + " " + DataHora(d.emissao, true),
            true);
  // The protocol takes precedence over contingency: a note issued in contingency and since
  // authorised keeps the notice at the top but shows its protocol here. With neither, this block
  // prints nothing.
  if (d.protocolo) {
    c.Centro("Protocolo de autorização: " + *d.protocolo);
  } else if (d.contingencia) {
    c.Negrito("EMITIDA EM CONTINGÊNCIA", true);
    c.Centro("Pendente de autorização");
  }
  if (d.autorizado_em) c.Centro("Data de autorização: " + DataHora(*d.autorizado_em, true));
  // Without a URL the reason is printed in place of the code, and the rest of the receipt is
  // unaffected.
  if (!d.qrcode_url.empty()) {
    c.Avancar(1);
    c.QRCode(d.qrcode_url);
  } else {
    c.Centro("QR Code indisponível: " + d.motivo_sem_qrcode);
  }
  return c.Bytes();
}

std::string ComprovanteDeVenda(int colunas, const Comprovante& v, const Relogio& agora) {
  Cupom c(colunas);
  c.Negrito(v.empresa, true);
  if (!v.filial.empty()) c.Centro(v.filial);
  c.Separador();
  c.Negrito("COMPROVANTE DE VENDA", true);
  c.Negrito("NÃO É DOCUMENTO FISCAL", true);
  // The clock is read only for a second copy, to stamp the time of reprinting. The date of the
  // sale itself follows in both cases.
  if (v.segunda_via) {
    c.Negrito("2ª VIA", true);
    c.Centro("Reimpresso em " + DataHora(agora(), false));
  }
  c.Centro("Venda nº " + v.numero + " · " + DataHora(v.data, false));
  c.Separador();
  c.Colunado("  Qtde Un x Vl.Unit", "Vl.Total");
  for (size_t i = 0; i < v.itens.size(); ++i) ItemDoCupom(c, i + 1, v.itens[i]);
  c.Separador();
  c.Colunado("Subtotal R$", Moeda(v.subtotal));
  if (Positivo(v.desconto)) c.Colunado("Desconto R$", Moeda(v.desconto));
  if (Positivo(v.acrescimo)) c.Colunado("Acréscimo R$", Moeda(v.acrescimo));
  c.Destaque("TOTAL R$", Moeda(v.total));
  for (auto& p : v.pagamentos) c.Colunado(p.descricao, Moeda(p.valor));
  if (Positivo(v.troco)) c.Colunado("Troco R$", Moeda(v.troco));
  c.Separador();
  if (!v.cliente.empty()) c.Centro("Cliente: " + v.cliente);
  if (!v.operador.empty()) c.Centro("Operador: " + v.operador);
  return c.Bytes();
}

std::string FechamentoDeCaixa(int colunas, const Fechamento& f) {
  Cupom c(colunas);
  c.Negrito(f.empresa, true);
  c.Separador();
  c.Negrito("FECHAMENTO DE CAIXA", true);
  c.Centro("NÃO É DOCUMENTO FISCAL");
  c.Separador();
  c.Linha(f.caixa);
  if (!f.operador.empty()) c.Linha("Operador: " + f.operador);
  c.Colunado("Aberto em", DataHora(f.aberta_em, false));
  c.Colunado("Fechado em", DataHora(f.fechada_em, false));
  c.Separador();
  c.Colunado("Abertura", Moeda(f.abertura));
  c.Colunado("Vendas em dinheiro", Moeda(f.vendas_dinheiro));
  // The pointers refer to strings inside f, which outlives the array, so no amount is copied. The
  // order here is the print order.
  const std::pair<const char*, const std::string*> movimentos[] = {
      {"Suprimentos", &f.suprimentos},
      {"Sangrias", &f.sangrias},
      {"Devoluções", &f.devolucoes},
      {"Cancelamentos", &f.cancelamentos},
  };
  // Movements of zero are left out, while the opening, cash sales, expected and counted amounts
  // print even at zero.
  for (auto& [rotulo, valor] : movimentos)
    if (!Zero(*valor)) c.Colunado(rotulo, Moeda(*valor));
  c.Colunado("Dinheiro esperado", Moeda(f.esperado));
  c.Colunado("Dinheiro contado", Moeda(f.contado));
  std::string rotulo = "CONFERE";
  // Zero is ruled out first, so Positivo only has to tell the signs apart: 5.00 gives SOBRA and
  // -5.00 gives FALTA.
  if (!Zero(f.diferenca)) rotulo = Positivo(f.diferenca) ? "SOBRA" : "FALTA";
  std::string diferenca = Moeda(f.diferenca);
  // The label already tells the direction, so the minus is dropped: -5.00 prints as FALTA R$ 5,00.
  if (diferenca.starts_with('-')) diferenca.erase(0, 1);
  c.Destaque(rotulo + " R$", diferenca);
  if (!f.observacao.empty()) c.Linha("Obs.: " + f.observacao);
  if (!f.formas.empty()) {
    c.Separador();
    c.Negrito("RECEBIMENTOS POR FORMA", false);
    // The count joins the label, as in "Pix (3x)", with the amount at the right.
    for (auto& fr : f.formas) c.Colunado(fr.descricao + " (" + std::to_string(fr.quantidade) + "x)", Moeda(fr.valor));
  }
  c.Separador();
  // The blank lines leave room to sign above the rule.
  c.Avancar(3);
  // The rule is at most 32 characters and shrinks with narrower paper, so it does not wrap.
  c.Centro(std::string(static_cast<size_t>(std::min(c.Colunas(), 32)), '_'));
  c.Centro("Assinatura do operador");
  return c.Bytes();
}

std::string PixParaPagar(int colunas, std::string_view empresa, std::string_view codigo, std::string_view valor,
                         std::string_view chave, std::string_view recebedor, std::string_view cidade) {
  Cupom c(colunas);
  // The separator belongs to the company name; without a name both are left out.
  if (!empresa.empty()) {
    c.Negrito(empresa, true);
    c.Separador();
  }
  c.Negrito("PAGAMENTO COM PIX", true);
  c.Centro("NÃO É DOCUMENTO FISCAL");
  c.Separador();
  c.Destaque("Valor R$", Moeda(valor));
  c.Avancar(1);
  // The code is encoded exactly as given. The amount printed above comes from a separate argument
  // and is not compared with it.
  c.QRCode(codigo);
  c.Centro("Abra o app do banco, escolha Pix e leia o código.");
  c.Separador();
  c.Linha("Recebedor: " + std::string(recebedor));
  if (!cidade.empty()) c.Linha("Cidade: " + std::string(cidade));
  c.Linha("Chave: " + std::string(chave));
  return c.Bytes();
}

std::string PaginaDeTeste(std::string_view impressora, int colunas, const Relogio& agora) {
  Cupom c(colunas);
  c.Negrito("TIVRA - PÁGINA DE TESTE", true);
  c.Centro(impressora);
  c.Centro(DataHora(agora(), true));
  c.Separador();
  // Accented letters show whether the printer honours the code page that the builder selected.
  c.Linha("Acentos: ação, pão, café, avó, útil, ÇÃÕÉÍÚ");
  c.Colunado("Texto à esquerda", "R$ 1.234,56");
  c.Destaque("Total em destaque", "R$ 99,90");
  c.Separador();
  c.Centro("Se o código abaixo aparece, o QR Code do DANFE também vai sair:");
  c.QRCode(kQRCodeDeTeste);
  // Asks the builder, not the parameter: for 0 columns this shows the 48 really in use.
  c.Centro(std::to_string(c.Colunas()) + " colunas");
  return c.Bytes();
}

}  // namespace tivra::cupom
