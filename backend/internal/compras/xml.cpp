/*
 * Turns the text of a supplier's NF-e into a NotaXML in two stages: libxml2 builds a tree under
 * replaced SAX hooks, then LerNotaXML walks it and copies out strings, decimals and dates. The
 * hooks report through an Estado hung on the parser context, which lets the reader tell a refused
 * entity from a wrong root or a syntax error. The element helpers pass null along, so a missing
 * element reads as empty text and LerNotaXML decides which absences matter. Unreadable amounts are
 * recorded and reported at the end, whereas structural problems throw where they are found.
 */
#include "compras/xml.h"

#include <climits>
#include <memory>

#include <date/date.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "apperr/apperr.h"
#include "brasil/documentos.h"
#include "nfe/esquemas.h"

namespace tivra::compras {
namespace xml {

std::string Limpar(std::string_view texto) {
  std::string out;
  bool espaco = false;
  for (char c : texto) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      espaco = true;
      continue;
    }
    if (espaco && !out.empty()) out += ' ';
    espaco = false;
    out += c;
  }
  return out;
}

std::string GTINOuVazio(std::string_view texto) {
  // Separators go before the check digit is tested: 789100031550 gives the weighted sum 73, so 7
  // completes it to 80 and any other last digit yields the empty string.
  std::string d = brasil::SomenteDigitos(texto);
  return brasil::ValidarGTIN(d) ? d : std::string();
}

namespace {

std::string_view Aparar(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// True for an empty view as well, so callers check the length first.
bool Digitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// A real calendar date written exactly as AAAA-MM-DD.
std::optional<Data> DataISO(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // These shape checks come first because std::stoi would throw on letters and would accept a sign
  // or leading spaces.
  if (!Digitos(s.substr(0, 4)) || !Digitos(s.substr(5, 2)) || !Digitos(s.substr(8, 2))) return std::nullopt;
  date::year_month_day ymd{date::year(std::stoi(std::string(s.substr(0, 4)))),
                           date::month(static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))))),
                           date::day(static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2)))))};
  if (!ymd.ok()) return std::nullopt;
  return std::string(s);
}

std::optional<Data> DataDoXML(std::string_view dhEmi, std::string_view dEmi) {
  auto dh = Aparar(dhEmi);
  // RFC 3339 with an offset: the calendar date as written, not moved to UTC.
  if (dh.size() >= 20 && (dh[10] == 'T' || dh[10] == 't')) {
    // The shortest form, 2026-09-20T23:30:00Z, has 20 characters; with a numeric offset such as
    // -03:00 it has 25 and the sign stands sixth from the end. Fractions of a second may sit in
    // between without moving either test.
    auto zona = dh.back() == 'Z' || dh.back() == 'z' ||
                (dh.size() >= 25 && (dh[dh.size() - 6] == '+' || dh[dh.size() - 6] == '-'));
    auto hora = dh.substr(11, 8);
    bool horaOk = hora.size() == 8 && hora[2] == ':' && hora[5] == ':' && Digitos(hora.substr(0, 2)) &&
                  Digitos(hora.substr(3, 2)) && Digitos(hora.substr(6, 2));
    if (zona && horaOk)
      if (auto d = DataISO(dh.substr(0, 10))) return d;
  }
  return DataISO(Aparar(dEmi));
}

}  // namespace xml

