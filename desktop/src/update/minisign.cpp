/*
 * Reads minisign keys and signatures, plain or wrapped once more in base64, and checks a file
 * against them with libsodium. Both parsers first reduce a wrapped text to the plain one, then cut
 * fixed-length binary fields out of its base64 lines. Verification takes the two parsed values and
 * compares the key ids, then checks the signature over the file, then the one over the trusted
 * comment. The first step that fails ends it with an error text.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "qjv/text.hpp"

namespace qjv {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is signed byte for byte and must be
// kept exactly.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kReadChunk = 1 << 16;

// sodium_init returns 1 when the library is already initialised, so only a negative value is a
// failure. The static keeps the first outcome for the whole process, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Decodes padded standard base64. The buffer is sized as an upper bound and then cut to the
// decoded length: 56 characters get 56 / 4 * 3 + 3 = 45 bytes of room, enough for a 42-byte key.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = unicode::trim_ascii(text);
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character and still reports success, so the
  // end has to be compared as well.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into `text`, whose owner must outlive them. Blank lines are kept, and a final
// newline adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// The text itself when it is a minisign file, else the text its base64 decodes to.
std::optional<std::string> minisign_file_text(std::string_view text) {
  if (unicode::trim_ascii(text).starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string s(decoded->begin(), decoded->end());
  if (!unicode::trim_ascii(s).starts_with(kUntrusted)) return std::nullopt;
  return s;
}

// The 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(line);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return fail("the update public key is not a minisign public key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number.
  std::string s;
  for (int i = 7; i >= 0; --i)
    s += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return s;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (unicode::trim_ascii(text).empty()) return fail("no update public key is configured");
  // A bare key line decodes to bytes that begin with "Ed", not with the comment prefix, so it is
  // not taken for a file and reaches the last return.
  if (auto file = minisign_file_text(text)) {
    for (auto line : lines(*file)) {
      line = unicode::trim_ascii(line);
      if (!line.empty() && !line.starts_with(kUntrusted)) return key_from_line(line);
    }
    return fail("the update public key is not a minisign public key");
  }
  return key_from_line(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  constexpr const char* kBad = "the update signature is not a minisign signature";
  auto file = minisign_file_text(text);
  if (!file) return fail(kBad);
  std::vector<std::string_view> content;
  for (auto line : lines(*file)) {
    // Only the test is trimmed, not the stored line, because spaces at the end of the trusted
    // comment are part of what was signed.
    if (!unicode::trim_ascii(line).empty()) content.push_back(line);
  }
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (content.size() != 4 || !content[2].starts_with(kTrusted)) return fail(kBad);
  auto sig = base64_decode(content[1]);
  auto global = base64_decode(content[3]);
  // 74 bytes are 2 for the algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(kBad);
  MinisignSignature s;
  if ((*sig)[0] != 'E') return fail(kBad);
  if ((*sig)[1] == 'D') {
    s.prehashed = true;
  } else if ((*sig)[1] != 'd') {
    return fail(kBad);
  }
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(content[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Status<> verify_minisign(const std::filesystem::path& file, const MinisignPublicKey& key,
                         const MinisignSignature& signature) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Comparing the ids proves nothing by itself; it gives a clearer error than a signature mismatch
  // would.
  if (signature.key_id != key.key_id) {
    return fail(fmt::format("the update was signed with another key ({}, expected {})",
                            key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read the downloaded update: {}", file.string()));
  std::vector<std::uint8_t> message;
  std::vector<char> chunk(kReadChunk);
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  // The last, short read sets the stream's fail flag but still delivers bytes, so gcount decides
  // what is used and the loop ends on the next test.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    if (signature.prehashed) {
      crypto_generichash_update(&hash, bytes, got);
    } else {
      // The plain form signs the file's own bytes, so the whole file is collected in memory.
      message.insert(message.end(), bytes, bytes + got);
    }
  }
  if (in.bad()) return fail(fmt::format("cannot read the downloaded update: {}", file.string()));
  if (signature.prehashed) {
    // In the prehashed form the 64-byte hash becomes the message, so one verify call serves both
    // forms.
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&hash, message.data(), message.size());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("the update's signature does not match: it was not installed");
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this one file signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("the update signature's trusted comment does not match: it was not installed");
  }
  return ok();
}

}  // namespace qjv
