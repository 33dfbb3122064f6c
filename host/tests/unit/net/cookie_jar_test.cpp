// cookies.json: the record format, the all-or-nothing load and safe saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "jar_test_util.h"
#include "net/cookie_jar.h"

namespace tessary::net {
namespace {

using namespace testing_util;

// The default cookie path of a cookie stored from this URL is its directory, "/api/auth".
const std::string kLogin = "https://svc.example.com/api/auth/login";

// The expected lines show the fixed form. Attributes are reordered, and Domain loses its leading
// dot and its case. The invalid Path=no-slash is dropped, so the path falls back to "/api/auth"
// with false, where an explicit Path=/ gives true. Max-Age becomes an absolute time: 2592000 s is
// 30 days after the clock, and 60 s is one minute after it. The session-only cookie is not
// written, and lines follow store order.
TEST(CookieRecord, LinesInTheFixedForm) {
  CookieJar jar([] { return at(2027, 1, 1); });
  jar.store(kLogin, {"sid=abc; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=2592000",
                     "pref=dark; Domain=.Example.com; Expires=Wed, 09 Jun 2027 10:18:14 GMT; Partitioned",
                     "seen=1; Max-Age=60; Path=no-slash", "session=only"});
  TempDir dir;
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  // Each record is one JSON object on its own line, and each line ends in '\n', the last one
  // included.
  std::string expected =
      R"({"raw_cookie":"sid=abc; HttpOnly; SameSite=Strict; Secure; Path=/; Max-Age=2592000","path":["/",true],)"
      R"("domain":{"HostOnly":"svc.example.com"},"expires":{"AtUtc":"2027-01-31T00:00:00Z"}})"
      "\n"
      R"({"raw_cookie":"pref=dark; Partitioned; Domain=example.com; Expires=Wed, 09 Jun 2027 10:18:14 GMT",)"
      R"("path":["/api/auth",false],"domain":{"Suffix":"example.com"},"expires":{"AtUtc":"2027-06-09T10:18:14Z"}})"
      "\n"
      R"({"raw_cookie":"seen=1; Max-Age=60","path":["/api/auth",false],"domain":{"HostOnly":"svc.example.com"},)"
      R"("expires":{"AtUtc":"2027-01-01T00:01:00Z"}})"
      "\n";
  EXPECT_EQ(read_file(dir / "cookies.json"), expected);
}

TEST(CookieRecord, SaveThenLoadKeepsTheCookies) {
  auto clock = [] { return at(2027, 1, 1); };
  TempDir dir;
  CookieJar first(clock);
  first.store(kLogin, {"sid=abc; Secure; HttpOnly; Path=/; Max-Age=3600", "b=2; Path=/api; Max-Age=3600",
                       "c=3; Domain=example.com; Path=/; Max-Age=3600"});
  ASSERT_TRUE(first.save(dir / "cookies.json"));
  CookieJar second(clock);
  second.load(dir / "cookies.json");
  EXPECT_EQ(second.cookie_header("https://svc.example.com/api/auth/me"),
            first.cookie_header("https://svc.example.com/api/auth/me"));
  // The Domain=example.com cookie is sent to a sibling host, so its Suffix domain survived the
  // round trip.
  EXPECT_EQ(second.cookie_header("https://www.example.com/"), "c=3");
  // Saving the loaded jar writes the same file again.
  ASSERT_TRUE(second.save(dir / "again.json"));
  // A loaded jar saves to the same bytes, so the record form is stable across load and save.
  EXPECT_EQ(read_file(dir / "again.json"), read_file(dir / "cookies.json"));
}

TEST(CookieRecord, EmptyJarGivesEmptyFileAndSessionCookiesStayInMemory) {
  TempDir dir;
  CookieJar jar([] { return at(2027, 1, 1); });
  jar.store(kLogin, {"only=session; Path=/"});
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  // A jar holding only session cookies still saves successfully, as an empty file.
  EXPECT_EQ(read_file(dir / "cookies.json"), "");
  EXPECT_EQ(jar.cookie_header("https://svc.example.com/"), "only=session");
}

// kValidLine is host-only with path "/" set explicitly. kOtherLine is a domain cookie on "/api"
// whose expiry carries a +02:00 offset, which the loader must accept.
const std::string kValidLine =
    R"({"raw_cookie":"sid=abc; HttpOnly; Secure; Path=/","path":["/",true],"domain":{"HostOnly":"svc.example.com"},"expires":{"AtUtc":"2030-01-01T00:00:00Z"}})";
const std::string kOtherLine =
    R"({"raw_cookie":"x=1","path":["/api",false],"domain":{"Suffix":"example.com"},"expires":{"AtUtc":"2030-01-01T00:00:00+02:00"}})";

// For the query URL, x=1 comes before sid=abc because its path "/api" is longer than "/".
TEST(CookieLoad, AcceptedFiles) {
  struct Case {
    const char* name;
    std::string content;
    const char* header;  // for https://svc.example.com/api/x
  } cases[] = {
      {"two lines", kValidLine + "\n" + kOtherLine + "\n", "x=1; sid=abc"},
      {"last line without newline", kValidLine + "\n" + kOtherLine, "x=1; sid=abc"},
      {"CRLF line ends", kValidLine + "\r\n" + kOtherLine + "\r\n", "x=1; sid=abc"},
      {"white space after the record", kValidLine + "  \t\n", "sid=abc"},
      {"empty file", "", ""},
      {"expired record skipped, others kept",
       kValidLine + "\n" +
           R"({"raw_cookie":"old=1","path":["/",false],"domain":{"HostOnly":"svc.example.com"},"expires":{"AtUtc":"2020-01-01T00:00:00Z"}})"
           "\n",
       "sid=abc"},
      {"session record",
       R"({"raw_cookie":"s=1","path":["/",false],"domain":{"HostOnly":"svc.example.com"},"expires":"SessionEnd"})",
       "s=1"},
      {"degenerate domains never match",
       R"({"raw_cookie":"n=1","path":["/",false],"domain":"NotPresent","expires":"SessionEnd"})"
       "\n"
       R"({"raw_cookie":"e=1","path":["/",false],"domain":"Empty","expires":"SessionEnd"})",
       ""},
      {"later duplicate wins",
       kValidLine + "\n" +
           R"({"raw_cookie":"sid=new","path":["/",true],"domain":{"HostOnly":"svc.example.com"},"expires":{"AtUtc":"2030-01-01T00:00:00Z"}})",
       "sid=new"},
  };
  // Each case gets a fresh directory and a clock before the 2030 expiries but after the 2020 one.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "cookies.json", c.content);
    CookieJar jar([] { return at(2027, 1, 1); });
    jar.load(dir / "cookies.json");
    EXPECT_EQ(jar.cookie_header("https://svc.example.com/api/x"), c.header) << c.name;
    // A successful load must also leave the file untouched.
    EXPECT_EQ(read_file(dir / "cookies.json"), c.content) << c.name << ": loading changed the file";
  }
}

// Every bad line is tried between valid lines and as the first of two lines without a final
// newline. The jar ends empty either way, so rejection depends on neither position nor the
// trailing newline.
TEST(CookieLoad, OneBadLineEmptiesTheJar) {
  const std::string bad_lines[] = {
      "",  // empty line
      "not json",
      "[1,2]",
      kValidLine + " {}",  // two values on a line
      kValidLine + "x",
      R"({"raw_cookie":"sid=abc","path":["/",true],"domain":{"HostOnly":"h"}})",  // no expires
      R"({"raw_cookie":"noequals","path":["/",true],"domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"=v","path":["/",true],"domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":1,"path":["/",true],"domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":"/","domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/"],"domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/","yes"],"domain":{"HostOnly":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/",true],"domain":{"Other":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/",true],"domain":{"HostOnly":"h","Suffix":"h"},"expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/",true],"domain":"Nowhere","expires":"SessionEnd"})",
      R"({"raw_cookie":"a=b","path":["/",true],"domain":{"HostOnly":"h"},"expires":{"AtUtc":"tomorrow"}})",
      R"({"raw_cookie":"a=b","path":["/",true],"domain":{"HostOnly":"h"},"expires":"Never"})",
      "{\"raw_cookie\":\"a=b\xff\",\"path\":[\"/\",true],\"domain\":{\"HostOnly\":\"h\"},\"expires\":\"SessionEnd\"}",
      std::string("{\"raw_cookie\":\"a=b\",\"path\":[\"/"
                  "\",true],\"domain\":{\"HostOnly\":\"h\"},\"expires\":\"SessionEnd\"}\xc3"),
  };
  for (const auto& bad : bad_lines) {
    for (const std::string& content : {kValidLine + "\n" + bad + "\n" + kOtherLine + "\n", bad + "\n" + kValidLine}) {
      TempDir dir;
      write_file(dir / "cookies.json", content);
      CookieJar jar([] { return at(2027, 1, 1); });
      // This cookie exists before the load, so an empty jar afterwards shows that a failed load
      // also drops what was already in memory.
      jar.store("https://svc.example.com/", {"earlier=1; Max-Age=60"});
      jar.load(dir / "cookies.json");
      EXPECT_TRUE(jar.cookies().empty()) << "line: " << bad;
      EXPECT_EQ(read_file(dir / "cookies.json"), content);
    }
  }
}

