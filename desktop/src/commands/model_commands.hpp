#pragma once
// The local-model commands: the catalogue, download and deletion of the model, and the settings
// that decide whether it reads documents (as the active model or for doubtful ones) and when it
// is loaded. None of them checks the lock state.
#include "commands/command.hpp"

namespace qjv {

inline constexpr const char* kModelNotFound = "Model not found";
inline constexpr const char* kModelNotDownloaded = "Model not downloaded";
inline constexpr const char* kModelLoadFailed = "Failed to load model into memory";
inline constexpr const char* kLocalModelProgressEvent = "local-model-progress";

CommandReply list_local_models(const CommandContext& ctx);
CommandReply delete_local_model(const CommandContext& ctx);
CommandReply start_model_download(const CommandContext& ctx);
// Stops the download of `modelId` under way: true when one was running (its own reply then fails
// with the cancellation's text), false when none was.
CommandReply cancel_model_download(const CommandContext& ctx);

// Each answers null, or fails with the reason and changes nothing: a model that cannot be loaded
// or settings that cannot be saved are reported, never taken for success.
CommandReply activate_local_model(const CommandContext& ctx);
CommandReply deactivate_local_model(const CommandContext& ctx);
CommandReply set_escalation_enabled(const CommandContext& ctx);

// The model reading every document: its id while one is configured and loaded, else the
// built-in engine's.
CommandReply get_active_local_model_id(const CommandContext& ctx);
// Always true: the built-in engine counts among the local models and is always active.
CommandReply is_local_model_active(const CommandContext& ctx);

}  // namespace qjv
