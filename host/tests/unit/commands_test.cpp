#include <gtest/gtest.h>

#include <stdexcept>

#include "commands.h"

namespace {

using tessary::CommandResult;
using tessary::CommandTable;

CommandTable sample_table() {
  CommandTable table;
  table.add("echo", [](const nlohmann::json& args) { return CommandResult::success(args); });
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

}  // namespace
