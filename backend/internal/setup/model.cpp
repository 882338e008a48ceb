/*
 * Turns the setup answers into JSON and checks the request beyond what the field rules in the
 * header express. Validar gathers the problems of document, address, user name and password into
 * one map instead of stopping at the first, and an empty map means the request may go on to the
 * service.
 */
#include "setup/model.h"

#include <utf8proc.h>

#include "auth/senha.h"
#include "brasil/documentos.h"
#include "usuarios/model.h"

namespace tivra::setup {
namespace {

// Decodes code point by code point, so that Unicode spaces count too: U+00A0, for example, has
// category ZS and is found.
bool temEspacoOuArroba(std::string_view texto) {
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data());
  auto resto = static_cast<utf8proc_ssize_t>(texto.size());
  while (resto > 0) {
    utf8proc_int32_t cp;
    auto n = utf8proc_iterate(p, resto, &cp);
    if (n <= 0) {  // not UTF-8: judge the bytes
      ++p;
      --resto;
      continue;
    }
    auto cat = utf8proc_category(cp);
    if (cp == '@' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cat == UTF8PROC_CATEGORY_ZS ||
        cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP)
      return true;
    p += n;
    resto -= n;
  }
  return false;
}

}  // namespace

void to_json(nlohmann::json& j, const Estado& e) {
  j = nlohmann::json{{"configurado", e.Configurado}, {"local", e.Local}};
}

void to_json(nlohmann::json& j, const Resultado& r) {
  j = nlohmann::json{
      {"company_id", r.CompanyID}, {"branch_id", r.BranchID}, {"user_id", r.UserID}, {"username", r.Username}};
}

apperr::Campos Pedido::Validar() {
  apperr::Campos campos;
  if (!brasil::ValidarCPFouCNPJ(Empresa.CNPJ)) campos["empresa.cnpj"] = "CPF ou CNPJ inválido";

  apperr::Campos endereco;
  Empresa.Endereco.Validar(endereco);
  // The address check fills its own map with short keys; here "uf" becomes "empresa.uf".
  for (auto& [chave, msg] : endereco) campos["empresa." + chave] = msg;

  // The stored form is what the administrator will type at login.
  Administrador.Username = usuarios::NormalizarAcesso(Administrador.Username);
  if (temEspacoOuArroba(Administrador.Username))
    campos["administrador.username"] = "Use letras, números, ponto ou traço, sem espaço";

  try {
    auth::ValidarForcaSenha(Administrador.Senha);
  } catch (const apperr::Error& e) {
    // The error's first field message is moved under this request's key; without fields, its
    // general message is used.
    auto* f = e.fields();
    if (f && !f->empty())
      campos["administrador.senha"] = f->begin()->second;
    else
      campos["administrador.senha"] = e.message();
  }
  return campos;
}

}  // namespace tivra::setup
