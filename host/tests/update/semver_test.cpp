/*
 * Tests parse_version and compare against semantic versioning precedence: pre-release versions
 * sort below their release, numeric fields and identifiers compare as numbers, build metadata is
 * ignored, and texts that break the grammar are refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/semver.h"

namespace tessary::update {
namespace {

// Parses both texts, reporting either one that fails to parse, and returns their comparison.
std::strong_ordering order(const char* a, const char* b) {
  auto va = parse_version(a), vb = parse_version(b);
  EXPECT_TRUE(va) << a;
  EXPECT_TRUE(vb) << b;
  return compare(*va, *vb);
}

TEST(Semver, PrecedenceFollowsTheChainOfSemverOrg) {
  const std::vector<const char*> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "2.0.0",
      "2.1.0",       "2.1.1",
  };
  // Every pair is compared, each text with itself included, so each result must equal the order of
  // the two indices; for i = 0 and j = 7, 1.0.0-alpha must come before 1.0.0.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(order(ascending[i], ascending[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(Semver, ComparesNumbersAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // Cases include numeric rather than lexical order (2.4.10 above 2.4.9), numeric pre-release
  // identifiers below alphanumeric ones, ASCII order for letters, build metadata ignored for
  // equality, and the largest 64-bit major number.
  const Case cases[] = {
      {"2.5.0", "2.4.4", std::strong_ordering::greater},
      {"2.4.4", "2.4.4", std::strong_ordering::equal},
      {"2.4.3", "2.4.4", std::strong_ordering::less},
      {"2.4.10", "2.4.9", std::strong_ordering::greater},
      {"10.0.0", "9.99.99", std::strong_ordering::greater},
      {"2.4.4-rc.1", "2.4.4", std::strong_ordering::less},
      {"2.5.0-beta.1", "2.4.4", std::strong_ordering::greater},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", std::strong_ordering::greater},
      {"1.0.0-2", "1.0.0-10", std::strong_ordering::less},
      {"1.0.0-alpha-2", "1.0.0-alpha", std::strong_ordering::greater},
      {"1.0.0-Z", "1.0.0-a", std::strong_ordering::less},  // ASCII order
      {"1.0.0-1", "1.0.0-a", std::strong_ordering::less},  // numeric below alphanumeric
      {"2.4.4+build.7", "2.4.4", std::strong_ordering::equal},
      {"2.4.4-rc.1+b", "2.4.4-rc.1+c", std::strong_ordering::equal},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", std::strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(Semver, RefusesTextsThatAreNotSemanticVersions) {
  // Refused: too few or too many fields, a prefix or surrounding whitespace, leading zeros in
  // numbers or numeric pre-release identifiers, empty identifiers, trailing separators, non-ASCII
  // or non-numeric characters, and a major number past 64 bits.
  const char* bad[] = {
      "",
      "2",
      "2.4",
      "2.4.4.1",
      "v2.4.4",
      " 2.4.4",
      "2.4.4 ",
      "02.4.4",
      "2.04.4",
      "2.4.04",
      "-1.4.4",
      "2.4.4-",
      "2.4.4+",
      "2.4.4-01",
      "2.4.4-a..b",
      "2.4.4-a.",
      "2.4.4+a..b",
      "2.4.4-é",
      "2.4.x",
      "2..4",
      "2.4.4\n",
      "18446744073709551616.0.0",  // beyond 64 bits
  };
  for (const char* text : bad) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  // Accepted forms include a pre-release starting with 0, mixed identifiers, purely numeric build
  // metadata and build identifiers with runs of hyphens.
  EXPECT_TRUE(parse_version("1.0.0-0.3.7"));
  EXPECT_TRUE(parse_version("1.0.0-x.7.z.92"));
  EXPECT_TRUE(parse_version("1.0.0+20130313144700"));
  EXPECT_TRUE(parse_version("1.0.0-beta+exp.sha.5114f85"));
  EXPECT_TRUE(parse_version("1.0.0+21AF26D3----117B344092BD"));
}

}  // namespace
}  // namespace tessary::update
