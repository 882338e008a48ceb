#pragma once
// The package's XML reader over libxml2: network off, no DTD loading, no entity
// substitution. Internal to nfe.
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

typedef struct _xmlTextReader xmlTextReader;

namespace tivra::nfe::leitor {

struct LiberaDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Documento = std::unique_ptr<xmlDoc, LiberaDoc>;

// xmlInitParser and the no-network entity loader, once per process.
void Iniciar();

// Keeps libxml2's generic messages (I/O warnings and the like) off stderr on this thread:
// the package reports through its errors and never logs.
void Silenciar();

// Parses `xml`; on failure returns null and puts the reader's message in `erro`. The tree
// owns all its strings (no dictionary), so it may outlive anything else of the reader.
Documento Ler(std::string_view xml, std::string& erro);

// A pull reader over `xml` (which must outlive it) with the options of Ler, for one scan. The
// thread's reader is set up again for it rather than a new one made; null when even that
// fails.
class Leitura {
 public:
  explicit Leitura(std::string_view xml);
  ~Leitura();
  Leitura(const Leitura&) = delete;
  Leitura& operator=(const Leitura&) = delete;
  xmlTextReader* get() const { return rd_; }
  explicit operator bool() const { return rd_ != nullptr; }

 private:
  xmlTextReader* rd_ = nullptr;
  bool doFio_ = false;
};

// True when `xml`, which `doc` was read from, is one element and nothing else (no
// declaration, no document type, nothing before or after the root): text that reads the same
// when it is copied into another element.
bool SoElemento(std::string_view xml, xmlDoc* doc);

// Puts the root of `doc` as the last child of the element `envoltorio` (the text of an element
// written with nothing at the end of its content), which becomes the new root: the tree the
// reader gives for that element with the old root's text appended to its content, when that
// text is SoElemento. False (doc untouched) when `envoltorio` does not read.
bool Envolver(xmlDoc* doc, std::string_view envoltorio);

// Appends a copy of the element written in `xml` as the last child of the root of `doc`, as
// the reader gives it from text inserted before the root's end tag. False when `xml` does not
// read.
bool AnexarNaRaiz(xmlDoc* doc, std::string_view xml);

// Canonical XML 1.0 without comments of the subtree of `elemento` taken as a document subset
// (namespaces in scope from its ancestors rendered on it), or of the whole document when
// `elemento` is null. The bytes go to `saida` as they are produced; false on failure.
bool Canonicalizar(xmlDoc* doc, xmlNode* elemento, void (*saida)(void*, const char*, int), void* dados);

}  // namespace tivra::nfe::leitor
