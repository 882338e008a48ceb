#pragma once
// The password rule and the one way a password hash is made (bcrypt $2b$, cost 12).
#include <string>
#include <string_view>

namespace tivra::auth {

inline constexpr int kCustoBcrypt = 12;

// Throws apperr::Error VALIDATION_ERROR with the single field "password" when the rule
// refuses the password; returns normally when it is acceptable.
void ValidarForcaSenha(std::string_view senha);

// Applies ValidarForcaSenha, then bcrypt with cost 12 and a fresh salt. A failure of the
// bcrypt computation is apperr::Internal.
std::string HashSenha(std::string_view senha);

// True when the stored value is not a readable bcrypt hash or its cost is below 12.
bool PrecisaRehash(std::string_view hash);

// The standard bcrypt comparison (constant time on the digest). False for any stored
// value that is not a bcrypt hash.
bool VerificarSenha(std::string_view senha, std::string_view hash);

}  // namespace tivra::auth
