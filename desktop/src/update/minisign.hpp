#pragma once
// Minisign signatures: the public key and signature formats, and verification of a file with
// libsodium (Ed25519 over the file, or over its BLAKE2b-512 hash in the prehashed form). The
// trusted comment's global signature is checked too, as minisign itself does.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qjv/common.hpp"

namespace qjv {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash of the file; "Ed": the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: base64 of the public key file (as configured), the file's text, or its
// bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature file's text, or the base64 of that text (as a release manifest carries it).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Ok when the signature was made with the key over the file's bytes.
Status<> verify_minisign(const std::filesystem::path& file, const MinisignPublicKey& key,
                         const MinisignSignature& signature);

}  // namespace qjv
