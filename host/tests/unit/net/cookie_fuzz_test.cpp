// Random and mutated Set-Cookie headers and cookies.json files, from a fixed
// seed: nothing crashes, saved jars load back whole, and a file loads either
// completely or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "jar_test_util.h"
#include "net/cookie_jar.h"

namespace tessary::net {
namespace {

using namespace testing_util;

// random_header joins these fragments. The "\0" entry has length zero as a C string, so it is
// handled on its own when it is appended.
const char* const kPieces[] = {"a",
                               "sid",
                               "=",
                               "==",
                               ";",
                               "; ",
                               " ",
                               "\t",
                               "\"",
                               ",",
                               "\0",
                               "\r",
                               "\n",
                               "\x01",
                               "\x7f",
                               "\xff",
                               "\xc3\xa9",
                               "\xe6\x98\xa5",
                               "\xed\xa0\x80",
                               "Domain=",
                               "domain=.",
                               "Path=",
                               "path=/",
                               "/api",
                               "/api/",
                               "Max-Age=",
                               "max-age=-",
                               "Expires=",
                               "Wed, 09 Jun 2027 10:18:14 GMT",
                               "Thu, 01 Jan 1970 00:00:00 GMT",
                               "Secure",
                               "HttpOnly",
                               "SameSite=",
                               "Lax",
                               "Partitioned",
                               "0",
                               "1",
                               "99999999999999999999",
                               "example.com",
                               "svc.example.com",
                               "com",
                               "co.uk",
                               "localhost",
                               "127.0.0.1",
                               "..",
                               "%2e",
                               "%6F"};

// Each stored header gets one of these request URLs, and each one is queried after every round.
// They mix schemes, ports, an IP host and a two-label suffix.
const char* const kUrls[] = {"https://svc.example.com/api/auth/login", "http://svc.example.com/",
                             "https://www.example.com/a/b", "http://127.0.0.1:8080/api/x", "https://example.co.uk/"};

std::string random_header(std::mt19937& rng) {
  std::string out;
  // Zero pieces is allowed, so an empty header is also tried.
  int pieces = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < pieces; ++i) {
    const char* piece = kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(rng)];
    // std::string(piece) would stop at the NUL and add nothing, so the "\0" piece is added as one
    // explicit NUL byte.
    out += piece[0] == '\0' ? std::string(1, '\0') : std::string(piece);
  }
  return out;
}

// Applies 1 to 4 random edits: overwrite a byte, insert a byte, erase a byte, or cut the string at
// a position. On an empty string, overwrite and erase do nothing, insert adds at 0 and the cut
// keeps it empty.
std::string mutate(std::string s, std::mt19937& rng) {
  int edits = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int e = 0; e < edits; ++e) {
    // On an empty string `at` is set to 0, so the range is never built from s.size() - 1, which
    // would wrap around.
    std::size_t at = s.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng);
    char byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
        if (!s.empty()) s[at] = byte;
        break;
      case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.size())), byte); break;
      case 2:
        if (!s.empty()) s.erase(at, 1);
        break;
      // Cutting at `at` keeps bytes [0, at), so at == 0 empties the string.
      default: s = s.substr(0, at); break;
    }
  }
  return s;
}

// Collects every received header of every case in the http-state parser file as seeds for
// mutation. If the file can't be opened the result is empty, and the test asserts against that.
std::vector<std::string> suite_headers() {
  std::ifstream in(std::filesystem::path(TESSARY_HTTP_STATE_DIR) / "parser.json");
  std::vector<std::string> out;
  if (!in) return out;
  for (const auto& c : nlohmann::json::parse(in))
    for (const auto& h : c["received"]) out.push_back(h.get<std::string>());
  return out;
}

// Only cookies with an expiry are compared, because session cookies are not written to the file. A
// multiset ignores order but still counts duplicate records.
std::multiset<std::string> records(CookieJar& jar) {
  std::multiset<std::string> out;
  for (const auto& c : jar.cookies())
    if (c.expires) out.insert(cookie_record(c));
  return out;
}

