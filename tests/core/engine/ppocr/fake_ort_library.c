/* A stand-in runtime library that serves no C API version: the loader must refuse it. */
#include <onnxruntime_c_api.h>

static const OrtApi* ORT_API_CALL no_api(uint32_t version) NO_EXCEPTION {
  (void)version;
  return 0;
}

static const char* ORT_API_CALL fake_version(void) NO_EXCEPTION { return "0.0.1-test"; }

static const OrtApiBase fake_base = {no_api, fake_version};

ORT_EXPORT const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION { return &fake_base; }
