/*
 * Finds the web service address for a model, state, environment and service, and converts states
 * to and from their IBGE codes, all from embedded resources. An address takes two steps: the JSON
 * table leads from the state to its authoriser, then the XML tables lead from the authoriser to
 * the entry. The address tables and the state codes load separately, each on first use inside a
 * function-local static, and are only read after that, so concurrent callers share one copy
 * without a lock of their own.
 */
#include "nfe/servicos.h"

#include <libxml/tree.h>

#include <cctype>
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "nfe/erros.h"
#include "nfe/leitor.h"
#include "nfe/xml.h"
#include "recursos_nfe.h"

namespace tivra::nfe {
namespace {

std::string Maiusculas(std::string_view s) {
  std::string r(s);
  // toupper is defined only for EOF and values that fit an unsigned char, so a negative char from
  // a non-ASCII byte has to be cast first.
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string_view Recurso(const char* nome) {
  auto r = recursos::Buscar(recursos::nfe(), nome);
  if (!r) throw Erro(std::string("nfe: arquivo embutido ausente: ") + nome);
  return *r;
}

std::string Texto(xmlNode* n) {
  // libxml2 allocates this string for the caller: it is copied and then freed, and a null result
  // reads as empty text.
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return "";
  return s.substr(ini, s.find_last_not_of(" \t\r\n") - ini + 1);
}

std::string Atributo(xmlNode* n, const char* nome) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

bool Nome(xmlNode* n, const char* nome) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(nome)) == 0;
}

// Fills t.enderecos[modelo] from the XML embedded for that model. Everything kept is copied into
// strings, so nothing in the tables points into the document once it is released.
void LerTabelaXML(Tabelas& t, int modelo) {
  auto nome = "servicos/wsnfe_4.00_mod" + std::to_string(modelo) + ".xml";
  auto bytes = Recurso(nome.c_str());
  leitor::Iniciar();
  leitor::Silenciar();
  std::string erro;
  auto doc = leitor::Ler(bytes, erro);
  if (!doc) throw Erro("nfe: tabela de serviços do modelo " + std::to_string(modelo) + ": " + erro);
  auto& porAutorizador = t.enderecos[modelo];
  for (xmlNode* uf = xmlDocGetRootElement(doc.get())->children; uf; uf = uf->next) {
    if (!Nome(uf, "UF")) continue;
    // The name and the environments are gathered first and stored after the loop, so sigla may
    // come before or after them inside the UF element.
    std::string sigla;
    std::map<int, std::map<std::string, EnderecoServico>> ambientes;
    for (xmlNode* c = uf->children; c; c = c->next) {
      if (Nome(c, "sigla")) {
        sigla = Texto(c);
        continue;
      }
      // These are the tpAmb values that callers pass: 1 for producao, 2 for homologacao. Zero
      // marks any other child, including the white space between elements.
      int tpAmb = Nome(c, "homologacao") ? 2 : Nome(c, "producao") ? 1 : 0;
      if (!tpAmb) continue;
      for (xmlNode* s = c->children; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
        EnderecoServico e;
        e.Operacao = Atributo(s, "operation");
        e.Metodo = Atributo(s, "method");
        e.URL = Texto(s);
        // The element name itself is the service key, so lookups must use the same spelling and
        // case.
        ambientes[tpAmb][reinterpret_cast<const char*>(s->name)] = std::move(e);
      }
    }
    porAutorizador[sigla] = std::move(ambientes);  // a later UF of the same name replaces it
  }
}

struct Carga {
  Tabelas tabelas;
  std::exception_ptr erro;
};

const Carga& Carregar() {
  static const Carga c = [] {
    Carga c;
    // An exception leaving the initialiser would leave the static unset and make the next call
    // load everything again. Keeping it in erro makes the load happen once, with the same failure
    // reported each time.
    try {
      LerTabelaXML(c.tabelas, 55);
      LerTabelaXML(c.tabelas, 65);
      auto bytes = Recurso("servicos/autorizadores.json");
      nlohmann::json j;
      try {
        j = nlohmann::json::parse(bytes);
      } catch (const std::exception& e) {
        throw Erro(std::string("nfe: autorizadores: ") + e.what());
      }
      for (int m : {55, 65}) {
        auto k = std::to_string(m);
        // A model absent from the JSON is not a load error; it shows up later as a state without
        // an authoriser.
        if (!j.contains(k)) continue;
        for (auto& [chave, valor] : j[k].items()) c.tabelas.autorizadores[m][chave] = valor.get<std::string>();
      }
    } catch (...) {
      c.erro = std::current_exception();
    }
    return c;
  }();
  return c;
}

struct UFs {
  std::map<std::string, std::string> codigo;  // SP -> 35
  std::map<std::string, std::string> sigla;   // 35 -> SP
};

const UFs& TabelaUFs() {
  // Nothing is caught here, unlike in Carregar: if the resource is missing, the static stays unset
  // and the next call tries again.
  static const UFs u = [] {
    UFs u;
    auto csv = Recurso("dados/ibge/ibge-ufs.csv");
    size_t pos = csv.find('\n') + 1;  // header
    while (pos < csv.size()) {
      auto fim = csv.find('\n', pos);
      auto linha = csv.substr(pos, fim == std::string_view::npos ? std::string_view::npos : fim - pos);
      // A last line without a line break is still read, and pos then moves to the end to stop the
      // loop.
      pos = fim == std::string_view::npos ? csv.size() : fim + 1;
      auto v1 = linha.find(',');
      auto v2 = linha.find(',', v1 + 1);
      // Only the first two columns are used, but both commas must be there; blank lines are
      // skipped. A line starting "35,SP," gives codigo["SP"] = "35" and sigla["35"] = "SP".
      if (v1 == std::string_view::npos || v2 == std::string_view::npos) continue;
      std::string cod(linha.substr(0, v1)), sig(linha.substr(v1 + 1, v2 - v1 - 1));
      u.codigo[sig] = cod;
      u.sigla[cod] = sig;
    }
    return u;
  }();
  return u;
}

}  // namespace

