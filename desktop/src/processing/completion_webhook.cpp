#include "processing/completion_webhook.hpp"

namespace qjv {

// No webhook sender is built into this version yet: nothing to send.
void send_completion_webhook(const AppHandle&, const std::string&, const RunSummary&) {}

}  // namespace qjv
