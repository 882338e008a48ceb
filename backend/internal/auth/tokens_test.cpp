/*
 * Exercises the token manager through its public calls and compares the results with tokens built
 * and read by local helpers that call OpenSSL directly, so the expected values do not come from
 * the manager's own encoder. One group of tests issues tokens and reads their JSON. Another
 * re-signs altered headers and payloads and expects every variant to be refused with the same
 * error code. Tests that depend on exact instants inject a settable clock, while the others run on
 * the default one. The last tests cover refresh tokens and construction from configuration.
 */
#include "auth/tokens.h"

#include <atomic>
#include <set>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "apperr/apperr.h"

using namespace tivra;
using namespace std::chrono_literals;

namespace {

// Also the default key of Forjar, so a forged token is refused for the property under test and not
// for its key.
const std::string kSegredo = "segredo-de-teste-com-mais-de-32-bytes!!";
// Parse's result is dereferenced unchecked during static initialisation, so each of these literals
// must stay a well-formed UUID.
const Uuid kUser = *Uuid::Parse("0b6a3c5e-1f1e-4c55-9a5c-2f7f1d7b8a01");
const Uuid kEmpresa = *Uuid::Parse("5f0c6a77-8d4e-4c1a-bb1e-4b2f0d9a7c02");
const Uuid kFilial = *Uuid::Parse("9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c03");
const Uuid kSessao = *Uuid::Parse("d3c2b1a0-9f8e-4d7c-8b6a-5f4e3d2c1b04");

// Encodes as base64url without padding, the form compact tokens use: standard base64 first, then
// the two differing characters are swapped and the '=' signs dropped.
std::string B64(std::string_view in) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends. For a 32-byte digest that is 4 * 11 + 1 = 45, cut to 44 below and to 43 once the
  // single '=' is gone.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Reverses B64 for text payloads. The input must be valid base64url: EVP_DecodeBlock returns -1
// otherwise, which is no usable length for the resize.
std::string Decodificar(std::string s) {
  for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (s.size() % 4) s += '=';
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  // EVP_DecodeBlock counts padding as zero bytes, so they are stripped afterwards: "e30" becomes
  // "e30=", decodes to 3 bytes and ends as the two characters "{}". This suits JSON text, which
  // never ends in NUL, but not raw digests.
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// A compact token made outside the manager: any header, any payload, any HMAC digest.
std::string Forjar(const std::string& cabecalho, const std::string& carga, const EVP_MD* md,
                   const std::string& segredo = kSegredo) {
  std::string entrada = B64(cabecalho) + "." + B64(carga);
  // Without a digest the signature segment stays empty but its dot remains, so the token still has
  // three segments.
  if (!md) return entrada + ".";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, segredo.data(), static_cast<int>(segredo.size()), reinterpret_cast<const unsigned char*>(entrada.data()),
       entrada.size(), out, &n);
  // The length is passed explicitly because a digest may contain zero bytes.
  return entrada + "." + B64(std::string(reinterpret_cast<char*>(out), n));
}

// A clock that stands still until Definir moves it. The instant sits behind a shared pointer, so
// copies of this struct and the functions from Fn all read the same value.
struct RelogioDeTeste {
  // Microseconds: 1,766,000,000 s plus a quarter second. The fraction is what makes truncation to
  // whole seconds visible in the tests.
  std::shared_ptr<std::atomic<int64_t>> us = std::make_shared<std::atomic<int64_t>>(1'766'000'000'250'000);
  auth::TokenManager::Relogio Fn() const {
    // The lambda holds its own reference to the instant, so a manager's clock stays valid even if
    // this object goes first.
    auto p = us;
    return [p] { return tempo::Instante(std::chrono::microseconds(p->load())); };
  }
  void Definir(tempo::Instante t) const { us->store(t.time_since_epoch().count()); }
};

// Returns the error code, or an empty string when nothing was thrown, which then fails the
// caller's comparison. Other exception types pass through and fail the test.
std::string CodigoDoErro(const std::function<void()>& f) {
  try {
    f();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.status(), 401);
    return e.code();
  }
  return "";
}

}  // namespace