// A missing file and a path that is a directory both leave the jar empty.
TEST(CookieLoad, MissingOrUnreadableFileGivesEmptyJar) {
  TempDir dir;
  CookieJar jar;
  jar.load(dir / "absent.json");
  EXPECT_TRUE(jar.cookies().empty());
  std::filesystem::create_directory(dir / "a-directory.json");
  jar.load(dir / "a-directory.json");
  EXPECT_TRUE(jar.cookies().empty());
}

// The file must be readable and writable by its owner only. Exactly one directory entry shows that
// nothing else save wrote along the way is left behind.
TEST(CookieSave, OwnerOnlyAndNoTemporaryFilesLeft) {
  TempDir dir;
  CookieJar jar;
  jar.store(kLogin, {"sid=abc; Max-Age=60"});
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "cookies.json").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CookieSave, FailureKeepsThePreviousFileAndTheJar) {
  // Directory permissions don't stop root, so the failure this test needs would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  write_file(dir / "cookies.json", kValidLine + "\n");
  // Only read and search are left on the directory, so no new entry can be created in it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  CookieJar jar;
  jar.store(kLogin, {"sid=new; Max-Age=60"});
  EXPECT_FALSE(jar.save(dir / "cookies.json"));
  EXPECT_EQ(read_file(dir / "cookies.json"), kValidLine + "\n");
  // The failed save keeps the new cookie in memory, and the old file keeps its content.
  EXPECT_EQ(jar.cookie_header("https://svc.example.com/api/auth/x"), "sid=new");
}

