#pragma once
// Item groups (det) and the totals group of the document. Every amount added to the
// running sums is already rounded to 2 places, so each total equals the sum of the values
// written in the items.
#include <utility>

#include "nfe/model.h"
#include "nfe/xml.h"

namespace tivra::nfe {

struct totais {
  Decimal baseICMS, valorICMS, produtos, descontos, frete, outros, pis, cofins;
  bool temIBSCBS = false;
  Decimal baseIBSCBS, ibsUF, ibsMun, cbs;

  // vProd - vDesc + vFrete + vOutro: the vNF the payments must balance with.
  Decimal nota() const { return produtos - descontos + frete + outros; }
};

// One det; on success the item's amounts are in `t`. Throws ErroDeNota
// "nfe: item %d (%s): %w" with the tax group's ErroDeImposto as its cause.
no detalhe(int numero, int64_t crt, totais& t, const Item& item);
no grupoICMS(int64_t crt, const Decimal& base, totais& t, const Item& item);
// The PIS or COFINS element and the tax value it carries.
std::pair<no, Decimal> grupoPISCOFINS(const std::string& imposto, const std::string& cst, const Decimal& aliquota,
                                      const Decimal& base);
no grupoIBSCBS(const Decimal& base, totais& t, const IBSCBS& g);
no total(const totais& t);

}  // namespace tivra::nfe