TEST(CookieFuzz, SetCookieHeaders) {
  // The fixed seed makes each run produce the same inputs, so a failing round can be repeated.
  std::mt19937 rng(6265);
  auto seeds = suite_headers();
  ASSERT_FALSE(seeds.empty());
  TempDir dir;
  // A fixed clock keeps expiry decisions the same both at store time and after reloading.
  auto clock = [] { return at(2027, 1, 1); };
  for (int round = 0; round < 300; ++round) {
    CookieJar jar(clock);
    for (int i = 0; i < 200; ++i) {
      // About half the headers are built from fragments and half are mutated copies of suite
      // headers.
      std::string header = rng() % 2 ? random_header(rng) : mutate(seeds[rng() % seeds.size()], rng);
      jar.store(kUrls[rng() % std::size(kUrls)], {header});
    }
    for (const char* url : kUrls) {
      std::string sent = jar.cookie_header(url);
      // A CR, LF or NUL in the outgoing Cookie header would split or cut the request header, so
      // none may appear for any URL.
      EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
          << sent;
    }
    // What is saved loads back exactly.
    ASSERT_TRUE(jar.save(dir / "cookies.json"));
    // The reloaded jar uses the same clock, so the same cookies count as unexpired on both sides.
    CookieJar reloaded(clock);
    reloaded.load(dir / "cookies.json");
    EXPECT_EQ(records(reloaded), records(jar)) << "round " << round;
  }
}

TEST(CookieFuzz, CookiesJsonFiles) {
  std::mt19937 rng(2965);
  auto clock = [] { return at(2027, 1, 1); };
  CookieJar source(clock);
  // These four cookies give the valid file: flags and SameSite, a Domain cookie with a non-ASCII
  // value and an Expires date, a short Max-Age, and a quoted value with a space.
  source.store("https://svc.example.com/api/auth/login",
               {"sid=abc; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=2592000",
                "pref=\xc3\xa9t\xc3\xa9; Domain=example.com; Expires=Wed, 09 Jun 2027 10:18:14 GMT",
                "seen=1; Max-Age=60", "q=\"x y\"; Path=/api; Max-Age=100000"});
  TempDir dir;
  ASSERT_TRUE(source.save(dir / "valid.json"));
  const std::string valid = read_file(dir / "valid.json");

  for (int round = 0; round < 20000; ++round) {
    std::string content = mutate(valid, rng);
    // In one round in four a second mutated copy is appended, giving files with more lines and
    // records joined across a cut.
    if (rng() % 4 == 0) content += mutate(valid, rng);
    write_file(dir / "cookies.json", content);
    CookieJar jar(clock);
    jar.store("https://svc.example.com/", {"before=1; Max-Age=60"});
    jar.load(dir / "cookies.json");

    // The rule: every line must be a record, or the jar starts empty.
    bool all_valid = true;
    // The lines are split the way the load rule reads them: a '\r' is dropped only before a '\n',
    // and a last segment without '\n' still counts as a line. For example, "A\n" is one line and
    // "A\n\nB" is three, the middle one empty.
    std::size_t lines = 0;
    std::string_view rest = content;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      all_valid = all_valid && parse_cookie_record(line).has_value();
      ++lines;
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    auto loaded = jar.cookies();
    // When every line is a record, the count can still be lower than the line count, because
    // expired and duplicate records do not each add a cookie.
    if (!all_valid)
      EXPECT_TRUE(loaded.empty()) << "round " << round;
    else
      EXPECT_LE(loaded.size(), lines) << "round " << round;
    EXPECT_TRUE(std::none_of(loaded.begin(), loaded.end(), [](const StoredCookie& c) { return c.name == "before"; }));
    // Loading never rewrites the file, whatever it holds.
    EXPECT_EQ(read_file(dir / "cookies.json"), content);
  }
}

}  // namespace
}  // namespace tessary::net
