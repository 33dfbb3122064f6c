/*
 * Checks that CommandTable turns a JSON message text into a call of the named handler, and that
 * the sheet-draft command hands a kept page answer back once. Each test builds a table, sends
 * message texts through dispatch, and compares the ok flag and value string of every CommandResult
 * against a table of cases.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "sheet_draft.h"

namespace {

using tessary::CommandResult;
using tessary::CommandTable;

// Builds a table with one handler that echoes its arguments and one that always throws, so
// dispatch's success and failure paths are both reachable.
CommandTable sample_table() {
  CommandTable table;
  table.add("echo", [](const nlohmann::json& args) { return CommandResult::success(args); });
  // The thrown text comes back as 'boom failed: disk full', so dispatch catches handler exceptions
  // and puts the command name in front of the message.
  table.add("boom", [](const nlohmann::json&) -> CommandResult { throw std::runtime_error("disk full"); });
  return table;
}

TEST(CommandTable, DispatchesKnownAndRefusesEverythingElse) {
  const CommandTable table = sample_table();
  struct Case {
    std::string message;
    bool ok;
    std::string value;
  };
  // A message with no args still reaches echo, which answers '{}', so a missing args is read as an
  // empty object. Any message that is not an object with a text command gets the same fixed error,
  // including unparsable and empty text.
  const Case cases[] = {
      {R"({"command":"echo","args":{"a":[1,"é"]}})", true, R"({"a":[1,"é"]})"},
      {R"({"command":"echo"})", true, "{}"},
      {R"({"command":"api_prox","args":{}})", false, "unknown command: api_prox"},
      {R"({"command":"","args":{}})", false, "unknown command: "},
      {R"({"command":"boom","args":{}})", false, "boom failed: disk full"},
      {R"({"command":42})", false, "invalid host call: expected {command, args}"},
      {R"(["echo"])", false, "invalid host call: expected {command, args}"},
      {R"({"command":"echo")", false, "invalid host call: expected {command, args}"},
      {"", false, "invalid host call: expected {command, args}"},
  };
  for (const Case& c : cases) {
    CommandResult result = table.dispatch(c.message);
    EXPECT_EQ(result.ok, c.ok) << c.message;
    EXPECT_EQ(result.value, c.value) << c.message;
  }
}

// The page's answer when the host replaces it, and what the next page then
// takes (once).
TEST(SheetDraftCommand, HandsBackTheLastObjectAnswerOnce) {
  struct Case {
    std::vector<std::optional<std::string>> answers;
    std::string taken;
  };
  // The filler alone is kMaxBytes long, and the surrounding object text pushes the whole answer
  // past the limit, so taking it must give 'null'.
  const std::string big = R"({"notes":")" + std::string(tessary::SheetDraft::kMaxBytes, 'x') + R"("})";
  const Case cases[] = {
      {{R"({"editing":false,"state":{"notes":"n"}})"}, R"({"editing":false,"state":{"notes":"n"}})"},
      {{}, "null"},
      {{"null"}, "null"},
      {{std::nullopt}, "null"},
      {{R"(["a"])"}, "null"},
      {{"\"text\""}, "null"},
      {{R"({"a":)"}, "null"},
      {{big}, "null"},
      // A later answer replaces an untaken draft, also when it is "no sheet".
      {{R"({"a":1})", R"({"a":2})"}, R"({"a":2})"},
      {{R"({"a":1})", "null"}, "null"},
      {{R"({"a":1})", std::nullopt}, "null"},
  };
  for (const Case& c : cases) {
    auto draft = std::make_shared<tessary::SheetDraft>();
    CommandTable table;
    tessary::add_sheet_draft_command(table, draft);
    // An absent optional stands for the page giving no answer at all, and it is passed as
    // std::nullopt rather than as text.
    for (const auto& answer : c.answers) draft->keep(answer ? std::optional<std::string_view>(*answer) : std::nullopt);
    CommandResult first = table.dispatch(R"({"command":"take_sheet_draft","args":{}})");
    // This second take leaves out args and must still answer 'null', because the first take has
    // already emptied the draft.
    CommandResult second = table.dispatch(R"({"command":"take_sheet_draft"})");
    EXPECT_TRUE(first.ok && second.ok);
    // The last answer, cut to 60 characters, labels a failure without flooding the log with the
    // oversized case.
    EXPECT_EQ(first.value, c.taken) << (c.answers.empty() ? "" : c.answers.back().value_or("(none)").substr(0, 60));
    EXPECT_EQ(second.value, "null");
  }
}

}  // namespace
