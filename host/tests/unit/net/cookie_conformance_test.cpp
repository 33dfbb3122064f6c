// The http-state parser suite: each case's Set-Cookie headers are received
// from http://home.example.org:8888/cookie-parser?NAME, and the Cookie header
// sent to the follow-up address must be the expected one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "net/cookie_jar.h"

namespace tessary::net {
namespace {

const std::filesystem::path kSuiteDir = TESSARY_HTTP_STATE_DIR;

struct ParserCase {
  std::string name;
  std::vector<std::string> received;
  std::string sent_to;
  std::string expected;
};

std::vector<ParserCase> load_cases() {
  std::ifstream in(kSuiteDir / "parser.json");
  if (!in) return {};
  auto doc = nlohmann::json::parse(in);
  std::vector<ParserCase> cases;
  for (const auto& c : doc) {
    ParserCase pc;
    pc.name = c["test"].get<std::string>();
    pc.received = c["received"].get<std::vector<std::string>>();
    std::string lower_name = pc.name;
    for (char& ch : lower_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::replace(lower_name.begin(), lower_name.end(), '_', '-');
    pc.sent_to = c.value("sent-to", "/cookie-parser-result?" + lower_name);
    if (pc.sent_to.starts_with("/")) pc.sent_to = "http://home.example.org:8888" + pc.sent_to;
    for (const auto& s : c["sent"]) {
      if (!pc.expected.empty()) pc.expected += "; ";
      pc.expected += s["name"].get<std::string>() + "=" + s["value"].get<std::string>();
    }
    cases.push_back(std::move(pc));
  }
  return cases;
}

// The suite's era: its last change, before the 2019 expiry dates it uses.
std::chrono::system_clock::time_point suite_clock() { return std::chrono::sys_days{std::chrono::year{2017} / 8 / 9}; }

class HttpStateParser : public testing::TestWithParam<ParserCase> {};

TEST_P(HttpStateParser, SendsTheExpectedCookieHeader) {
  const ParserCase& c = GetParam();
  CookieJar jar(suite_clock);
  jar.store("http://home.example.org:8888/cookie-parser?" + c.name, c.received);
  EXPECT_EQ(jar.cookie_header(c.sent_to), c.expected);
}

std::string case_name(const testing::TestParamInfo<ParserCase>& info) {
  // Lower case, so that the suite's DISABLED_ cases are not skipped.
  std::string out;
  for (char ch : info.param.name)
    out += std::isalnum(static_cast<unsigned char>(ch))
               ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch)))
               : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(All, HttpStateParser, testing::ValuesIn(load_cases()), case_name);

TEST(HttpStateSuite, HasAllCases) { EXPECT_EQ(load_cases().size(), 222u) << "missing " << kSuiteDir; }

}  // namespace
}  // namespace tessary::net
