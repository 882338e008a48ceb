/*
 * Builds the tax part of each invoice item and the totals group of the document. For each item,
 * detalhe rounds the amounts, derives one tax base from them and hands it to the ICMS, PIS, COFINS
 * and optional IBS/CBS builders. Sums gather in a totais that the caller passes from item to item,
 * and total writes them out, so it has to run after the last item. A tax code with no matching
 * group raises ErroDeImposto, which detalhe turns into an ErroDeNota naming the item.
 */
#include "nfe/impostos.h"

#include "nfe/erros.h"

namespace tivra::nfe {
namespace {

// Decides which code of the item is read: CSOSN for 1, 2 and 4, CST for any other value, 3
// included.
bool simplesNacional(int64_t crt) {
  return crt == 1 || crt == 2 || crt == 4;
}

// Only the number of digits is tested. 13 digits are returned as they are, while 10 digits or an
// empty code give the literal "SEM GTIN".
std::string gtin(const std::string& g) {
  auto d = digitos(g);
  auto n = d.size();
  return (n == 8 || n == 12 || n == 13 || n == 14) ? d : std::string("SEM GTIN");
}

// modBC 3 (value of the operation), base, rate and value; adds to the ICMS sums.
void tributado(no& g, const Decimal& base, const Decimal& aliquota, totais& t) {
  // The value is computed once and used both in the item and in the sum, so the total is built
  // from the same figures as the items.
  auto valor = valorDoImposto(base, aliquota);
  g.filho("modBC", "3");
  g.filho("vBC", dinheiro(base));
  g.filho("pICMS", quatroCasas(aliquota));
  g.filho("vICMS", dinheiro(valor));
  t.baseICMS += base;
  t.valorICMS += valor;
}

// "01".."99" as a whole number, or -1.
int numeroDoCST(const std::string& cst) {
  // "07" gives 7 and "00" gives 0, while "7", "4A" and "100" give -1, which lies outside every
  // range tested by the caller.
  if (cst.size() != 2 || cst[0] < '0' || cst[0] > '9' || cst[1] < '0' || cst[1] > '9') return -1;
  return (cst[0] - '0') * 10 + (cst[1] - '0');
}

}  // namespace

// Exactly one child group is made, chosen by the regime and then by the code; the code of the
// other regime is ignored. The sums in `t` change only on the branches that call tributado.
no grupoICMS(int64_t crt, const Decimal& base, totais& t, const Item& item) {
  no icms("ICMS");
  auto orig = std::to_string(item.Origem);
  if (simplesNacional(crt)) {
    const auto& c = item.CSOSN;
    // These four codes share one group, whose element is named after the first; the item's own
    // code is still written in CSOSN.
    if (c == "102" || c == "103" || c == "300" || c == "400") {
      auto& g = icms.filho("ICMSSN102");
      g.filho("orig", orig);
      g.filho("CSOSN", c);
    } else if (c == "500") {
      auto& g = icms.filho("ICMSSN500");
      g.filho("orig", orig);
      g.filho("CSOSN", c);
    } else if (c == "900") {
      auto& g = icms.filho("ICMSSN900");
      g.filho("orig", orig);
      g.filho("CSOSN", c);
      // With a zero rate the group carries only origin and code, and the item's base stays out of
      // the ICMS base total.
      if (item.AliquotaICMS > Decimal(0)) tributado(g, base, item.AliquotaICMS, t);
    } else {
      throw ErroDeImposto("CSOSN " + citar(c) + " ainda não é emitido pelo Tivra");
    }
    return icms;
  }
  const auto& c = item.CSTICMS;
  if (c == "00") {
    auto& g = icms.filho("ICMS00");
    g.filho("orig", orig);
    g.filho("CST", c);
    // Unlike code 90, this has no test on the rate: at zero the base is still written and still
    // added to the ICMS base total.
    tributado(g, base, item.AliquotaICMS, t);
  } else if (c == "40" || c == "41" || c == "50") {
    auto& g = icms.filho("ICMS40");
    g.filho("orig", orig);
    g.filho("CST", c);
  } else if (c == "60") {
    auto& g = icms.filho("ICMS60");
    g.filho("orig", orig);
    g.filho("CST", c);
  } else if (c == "90") {
    auto& g = icms.filho("ICMS90");
    g.filho("orig", orig);
    g.filho("CST", c);
    if (item.AliquotaICMS > Decimal(0)) tributado(g, base, item.AliquotaICMS, t);
  } else {
    throw ErroDeImposto("CST de ICMS " + citar(c) + " ainda não é emitido pelo Tivra");
  }
  return icms;
}

// `imposto` is both the element name and the stem of its children: "PIS" gives PISAliq, pPIS and
// vPIS. The sums are not touched here; the value is returned for the caller to add.
std::pair<no, Decimal> grupoPISCOFINS(const std::string& imposto, const std::string& cst, const Decimal& aliquota,
                                      const Decimal& base) {
  if (cst.empty()) throw ErroDeImposto("sem CST de " + imposto);
  no g(imposto);
  int n = numeroDoCST(cst);
  // PIS/COFINS codes are compared as text for 01..09 and as a number from 49 to 99.
  if (cst == "01" || cst == "02") {
    auto valor = valorDoImposto(base, aliquota);
    auto& s = g.filho(imposto + "Aliq");
    s.filho("CST", cst);
    s.filho("vBC", dinheiro(base));
    s.filho("p" + imposto, quatroCasas(aliquota));
    s.filho("v" + imposto, dinheiro(valor));
    // `s` refers to a node inside `g`, so it has to be filled in completely before `g` is moved
    // into the result.
    return {std::move(g), valor};
  }
  // Takes "04" to "09", which carry no base or value. "03" matches no branch and ends in the
  // exception below.
  if (cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9') {
    g.filho(imposto + "NT").filho("CST", cst);
    return {std::move(g), Decimal(0)};
  }
  if (n >= 49 && n <= 99) {
    // A zero rate also zeroes the base that is written: code 99 with a base of 50.00 and rate 0
    // gives vBC 0.00 and a value of zero.
    bool tributa = aliquota > Decimal(0);
    auto valor = tributa ? valorDoImposto(base, aliquota) : Decimal(0);
    auto& s = g.filho(imposto + "Outr");
    s.filho("CST", cst);
    s.filho("vBC", dinheiro(tributa ? base : Decimal(0)));
    s.filho("p" + imposto, quatroCasas(aliquota));
    s.filho("v" + imposto, dinheiro(valor));
    return {std::move(g), valor};
  }
  throw ErroDeImposto("CST de " + imposto + " " + citar(cst) + " inválido");
}

// State, municipal and CBS values are each computed from the same base, and vIBS is the sum of the
// first two, not a third calculation. Setting temIBSCBS is what makes total write its IBS/CBS
// group.
no grupoIBSCBS(const Decimal& base, totais& t, const IBSCBS& r) {
  auto uf = valorDoImposto(base, r.AliquotaUF);
  auto mun = valorDoImposto(base, r.AliquotaMun);
  auto cbs = valorDoImposto(base, r.AliquotaCBS);
  no g("IBSCBS");
  g.filhoSe("CST", r.CST);
  g.filhoSe("cClassTrib", r.Classificacao);
  auto& gi = g.filho("gIBSCBS");
  gi.filho("vBC", dinheiro(base));
  auto& guf = gi.filho("gIBSUF");
  guf.filho("pIBSUF", quatroCasas(r.AliquotaUF));
  guf.filho("vIBSUF", dinheiro(uf));
  auto& gmun = gi.filho("gIBSMun");
  gmun.filho("pIBSMun", quatroCasas(r.AliquotaMun));
  gmun.filho("vIBSMun", dinheiro(mun));
  gi.filho("vIBS", dinheiro(uf + mun));
  auto& gcbs = gi.filho("gCBS");
  gcbs.filho("pCBS", quatroCasas(r.AliquotaCBS));
  gcbs.filho("vCBS", dinheiro(cbs));
  t.temIBSCBS = true;
  t.baseIBSCBS += base;
  t.ibsUF += uf;
  t.ibsMun += mun;
  t.cbs += cbs;
  return g;
}

// Amounts are rounded to two places before anything is derived from them, so the base and the sums
// come from the figures the document shows. Unit and quantity are prepared once because the
// commercial and the taxable fields repeat them.
no detalhe(int numero, int64_t crt, totais& t, const Item& item) {
  auto p = item.ValorTotal.Round(2);
  auto d = item.Desconto.Round(2);
  auto f = item.Frete.Round(2);
  auto o = item.Outros.Round(2);
  auto ean = gtin(item.GTIN);
  auto unidade = texto(item.Unidade, 6);
  auto quantidade = quatroCasas(item.Quantidade);
  auto vun = unitario(item.ValorUnitario);

  no det("det");
  det.atributo("nItem", std::to_string(numero));
  auto& prod = det.filho("prod");
  prod.filhoSe("cProd", texto(item.Codigo, 60));
  prod.filho("cEAN", ean);
  prod.filhoSe("xProd", texto(item.Descricao, 120));
  prod.filhoSe("NCM", item.NCM);
  prod.filhoSe("CEST", item.CEST);
  prod.filhoSe("CFOP", item.CFOP);
  prod.filhoSe("uCom", unidade);
  prod.filho("qCom", quantidade);
  prod.filho("vUnCom", vun);
  prod.filho("vProd", dinheiro(p));
  prod.filho("cEANTrib", ean);
  prod.filhoSe("uTrib", unidade);
  prod.filho("qTrib", quantidade);
  prod.filho("vUnTrib", vun);
  prod.filhoSe("vFrete", opcional(f));
  prod.filhoSe("vDesc", opcional(d));
  prod.filhoSe("vOutro", opcional(o));
  prod.filho("indTot", "1");

  // A product value of 100.00 with 10.00 discount, 5.00 freight and 2.00 other costs gives a base
  // of 97.00, shared by all the taxes of the item.
  auto base = p - d + f + o;
  // The ICMS sums are touched by the group itself; work on a copy so a failing item
  // leaves the caller's sums as they were.
  totais novo = t;
  auto& imposto = det.filho("imposto");
  try {
    // ICMS is built first, then PIS, then COFINS, so an item with several unsupported codes is
    // reported for the first of them in that order.
    imposto.filho(grupoICMS(crt, base, novo, item));
    auto [pis, vpis] = grupoPISCOFINS("PIS", item.CSTPIS, item.AliquotaPIS, base);
    auto [cofins, vcofins] = grupoPISCOFINS("COFINS", item.CSTCOFINS, item.AliquotaCOFINS, base);
    imposto.filho(std::move(pis));
    imposto.filho(std::move(cofins));
    novo.pis += vpis;
    novo.cofins += vcofins;
  } catch (const ErroDeImposto& e) {
    // A second item described as "Pão" without a PIS code gives "nfe: item 2 (Pão): sem CST de
    // PIS". The original exception is kept as the cause, and current_exception yields it only
    // while the handler is running.
    throw ErroDeNota("nfe: item " + std::to_string(numero) + " (" + item.Descricao + "): " + e.what(),
                     std::current_exception());
  }
  // An item without this record adds nothing to the IBS/CBS base, so that base may cover fewer
  // items than the product total.
  if (item.IBSCBS) imposto.filho(grupoIBSCBS(base, novo, *item.IBSCBS));
  novo.produtos += p;
  novo.descontos += d;
  novo.frete += f;
  novo.outros += o;
  // The only write to the caller's sums, placed after every step that can reject the item.
  // Something new that may throw belongs above it.
  t = novo;
  return det;
}

// Children are written in the sequence the NF-e schema prescribes, which is why the fixed zeros
// are spread between the real sums. Fields for taxes not computed here are written as 0.00.
no total(const totais& t) {
  const std::string zero = "0.00";
  no tot("total");
  auto& i = tot.filho("ICMSTot");
  i.filho("vBC", dinheiro(t.baseICMS));
  i.filho("vICMS", dinheiro(t.valorICMS));
  for (const char* n : {"vICMSDeson", "vFCP", "vBCST", "vST", "vFCPST", "vFCPSTRet"}) i.filho(n, zero);
  i.filho("vProd", dinheiro(t.produtos));
  i.filho("vFrete", dinheiro(t.frete));
  i.filho("vSeg", zero);
  i.filho("vDesc", dinheiro(t.descontos));
  for (const char* n : {"vII", "vIPI", "vIPIDevol"}) i.filho(n, zero);
  i.filho("vPIS", dinheiro(t.pis));
  i.filho("vCOFINS", dinheiro(t.cofins));
  i.filho("vOutro", dinheiro(t.outros));
  i.filho("vNF", dinheiro(t.nota()));
  // True as soon as one item carried IBS/CBS; otherwise the whole group is left out instead of
  // being written with zeros.
  if (t.temIBSCBS) {
    auto& g = tot.filho("IBSCBSTot");
    g.filho("vBCIBSCBS", dinheiro(t.baseIBSCBS));
    auto& gibs = g.filho("gIBS");
    auto& uf = gibs.filho("gIBSUF");
    uf.filho("vDif", zero);
    uf.filho("vDevTrib", zero);
    uf.filho("vIBSUF", dinheiro(t.ibsUF));
    auto& mun = gibs.filho("gIBSMun");
    mun.filho("vDif", zero);
    mun.filho("vDevTrib", zero);
    mun.filho("vIBSMun", dinheiro(t.ibsMun));
    // Added up from the two accumulated parts, just as the vIBS of each item is.
    gibs.filho("vIBS", dinheiro(t.ibsUF + t.ibsMun));
    gibs.filho("vCredPres", zero);
    gibs.filho("vCredPresCondSus", zero);
    auto& cbs = g.filho("gCBS");
    cbs.filho("vDif", zero);
    cbs.filho("vDevTrib", zero);
    cbs.filho("vCBS", dinheiro(t.cbs));
    cbs.filho("vCredPres", zero);
    cbs.filho("vCredPresCondSus", zero);
  }
  return tot;
}

}  // namespace tivra::nfe
