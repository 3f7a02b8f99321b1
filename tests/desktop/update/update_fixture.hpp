#pragma once
// What the updater tests build on: tar.gz archives written entry by entry, a minisign key pair
// made with Debian's minisign, and a fake update service on 127.0.0.1.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qjv::testing {

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes
  std::string target;   // a link's target
  int mode = 0644;
};

inline TarEntry tar_file(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), TarEntry::Kind::File, std::move(content), "", mode};
}
inline TarEntry tar_dir(std::string name) {
  return {std::move(name), TarEntry::Kind::Dir, "", "", 0755};
}
inline TarEntry tar_symlink(std::string name, std::string target) {
  return {std::move(name), TarEntry::Kind::Symlink, "", std::move(target), 0777};
}
inline TarEntry tar_hardlink(std::string name, std::string target) {
  return {std::move(name), TarEntry::Kind::Hardlink, "", std::move(target), 0644};
}
inline TarEntry tar_fifo(std::string name) {
  return {std::move(name), TarEntry::Kind::Fifo, "", "", 0644};
}

// Writes a gzip-compressed tar of the entries, in order.
void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// A minisign key pair without password in `dir`, made by the minisign program.
struct MinisignKeys {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  // Base64 of the public key file, the form the application is configured with.
  std::string configured_key() const;
  // The signature file of `file` (prehashed unless legacy), as text.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const;
};
MinisignKeys make_minisign_keys(const std::filesystem::path& dir);

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A fake update service: "/latest.json" and "/app.tar.gz" answer what the test sets.
class FakeUpdateService {
 public:
  FakeUpdateService();
  ~FakeUpdateService();

  std::string base_url() const;  // http://127.0.0.1:PORT

  void set_manifest(std::string body, int status = 200);
  // The archive's bytes; chunked: sent without a Content-Length.
  void set_archive(std::string bytes, bool chunked = false);
  void set_archive_status(int status);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 404;
  std::string archive_;
  bool chunked_ = false;
  int archive_status_ = 200;
};

}  // namespace qjv::testing