const Tabelas& lerTabelas() {
  const auto& c = Carregar();
  // After a failed load the tables may be half filled, so they are never handed out.
  if (c.erro) std::rethrow_exception(c.erro);
  return c.tabelas;
}

EnderecoServico EnderecoDoServico(int modelo, std::string_view uf, int tpAmb, std::string_view servico) {
  const auto& t = lerTabelas();
  auto sigla = Maiusculas(uf);
  std::string autorizador;
  if (auto m = t.autorizadores.find(modelo); m != t.autorizadores.end())
    if (auto a = m->second.find(sigla); a != m->second.end()) autorizador = a->second;
  if (autorizador.empty()) throw Erro("nfe: UF " + sigla + " sem autorizador para o modelo " + std::to_string(modelo));
  // Each level of the lookup that finds nothing ends in this same error. It is called only once
  // autorizador is known, because the message names it.
  auto falta = [&] {
    return Erro("nfe: o autorizador " + autorizador + " não tem o serviço " + std::string(servico) + " (modelo " +
                std::to_string(modelo) + ")");
  };
  auto m = t.enderecos.find(modelo);
  if (m == t.enderecos.end()) throw falta();
  auto a = m->second.find(autorizador);
  if (a == m->second.end()) throw falta();
  auto amb = a->second.find(tpAmb);
  if (amb == a->second.end()) throw falta();
  auto s = amb->second.find(std::string(servico));
  // An entry with an empty URL counts as a missing service, so a caller never gets a blank
  // address.
  if (s == amb->second.end() || s->second.URL.empty()) throw falta();
  return s->second;
}

std::string codigoDaUF(std::string_view uf) {
  const auto& u = TabelaUFs();
  auto it = u.codigo.find(Maiusculas(uf));
  if (it == u.codigo.end()) throw Erro("nfe: UF " + citar(uf) + " desconhecida");
  return it->second;
}

std::string UFDoCodigo(int codigo) {
  // The range keeps the text at two digits, which fits buf with its terminator. The zero padding
  // matches the text keys of the table: 5 is looked up as "05".
  if (codigo < 0 || codigo > 99) return "";
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", codigo);
  const auto& u = TabelaUFs();
  auto it = u.sigla.find(buf);
  return it == u.sigla.end() ? "" : it->second;
}

std::string UFDaChave(std::string_view chave) {
  // substr shortens itself when the key has fewer characters than the code, so a short key just
  // fails to match instead of throwing.
  for (const auto& [cod, sig] : TabelaUFs().sigla)
    if (chave.substr(0, cod.size()) == cod) return sig;
  return "";
}

}  // namespace tivra::nfe
