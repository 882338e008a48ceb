/*
 * Turns the stored XML of a note or an event into plain structs of strings, and formats such
 * strings for print. `lerNFe` and `lerEvento` parse, check the root and copy the values out of the
 * tree, which is freed when the call ends. An absent element reads as an empty string, except
 * where an optional records its presence. `maiusculas` takes and returns UTF-8, so it has to run
 * before `cp1252`, which gives the single-byte text the PDF helpers measure.
 */
#include "danfe/leitura.h"

#include <libxml/tree.h>

#include <cctype>
#include <cstdio>

#include "core/decimal.h"
#include "danfe/danfe.h"
#include "nfe/leitor.h"

namespace tivra::danfe {
namespace {

bool Local(xmlNode* n, std::string_view nome) {
  return n && n->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(n->name)) == nome;
}

// Looks at direct children only and takes the first match; a null node gives null, so lookups can
// be chained without checks.
xmlNode* F(xmlNode* n, std::string_view nome) {
  for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (Local(c, nome)) return c;
  return nullptr;
}

// Follows a path of local names ("infProt/nProt").
xmlNode* Caminho(xmlNode* n, std::string_view caminho) {
  while (n && !caminho.empty()) {
    auto b = caminho.find('/');
    n = F(n, caminho.substr(0, b));
    caminho = b == std::string_view::npos ? std::string_view() : caminho.substr(b + 1);
  }
  return n;
}

std::string Conteudo(xmlNode* n) {
  if (!n) return "";
  // libxml2 hands over a buffer the caller has to release, so the text is copied before `xmlFree`.
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

std::string T(xmlNode* n, std::string_view caminho) {
  return Conteudo(Caminho(n, caminho));
}

std::string Atributo(xmlNode* n, const char* nome) {
  if (!n) return "";
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

Endereco LerEndereco(xmlNode* e) {
  // Filled by position, so the order here has to follow the fields of `Endereco`; since all the
  // values are strings, the compiler wouldn't notice a swapped pair.
  return {T(e, "xLgr"), T(e, "nro"), T(e, "xCpl"), T(e, "xBairro"),
          T(e, "xMun"), T(e, "UF"),  T(e, "CEP"),  T(e, "fone")};
}

nfe::leitor::Documento Parse(std::string_view xml) {
  nfe::leitor::Iniciar();
  nfe::leitor::Silenciar();
  std::string erro;
  auto doc = nfe::leitor::Ler(xml, erro);
  if (!doc) throw Erro(erro);
  return doc;
}

// The result points into the source of `s`, which has to outlive it. The casts matter because
// `isspace` is undefined for negative values, which UTF-8 bytes can be where char is signed.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Nota::Total(std::string_view nome) const {
  for (const auto& [k, v] : Totais)
    if (k == nome) return v;
  return "";
}

// The protocol's key wins; without it an Id of "NFe" plus 44 characters is cut from 47 to 44. An
// Id without the prefix is returned whole.
std::string Nota::Chave() const {
  if (!ChaveProtocolo.empty()) return ChaveProtocolo;
  if (Id.size() >= 3 && Id.compare(0, 3, "NFe") == 0) return Id.substr(3);
  return Id;
}

Nota lerNFe(std::string_view xml) {
  // Blank text is refused before parsing, so it's reported as lacking a note rather than as
  // malformed XML.
  if (Aparar(xml).empty()) throw ErrSemNota();
  auto doc = Parse(xml);
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  if (!Local(raiz, "nfeProc")) throw ErrSemNota();
  Nota n;
  xmlNode* prot = Caminho(raiz, "protNFe/infProt");
  n.ChaveProtocolo = T(prot, "chNFe");
  n.Recebimento = T(prot, "dhRecbto");
  n.Protocolo = T(prot, "nProt");
  xmlNode* nfe = F(raiz, "NFe");
  xmlNode* inf = F(nfe, "infNFe");
  n.Id = Atributo(inf, "Id");
  // Comes after the protocol's key and the Id are read, because `Chave()` needs both.
  if (n.Protocolo.empty() || n.Chave().size() != 44) throw ErrSemNota();
  xmlNode* ide = F(inf, "ide");
  n.NatOp = T(ide, "natOp");
  n.Modelo = T(ide, "mod");
  n.Serie = T(ide, "serie");
  n.Numero = T(ide, "nNF");
  n.Emissao = T(ide, "dhEmi");
  n.Saida = T(ide, "dhSaiEnt");
  n.TipoNF = T(ide, "tpNF");
  n.TpEmis = T(ide, "tpEmis");
  n.TpAmb = T(ide, "tpAmb");
  n.DhCont = T(ide, "dhCont");
  n.XJust = T(ide, "xJust");
  xmlNode* emit = F(inf, "emit");
  // Filled by position too: the "" holds the slot of the foreign id, which isn't read for the
  // issuer.
  n.Emit = {T(emit, "CNPJ"),
            T(emit, "CPF"),
            "",
            T(emit, "xNome"),
            T(emit, "IE"),
            T(emit, "IEST"),
            LerEndereco(F(emit, "enderEmit"))};
  if (xmlNode* d = F(inf, "dest")) {
    Parte p{T(d, "CNPJ"), T(d, "CPF"), T(d, "idEstrangeiro"), T(d, "xNome"), T(d, "IE"), "", std::nullopt};
    if (xmlNode* e = F(d, "enderDest")) p.Endereco = LerEndereco(e);
    n.Dest = std::move(p);
  }
  for (xmlNode* det = inf ? inf->children : nullptr; det; det = det->next) {
    if (!Local(det, "det")) continue;
    xmlNode* p = F(det, "prod");
    Item it{T(p, "cProd"),  T(p, "xProd"), T(p, "NCM"),  T(p, "CFOP"), T(p, "uCom"),       T(p, "qCom"),
            T(p, "vUnCom"), T(p, "vProd"), std::nullopt, std::nullopt, T(det, "infAdProd")};
    // The child of ICMS is named after the tax situation, so the first element is taken whatever
    // its name, and fields it lacks come out empty. Without such a child `it.ICMS` stays unset.
    for (xmlNode* g = Caminho(det, "imposto/ICMS") ? Caminho(det, "imposto/ICMS")->children : nullptr; g; g = g->next)
      if (g->type == XML_ELEMENT_NODE) {
        it.ICMS = danfe::ICMS{T(g, "orig"), T(g, "CST"), T(g, "CSOSN"), T(g, "vBC"), T(g, "pICMS"), T(g, "vICMS")};
        break;
      }
    // Set only when vIPI exists, which keeps an item without IPI apart from one whose IPI is zero.
    if (xmlNode* ipi = Caminho(det, "imposto/IPI/IPITrib/vIPI")) it.IPI = Conteudo(ipi);
    n.Itens.push_back(std::move(it));
  }
  xmlNode* tot = Caminho(inf, "total/ICMSTot");
  // Totals are kept as name and value in document order, for `Total()` to look up.
  for (xmlNode* c = tot ? tot->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) n.Totais.emplace_back(reinterpret_cast<const char*>(c->name), Conteudo(c));
  if (xmlNode* ib = Caminho(inf, "total/IBSCBSTot"))
    n.IBSCBS = std::vector<std::string>{T(ib, "vBCIBSCBS"), T(ib, "gIBS/vIBS"), T(ib, "gCBS/vCBS")};
  xmlNode* tr = F(inf, "transp");
  n.ModFrete = T(tr, "modFrete");
  if (xmlNode* t = F(tr, "transporta"))
    n.Transporta =
        Transportadora{T(t, "CNPJ"), T(t, "CPF"), T(t, "xNome"), T(t, "IE"), T(t, "xEnder"), T(t, "xMun"), T(t, "UF")};
  if (xmlNode* v = F(tr, "veicTransp")) n.Veic = Veiculo{T(v, "placa"), T(v, "UF"), T(v, "RNTC")};
  for (xmlNode* v = tr ? tr->children : nullptr; v; v = v->next)
    if (Local(v, "vol"))
      n.Vols.push_back({T(v, "qVol"), T(v, "esp"), T(v, "marca"), T(v, "nVol"), T(v, "pesoL"), T(v, "pesoB")});
  if (xmlNode* c = F(inf, "cobr")) {
    // Records that `cobr` exists even when it holds neither invoice nor instalments.
    n.TemCobr = true;
    if (xmlNode* f = F(c, "fat")) n.Fat = Fatura{T(f, "nFat"), T(f, "vOrig"), T(f, "vDesc"), T(f, "vLiq")};
    for (xmlNode* d = c->children; d; d = d->next)
      if (Local(d, "dup")) n.Dups.push_back({T(d, "nDup"), T(d, "dVenc"), T(d, "vDup")});
  }
  xmlNode* pag = F(inf, "pag");
  for (xmlNode* d = pag ? pag->children : nullptr; d; d = d->next)
    if (Local(d, "detPag")) n.Pags.push_back({T(d, "tPag"), T(d, "xPag"), T(d, "vPag")});
  n.Troco = T(pag, "vTroco");
  n.InfAdFisco = T(inf, "infAdic/infAdFisco");
  n.InfCpl = T(inf, "infAdic/infCpl");
  // infNFeSupl is a sibling of infNFe, so this lookup starts at NFe.
  n.QRCode = T(nfe, "infNFeSupl/qrCode");
  n.URLChave = T(nfe, "infNFeSupl/urlChave");
  return n;
}

// Refuses blank text and a wrong root only; event type and protocol come back as read, possibly
// empty, for the caller to judge. The letter itself comes from `evento`, the registration from
// `retEvento`.
Evento lerEvento(std::string_view xml) {
  if (Aparar(xml).empty()) throw ErrSemCarta();
  auto doc = Parse(xml);
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  if (!Local(raiz, "procEventoNFe")) throw ErrSemCarta();
  xmlNode* inf = Caminho(raiz, "evento/infEvento");
  xmlNode* ret = Caminho(raiz, "retEvento/infEvento");
  return {T(inf, "chNFe"),
          T(inf, "dhEvento"),
          T(inf, "tpEvento"),
          T(inf, "nSeqEvento"),
          T(inf, "detEvento/xCorrecao"),
          T(inf, "detEvento/xCondUso"),
          T(ret, "cStat"),
          T(ret, "xMotivo"),
          T(ret, "nProt"),
          T(ret, "dhRegEvento")};
}

// ---- dates -------------------------------------------------------------------------------

namespace {
std::string Fmt(const char* f, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}
}  // namespace

std::string Momento::Data() const {
  return Fmt("%02d/%02d/%04d", dia, mes, ano);
}
std::string Momento::Hora() const {
  return Fmt("%02d:%02d:%02d", hora, minuto, segundo);
}
std::string Momento::DataHora() const {
  return Data() + " " + Hora();
}
std::string Momento::DataHoraMinuto() const {
  return Data() + " " + Fmt("%02d:%02d", hora, minuto, 0);
}

// Reads date, T, time, an optional fraction and a mandatory zone; other shapes, even trailing
// text, give a `Momento` that isn't valid. The zone is checked but not applied: 23:59:01Z prints
// as 23:59.
Momento dataHora(std::string_view t) {
  t = Aparar(t);
  Momento m;
  auto dig = [&](size_t p, size_t n, int& v) {
    if (p + n > t.size()) return false;
    v = 0;
    for (size_t i = p; i < p + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
      v = v * 10 + (t[i] - '0');
    }
    return true;
  };
  // 20 characters are the 19 of date and time plus at least one for the zone, which also makes
  // `t[19]` below readable.
  if (t.size() < 20 || !dig(0, 4, m.ano) || t[4] != '-' || !dig(5, 2, m.mes) || t[7] != '-' || !dig(8, 2, m.dia) ||
      t[10] != 'T' || !dig(11, 2, m.hora) || t[13] != ':' || !dig(14, 2, m.minuto) || t[16] != ':' ||
      !dig(17, 2, m.segundo))
    return {};
  size_t p = 19;
  if (t[p] == '.') {
    ++p;
    size_t ini = p;
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
    if (p == ini) return {};
  }
  int oh = 0, om = 0;
  if (p < t.size() && t[p] == 'Z' && p + 1 == t.size()) {
  } else if (p < t.size() && (t[p] == '+' || t[p] == '-') && p + 6 == t.size() && dig(p + 1, 2, oh) &&
             t[p + 3] == ':' && dig(p + 4, 2, om)) {
  } else {
    return {};
  }
  static const int dias[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month's range is tested before the month indexes `dias`; swapping them would read outside
  // the table.
  if (m.mes < 1 || m.mes > 12 || m.dia < 1 || m.dia > dias[m.mes - 1] || m.hora > 23 || m.minuto > 59 ||
      m.segundo > 59 || oh > 23 || om > 59)
    return {};
  m.valido = true;
  return m;
}

// ---- text formats ------------------------------------------------------------------------

std::string numero(std::string_view t, int minimo, int maximo) {
  auto d = Decimal::TryParse(Aparar(t));
  // Text that doesn't parse is returned as it came, surrounding spaces included.
  if (!d) return std::string(t);
  std::string s = d->Fixed(maximo);
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  auto ponto = s.find('.');
  std::string inteiro = s.substr(0, ponto), frac = ponto == std::string::npos ? "" : s.substr(ponto + 1);
  while (static_cast<int>(frac.size()) > minimo && frac.back() == '0') frac.pop_back();
  std::string g;
  // A dot goes in where the digits left are a multiple of three: for 1234567 before i = 1 and i =
  // 4, giving 1.234.567. The sign was taken off first, as it would count as a digit.
  for (size_t i = 0; i < inteiro.size(); ++i) {
    if (i > 0 && (inteiro.size() - i) % 3 == 0) g += '.';
    g += inteiro[i];
  }
  if (!frac.empty()) g += "," + frac;
  // A value that rounds to zero prints without sign.
  bool zero = g.find_first_not_of("0.,") == std::string::npos;
  return (neg && !zero ? "-" : "") + g;
}

std::string dinheiro(std::string_view t) {
  if (Aparar(t).empty()) return "";
  return numero(t, 2, 2);
}

std::string soDigitos(std::string_view t) {
  std::string r;
  for (char c : t)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

std::string numeroDaNota(std::string_view t) {
  auto d = soDigitos(t);
  // "123" is padded to 000000123. The first dot goes before the last three digits; the string is
  // then one longer, so the second goes seven from the end: 000.000.123. Ten digits give
  // 1234.567.890.
  if (d.size() <= 8) d.insert(0, 9 - d.size(), '0');
  d.insert(d.size() - 3, ".");
  d.insert(d.size() - 7, ".");
  return d;
}

std::string chaveEmBlocos(std::string_view t) {
  std::string r;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0 && i % 4 == 0) r += ' ';
    r += t[i];
  }
  return r;
}

std::string juntar(const std::vector<std::string>& partes) {
  std::string r;
  for (const auto& p : partes) {
    auto a = Aparar(p);
    if (a.empty()) continue;
    if (!r.empty()) r += ", ";
    r += a;
  }
  return r;
}

std::string serie(std::string_view t) {
  std::string s(t);
  if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
  return s;
}

std::string documento(std::string_view cnpj, std::string_view cpf) {
  // A 14-character CNPJ wins over the CPF, and only its length is tested, so letters pass. Other
  // lengths print without a mask.
  if (cnpj.size() == 14)
    return std::string(cnpj.substr(0, 2)) + "." + std::string(cnpj.substr(2, 3)) + "." +
           std::string(cnpj.substr(5, 3)) + "/" + std::string(cnpj.substr(8, 4)) + "-" + std::string(cnpj.substr(12));
  if (cpf.size() == 11)
    return std::string(cpf.substr(0, 3)) + "." + std::string(cpf.substr(3, 3)) + "." + std::string(cpf.substr(6, 3)) +
           "-" + std::string(cpf.substr(9));
  if (cnpj.empty()) return std::string(cpf);
  return std::string(cnpj);
}

std::string cep(std::string_view t) {
  if (t.size() == 8) return std::string(t.substr(0, 5)) + "-" + std::string(t.substr(5));
  return std::string(t);
}

std::string fone(std::string_view t) {
  // Ten digits split 2-4-4 and eleven 2-5-4; other lengths are returned as they are.
  if (t.size() == 10)
    return "(" + std::string(t.substr(0, 2)) + ") " + std::string(t.substr(2, 4)) + "-" + std::string(t.substr(6));
  if (t.size() == 11)
    return "(" + std::string(t.substr(0, 2)) + ") " + std::string(t.substr(2, 5)) + "-" + std::string(t.substr(7));
  return std::string(t);
}

namespace {
// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes give U+FFFD.
char32_t Proximo(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  // `n` is the number of continuation bytes, and 0x3F >> n keeps the payload of the first byte.
  // For ç, bytes C3 A7: n = 1, 0xC3 & 0x1F = 3, then 3 << 6 | 0x27 = 0xE7.
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (n < 0) return 0xFFFD;
  char32_t cp = c & (0x3F >> n);
  for (int k = 0; k < n; ++k) {
    // The offending byte isn't consumed, so the next call starts on it and no valid character is
    // lost.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

void Anexar(char32_t cp, std::string& r) {
  if (cp < 0x80) {
    r += static_cast<char>(cp);
  } else if (cp < 0x800) {
    r += static_cast<char>(0xC0 | (cp >> 6));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    r += static_cast<char>(0xE0 | (cp >> 12));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | (cp >> 18));
    r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string maiusculas(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = Proximo(s, i);
    // From à to þ the small letters lie 0x20 above their capitals; 0xF7 is the division sign and
    // has none, and the capital of ÿ is far off at U+0178.
    if ((cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7))
      cp -= 0x20;
    else if (cp == 0xFF)
      cp = 0x178;
    Anexar(cp, r);
  }
  return r;
}

std::string cp1252(std::string_view s) {
  // Windows-1252's 0x80-0x9F row; 0 marks an unused position.
  static const char32_t linha80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = Proximo(s, i);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      r += static_cast<char>(cp);
      continue;
    }
    // Each code point yields one byte, a dot when the code page lacks it, so bytes and characters
    // count the same and callers can cut text anywhere. The dash U+2013 is entry 22 and becomes
    // 0x80 + 22 = 0x96.
    char c = '.';
    for (int k = 0; k < 32; ++k)
      if (linha80[k] && linha80[k] == cp) c = static_cast<char>(0x80 + k);
    r += c;
  }
  return r;
}

}  // namespace tivra::danfe
