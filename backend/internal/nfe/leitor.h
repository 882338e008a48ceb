#pragma once
// The package's XML reader over libxml2: network off, no DTD loading, no entity
// substitution. Internal to nfe.
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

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

// Parses `xml`; on failure returns null and puts the reader's message in `erro`.
Documento Ler(std::string_view xml, std::string& erro);

// Canonical XML 1.0 without comments of the subtree of `elemento` taken as a document subset
// (namespaces in scope from its ancestors rendered on it), or of the whole document when
// `elemento` is null. The bytes go to `saida` as they are produced; false on failure.
bool Canonicalizar(xmlDoc* doc, xmlNode* elemento, void (*saida)(void*, const char*, int), void* dados);

}  // namespace tivra::nfe::leitor
