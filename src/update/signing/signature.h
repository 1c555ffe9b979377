#pragma once

#include <string>
#include <string_view>

namespace zumbrela {

// Checks the Ed25519 signature appended to the file at `path` against the trusted
// publisher's public key (hex). Throws Error saying why the file is not trusted.
void VerifySignedFile(const std::string& path, std::string_view public_key_hex);

}  // namespace zumbrela