TEST(CookieSave, UnchangedJarLeavesTheFileAlone) {
  TempDir dir;
  // The inode tells whether the file was replaced by a new one or left as it was.
  auto inode = [&] {
    struct stat st {};
    ::stat((dir / "cookies.json").c_str(), &st);
    return st.st_ino;
  };
  CookieJar jar;
  jar.store(kLogin, {"sid=abc; Max-Age=600"});
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  auto first = inode();
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  // A second save with no change in between must not touch the file.
  EXPECT_EQ(inode(), first);
  jar.store(kLogin, {"sid=new; Max-Age=600"});
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  // A changed jar gives a new inode, so the file is replaced rather than rewritten in place.
  EXPECT_NE(inode(), first);
  EXPECT_NE(read_file(dir / "cookies.json").find("sid=new"), std::string::npos);
  // A load forgets the last save: the next save writes whatever the file holds now.
  write_file(dir / "cookies.json", "corrupt\n");
  jar.load(dir / "cookies.json");
  jar.store(kLogin, {"sid=new; Max-Age=600"});
  ASSERT_TRUE(jar.save(dir / "cookies.json"));
  EXPECT_NE(read_file(dir / "cookies.json").find("sid=new"), std::string::npos);
}

TEST(CookieSave, UnwritablePlacesFailQuietly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "taken.json" / "inside");
  CookieJar jar;
  jar.store(kLogin, {"sid=abc; Max-Age=60"});
  // A missing parent directory and a path taken by a non-empty directory both make save return
  // false, without changing the jar.
  EXPECT_FALSE(jar.save(dir / "missing" / "cookies.json"));
  EXPECT_FALSE(jar.save(dir / "taken.json"));
  EXPECT_EQ(jar.cookies().size(), 1u);
  // The directory in the way is not removed or replaced.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.json" / "inside"));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Concurrent stores and saves: the file always holds one whole save.
TEST(CookieSave, ConcurrentSavesLeaveOneCompleteFile) {
  TempDir dir;
  CookieJar jar;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each thread reuses one name ('a' + t) with a new value, so the jar ends with exactly
        // four cookies.
        std::string cookie = std::string(1, static_cast<char>('a' + t)) + "=" + std::to_string(i);
        jar.store(kLogin, {cookie + "; Max-Age=600; Path=/"});
        jar.save(dir / "cookies.json");
      }
    });
  for (auto& th : threads) th.join();
  // One last save after all the threads finish makes the file reflect the final jar. A thread's
  // last save could come before another thread's last store.
  jar.save(dir / "cookies.json");
  CookieJar reloaded;
  reloaded.load(dir / "cookies.json");
  EXPECT_EQ(reloaded.cookie_header("https://svc.example.com/"), jar.cookie_header("https://svc.example.com/"));
  EXPECT_EQ(reloaded.cookies().size(), 4u);
  // Concurrent saves leave no extra files in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace tessary::net
