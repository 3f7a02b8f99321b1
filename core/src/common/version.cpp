/*
 * Returns the version text the build supplies as QJV_APP_VERSION.
 */
#include "common/version.hpp"

namespace qjv {

const char* app_version() { return QJV_APP_VERSION; }

}  // namespace qjv
