#include "sheet_draft.h"

#include <utility>

namespace tessary {

void SheetDraft::keep(std::optional<std::string_view> page_answer) {
  std::optional<nlohmann::json> kept;
  if (page_answer && page_answer->size() <= kMaxBytes) {
    nlohmann::json parsed = nlohmann::json::parse(*page_answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) kept = std::move(parsed);
  }
  std::lock_guard lock(mutex_);
  draft_ = std::move(kept);
}

nlohmann::json SheetDraft::take() {
  std::lock_guard lock(mutex_);
  nlohmann::json taken = draft_ ? std::move(*draft_) : nlohmann::json(nullptr);
  draft_.reset();
  return taken;
}

void add_sheet_draft_command(CommandTable& commands, std::shared_ptr<SheetDraft> draft) {
  commands.add("take_sheet_draft",
               [draft = std::move(draft)](const nlohmann::json&) { return CommandResult::success(draft->take()); });
}

}  // namespace tessary
