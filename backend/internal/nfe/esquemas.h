#pragma once
// The official NF-e schema files, found once at start and parsed on first use. One
// instance per process, shared by every caller; validations run in parallel.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlSchema xmlSchema;
typedef struct _xmlSchemaValidCtxt xmlSchemaValidCtxt;
typedef struct _xmlDoc xmlDoc;

namespace tivra::nfe {

class Esquemas {
 public:
  explicit Esquemas(std::string pasta) : pasta_(std::move(pasta)) {}
  ~Esquemas();
  Esquemas(const Esquemas&) = delete;
  Esquemas& operator=(const Esquemas&) = delete;

  const std::string& Pasta() const { return pasta_; }

  // Validates `xml` against the schema file `esquema` (for example "nfe_v4.00.xsd").
  // Throws ErroAoCarregarSchema, ErroXMLMalformado or ErroDeSchema.
  void Validar(std::string_view esquema, std::string_view xml);
  // The same for a document already read (the package's reader): no text is parsed again.
  // Throws ErroAoCarregarSchema or ErroDeSchema.
  void Validar(std::string_view esquema, xmlDoc* doc);
  // Loads the schema now when it is not yet loaded (what Validar does first); throws
  // ErroAoCarregarSchema.
  void Preparar(std::string_view esquema);

  // How many schema files were parsed so far (each is parsed once per process).
  int Carregamentos() const;

 private:
  struct Carregado {
    xmlSchema* schema = nullptr;
    // Validation contexts that finished a validation, ready for the next: a new one makes a
    // dictionary under libxml2's process-wide locks.
    std::vector<xmlSchemaValidCtxt*> livres;
  };
  Carregado& esquema(const std::string& nome);
  void validar(const std::string& nome, Carregado& c, xmlDoc* doc);

  std::string pasta_;
  mutable std::mutex mu_;
  std::map<std::string, Carregado, std::less<>> carregados_;
  int carregamentos_ = 0;
};

// libxml2's one-time set-up (network off for every load); the server calls it at start.
void IniciarXML();

// A folder holding nfe_v4.00.xsd; otherwise ErrSemSchemas naming it. Nothing is parsed.
std::shared_ptr<Esquemas> AbrirEsquemas(const std::string& pasta);

// The configured folder when given, then esquemas/nfe beside the executable, then
// esquemas/nfe under the working directory: the first that opens. Otherwise ErrSemSchemas
// listing every candidate.
std::shared_ptr<Esquemas> LocalizarEsquemas(const std::string& configurada);

namespace interno {
// LocalizarEsquemas with the executable's path given; empty skips that candidate.
std::shared_ptr<Esquemas> Localizar(const std::string& configurada, const std::string& executavel);
}  // namespace interno

}  // namespace tivra::nfe
