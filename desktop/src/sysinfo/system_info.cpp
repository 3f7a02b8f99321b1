/*
 * Lists the compute devices known to ggml, picks one as the accelerator and writes the result as
 * JSON. make_system_info takes the outcome of list_compute_devices, failed or not, so the system,
 * architecture and version are reported even without devices. The JSON keeps its keys in the order
 * they are inserted.
 */
#include "sysinfo/system_info.hpp"

#include <cstdio>

#include <ggml-backend.h>

#include "app/app_config.hpp"

namespace qjv {

// The numbers must match ggml's device type enum, since list_compute_devices casts its value to
// int; a renumbering there would change the names without a compile error.
std::string device_kind_name(int device_type) {
  switch (device_type) {
    case 0:
      return "CPU";
    case 1:
      return "GPU";
    case 2:
      return "IntegratedGPU";
    case 3:
      return "Accelerator";
    default:
      return "Other";
  }
}

// The first device that is not a CPU wins, in list order and whatever its kind: CPU, GPU gives the
// GPU, and a CPU alone gives that CPU. Only an empty list gives nullopt.
std::optional<ComputeDevice> choose_accelerator(const std::vector<ComputeDevice>& devices) {
  for (const auto& d : devices) {
    if (d.kind != "CPU") return d;
  }
  if (devices.empty()) return std::nullopt;
  return devices.front();
}

Result<std::vector<ComputeDevice>> list_compute_devices() {
  // The CPU back end is linked into the tensor library and registers itself on first use, so the
  // device registry needs no loading of back-end modules here.
  std::vector<ComputeDevice> devices;
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    if (!dev) continue;
    std::size_t free = 0;
    std::size_t total = 0;
    ggml_backend_dev_memory(dev, &free, &total);
    const char* name = ggml_backend_dev_name(dev);
    const char* description = ggml_backend_dev_description(dev);
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    devices.push_back({name ? name : "", description ? description : "",
                       device_kind_name(static_cast<int>(ggml_backend_dev_type(dev))),
                       static_cast<std::uint64_t>(total)});
  }
  return devices;
}

SystemInfo make_system_info(const Result<std::vector<ComputeDevice>>& devices) {
  SystemInfo info{kBuildOs, kBuildArch, app_config::kVersion, std::nullopt, {}};
  if (!devices) {
    std::fprintf(stderr, "get_system_info: backend init failed, no devices: %s\n",
                 devices.error().c_str());
    return info;
  }
  info.devices = devices.value();
  info.accelerator = choose_accelerator(info.devices);
  return info;
}

nlohmann::ordered_json to_json(const ComputeDevice& device) {
  nlohmann::ordered_json j;
  j["name"] = device.name;
  j["description"] = device.description;
  j["kind"] = device.kind;
  j["memory_total"] = device.memory_total;
  return j;
}

nlohmann::ordered_json to_json(const SystemInfo& info) {
  nlohmann::ordered_json j;
  j["os"] = info.os;
  j["arch"] = info.arch;
  j["version"] = info.version;
  // Without an accelerator the key stays, with the value null.
  j["accelerator"] = info.accelerator ? to_json(*info.accelerator) : nlohmann::ordered_json();
  // Set explicitly so that an empty list is written as [] and not left out.
  j["devices"] = nlohmann::ordered_json::array();
  for (const auto& d : info.devices)
    j["devices"].push_back(to_json(d));
  return j;
}

}  // namespace qjv
