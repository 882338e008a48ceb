#include "nfe/leitor.h"

#include <climits>
#include <mutex>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

namespace tivra::nfe::leitor {
namespace {

constexpr int kOpcoes = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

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

Documento Ler(std::string_view xml, std::string& erro) {
  Iniciar();
  Silenciar();
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    erro = "documento grande demais";
    return nullptr;
  }
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    erro = "sem memória para o leitor de XML";
    return nullptr;
  }
  Documento doc(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kOpcoes));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    erro = aparar(e ? e->message : nullptr);
    doc.reset();
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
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
