/*
 * Checks the asset table that serves the bundled web files: which stored file each request path
 * maps to, how request paths are normalized or refused, which content type each extension gets,
 * and that stored bodies decompress with Brotli. Lookups go through `resolve`, which tries the
 * exact file, then path + ".html", then path + "/index.html", and otherwise falls back to the
 * app's `index.html`. The fixture table is compared file by file against the fixture folder on
 * disk, and `decompress` is fed hand-made streams to show that it returns nullopt on corrupt
 * input.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "asset_table.h"

namespace tessary {
// Declared here with no header; the round-trip test below shows that this table holds exactly the
// regular files under TESSARY_FIXTURE_DIR, keyed by their relative paths.
const AssetTable& fixture_assets();
}

namespace {

using tessary::AssetEntry;
using tessary::fixture_assets;

// Reads the fixture in binary mode so its bytes compare exactly with the decompressed body. A
// missing file yields an empty string.
std::string read_fixture(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(TESSARY_FIXTURE_DIR) / relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string served_path(std::string_view request) {
  const AssetEntry* entry = fixture_assets().resolve(request);
  return entry ? entry->path : "<none>";
}

TEST(AssetLookup, FollowsExactThenHtmlThenIndexThenApp) {
  // Worked order: "/about" finds no exact file "about", then finds "about.html", so
  // "about/index.html" is never tried. "/guide" matches no file, no "guide.html" and no
  // "guide/index.html", so it gets the app. A missing hashed asset also gets `index.html`, not an
  // error.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/support", "support/index.html"},
      {"/support/", "support/index.html"},
      {"/support/index.html", "support/index.html"},
      {"/about", "about.html"},  // path + ".html" wins over path + "/index.html"
      {"/about/", "about.html"},
      {"/about/index.html", "about/index.html"},
      {"/notes", "notes"},  // the exact file wins over path + ".html"
      {"/notes.html", "notes.html"},
      {"/guide", "index.html"},  // a folder without index.html
      {"/guide/readme.txt", "guide/readme.txt"},
      {"/assets/main-Ab12_-.js", "assets/main-Ab12_-.js"},
      {"/assets/missing-123.js", "index.html"},
      {"/chart", "index.html"},
      {"/.well-known/assetlinks.json", ".well-known/assetlinks.json"},
      {"/INDEX.HTML", "index.html"},  // case-sensitive: not a file, so the app
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(served_path(request), expected) << request;
}

TEST(AssetLookup, OddRequestPathsGetTheAppOrTheirFile) {
  // Query strings and fragments are cut before lookup, and percent escapes are decoded, so "%2F"
  // and "%5F" act as "/" and "_". Requests that are refused fall back to the app: any "." or ".."
  // segment (raw or encoded), an empty segment inside the path, a backslash, NUL, a bad or cut-off
  // escape, control or non-ASCII bytes, and anything longer than kMaxRequestPath. Leading slashes
  // are dropped, which is why "//support" still finds its index.
  const std::pair<std::string, std::string_view> cases[] = {
      {"/support?x=1#top", "support/index.html"},
      {"/support#/chart", "support/index.html"},
      {"/?q=..%2F..%2Fetc%2Fpasswd", "index.html"},
      {"/file%20with%20space.txt", "file with space.txt"},
      {"/support%2Findex.html", "support/index.html"},
      {"/assets/main-Ab12%5F-.js", "assets/main-Ab12_-.js"},
      {"/../index.html", "index.html"},
      {"/support/../../../etc/passwd", "index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "index.html"},
      {"/%2E%2E%2Fsupport", "index.html"},
      {"/./support", "index.html"},
      {"/support/./index.html", "index.html"},
      {"//support", "support/index.html"},
      {"/support//index.html", "index.html"},
      {"/support%00.html", "index.html"},
      {"/support%", "index.html"},
      {"/support%2", "index.html"},
      {"/support%zz", "index.html"},
      {"/support\\..\\index.html", "index.html"},
      {"/\x01\x7f", "index.html"},
      {"/%ff%fe", "index.html"},
      {"/\xe2\x9c\x93", "index.html"},
      {"/" + std::string(100000, 'a'), "index.html"},
      {"/" + std::string(100000, '/'), "index.html"},
      {"/support/" + std::string(tessary::kMaxRequestPath, '/'), "index.html"},
      {std::string("/support\0x", 10), "index.html"},
  };
  // The path is cut to 60 characters in failure output because some cases are 100000 characters
  // long.
  for (const auto& [request, expected] : cases) EXPECT_EQ(served_path(request), expected) << request.substr(0, 60);
}

TEST(AssetLookup, NormalizesOrRefusesRequestPaths) {
  // Normalization strips leading and trailing slashes and the query, and decodes escapes. A
  // refused path comes back as nullopt, not as an empty string; "///" normalizes to "", the root.
  EXPECT_EQ(tessary::normalize_request_path("/a/b/"), "a/b");
  EXPECT_EQ(tessary::normalize_request_path("/a%2Fb?c#d"), "a/b");
  EXPECT_EQ(tessary::normalize_request_path("///"), "");
  EXPECT_EQ(tessary::normalize_request_path("/a/../b"), std::nullopt);
  EXPECT_EQ(tessary::normalize_request_path("/a/%2e%2E/b"), std::nullopt);
  EXPECT_EQ(tessary::normalize_request_path("/a%5cb"), std::nullopt);
}

TEST(AssetContentTypes, ByExtension) {
  // The type follows only the text after the last dot, compared without case ("PAGE.HTML" is
  // text/html). So "archive.tar.gz" falls through to the fallback as an unknown extension. A name
  // with no dot, such as "html" or "LICENSE", is application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html"},
      {"support/index.html", "text/html"},
      {"assets/main-CIMYq--B.js", "text/javascript"},
      {"assets/worker.mjs", "text/javascript"},
      {"assets/main-CYDeRVL-.css", "text/css"},
      {"favicon.svg", "image/svg+xml"},
      {"app-icons/icon-192x192.png", "image/png"},
      {".well-known/assetlinks.json", "application/json"},
      {"robots.txt", "text/plain"},
      {"manifest.webmanifest", "application/manifest+json"},
      {"sitemap.xml", "application/xml"},
      {"fonts/plus-jakarta-sans-latin-400-normal.woff2", "font/woff2"},
      {"LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"html", "application/octet-stream"},
      {"PAGE.HTML", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(tessary::content_type_for(path), type) << path;
}

TEST(AssetTable, EveryFixtureFileRoundTripsThroughBrotli) {
  namespace fs = std::filesystem;
  std::size_t files = 0;
  // Keys are built with generic_string so the separators are "/" on every platform, matching the
  // table's keys. Counting only regular files and comparing that count with entries().size() at
  // the end means the table can hold no extra entries.
  for (const auto& item : fs::recursive_directory_iterator(TESSARY_FIXTURE_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    std::string key = item.path().lexically_relative(TESSARY_FIXTURE_DIR).generic_string();
    const AssetEntry* entry = fixture_assets().find(key);
    ASSERT_NE(entry, nullptr) << key;
    auto body = tessary::decompress(*entry);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, read_fixture(key)) << key;
  }
  EXPECT_EQ(fixture_assets().entries().size(), files);
}

TEST(AssetTable, GeneratedAppTableServesItsIndex) {
  // The generated app table must at least resolve the root to `index.html`. Every one of its
  // entries must decompress, though their contents are not compared.
  const AssetEntry* index = tessary::app_assets().resolve("/");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->path, "index.html");
  for (const AssetEntry& entry : tessary::app_assets().entries()) EXPECT_TRUE(tessary::decompress(entry)) << entry.path;
}

TEST(AssetTable, DecompressesLargeBodiesAndRefusesCorruptStreams) {
  // A fixed seed of 7 makes the 300 KiB body the same on every run. Letters from 'a' to 'g' keep
  // it compressible, yet larger than a small single output buffer would be.
  std::mt19937 random(7);
  std::string large(300 * 1024, '\0');
  for (char& c : large) c = static_cast<char>(random() % 7 + 'a');
  // The buffer starts at the encoder's worst-case size. BrotliEncoderCompress writes the real
  // length into `size`, and the string is trimmed to it.
  std::string compressed(BrotliEncoderMaxCompressedSize(large.size()), '\0');
  std::size_t size = compressed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, large.size(),
                                    reinterpret_cast<const uint8_t*>(large.data()), &size,
                                    reinterpret_cast<uint8_t*>(compressed.data())));
  compressed.resize(size);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

  // AssetEntry is built as {path, bytes, length}. The full stream must give back the original.
  // Half the stream, one trailing byte after a complete stream, or plain text must each give
  // nullopt rather than partial data.
  EXPECT_EQ(tessary::decompress({"big.txt", bytes(compressed), compressed.size()}), large);
  EXPECT_EQ(tessary::decompress({"cut.txt", bytes(compressed), compressed.size() / 2}), std::nullopt);
  std::string trailing = compressed + "x";
  EXPECT_EQ(tessary::decompress({"trailing.txt", bytes(trailing), trailing.size()}), std::nullopt);
  std::string garbage = "not brotli at all";
  EXPECT_EQ(tessary::decompress({"garbage.txt", bytes(garbage), garbage.size()}), std::nullopt);
}

}  // namespace
