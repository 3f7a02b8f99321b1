#pragma once
// Biometric unlock through the native functions, with a seam for tests.
#include <string_view>

namespace qjv {

// The reason the system prompt shows.
inline constexpr std::string_view kBiometricReason = "驗證身分以解鎖 文卡速錄";
// The refusal when biometric unlock is switched off or the machine cannot do it.
inline constexpr std::string_view kBiometricUnavailable = "此裝置不支援 Touch ID 或尚未啟用";

// The two native entry points; the application uses qjv_biometric_available and
// qjv_biometric_authenticate, tests put a fake sensor in their place.
struct BiometricSensor {
  int (*available)();
  int (*authenticate)(const char* reason);
};

BiometricSensor native_biometric_sensor();
// Replaces the sensor every later call uses and returns the one it replaced.
BiometricSensor set_biometric_sensor(BiometricSensor sensor);

// True exactly when the sensor reports that a check can be evaluated now.
bool biometric_available();

// Shows the prompt with `reason` and blocks until it ends: true only for an authenticated user.
// A reason holding a NUL byte cannot reach the system and answers false without a prompt.
bool prompt_biometric(std::string_view reason);
bool prompt_touch_id();

}  // namespace qjv
