/* Platforms without a biometric service the application can drive: no sensor, never a prompt.
 * A platform that has one gets its own source here and this file is left out of its build. */
#include "biometric.h"

#if !defined(QJV_HAVE_NATIVE_BIOMETRIC)

int qjv_biometric_available(void) {
  return 0;
}

int qjv_biometric_authenticate(const char* reason) {
  (void)reason;
  return -1;
}

#endif
