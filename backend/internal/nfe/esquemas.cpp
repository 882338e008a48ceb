/*
 * Finds the schema folder, loads schema files on demand and validates XML against them with
 * libxml2. A validation first gets its schema from the map, parsing the file on a miss, then
 * borrows a validation context from that schema's free list or makes one, and gives it back only
 * after a valid document. One mutex guards the map, the counter and the free lists, and it is not
 * held while a document is being validated. Failures that libxml2 reports through a callback are
 * gathered in a list local to the call and thrown as typed exceptions.
 */
#include "nfe/esquemas.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <libxml/xmlschemas.h>

#include "nfe/erros.h"
#include "nfe/leitor.h"

namespace tivra::nfe {
namespace {

// The trailing newline or spaces of a message are cut so that several can be joined on one line:
// "x \n" becomes "x". A null message gets a fixed text, because building a std::string from null
// is undefined.
std::string aparar(const char* m) {
  std::string s = m ? m : "erro desconhecido";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// `dados` is the vector registered along with the handler, so that vector must outlive the
// registration. The text is copied out of the error here, during the callback.
void coletar(void* dados, const xmlError* e) {
  static_cast<std::vector<std::string>*>(dados)->push_back(aparar(e->message));
}

// libxml2 2.9 declares the structured handler without const.
void coletarErro(void* dados, xmlError* e) {
  coletar(dados, e);
}

std::string juntar(const std::vector<std::string>& partes, const char* sep) {
  std::string s;
  for (const auto& p : partes) {
    if (!s.empty()) s += sep;
    s += p;
  }
  return s;
}

}  // namespace

// The base is initialised before the members, so the text is built while both parameters still
// hold their values; only then are they moved into the fields.
ErroDeSchema::ErroDeSchema(std::string esquema, std::vector<std::string> falhas)
    : std::runtime_error("o XML não confere com o schema " + esquema + ": " + juntar(falhas, "; ")),
      Esquema(std::move(esquema)),
      Falhas(std::move(falhas)) {}

// Contexts point at their schema, so they are freed before it. No lock is taken: every validation
// must have ended before the instance is destroyed.
Esquemas::~Esquemas() {
  for (auto& [nome, c] : carregados_) {
    for (auto* v : c.livres) xmlSchemaFreeValidCtxt(v);
    xmlSchemaFree(c.schema);
  }
}

int Esquemas::Carregamentos() const {
  std::lock_guard lock(mu_);
  return carregamentos_;
}

// Held for the whole lookup-or-load: concurrent first uses wait for one parse.
Esquemas::Carregado& Esquemas::esquema(const std::string& nome) {
  std::lock_guard lock(mu_);
  if (auto it = carregados_.find(nome); it != carregados_.end()) return it->second;
  leitor::Iniciar();
  leitor::Silenciar();
  auto caminho = (std::filesystem::path(pasta_) / nome).string();
  std::vector<std::string> erros;
  xmlSchemaParserCtxt* pctxt = xmlSchemaNewParserCtxt(caminho.c_str());
  xmlSchema* s = nullptr;
  if (pctxt) {
    // The handler writes into the local `erros`, and the parser context is freed before that list
    // goes out of scope.
    xmlSchemaSetParserStructuredErrors(pctxt, coletarErro, &erros);
    s = xmlSchemaParse(pctxt);
    xmlSchemaFreeParserCtxt(pctxt);
  }
  // Nothing has been stored or counted at this point, so a failed load leaves no trace and the
  // next call parses the file again. The first message reported becomes the text, or the path when
  // there was none.
  if (!s) {
    auto m = erros.empty() ? std::string("não foi possível carregar ") + caminho : erros.front();
    throw ErroAoCarregarSchema("nfe: schema " + nome + ": " + m, std::make_exception_ptr(std::runtime_error(m)));
  }
  ++carregamentos_;
  return carregados_.emplace(nome, Carregado{s, {}}).first->second;
}

// Map entries never move and are never erased while the instance lives, so `c` stays valid
// outside the lock; only its list of free contexts needs it.
void Esquemas::validar(const std::string& nome, Carregado& c, xmlDoc* doc) {
  xmlSchemaValidCtxt* v = nullptr;
  {
    // The lock covers just the taking of a context. Once off the list it belongs to this thread
    // alone, which lets other threads validate against the same schema meanwhile.
    std::lock_guard lock(mu_);
    if (!c.livres.empty()) {
      v = c.livres.back();
      c.livres.pop_back();
    }
  }
  if (!v) v = xmlSchemaNewValidCtxt(c.schema);
  if (!v) throw ErroDeSchema(nome, {"sem memória para o validador"});
  std::vector<std::string> falhas;
  xmlSchemaSetValidStructuredErrors(v, coletarErro, &falhas);
  int r = xmlSchemaValidateDoc(v, doc);
  // The context may outlive this call in the free list, while `falhas` does not, so the handler is
  // detached before the context is given back.
  xmlSchemaSetValidStructuredErrors(v, nullptr, nullptr);
  if (r == 0) {
    // Only a context that ended cleanly is used again; the rest go.
    std::lock_guard lock(mu_);
    c.livres.push_back(v);
    return;
  }
  xmlSchemaFreeValidCtxt(v);
  // A nonzero result without any message still needs a text: -1 gives "erro interno do validador
  // (-1)".
  if (falhas.empty()) falhas.push_back("erro interno do validador (" + std::to_string(r) + ")");
  throw ErroDeSchema(nome, std::move(falhas));
}

// The schema is loaded before the text is read, so a schema that fails to load is reported even
// when the XML is malformed too.
void Esquemas::Validar(std::string_view nome, std::string_view xml) {
  std::string n(nome);
  auto& c = esquema(n);
  std::string erro;
  auto doc = leitor::Ler(xml, erro);
  if (!doc) throw ErroXMLMalformado("nfe: XML malformado: " + erro, std::make_exception_ptr(std::runtime_error(erro)));
  validar(n, c, doc.get());
}

void Esquemas::Validar(std::string_view nome, xmlDoc* doc) {
  std::string n(nome);
  validar(n, esquema(n), doc);
}

void Esquemas::Preparar(std::string_view nome) {
  esquema(std::string(nome));
}

void IniciarXML() {
  leitor::Iniciar();
}

std::shared_ptr<Esquemas> AbrirEsquemas(const std::string& pasta) {
  // Passing `ec` makes a file system error count as "not found" instead of raising a different
  // exception type, which the search through the candidates would not catch.
  std::error_code ec;
  if (pasta.empty() || !std::filesystem::exists(std::filesystem::path(pasta) / "nfe_v4.00.xsd", ec) || ec)
    throw ErrSemSchemas(": " + pasta);
  return std::make_shared<Esquemas>(pasta);
}

std::shared_ptr<Esquemas> LocalizarEsquemas(const std::string& configurada) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return interno::Localizar(configurada, ec ? std::string() : exe.string());
}

// With the executable at /opt/app/bin/srv the second candidate is /opt/app/bin/esquemas/nfe. The
// last one is relative and is kept so in the instance, so schemas loaded later are looked up from
// the working directory of that moment.
std::shared_ptr<Esquemas> interno::Localizar(const std::string& configurada, const std::string& executavel) {
  std::vector<std::string> candidatas;
  if (!configurada.empty()) candidatas.push_back(configurada);
  if (!executavel.empty())
    candidatas.push_back((std::filesystem::path(executavel).parent_path() / "esquemas" / "nfe").string());
  candidatas.push_back((std::filesystem::path("esquemas") / "nfe").string());
  for (const auto& c : candidatas) {
    try {
      return AbrirEsquemas(c);
    } catch (const ErrSemSchemas&) {
    }
  }
  throw ErrSemSchemas(" (procurado em " + juntar(candidatas, "; ") + ")");
}

}  // namespace tivra::nfe
