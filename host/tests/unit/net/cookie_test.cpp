// Cookie dates, Set-Cookie attributes and the matching rules of RFC 6265
// section 5.1, as tables.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "net/cookie.h"
#include "net/cookie_jar.h"

namespace tessary::net {
namespace {

// Directory of the date example files, rooted at a path fixed at build time by the
// TESSARY_HTTP_STATE_DIR macro.
const std::filesystem::path kDatesDir = std::filesystem::path(TESSARY_HTTP_STATE_DIR) / "dates";

// Each entry of both files goes through parse_cookie_date. A null expected means the text must be
// refused. Otherwise the parsed instant, formatted back with format_http_date, must equal the
// expected string, so every check covers parsing and formatting together.
TEST(CookieDate, SuiteExamples) {
  for (const char* file : {"examples.json", "bsd-examples.json"}) {
    std::ifstream in(kDatesDir / file);
    ASSERT_TRUE(in) << file;
    // The files may contain comments, so parsing runs with no callback, exceptions on and comment
    // skipping on. A malformed file throws and fails the test.
    auto examples = nlohmann::json::parse(in, nullptr, true, /*ignore_comments=*/true);
    // An empty array would let the loop pass without checking anything.
    ASSERT_FALSE(examples.empty());
    for (const auto& e : examples) {
      auto text = e["test"].get<std::string>();
      auto parsed = parse_cookie_date(text);
      if (e["expected"].is_null()) {
        EXPECT_FALSE(parsed) << file << ": " << text;
      } else {
        // ASSERT, not EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(parsed) << file << ": " << text;
        EXPECT_EQ(format_http_date(*parsed), e["expected"].get<std::string>()) << file << ": " << text;
      }
    }
  }
}

// These are the boundaries of the date grammar. Years before 1601 are out of range, while 1601
// through 9999 are accepted. Days the calendar lacks, hour 24, minute 60 and second 60 are
// refused, and so is a date missing its time or its day.
TEST(CookieDate, RangeChecks) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"Wed, 31 Dec 1600 23:59:59 GMT", false},  // before 1601
      {"Mon, 01 Jan 1601 00:00:00 GMT", true},
      {"Fri, 31 Dec 9999 23:59:59 GMT", true},
      {"Thu, 30 Feb 2023 10:00:00 GMT", false},  // no such day
      {"Thu, 32 Jan 2023 10:00:00 GMT", false},
      {"Thu, 01 Jan 2023 24:00:00 GMT", false},
      {"Thu, 01 Jan 2023 23:60:00 GMT", false},
      {"Thu, 01 Jan 2023 23:59:60 GMT", false},
      {"01 Jan 2023", false},  // no time
      {"10:00:00 Jan 2023", false},  // no day
      {"", false},
      {"Thu, 001 Jan 2023 10:00:00 GMT", false},  // three-digit day
  };
  // Only acceptance is compared here; the parsed instant itself is checked by SuiteExamples.
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text).has_value(), c.valid) << c.text;
}

