#include "commands/export_commands.hpp"

#include "qjv/project.hpp"

namespace qjv {

// Neither export reads a project file, so neither looks at the lock state.
CommandReply export_csv(const CommandContext& ctx) {
  auto written = write_csv_export(ctx.args.text("savePath"), ctx.args.text("content"));
  if (!written) return fail(std::move(written).error());
  return nlohmann::ordered_json(nullptr);
}

CommandReply export_xlsx(const CommandContext& ctx) {
  auto written = write_xlsx_export(ctx.args.text("savePath"), ctx.args.optional_text("title"),
                                   ctx.args.text_list("headers"), ctx.args.rows("rows"));
  if (!written) return fail(std::move(written).error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace qjv
