#include "nfe/leitor.h"

#include <climits>
#include <mutex>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>

namespace tivra::nfe::leitor {
namespace {

constexpr int kOpcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// Trees own their names instead of sharing the reader's dictionary: every reference to a
// dictionary, and every release, goes through one process-wide lock in libxml2, which
// requests issuing at once would queue on.
constexpr int kOpcoesDoFio = kOpcoes | XML_PARSE_NODICT;
// A reader kept by a thread is made afresh after this many documents, so the names its
// dictionary gathered stay few.
constexpr int kUsosPorLeitor = 1000;

std::string aparar(const char* m) {
  std::string s = m ? m : "erro desconhecido";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Destino {
  void (*saida)(void*, const char*, int);
  void* dados;
};

int escreverNoDestino(void* ctx, const char* buf, int len) {
  auto* d = static_cast<Destino*>(ctx);
  d->saida(d->dados, buf, len);
  return len;
}

int fecharDestino(void*) {
  return 0;
}

// Visible: the element itself, everything below it, and their attributes and namespace
// nodes. A namespace node arrives with the element it is in scope for as `pai`.
int visivel(void* alvo, xmlNode* node, xmlNode* pai) {
  xmlNode* n = node->type == XML_NAMESPACE_DECL ? pai : node;
  for (; n; n = n->parent)
    if (n == alvo) return 1;
  return 0;
}

void semMensagem(void*, const char*, ...) {}

}  // namespace

void Silenciar() {
  thread_local bool feito = false;
  if (!feito) {
    xmlSetGenericErrorFunc(nullptr, semMensagem);
    feito = true;
  }
}

void Iniciar() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    xmlInitParser();
    // Schema includes and imports resolve only against local files.
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  });
}

namespace {

// The parser context of the calling thread, set up again for each document (making one
// creates a dictionary, under libxml2's global locks).
struct ContextoDoFio {
  xmlParserCtxt* ctxt = nullptr;
  int usos = 0;
  ~ContextoDoFio() {
    if (ctxt) xmlFreeParserCtxt(ctxt);
  }
  xmlParserCtxt* tomar() {
    if (ctxt && ++usos > kUsosPorLeitor) {
      xmlFreeParserCtxt(ctxt);
      ctxt = nullptr;
    }
    if (!ctxt) {
      ctxt = xmlNewParserCtxt();
      usos = 0;
    }
    return ctxt;
  }
};

struct LeitorDoFio {
  xmlTextReader* rd = nullptr;
  int usos = 0;
  bool ocupado = false;
  ~LeitorDoFio() {
    if (rd) xmlFreeTextReader(rd);
  }
};

thread_local ContextoDoFio tContexto;
thread_local LeitorDoFio tLeitor;

}  // namespace

Documento Ler(std::string_view xml, std::string& erro) {
  Iniciar();
  Silenciar();
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    erro = "documento grande demais";
    return nullptr;
  }
  xmlParserCtxt* ctxt = tContexto.tomar();
  if (!ctxt) {
    erro = "sem memória para o leitor de XML";
    return nullptr;
  }
  Documento doc(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kOpcoesDoFio));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    erro = aparar(e ? e->message : nullptr);
    doc.reset();
  }
  return doc;
}

Leitura::Leitura(std::string_view xml) {
  Iniciar();
  Silenciar();
  if (xml.size() > static_cast<size_t>(INT_MAX)) return;
  const int n = static_cast<int>(xml.size());
  auto& t = tLeitor;
  if (!t.ocupado) {
    if (t.rd && ++t.usos > kUsosPorLeitor) {
      xmlFreeTextReader(t.rd);
      t.rd = nullptr;
    }
    if (t.rd) {
      if (xmlReaderNewMemory(t.rd, xml.data(), n, nullptr, nullptr, kOpcoesDoFio) != 0) {
        xmlFreeTextReader(t.rd);
        t.rd = nullptr;
      }
    } else {
      t.rd = xmlReaderForMemory(xml.data(), n, nullptr, nullptr, kOpcoesDoFio);
      t.usos = 0;
    }
    if (t.rd) {
      t.ocupado = true;
      rd_ = t.rd;
      doFio_ = true;
      return;
    }
  }
  // A scan inside another one on this thread reads with a reader of its own.
  rd_ = xmlReaderForMemory(xml.data(), n, nullptr, nullptr, kOpcoesDoFio);
}

Leitura::~Leitura() {
  if (doFio_)
    tLeitor.ocupado = false;
  else if (rd_)
    xmlFreeTextReader(rd_);
}

bool SoElemento(std::string_view xml, xmlDoc* doc) {
  if (xml.size() < 4 || xml.front() != '<' || xml.back() != '>') return false;
  auto c = static_cast<unsigned char>(xml[1]);
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  xmlNode* raiz = xmlDocGetRootElement(doc);
  return raiz && doc->children == raiz && !raiz->next && !raiz->prev && !doc->intSubset && !doc->extSubset;
}

namespace {

// The root element of `xml` read on its own, copied into `doc` (names in doc's dictionary,
// namespaces declared on the copy resolved on it).
xmlNode* copiaDe(xmlDoc* doc, std::string_view xml) {
  std::string erro;
  auto lido = Ler(xml, erro);
  if (!lido) return nullptr;
  xmlNode* raiz = xmlDocGetRootElement(lido.get());
  return raiz ? xmlDocCopyNode(raiz, doc, 1) : nullptr;
}

}  // namespace

bool Envolver(xmlDoc* doc, std::string_view envoltorio) {
  xmlNode* antiga = xmlDocGetRootElement(doc);
  if (!antiga) return false;
  xmlNode* nova = copiaDe(doc, envoltorio);
  if (!nova) return false;
  xmlUnlinkNode(antiga);
  xmlDocSetRootElement(doc, nova);
  xmlAddChild(nova, antiga);
  return true;
}

bool AnexarNaRaiz(xmlDoc* doc, std::string_view xml) {
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (!raiz) return false;
  xmlNode* n = copiaDe(doc, xml);
  if (!n) return false;
  xmlAddChild(raiz, n);
  return true;
}

bool Canonicalizar(xmlDoc* doc, xmlNode* elemento, void (*saida)(void*, const char*, int), void* dados) {
  Destino d{saida, dados};
  xmlOutputBuffer* buf = xmlOutputBufferCreateIO(escreverNoDestino, fecharDestino, &d, nullptr);
  if (!buf) return false;
  int r = xmlC14NExecute(doc, elemento ? visivel : nullptr, elemento, XML_C14N_1_0, nullptr, 0, buf);
  int f = xmlOutputBufferClose(buf);
  return r >= 0 && f >= 0;
}

}  // namespace tivra::nfe::leitor
