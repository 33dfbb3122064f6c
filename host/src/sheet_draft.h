// The open entry sheet's input, held in memory while the host replaces the
// page (see platform/gtk/network_watch), and handed back to the new page once.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands.h"

namespace tessary {

// Holds her notes: never written to disk or to a log. Thread-safe.
class SheetDraft {
 public:
  // Largest draft text kept; a larger one is dropped.
  static constexpr std::size_t kMaxBytes = 1 << 20;

  // Keeps the page's answer: JSON text of an object. Anything else ("null"
  // for no open sheet, no answer at all, text that is not an object) leaves
  // nothing kept, so an older draft never outlives a newer answer.
  void keep(std::optional<std::string_view> page_answer);
  // The kept draft, which is then gone; null when there is none.
  nlohmann::json take();

 private:
  std::mutex mutex_;
  std::optional<nlohmann::json> draft_;
};

// take_sheet_draft {} -> the kept draft object, or null.
void add_sheet_draft_command(CommandTable& commands, std::shared_ptr<SheetDraft> draft);

}  // namespace tessary
