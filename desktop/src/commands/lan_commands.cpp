/*
 * Answers the page's LAN requests by turning the stored configuration, the server's status or one
 * endpoint into JSON. Reading settings goes to the configuration file; saving checks the webhook
 * URL, writes the file, restarts the server and then builds the status, stopping at the first step
 * that fails.
 */
#include "commands/lan_commands.hpp"

#include "lan_server/lan_config.hpp"
#include "lan_server/lan_status.hpp"
#include "lan_server/server.hpp"

namespace qjv {

namespace {

// Loading and saving take the folder, so the file name is cut off the full path.
std::filesystem::path data_dir(const CommandContext& ctx) {
  return ctx.state->data_file(kLanConfigFile).parent_path();
}

}  // namespace

CommandReply lan_get_config(const CommandContext& ctx) {
  const LanConfig config = load_lan_config(data_dir(ctx));
  nlohmann::ordered_json reply;
  reply["enabled"] = config.enabled;
  reply["port"] = config.port;
  reply["webhook_url"] = config.webhook_url ? nlohmann::ordered_json(*config.webhook_url)
                                            : nlohmann::ordered_json(nullptr);
  return reply;
}

CommandReply lan_set_config(const CommandContext& ctx) {
  LanConfig config;
  config.enabled = ctx.args.boolean("enabled");
  config.port = ctx.args.u16("port");
  // Replaced before saving, so the file and the restarted server get the same port.
  if (config.port == 0) config.port = kDefaultLanPort;
  auto url = normalize_webhook_url(ctx.args.optional_text("webhookUrl"));
  if (!url) return fail(std::move(url).error());
  config.webhook_url = std::move(*url);
  if (auto saved = save_lan_config(data_dir(ctx), config); !saved) {
    return fail(std::move(saved).error());
  }
  // The file is already written at this point: a failed restart reports an error while the new
  // settings stay stored.
  if (auto started = restart_lan_server(ctx.app, config); !started) {
    return fail(std::move(started).error());
  }
  return to_json(build_lan_status(*ctx.state));
}

CommandReply lan_status(const CommandContext& ctx) {
  return to_json(build_lan_status(*ctx.state));
}

CommandReply lan_qr(const CommandContext& ctx) {
  auto endpoint = lan_endpoint_for(*ctx.state, ctx.args.text("ip"));
  if (!endpoint) return fail(std::move(endpoint).error());
  return to_json(*endpoint);
}

}  // namespace qjv
