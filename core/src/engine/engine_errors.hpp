#pragma once
// Errors of the reading engine, the local-model inference and the model download. Each offers
// only its display text; callers show or log that text and branch on `kind`.
#include <cstdint>
#include <string>
#include <system_error>

namespace qjv {

struct RecognitionError {
  enum class Kind : uint8_t { NotTarget, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // Failed only

  static RecognitionError not_target() { return {Kind::NotTarget, {}}; }
  static RecognitionError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  // "not a target document" / "recognition failed: {message}"
  std::string display() const;
};

struct InferenceError {
  enum class Kind : uint8_t { Io, NoResponse, Api };
  Kind kind = Kind::Api;
  std::string message;  // Io: the I/O error's own text; Api: the message

  static InferenceError io(std::string os_error_text) {
    return {Kind::Io, std::move(os_error_text)};
  }
  static InferenceError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static InferenceError no_response() { return {Kind::NoResponse, {}}; }
  static InferenceError api(std::string message) { return {Kind::Api, std::move(message)}; }
  // "IO error: {}" / "No response content" / "API error: {}"
  std::string display() const;
};

struct DownloadError {
  // NoDigest: neither a configured digest nor one announced by the hub, so the file cannot be
  // verified and is not kept.
  // Cancelled: the operator stopped the download.
  enum class Kind : uint8_t { FileNotFound, HashMismatch, Io, Network, NoDigest, Cancelled };
  Kind kind = Kind::Io;
  // FileNotFound: the file; Io: the I/O error; Network: the client's error; NoDigest: the file
  std::string message;
  std::string expected;  // HashMismatch: lower-case hexadecimal SHA-256 digests
  std::string actual;

  static DownloadError file_not_found(std::string file) {
    return {Kind::FileNotFound, std::move(file), {}, {}};
  }
  static DownloadError hash_mismatch(std::string expected, std::string actual) {
    return {Kind::HashMismatch, {}, std::move(expected), std::move(actual)};
  }
  static DownloadError io(std::string os_error_text) {
    return {Kind::Io, std::move(os_error_text), {}, {}};
  }
  static DownloadError io(const std::error_code& ec) { return {Kind::Io, ec.message(), {}, {}}; }
  static DownloadError network(std::string client_error) {
    return {Kind::Network, std::move(client_error), {}, {}};
  }
  static DownloadError no_digest(std::string file) {
    return {Kind::NoDigest, std::move(file), {}, {}};
  }
  static DownloadError cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
  // "file not found: {}" / "hash mismatch: expected {}, got {}" / "IO error: {}" /
  // "network error: {}" / "no SHA-256 digest for {}: none configured and none announced by the
  // model hub" / "已取消下載"
  std::string display() const;
};

}  // namespace qjv
