#include "auth/biometric.hpp"

#include <mutex>
#include <string>

#include "biometric.h"

namespace qjv {

namespace {

std::mutex sensor_mutex;
BiometricSensor current_sensor{&qjv_biometric_available, &qjv_biometric_authenticate};

BiometricSensor sensor() {
  std::lock_guard lock(sensor_mutex);
  return current_sensor;
}

}  // namespace

BiometricSensor native_biometric_sensor() {
  return {&qjv_biometric_available, &qjv_biometric_authenticate};
}

BiometricSensor set_biometric_sensor(BiometricSensor replacement) {
  std::lock_guard lock(sensor_mutex);
  BiometricSensor previous = current_sensor;
  current_sensor = replacement;
  return previous;
}

bool biometric_available() {
  return sensor().available() == 1;
}

bool prompt_biometric(std::string_view reason) {
  if (reason.find('\0') != std::string_view::npos) return false;
  const std::string text(reason);
  return sensor().authenticate(text.c_str()) == 1;
}

bool prompt_touch_id() {
  return prompt_biometric(kBiometricReason);
}

}  // namespace qjv
