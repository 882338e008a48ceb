#include "auth/senha.h"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <utf8proc.h>

#include "apperr/apperr.h"

namespace tivra::auth {
namespace {

constexpr std::array<std::string_view, 8> kSenhasComuns = {"12345678", "123456789", "senha123", "password1",
                                                           "admin123", "qwerty123", "abc12345", "1q2w3e4r"};

constexpr size_t kTamanhoHash = 60;

[[noreturn]] void Recusar(const std::string& mensagem) {
  throw apperr::ValidationFields({{"password", mensagem}});
}

// Walks code points the way a byte that is not valid UTF-8 is read elsewhere in the
// system: as U+FFFD, one byte at a time.
template <class F>
void ParaCadaCodigo(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t resto = static_cast<utf8proc_ssize_t>(s.size());
  while (resto > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, resto, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    f(cp);
    p += n;
    resto -= n;
  }
}

std::string Minusculas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ParaCadaCodigo(s, [&](utf8proc_int32_t cp) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  });
  return out;
}

// Cost of a stored bcrypt hash, or -1 when the text is not one.
int CustoBcrypt(std::string_view h) {
  if (h.size() != kTamanhoHash || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return -1;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return -1;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return -1;
  int custo = (h[4] - '0') * 10 + (h[5] - '0');
  if (custo < 4 || custo > 31) return -1;
  static constexpr std::string_view kAlfabeto = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t i = 7; i < h.size(); ++i)
    if (kAlfabeto.find(h[i]) == std::string_view::npos) return -1;
  return custo;
}

// At most one bcrypt per core runs at a time: a storm of logins queues here and slows
// logins only, instead of taking every core from the rest of the server.
class Vagas {
 public:
  Vagas() : livres_(std::max(1u, std::thread::hardware_concurrency())) {}
  void Entrar() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return livres_ > 0; });
    livres_--;
  }
  void Sair() {
    {
      std::lock_guard lk(mu_);
      livres_++;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned livres_;
};

Vagas& VagasDeHash() {
  static Vagas v;
  return v;
}

// crypt_rn over a heap buffer (crypt_data is tens of kilobytes). nullopt on failure.
std::optional<std::string> Crypt(const std::string& senha, const std::string& setting) {
  auto& vagas = VagasDeHash();
  vagas.Entrar();
  struct Saida {
    Vagas& v;
    ~Saida() { v.Sair(); }
  } saida{vagas};
  auto dados = std::make_unique<crypt_data>();
  const char* r = crypt_rn(senha.c_str(), setting.c_str(), dados.get(), sizeof(crypt_data));
  if (!r || r[0] == '*') return std::nullopt;
  std::string out(r);
  OPENSSL_cleanse(dados.get(), sizeof(crypt_data));
  return out;
}

}  // namespace

void ValidarForcaSenha(std::string_view senha) {
  if (senha.size() < 8) Recusar("A senha deve ter no mínimo 8 caracteres");
  if (senha.size() > 72) Recusar("A senha deve ter no máximo 72 caracteres");
  bool letra = false, digito = false;
  ParaCadaCodigo(senha, [&](utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
        letra = true;
        break;
      case UTF8PROC_CATEGORY_ND:
        digito = true;
        break;
      default:
        break;
    }
  });
  if (!letra || !digito) Recusar("A senha deve conter letras e números");
  auto baixa = Minusculas(senha);
  for (auto comum : kSenhasComuns)
    if (baixa == comum) Recusar("A senha é muito comum, escolha outra");
}

std::string HashSenha(std::string_view senha) {
  ValidarForcaSenha(senha);
  // The C interface of bcrypt stops at the first NUL byte, so such a password would be
  // stored as its prefix; refuse it rather than hash less than was typed.
  if (senha.find('\0') != std::string_view::npos) Recusar("A senha contém um caractere inválido");
  try {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", kCustoBcrypt, nullptr, 0, setting, sizeof setting))
      throw std::runtime_error("crypt_gensalt: sem entropia ou prefixo não suportado");
    auto hash = Crypt(std::string(senha), setting);
    if (!hash || CustoBcrypt(*hash) != kCustoBcrypt) throw std::runtime_error("crypt: falha ao calcular bcrypt");
    return *hash;
  } catch (const std::exception&) {
    throw apperr::Internal(
        std::make_exception_ptr(apperr::Wrapped("falha ao gerar hash da senha", std::current_exception())));
  }
}

bool PrecisaRehash(std::string_view hash) {
  int custo = CustoBcrypt(hash);
  return custo < 0 || custo < kCustoBcrypt;
}

bool VerificarSenha(std::string_view senha, std::string_view hash) {
  if (CustoBcrypt(hash) < 0) return false;
  if (senha.find('\0') != std::string_view::npos) return false;
  auto calculado = Crypt(std::string(senha), std::string(hash));
  if (!calculado || calculado->size() != hash.size()) return false;
  return CRYPTO_memcmp(calculado->data(), hash.data(), hash.size()) == 0;
}

}  // namespace tivra::auth
