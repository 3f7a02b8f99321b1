#include "vlm/vlm_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace qjv {

std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  VLMConfig cfg;
  if (auto it = j.find("active_local_model"); it != j.end()) {
    if (it->is_string()) {
      cfg.active_local_model = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (auto it = j.find("escalation_enabled"); it != j.end()) {
    if (!it->is_boolean()) return std::nullopt;
    cfg.escalation_enabled = it->get<bool>();
  }
  return cfg;
}

VLMConfig load_vlm_config(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return {};
  return parse_vlm_config(text.str()).value_or(VLMConfig{});
}

std::string serialize_vlm_config(const VLMConfig& config) {
  nlohmann::ordered_json j;
  j["active_local_model"] = config.active_local_model
                                ? nlohmann::ordered_json(*config.active_local_model)
                                : nlohmann::ordered_json(nullptr);
  j["escalation_enabled"] = config.escalation_enabled;
  return j.dump(2);
}

Status<> save_vlm_config(const std::filesystem::path& path, const VLMConfig& config) {
  auto os_text = [](int err) { return std::generic_category().message(err); };
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  const std::string text = serialize_vlm_config(config);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_text(errno));
  Status<> written = ok();
  std::size_t done = 0;
  while (written && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno != EINTR) written = fail(os_text(errno));
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && written) written = fail(os_text(errno));
  return written;
}

}  // namespace qjv
