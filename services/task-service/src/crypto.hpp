// Password hashes and session tokens, both through libsodium. Passwords are
// kept only as memory-hard hashes; tokens only as their BLAKE2b
// digests, so a copy of the database holds no password and no live token.
#pragma once

#include <string>
#include <string_view>

#include "vorla/result.hpp"

namespace task_service::crypto {

// sodium_init; call once before any other function here.
vorla::Result<void> initialise();

// crypto_pwhash_str with the interactive limits. Fails only when memory runs
// out.
vorla::Result<std::string> hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);

// 256 random bits as 64 lower-case hex digits.
std::string new_session_token();
bool looks_like_session_token(std::string_view token);

// Hex digest under which a token is stored and looked up.
std::string token_digest(std::string_view token);

}  // namespace task_service::crypto
