/*
 * Tests parse_manifest, which picks a version, download URL and signature for one platform out of
 * a JSON manifest and returns something empty when it cannot. A manifest may give url and
 * signature at the top level or under a platforms object keyed by platform name, and these tests
 * cover both forms and a list of refusals.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"

namespace tessary::update {
namespace {

constexpr const char* kPlatform = "linux-x86_64";

TEST(Manifest, ReadsTheTopLevelForm) {
  auto entry = parse_manifest(R"({"version":"2.5.0","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
      "url":"https://service.example/updates/p.br","signature":"c2ln"})",
                              kPlatform);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version_text, "2.5.0");
  EXPECT_EQ(entry->url, "https://service.example/updates/p.br");
  EXPECT_EQ(entry->signature, "c2ln");
}

TEST(Manifest, ReadsThisPlatformsEntry) {
  auto text = R"({"version":"2.5.0-rc.1","platforms":{
      "linux-aarch64":{"url":"https://service.example/a","signature":"YQ=="},
      "linux-x86_64":{"url":"https://service.example/x","signature":"eA=="}}})";
  // Both platforms are read from the same text; each call returns only the entry whose key equals
  // its platform argument.
  auto x86 = parse_manifest(text, "linux-x86_64");
  auto arm = parse_manifest(text, "linux-aarch64");
  ASSERT_TRUE(x86 && arm);
  EXPECT_EQ(x86->url, "https://service.example/x");
  EXPECT_EQ(x86->signature, "eA==");
  EXPECT_EQ(arm->url, "https://service.example/a");
  // The version is parsed as a semantic version, so the pre-release part arrives split at its dots
  // into separate identifiers.
  EXPECT_EQ(x86->version.pre_release, (std::vector<std::string>{"rc", "1"}));
}

TEST(Manifest, RefusesManifestsThatOfferNothingUsable) {
  // Each text lacks something parse_manifest needs: complete JSON, an object, a semantic version
  // string, a non-empty url string, a signature, or an object entry for linux-x86_64 holding both
  // fields.
  const char* bad[] = {
      "",
      "not json",
      "[]",
      R"("2.5.0")",
      R"({"version":"2.5.0","url":"https://service.example/x","signature":"eA==")",  // cut short
      R"({"url":"https://service.example/x","signature":"eA=="})",
      R"({"version":"2.5.0","signature":"eA=="})",
      R"({"version":"2.5.0","url":"https://service.example/x"})",
      R"({"version":"2.5.0","url":"","signature":"eA=="})",
      R"({"version":"2.5","url":"https://service.example/x","signature":"eA=="})",
      R"({"version":"v2.5.0","url":"https://service.example/x","signature":"eA=="})",
      R"({"version":250,"url":"https://service.example/x","signature":"eA=="})",
      R"({"version":"2.5.0","url":["https://service.example/x"],"signature":"eA=="})",
      R"({"version":"2.5.0","platforms":{"darwin-aarch64":{"url":"https://service.example/x","signature":"eA=="}}})",
      R"({"version":"2.5.0","platforms":{"linux-x86_64":{"url":"https://service.example/x"}}})",
      R"({"version":"2.5.0","platforms":{"linux-x86_64":"https://service.example/x"}})",
  };
  // Streaming the text into the failure message shows which case was wrongly accepted.
  for (const char* text : bad) EXPECT_FALSE(parse_manifest(text, kPlatform)) << text;
}

}  // namespace
}  // namespace tessary::update