namespace {

using xml::Limpar;

apperr::Error Invalido(std::string mensagem) {
  return apperr::Validation("INVALID_NFE_XML", std::move(mensagem));
}

// What the SAX hooks learn while the decoder runs.
struct Estado {
  std::string raiz;      // local name of the first element
  std::string entidade;  // name of a refused entity reference
};

Estado* EstadoDe(void* ctx) {
  // libxml2 hands its hooks the parser context as user data by default, and _private is the slot
  // it leaves to the application.
  return static_cast<Estado*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

void Recusar(void* ctx, const xmlChar* nome) {
  auto* c = static_cast<xmlParserCtxt*>(ctx);
  auto* e = EstadoDe(ctx);
  // The first refused name is kept, and a null name becomes "?" so that a non-empty entidade marks
  // a refusal for LerNotaXML.
  if (e->entidade.empty()) e->entidade = nome ? reinterpret_cast<const char*>(nome) : "?";
  c->wellFormed = 0;  // keeps the parser from falling back to its own entity lookup
  xmlStopParser(c);
}

// Only the predefined entities are resolved (by the parser itself, before this hook).
xmlEntity* SemEntidade(void* ctx, const xmlChar* nome) {
  Recusar(ctx, nome);
  return nullptr;
}

xmlParserInput* SemCarga(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

// Declarations of a DOCTYPE are skipped: nothing declared there can be referenced.
void SemDeclaracao(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}
void SemSubconjuntoExterno(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

void InicioDeElemento(void* ctx, const xmlChar* local, const xmlChar* prefixo, const xmlChar* uri, int nns,
                      const xmlChar** ns, int natr, int ndef, const xmlChar** atr) {
  auto* e = EstadoDe(ctx);
  // The hook runs for nested elements too, so just the first name is stored; xmlSAX2StartElementNs
  // then builds the node, without which the tree would have no elements.
  if (e->raiz.empty()) e->raiz = reinterpret_cast<const char*>(local);
  xmlSAX2StartElementNs(ctx, local, prefixo, uri, nns, ns, natr, ndef, atr);
}

void SemMensagem(void*, const char*, ...) {}

struct LiberarDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, LiberarDoc>;

// Compares local names, so the NF-e namespace and any prefix make no difference, and returns the
// first match in document order.
const xmlNode* Filho(const xmlNode* n, std::string_view nome) {
  if (!n) return nullptr;
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(c->name)) return c;
  return nullptr;
}

// An empty name selects every child element, which the ICMS loop needs because the name of the
// group inside varies with the tax situation.
std::vector<const xmlNode*> Filhos(const xmlNode* n, std::string_view nome) {
  std::vector<const xmlNode*> out;
  if (!n) return out;
  for (const xmlNode* c = n->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (nome.empty() || nome == reinterpret_cast<const char*>(c->name)))
      out.push_back(c);
  return out;
}

const xmlNode* Caminho(const xmlNode* n, std::initializer_list<std::string_view> passos) {
  for (auto p : passos) n = Filho(n, p);
  return n;
}

std::string Texto(const xmlNode* n) {
  if (!n) return "";
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

std::string Texto(const xmlNode* n, std::initializer_list<std::string_view> passos) {
  return Texto(Caminho(n, passos));
}

// Requires a non-null node, unlike the element helpers. An absent attribute gives nullopt and a
// present but empty one gives an empty string.
std::optional<std::string> Atributo(const xmlNode* n, const char* nome) {
  for (const xmlAttr* a = n->properties; a; a = a->next)
    if (std::string_view(reinterpret_cast<const char*>(a->name)) == nome) {
      xmlChar* v = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
      std::string s = v ? reinterpret_cast<const char*>(v) : "";
      xmlFree(v);
      return s;
    }
  return std::nullopt;
}

// The reader's small parser: the first failure is kept and reported at the end.
struct Parser {
  std::optional<std::string> falha;

  // Empty text counts as zero, with no failure. Otherwise an optional sign, digits and at most one
  // point are accepted; anything else records the failure and returns zero, so the reader can
  // carry on.
  Decimal Valor(const std::string& texto, std::string_view campo) {
    auto t = xml::Aparar(texto);
    if (t.empty()) return Decimal();
    bool ok = !t.empty();
    size_t i = 0, digitos = 0;
    if (t[0] == '-' || t[0] == '+') i = 1;
    bool ponto = false;
    for (; i < t.size() && ok; ++i) {
      if (t[i] == '.' && !ponto)
        ponto = true;
      else if (t[i] >= '0' && t[i] <= '9')
        ++digitos;
      else
        ok = false;
    }
    std::optional<Decimal> d;
    // A lone sign or point has no digits and is refused here, as are 31 digits or more, before
    // Decimal sees them.
    if (ok && digitos > 0 && digitos <= 30) d = Decimal::TryParse(t);
    if (!d) {
      if (!falha) falha = std::string(campo) + " \"" + std::string(t.substr(0, 40)) + "\" não é um número válido";
      return Decimal();
    }
    return *d;
  }

  static int64_t Inteiro(const std::string& texto) {
    auto t = xml::Aparar(texto);
    // Nine digits at most, so the result fits an int. Zero stands for empty, signed, too long or
    // otherwise unreadable text as well as for a real zero.
    if (t.empty() || t.size() > 9) return 0;
    for (char c : t)
      if (c < '0' || c > '9') return 0;
    return std::stoll(std::string(t));
  }
};

bool ChaveValida(std::string_view k) {
  if (k.size() != 44) return false;
  for (size_t i = 0; i < 44; ++i) {
    char c = k[i];
    bool digito = c >= '0' && c <= '9';
    bool letra = c >= 'A' && c <= 'Z';
    // Capital letters are accepted at indexes 6 to 17, the twelve places of the issuer's CNPJ,
    // which may be alphanumeric; everywhere else a digit is required.
    if (!(digito || (letra && i >= 6 && i < 18))) return false;
  }
  return true;
}

}  // namespace

NotaXML LerNotaXML(std::string_view conteudo) {
  auto texto = xml::Aparar(conteudo);
  if (texto.empty()) throw Invalido("O arquivo está vazio");
  if (texto.size() > static_cast<size_t>(INT_MAX)) throw Invalido("O arquivo não é um XML válido");

  nfe::IniciarXML();
  xmlSetGenericErrorFunc(nullptr, SemMensagem);
  Estado estado;
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  // State and hooks go on this context before the read starts, so they apply to this parse alone
  // and see it from the first byte.
  ctxt->_private = &estado;
  xmlSAXHandler* sax = ctxt->sax;
  sax->getEntity = SemEntidade;
  sax->getParameterEntity = SemEntidade;
  sax->resolveEntity = SemCarga;
  sax->entityDecl = SemDeclaracao;
  sax->externalSubset = SemSubconjuntoExterno;
  sax->startElementNs = InicioDeElemento;
  constexpr int kOpcoes =
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC;
  Doc doc(xmlCtxtReadMemory(ctxt, texto.data(), static_cast<int>(texto.size()), nullptr, "UTF-8", kOpcoes));
  bool bemFormado = doc && ctxt->wellFormed;
  std::string erro;
  // The last error belongs to the context, so its message is copied before the context is freed.
  // The tree lives on in doc, and the node pointers below depend on that.
  if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->message) {
    erro = e->message;
    while (!erro.empty() && (erro.back() == '\n' || erro.back() == ' ')) erro.pop_back();
  }
  xmlFreeParserCtxt(ctxt);

  // The order of these checks picks the message. A parameter entity refused inside the DOCTYPE
  // stops the parse before any root is seen, so testing the root first would call the file invalid
  // XML; likewise a broken HTML page is reported by its root.
  if (!estado.entidade.empty())
    throw Invalido("O XML da nota não pôde ser lido: referência à entidade \"" + estado.entidade + "\" não permitida");
  if (estado.raiz.empty()) throw Invalido("O arquivo não é um XML válido");
  if (estado.raiz != "NFe" && estado.raiz != "nfeProc")
    throw Invalido("O arquivo não é o XML de uma NF-e (elemento " + estado.raiz + ")");
  if (!bemFormado) throw Invalido("O XML da nota não pôde ser lido: " + (erro.empty() ? "erro de sintaxe" : erro));

  const xmlNode* raiz = xmlDocGetRootElement(doc.get());
  const xmlNode* nfe = estado.raiz == "NFe" ? raiz : Filho(raiz, "NFe");
  const xmlNode* inf = Filho(nfe, "infNFe");
  NotaXML n;

  // 4. The key: the protocol's, else the Id without its "NFe" prefix.
  std::string chave;
  // A protocol key that is present but malformed is not replaced by the Id: "123" here ends in the
  // refusal below.
  if (estado.raiz == "nfeProc") chave = Texto(raiz, {"protNFe", "infProt", "chNFe"});
  if (chave.empty() && inf) {
    chave = Atributo(inf, "Id").value_or("");
    if (chave.size() > 2 && chave.rfind("NFe", 0) == 0) chave = chave.substr(3);
  }
  if (!ChaveValida(chave)) throw Invalido("A chave de acesso da nota não foi encontrada");
  n.Chave = chave;

  const xmlNode* ide = Filho(inf, "ide");
  n.Modelo = Texto(ide, {"mod"});
  if (n.Modelo != "55" && n.Modelo != "65") throw Invalido("O arquivo não é uma NF-e (modelo " + n.Modelo + ")");

  auto dets = Filhos(inf, "det");
  if (dets.empty()) throw Invalido("A nota não tem itens");

  const xmlNode* emit = Filho(inf, "emit");
  // Only one of CNPJ and CPF is expected, so joining the two texts yields whichever is present.
  n.Emitente.Documento = brasil::NormalizarDocumento(Texto(emit, {"CNPJ"}) + Texto(emit, {"CPF"}));
  n.Emitente.Nome = Limpar(Texto(emit, {"xNome"}));
  if (n.Emitente.Documento.empty() || n.Emitente.Nome.empty()) throw Invalido("O emitente da nota não foi encontrado");
  n.Emitente.NomeFantasia = Limpar(Texto(emit, {"xFant"}));
  n.Emitente.InscricaoEstadual = Limpar(Texto(emit, {"IE"}));
  const xmlNode* end = Filho(emit, "enderEmit");
  n.Emitente.Logradouro = Limpar(Texto(end, {"xLgr"}));
  n.Emitente.Numero = Limpar(Texto(end, {"nro"}));
  n.Emitente.Complemento = Limpar(Texto(end, {"xCpl"}));
  n.Emitente.Bairro = Limpar(Texto(end, {"xBairro"}));
  n.Emitente.CodigoIBGE = Limpar(Texto(end, {"cMun"}));
  n.Emitente.Cidade = Limpar(Texto(end, {"xMun"}));
  n.Emitente.UF = Limpar(Texto(end, {"UF"}));
  n.Emitente.CEP = Limpar(Texto(end, {"CEP"}));
  n.Emitente.Telefone = Limpar(Texto(end, {"fone"}));

  n.Serie = std::string(xml::Aparar(Texto(ide, {"serie"})));
  n.Numero = std::string(xml::Aparar(Texto(ide, {"nNF"})));
  const xmlNode* dest = Filho(inf, "dest");
  n.Destinatario = brasil::NormalizarDocumento(Texto(dest, {"CNPJ"}) + Texto(dest, {"CPF"}));

  // 8. Date of issue (never fails).
  n.Emissao = xml::DataDoXML(Texto(ide, {"dhEmi"}), Texto(ide, {"dEmi"}));

  // 9. Items.
  Parser p;
  int posicao = 0;
  for (const xmlNode* det : dets) {
    ++posicao;
    ItemXML it;
    auto nItem = Atributo(det, "nItem");
    it.Item = posicao;
    // The nItem attribute wins when it is a positive integer; "x1" or "0" reads as zero and leaves
    // the position, counted from 1.
    if (nItem)
      if (auto v = Parser::Inteiro(*nItem); v > 0) it.Item = static_cast<int>(v);
    const xmlNode* prod = Filho(det, "prod");
    it.Codigo = Limpar(Texto(prod, {"cProd"}));
    it.EAN = xml::GTINOuVazio(Texto(prod, {"cEAN"}));
    it.EANTributavel = xml::GTINOuVazio(Texto(prod, {"cEANTrib"}));
    it.Descricao = Limpar(Texto(prod, {"xProd"}));
    it.NCM = Limpar(Texto(prod, {"NCM"}));
    it.CEST = Limpar(Texto(prod, {"CEST"}));
    it.CFOP = Limpar(Texto(prod, {"CFOP"}));
    auto maiusculo = [](std::string s) {
      for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return s;
    };
    it.Unidade = maiusculo(Limpar(Texto(prod, {"uCom"})));
    it.UnidadeTrib = maiusculo(Limpar(Texto(prod, {"uTrib"})));
    it.Quantidade = p.Valor(Texto(prod, {"qCom"}), "qCom");
    it.ValorUnitario = p.Valor(Texto(prod, {"vUnCom"}), "vUnCom");
    it.ValorTotal = p.Valor(Texto(prod, {"vProd"}), "vProd");
    it.QuantidadeTrib = p.Valor(Texto(prod, {"qTrib"}), "qTrib");
    // An unreadable qCom such as "abc" has become zero by now, so this check answers before the
    // recorded number failure does.
    if (it.Codigo.empty() || it.Descricao.empty() || it.Quantidade <= Decimal())
      throw Invalido("O item " + nItem.value_or("") + " da nota está incompleto");
    const xmlNode* imposto = Filho(det, "imposto");
    // Taxes charged on top of the product value: 5.00 of IPI, 10.00 of ICMS-ST and 2.00 of FCP-ST
    // make 17.
    it.Impostos = p.Valor(Texto(imposto, {"IPI", "IPITrib", "vIPI"}), "vIPI");
    for (const xmlNode* g : Filhos(Filho(imposto, "ICMS"), "")) {
      it.Impostos += p.Valor(Texto(g, {"vICMSST"}), "vICMSST");
      it.Impostos += p.Valor(Texto(g, {"vFCPST"}), "vFCPST");
      auto orig = std::string(xml::Aparar(Texto(g, {"orig"})));
      // Capped before the cast, so 40000 becomes 32767 instead of wrapping to a negative number.
      if (!orig.empty()) it.Origem = static_cast<int16_t>(std::min<int64_t>(Parser::Inteiro(orig), INT16_MAX));
    }
    n.Itens.push_back(std::move(it));
  }

  // 10. Totals, then the instalments.
  const xmlNode* tot = Caminho(inf, {"total", "ICMSTot"});
  n.Totais.Produtos = p.Valor(Texto(tot, {"vProd"}), "vProd");
  n.Totais.Desconto = p.Valor(Texto(tot, {"vDesc"}), "vDesc");
  n.Totais.Frete = p.Valor(Texto(tot, {"vFrete"}), "vFrete");
  n.Totais.Seguro = p.Valor(Texto(tot, {"vSeg"}), "vSeg");
  n.Totais.Outras = p.Valor(Texto(tot, {"vOutro"}), "vOutro");
  n.Totais.Impostos = p.Valor(Texto(tot, {"vIPI"}), "vIPI") + p.Valor(Texto(tot, {"vST"}), "vST") +
                      p.Valor(Texto(tot, {"vFCPST"}), "vFCPST");
  n.Totais.Nota = p.Valor(Texto(tot, {"vNF"}), "vNF");
  for (const xmlNode* dup : Filhos(Filho(inf, "cobr"), "dup")) {
    DuplicataXML d;
    d.Numero = Limpar(Texto(dup, {"nDup"}));
    auto venc = std::string(xml::Aparar(Texto(dup, {"dVenc"})));
    d.Valor = p.Valor(Texto(dup, {"vDup"}), "vDup");
    // An empty dhEmi leaves the dEmi rule alone, so a due date must be written as AAAA-MM-DD.
    auto data = xml::DataDoXML("", venc);
    if (!data) {
      p.falha = "dVenc \"" + venc.substr(0, 40) + "\" não é uma data AAAA-MM-DD";
      continue;
    }
    d.Vencimento = *data;
    n.Duplicatas.push_back(std::move(d));
  }
  // Failed amounts were replaced by zero along the way, so the note may be returned only after
  // this test.
  if (p.falha) throw Invalido("A nota tem valores que não puderam ser lidos: " + *p.falha);
  return n;
}

}  // namespace tivra::compras