// Every accepted form names the same instant. A lowercase t and z are allowed. A fraction is
// dropped rather than rounded, so .999 still gives :00. Offsets are subtracted, so 21:52 at +02:00
// and 18:52 at -01:00 are both 19:52 UTC. A space separator, a missing zone, 30 February, a
// two-digit year and trailing text all give nullopt.
TEST(Rfc3339, ReadsAnyOffsetAndFraction) {
  struct Case {
    const char* text;
    std::optional<UnixSeconds> expected;
  } cases[] = {
      {"2027-01-11T19:52:00Z", 1799697120},      {"2027-01-11t19:52:00z", 1799697120},
      {"2027-01-11T19:52:00.999Z", 1799697120},  {"2027-01-11T21:52:00+02:00", 1799697120},
      {"2027-01-11T18:52:00-01:00", 1799697120}, {"2027-01-11 19:52:00Z", std::nullopt},
      {"2027-01-11T19:52:00", std::nullopt},     {"2027-02-30T19:52:00Z", std::nullopt},
      {"27-01-11T19:52:00Z", std::nullopt},      {"2027-01-11T19:52:00Zjunk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  EXPECT_EQ(format_rfc3339(1799697120), "2027-01-11T19:52:00Z");
  // kLatestExpiry formats as the last second of year 9999 in both RFC 3339 and HTTP-date form, the
  // same upper bound that RangeChecks accepts.
  EXPECT_EQ(format_rfc3339(kLatestExpiry), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_http_date(kLatestExpiry), "Fri, 31 Dec 9999 23:59:59 GMT");
}

// One Set-Cookie string carries every attribute. The Domain value loses its leading dot and is
// lowercased, and SameSite is normalized to Strict. Max-Age and Expires are both kept as separate
// fields; neither replaces the other at parse time.
TEST(SetCookie, Attributes) {
  auto c = parse_set_cookie(
      "sid=abc; Path=/api; Domain=.Example.COM; Max-Age=60; Expires=Wed, 09 Jun 2027 10:18:14 GMT; "
      "Secure; HttpOnly; SameSite=strict; Partitioned");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "abc");
  EXPECT_EQ(c->path, "/api");
  EXPECT_EQ(c->domain, "example.com");
  EXPECT_EQ(c->max_age, 60);
  // Expires is compared with the same parser's output, so this checks that the attribute is read,
  // not the calendar arithmetic.
  EXPECT_EQ(c->expires, parse_cookie_date("Wed, 09 Jun 2027 10:18:14 GMT"));
  EXPECT_TRUE(c->secure && c->http_only && c->partitioned);
  EXPECT_EQ(c->same_site, "Strict");
}

// Refused: empty input, a pair with no '=', an empty or blank name, control bytes 0x01 and 0x7f in
// name or value, and the bytes 0xff 0xfe in the value.
TEST(SetCookie, RejectedStrings) {
  for (const char* text : {"", "novalue", "=value", " =value", "a\x01=b", "a=b\x7f", "a=\xff\xfe"})
    EXPECT_FALSE(parse_set_cookie(text)) << text;
  // NUL, CR and LF end the string.
  auto c = parse_set_cookie(std::string_view("a=b\0; Secure", 12));
  // The explicit length 12 keeps the NUL and '; Secure' inside the view. Parsing stops at the NUL,
  // so the cookie is a=b and the Secure after it is never read.
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->secure);
}

// Max-Age takes only an optional '-' followed by digits. A '+', a unit suffix or an empty value
// leaves max_age unset. An invalid later Max-Age is ignored, so the earlier value 1 stands.
TEST(SetCookie, MaxAgeForms) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> max_age;
  } cases[] = {
      {"a=b; Max-Age=0", 0},
      {"a=b; Max-Age=-5", -5},
      {"a=b; Max-Age=+5", std::nullopt},
      {"a=b; Max-Age=5s", std::nullopt},
      {"a=b; Max-Age=", std::nullopt},
      {"a=b; Max-Age=1; Max-Age=x", 1},
  };
  // Every text here is a valid cookie, so the optional can be dereferenced directly.
  for (const auto& c : cases) EXPECT_EQ(parse_set_cookie(c.text)->max_age, c.max_age) << c.text;
  // Too large to count: saturates instead of overflowing.
  EXPECT_GT(*parse_set_cookie("a=b; Max-Age=99999999999999999999999999")->max_age, kLatestExpiry);
}

