/*
 * Builds the material the updater tests feed in: archives through libarchive, keys and signatures
 * through the minisign program, base64 through libsodium, and an HTTP service on a free loopback
 * port. The service answers on its own thread from values the test sets, so handlers and setters
 * share one mutex. Setup problems such as a failing minisign run or a port that cannot be bound
 * are thrown as exceptions.
 */
#include "desktop/update/update_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qjv::testing {

namespace fs = std::filesystem;

void write_tar_gz(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    // The name goes in as given, dot-dot and absolute paths included, which is what lets tests
    // build archives that must be refused.
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size belongs to the header, so it has to be set before the header is written; the
        // data that follows is limited to it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is a regular entry that names an earlier path; it gets no size and no data
        // of its own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::Kind::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    // The entry can go once header and data are written; each round makes a new one, so no link
    // target or size carries over.
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string rather than an error, which lets a test
  // poll for a file that does not exist yet.
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL: 3 bytes give 4 characters plus 1, so 5 here and 4
  // after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

MinisignKeys make_minisign_keys(const fs::path& dir) {
  MinisignKeys k{dir / "test.pub", dir / "test.key"};
  // -W makes a key without a password, so nothing prompts during a test run, and -f overwrites
  // existing key files.
  run("minisign -G -W -f -p '" + k.public_file.string() + "' -s '" + k.secret_file.string() +
      "' >/dev/null 2>&1");
  return k;
}

std::string MinisignKeys::configured_key() const {
  return base64(read_file(public_file));
}

std::string MinisignKeys::sign(const fs::path& file, bool legacy) const {
  // The signature is written beside the signed file, so that folder must be writable. The trusted
  // comment passed with -t is fixed text that tests can search for and alter.
  const fs::path sig = file.string() + ".minisig";
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + secret_file.string() +
      "' -t 'qjv test release' -x '" + sig.string() + "' -m '" + file.string() +
      "' >/dev/null 2>&1");
  return read_file(sig);
}

FakeUpdateService::FakeUpdateService() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
    // Runs on a server thread while the test may be setting new answers.
    std::lock_guard lock(mutex_);
    res.status = manifest_status_;
    res.set_content(manifest_, "application/json");
  });
  server_->Get("/app.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = archive_status_;
    if (archive_status_ != 200) return;
    // The chunked provider runs after this handler has returned and released the lock, so it owns
    // a copy that a later set_archive cannot change.
    auto bytes = std::make_shared<std::string>(archive_);
    if (chunked_) {
      res.set_chunked_content_provider(
          "application/gzip", [bytes](std::size_t offset, httplib::DataSink& sink) {
            // Small pieces, so the client sees several chunks.
            const std::size_t piece = std::min<std::size_t>(4096, bytes->size() - offset);
            // 10000 bytes go out as 4096, 4096 and 1808; the call that sends the last piece also
            // ends the stream.
            if (piece > 0) sink.write(bytes->data() + offset, piece);
            if (offset + piece >= bytes->size()) sink.done();
            return true;
          });
    } else {
      res.set_content(*bytes, "application/gzip");
    }
  });
  // Bound before the thread starts, so the port is already known when a test asks for the base
  // URL.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake update service cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the loop runs: wait for it, so the destructor always ends it.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdateService::~FakeUpdateService() {
  // stop() makes the listening call return; without it the join would wait forever.
  server_->stop();
  thread_.join();
}

std::string FakeUpdateService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeUpdateService::set_manifest(std::string body, int status) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(body);
  manifest_status_ = status;
}

void FakeUpdateService::set_archive(std::string bytes, bool chunked) {
  std::lock_guard lock(mutex_);
  archive_ = std::move(bytes);
  chunked_ = chunked;
  // Setting an archive also clears an earlier error status, so set_archive_status has to be called
  // afterwards to have an effect.
  archive_status_ = 200;
}

void FakeUpdateService::set_archive_status(int status) {
  std::lock_guard lock(mutex_);
  archive_status_ = status;
}

}  // namespace qjv::testing
