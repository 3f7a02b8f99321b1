#pragma once
// What the About page and the OCR model section show about the machine: platform, version and
// the compute devices the local model can run on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qjv/common.hpp"

namespace qjv {

struct ComputeDevice {
  std::string name;         // the tensor library's short name; empty when it gives none
  std::string description;  // human-readable, e.g. the processor's name; empty when none
  std::string kind;         // "CPU", "GPU", "IntegratedGPU", "Accelerator" or "Other"
  std::uint64_t memory_total = 0;
};

struct SystemInfo {
  std::string os;
  std::string arch;
  std::string version;
  std::optional<ComputeDevice> accelerator;
  std::vector<ComputeDevice> devices;
};

// The architecture this program was built for.
#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#else
inline constexpr const char* kBuildArch = "unknown";
#endif
inline constexpr const char* kBuildOs = "linux";

// The kind text of the tensor library's device type number.
std::string device_kind_name(int device_type);

// The first device that is not a CPU; else the first device; none without devices.
std::optional<ComputeDevice> choose_accelerator(const std::vector<ComputeDevice>& devices);

// The tensor library's devices, in its order. The error is the back end's initialisation failure.
Result<std::vector<ComputeDevice>> list_compute_devices();

// The reply of get_system_info from a device listing; a failed listing is reported on standard
// error and gives no devices.
SystemInfo make_system_info(const Result<std::vector<ComputeDevice>>& devices);

nlohmann::ordered_json to_json(const ComputeDevice& device);
nlohmann::ordered_json to_json(const SystemInfo& info);

}  // namespace qjv