// A domain matches exactly, or as a suffix preceded by a dot. badexample.com fails because the
// character before example.com is not a dot. A host with a trailing dot is not equal to the
// domain. IPv4 and bracketed IPv6 addresses match only exactly.
TEST(CookieMatching, DomainMatch) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  } cases[] = {
      {"example.com", "example.com", true},
      {"www.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "www.example.com", false},
      {"example.com.", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"192.168.0.1", "168.0.1", false},
      {"1.2.3.4", "3.4", false},  // no suffix matching on addresses
      {"[::1]", "[::1]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_matches(c.host, c.domain), c.matches) << c.host << " ~ " << c.domain;
}

// Matching is a case-sensitive prefix test that counts only at a '/' boundary. /api matches
// /api/auth because the next request character is '/'. /api/ matches it because the cookie path
// itself ends in '/'. /apix does not match /api, and /api does not match /api/.
TEST(CookieMatching, PathMatch) {
  struct Case {
    const char* request;
    const char* cookie;
    bool matches;
  } cases[] = {
      {"/", "/", true},         {"/api", "/api", true},   {"/api/auth", "/api", true},  {"/api/auth", "/api/", true},
      {"/apix", "/api", false}, {"/api", "/api/", false}, {"/API/auth", "/api", false},  // case-sensitive
      {"/a/b/c", "/a/b", true}, {"/", "/api", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches(c.request, c.cookie), c.matches) << c.request << " ~ " << c.cookie;
}

// The default path is the request path up to its last '/', excluding the slash: /api/auth/login
// and /api/auth/ both give /api/auth. An empty path, one not starting with '/', or one whose only
// slash is the leading one gives '/'.
TEST(CookieMatching, DefaultPath) {
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {"", "/"}, {"x", "/"}, {"/", "/"}, {"/login", "/"}, {"/api/auth/login", "/api/auth"}, {"/api/auth/", "/api/auth"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_path(c.request), c.expected) << c.request;
}

// Secure and expiry decide through the jar, on a clock the test moves.
TEST(CookieMatching, SecureAndExpiry) {
  // Midnight UTC on 1 January 2027; the Expires cookie below lapses 30 seconds later.
  auto now = std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} + std::chrono::hours{0};
  std::chrono::system_clock::time_point t = now;
  // The clock lambda captures t by reference, so reassigning t in the loop moves the jar's time
  // without touching the stored cookies.
  CookieJar jar([&] { return t; });
  // None of the three has a Domain attribute, so all are host-only for svc.example.com, and the
  // https URL lets the Secure one be stored.
  jar.store("https://svc.example.com/api/auth/login",
            {"s=1; Secure; Path=/", "p=2; Path=/; Max-Age=60", "e=3; Path=/; Expires=Fri, 01 Jan 2027 00:00:30 GMT"});
  struct Case {
    const char* url;
    int seconds_later;
    const char* header;
  } cases[] = {
      {"https://svc.example.com/", 0, "s=1; p=2; e=3"},
      {"http://svc.example.com/", 0, "p=2; e=3"},  // Secure only over a secure channel
      {"https://svc.example.com/", 30, "s=1; p=2"},  // Expires reached
      {"https://svc.example.com/", 60, "s=1"},  // Max-Age reached
      {"https://other.example.com/", 0, ""},  // host-only
  };
  // At +30 the Expires cookie is already gone, so a cookie expires when now reaches its expiry
  // second; at +60 the Max-Age=60 cookie goes the same way. In these cases the header lists
  // cookies in the order they were stored.
  for (const auto& c : cases) {
    t = now + std::chrono::seconds{c.seconds_later};
    EXPECT_EQ(jar.cookie_header(c.url), c.header) << c.url << " +" << c.seconds_later;
  }
}

TEST(CookieMatching, LoopbackCountsAsSecure) {
  for (const char* url : {"http://127.0.0.1:8080/", "http://localhost:8080/", "http://[::1]:8080/",
                          "http://app.localhost/", "https://example.com/"})
    EXPECT_TRUE(is_secure_channel(*split_cookie_url(url))) << url;
  for (const char* url : {"http://example.com/", "http://127.0.0.1.example.com/", "http://10.0.0.1/"})
    EXPECT_FALSE(is_secure_channel(*split_cookie_url(url))) << url;
}

TEST(CookieMatching, PublicSuffixesRefuseDomainCookies) {
  CookieJar jar;
  jar.store("https://www.example.co.uk/", {"a=1; Domain=co.uk", "b=2; Domain=example.co.uk"});
  jar.store("https://user.github.io/", {"c=3; Domain=github.io"});
  // A public suffix as the host itself gets a host-only cookie.
  jar.store("https://github.io/", {"d=4; Domain=github.io"});
  EXPECT_EQ(jar.cookie_header("https://www.example.co.uk/"), "b=2");
  EXPECT_EQ(jar.cookie_header("https://user.github.io/"), "");
  EXPECT_EQ(jar.cookie_header("https://github.io/"), "d=4");
  EXPECT_EQ(jar.cookie_header("https://x.github.io/"), "");
}

}  // namespace
}  // namespace tessary::net
