/*
 * Pins which compute device is picked as accelerator, which name a device type number gets, and
 * what the system report holds when the backend fails to start.
 */
#include "sysinfo/system_info.hpp"

#include <gtest/gtest.h>

namespace qjv {
namespace {

ComputeDevice dev(std::string name, std::string kind) {
  return {std::move(name), name + " device", std::move(kind), 1024};
}

TEST(SystemInfo, AcceleratorIsTheFirstDeviceThatIsNotACpuElseTheFirstDevice) {
  struct Case {
    std::vector<ComputeDevice> devices;
    // Empty is expected for the empty device list alone; a list of nothing but CPUs still yields
    // its first entry.
    std::optional<std::string> chosen;
  } cases[] = {
      {{}, std::nullopt},
      {{dev("CPU", "CPU")}, "CPU"},
      {{dev("CPU", "CPU"), dev("Vulkan0", "GPU")}, "Vulkan0"},
      {{dev("CPU", "CPU"), dev("iGPU", "IntegratedGPU"), dev("GPU", "GPU")}, "iGPU"},
      {{dev("CPU0", "CPU"), dev("CPU1", "CPU")}, "CPU0"},
      {{dev("CPU", "CPU"), dev("BLAS", "Accelerator")}, "BLAS"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_accelerator(c.devices);
    // Ends the test if one side has a value and the other has none, so neither optional is
    // dereferenced while empty.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->name, *c.chosen);
    }
  }
}

TEST(SystemInfo, DeviceKindsByTypeNumber) {
  const std::pair<int, const char*> kinds[] = {{0, "CPU"},           {1, "GPU"},
                                               {2, "IntegratedGPU"}, {3, "Accelerator"},
                                               {4, "Other"},         {-1, "Other"}};
  for (auto [type, kind] : kinds)
    EXPECT_EQ(device_kind_name(type), kind) << type;
}

TEST(SystemInfo, AFailedBackendGivesNoDevicesAndNoAccelerator) {
  ::testing::internal::CaptureStderr();
  const auto info = make_system_info(fail("no back end"));
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "get_system_info: backend init failed, no devices: no back end\n");
  // Compared as text, so key order, platform and version count too: a build reporting another
  // version or system fails here.
  EXPECT_EQ(to_json(info).dump(),
            R"({"os":"linux","arch":"x86_64","version":"1.6.0","accelerator":null,"devices":[]})");
}

}  // namespace
}  // namespace qjv
