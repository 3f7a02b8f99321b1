#ifndef QJV_NATIVE_BIOMETRIC_H
#define QJV_NATIVE_BIOMETRIC_H
/* The operating system's biometric check, behind two C functions the back end calls. */

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a biometric check can be evaluated now, 0 when it cannot (for any reason). */
int qjv_biometric_available(void);

/* Shows the system's biometric prompt with `reason` (UTF-8; NULL gives a generic reason) and
 * waits for it: 1 authenticated, 0 ended without success, -1 no check possible (no prompt). */
int qjv_biometric_authenticate(const char* reason);

#ifdef __cplusplus
}
#endif

#endif
