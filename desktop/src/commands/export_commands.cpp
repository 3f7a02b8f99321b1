#include "commands/export_commands.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "qjv/project.hpp"

namespace qjv {

namespace {

// Known once setup has run; without it an export only goes unnoted.
std::filesystem::path notes_dir(const CommandContext& ctx) {
  auto state = ctx.app.registry.get();
  return state ? state->data_file(kExportNotesFolder) : std::filesystem::path();
}

}  // namespace

// Neither export reads a project file, so neither looks at the lock state.
CommandReply export_csv(const CommandContext& ctx) {
  auto written =
      write_csv_export(ctx.args.text("savePath"), ctx.args.text("content"), notes_dir(ctx));
  if (!written) return fail(std::move(written).error());
  return nlohmann::ordered_json(nullptr);
}

CommandReply export_xlsx(const CommandContext& ctx) {
  auto written =
      write_xlsx_export(ctx.args.text("savePath"), ctx.args.optional_text("title"),
                        ctx.args.text_list("headers"), ctx.args.rows("rows"), notes_dir(ctx));
  if (!written) return fail(std::move(written).error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace qjv