TEST(Tokens, EmiteHS256ComAsClaimsEsperadas) {
  RelogioDeTeste relogio;
  auth::TokenManager tm(kSegredo, "tivra", 15min, 168h, relogio.Fn());
  auto emitido = tm.GerarAcesso(kUser, kEmpresa, kFilial, "ana", {"Caixa", "Gerente"}, {"sales.create"}, kSessao);

  // The reported expiry keeps the quarter second (15 min = 900,000,000 µs), while the exp claim
  // checked below drops it.
  EXPECT_EQ(emitido.ExpiraEm.time_since_epoch().count(), 1'766'000'000'250'000 + 900'000'000);
  auto partes = emitido.Token;
  auto p1 = partes.find('.'), p2 = partes.rfind('.');
  auto cab = nlohmann::json::parse(Decodificar(partes.substr(0, p1)));
  EXPECT_EQ(cab, (nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}));
  auto carga = Decodificar(partes.substr(p1 + 1, p2 - p1 - 1));
  // ordered_json keeps the members in text order; plain json would sort the keys and hide the
  // signing order.
  auto j = nlohmann::ordered_json::parse(carga);
  std::vector<std::string> chaves;
  for (auto it = j.begin(); it != j.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"iss", "sub", "exp", "nbf", "iat", "jti", "company_id", "branch_id",
                                              "username", "roles", "permissions", "session_id"}));
  EXPECT_EQ(j["iss"], "tivra");
  EXPECT_EQ(j["sub"], kUser.String());
  EXPECT_EQ(j["exp"], 1'766'000'900);  // truncated to the second
  // Rounded down to 1,766,000,000 while the clock reads 0.25 s later, so nbf is already reached at
  // issue.
  EXPECT_EQ(j["nbf"], 1'766'000'000);
  EXPECT_EQ(j["iat"], 1'766'000'000);
  EXPECT_TRUE(Uuid::Parse(j["jti"].get<std::string>()));
  EXPECT_EQ(j["branch_id"], kFilial.String());
  EXPECT_EQ(j["roles"], (nlohmann::json{"Caixa", "Gerente"}));
  EXPECT_EQ(j["session_id"], kSessao.String());

  auto c = tm.ValidarAcesso(emitido.Token);  // valid at once
  EXPECT_EQ(c.Subject, kUser.String());
  EXPECT_EQ(c.CompanyID, kEmpresa.String());
  EXPECT_EQ(c.Username, "ana");
  EXPECT_EQ(c.Permissions, std::vector<std::string>{"sales.create"});

  // Same user, session and frozen instant as before, so a different ID shows that jti is fresh for
  // each token.
  auto outro = tm.GerarAcesso(kUser, kEmpresa, kFilial, "ana", {}, {}, kSessao);
  EXPECT_NE(tm.ValidarAcesso(outro.Token).ID, c.ID);
}

TEST(Tokens, SemFilialPerfisOuPermissoesOsMembrosSaoOmitidos) {
  auth::TokenManager tm(kSegredo, "tivra", 15min, 168h);
  auto t = tm.GerarAcesso(kUser, kEmpresa, std::nullopt, "ana", {}, {}, kSessao).Token;
  auto j = nlohmann::json::parse(Decodificar(t.substr(t.find('.') + 1, t.rfind('.') - t.find('.') - 1)));
  EXPECT_FALSE(j.contains("branch_id"));
  EXPECT_FALSE(j.contains("roles"));
  EXPECT_FALSE(j.contains("permissions"));
  EXPECT_FALSE(j.contains("aud"));
  auto c = tm.ValidarAcesso(t);
  // An omitted member comes back as an empty string or list, not as an error.
  EXPECT_EQ(c.BranchID, "");
  EXPECT_TRUE(c.Roles.empty());
}

TEST(Tokens, ExpiraNoSegundoDoExpSemTolerancia) {
  RelogioDeTeste relogio;
  auth::TokenManager tm(kSegredo, "tivra", 15min, 168h, relogio.Fn());
  auto t = tm.GerarAcesso(kUser, kEmpresa, std::nullopt, "ana", {}, {}, kSessao).Token;
  auto exp = tempo::Instante(std::chrono::seconds(1'766'000'900));
  // The limit is exclusive: one microsecond before exp passes, exp itself is refused. The token
  // therefore ends at second 900, a quarter second before the ExpiraEm reported at issue.
  relogio.Definir(exp - 1us);
  EXPECT_NO_THROW(tm.ValidarAcesso(t));
  relogio.Definir(exp);
  EXPECT_EQ(CodigoDoErro([&] { tm.ValidarAcesso(t); }), "INVALID_TOKEN");
}

TEST(Tokens, RecusaTokensForjadosOuDeOutraConfiguracao) {
  RelogioDeTeste relogio;
  auth::TokenManager tm(kSegredo, "tivra", 15min, 168h, relogio.Fn());
  auto valido = tm.GerarAcesso(kUser, kEmpresa, std::nullopt, "ana", {}, {"*"}, kSessao).Token;
  auto p1 = valido.find('.'), p2 = valido.rfind('.');
  std::string carga = Decodificar(valido.substr(p1 + 1, p2 - p1 - 1));
  // Changes one claim of a valid payload and signs it again with the right key and header, so the
  // changed claim is the sole ground for refusal.
  auto comCarga = [&](const std::function<void(nlohmann::json&)>& mudar) {
    auto j = nlohmann::json::parse(carga);
    mudar(j);
    return Forjar(R"({"alg":"HS256","typ":"JWT"})", j.dump(), EVP_sha256());
  };

  // Sanity: the forging helper makes tokens the manager accepts.
  ASSERT_NO_THROW(tm.ValidarAcesso(Forjar(R"({"alg":"HS256","typ":"JWT"})", carga, EVP_sha256())));

  // The date cases are set against the clock's 1,766,000,000.25: an exp of 1,766,000,000 has just
  // passed, and an nbf of 1,766,000,001 is still 0.75 s away.
  const std::pair<std::string, std::string> casos[] = {
      {"alg none sem assinatura", Forjar(R"({"alg":"none","typ":"JWT"})", carga, nullptr)},
      {"alg none com assinatura HS256", Forjar(R"({"alg":"none","typ":"JWT"})", carga, EVP_sha256())},
      {"HS384", Forjar(R"({"alg":"HS384","typ":"JWT"})", carga, EVP_sha384())},
      {"HS512", Forjar(R"({"alg":"HS512","typ":"JWT"})", carga, EVP_sha512())},
      {"RS256 no cabeçalho", Forjar(R"({"alg":"RS256","typ":"JWT"})", carga, EVP_sha256())},
      {"hs256 minúsculo", Forjar(R"({"alg":"hs256","typ":"JWT"})", carga, EVP_sha256())},
      {"sem alg", Forjar(R"({"typ":"JWT"})", carga, EVP_sha256())},
      {"outro segredo", Forjar(R"({"alg":"HS256","typ":"JWT"})", carga, EVP_sha256(), kSegredo + "x")},
      {"carga alterada, assinatura antiga",
       [&] {
         auto j = nlohmann::json::parse(carga);
         j["permissions"] = {"users.delete"};
         // The tail starts at the second dot, so the old signature is carried over unchanged
         // beneath a new payload.
         return valido.substr(0, p1 + 1) + B64(j.dump()) + valido.substr(p2);
       }()},
      {"outro emissor", comCarga([](auto& j) { j["iss"] = "brevan"; })},
      {"sem emissor", comCarga([](auto& j) { j.erase("iss"); })},
      {"sem exp", comCarga([](auto& j) { j.erase("exp"); })},
      {"exp no passado", comCarga([](auto& j) { j["exp"] = 1'766'000'000; })},
      {"nbf no futuro", comCarga([](auto& j) { j["nbf"] = 1'766'000'001; })},
      {"exp como texto", comCarga([](auto& j) { j["exp"] = "1766000900"; })},
      {"sub numérico", comCarga([](auto& j) { j["sub"] = 7; })},
      {"permissions não lista", comCarga([](auto& j) { j["permissions"] = "*"; })},
      {"dois segmentos", valido.substr(0, p2)},
      {"quatro segmentos", valido + ".x"},
      {"base64 com preenchimento", valido + "="},
      {"caractere fora do base64url", valido.substr(0, p2 + 1) + "+" + valido.substr(p2 + 2)},
      {"carga que não é JSON", Forjar(R"({"alg":"HS256","typ":"JWT"})", "não é json", EVP_sha256())},
      {"carga que é lista", Forjar(R"({"alg":"HS256","typ":"JWT"})", "[1,2]", EVP_sha256())},
      {"vazio", ""},
  };
  for (const auto& [nome, token] : casos)
    EXPECT_EQ(CodigoDoErro([&] { tm.ValidarAcesso(token); }), "INVALID_TOKEN") << nome;

  // A manager with another issuer or secret refuses what this one issued.
  auth::TokenManager outroEmissor(kSegredo, "outro", 15min, 168h, relogio.Fn());
  auth::TokenManager outroSegredo(kSegredo + "2", "tivra", 15min, 168h, relogio.Fn());
  // Each manager differs in one setting: the first shares the secret and can refuse only by
  // issuer, the second shares the issuer and can refuse only by signature.
  EXPECT_EQ(CodigoDoErro([&] { outroEmissor.ValidarAcesso(valido); }), "INVALID_TOKEN");
  EXPECT_EQ(CodigoDoErro([&] { outroSegredo.ValidarAcesso(valido); }), "INVALID_TOKEN");
}

TEST(Tokens, ErroDeValidacaoNaoRevelaACausa) {
  auth::TokenManager tm(kSegredo, "tivra", 15min, 168h);
  try {
    // The key is right and the algorithm is not, a specific cause that must not show in the
    // message or the cause.
    tm.ValidarAcesso(Forjar(R"({"alg":"HS512"})", "{}", EVP_sha512()));
    FAIL();
  } catch (const apperr::Error& e) {
    EXPECT_EQ(e.message(), "Token inválido ou expirado");
    EXPECT_EQ(e.cause(), nullptr);
  }
}

TEST(Tokens, RefreshTokenOpacoEHashDeArmazenamento) {
  std::set<std::string> vistos;
  for (int i = 0; i < 50; ++i) {
    auto r = auth::GerarRefreshToken();
    // 32 bytes make 44 base64 characters including one '=', hence 43 without padding.
    ASSERT_EQ(r.Token.size(), 43u);
    EXPECT_EQ(r.Token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    ASSERT_EQ(r.Hash.size(), 64u);
    EXPECT_EQ(r.Hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(r.Hash, auth::HashRefreshToken(r.Token));
    // insert reports false for a value already in the set, so a repeated token fails here.
    EXPECT_TRUE(vistos.insert(r.Token).second);
  }
  // SHA-256 of the text's bytes, not of the decoded random bytes.
  EXPECT_EQ(auth::HashRefreshToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Tokens, NovoTokenManagerUsaAConfiguracao) {
  // Filled by position: secret, issuer, access lifetime, refresh lifetime. The two lifetimes
  // differ, so swapping them would be noticed.
  config::JWT cfg{kSegredo, "emissor", 20min, 48h};
  auto tm = auth::NovoTokenManager(cfg);
  EXPECT_EQ(tm->DuracaoAcesso(), 20min);
  EXPECT_EQ(tm->DuracaoRefresh(), 48h);
  auto e = tm->GerarAcesso(kUser, kEmpresa, std::nullopt, "ana", {}, {}, kSessao);
  EXPECT_EQ(tm->ValidarAcesso(e.Token).Issuer, "emissor");
}
