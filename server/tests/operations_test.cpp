// What a self-hoster relies on: upgrading a database made before migrations,
// the purge, the admin commands, queued mail surviving a crash, and private
// file modes. Against the real service on both backends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pqxx/pqxx>
#include <sstream>
#include <thread>

#include "harness.h"
#include "rules.h"
#include "schema.h"
#include "store.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

// Returns an empty string when the file cannot be opened.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs SQL text (a dump) on a database.
void run_sql(const std::string& database, const std::string& sql) {
  // A sqlite: URL has its seven-character prefix stripped to get the file path. sqlite3_exec runs
  // every statement of the dump in turn and reports the first error. A fatal assertion here
  // returns only from this helper.
  if (database.rfind("sqlite:", 0) == 0) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.substr(7).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  } else {
    pqxx::connection c(database);
    // Sends the whole dump as one query text, outside any transaction block.
    pqxx::nontransaction(c).exec(sql);
  }
}

// `tessary-server admin ARGS` with the service's settings in its environment.
std::string admin(const std::map<std::string, std::string>& settings, const std::string& args, int* status) {
  // Redirects stderr into the captured output, so the tests can match error messages as well as
  // normal output.
  std::string command = "env";
  for (const auto& [k, v] : settings) command += " " + k + "='" + v + "'";
  return run_command(command + " " + TESSARY_SERVER_BIN + " admin " + args + " 2>&1", status);
}

// Same backend skip and fresh database as the limits tests, plus the settings that the service and
// the admin commands share.
class Operations : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql" && world().pg_url_base.empty())
      GTEST_SKIP() << "PostgreSQL could not start here: " << world().pg_problem;
    dir = make_temp_dir("ops-" + GetParam());
    database = fresh_database(GetParam(), dir);
    settings = base_settings(dir, database);
  }
  std::string dir, database;
  std::map<std::string, std::string> settings;
};

// Fixtures: the database of a service from before numbered migrations, made by
// that service (Ann: verified, signed in, a sealed copy, a share link, one
// feedback message; Bea: never verified), dumped with sqlite3 .dump and
// pg_dump --inserts. Edited by hand: Ann's session and share link expire in
// 2100, and Bea was made on 2026-01-01, so that the test does not age.
struct Fixture {
  // File name under the fixtures directory next to this source file.
  const char* file;
  const char* session;  // Ann's sign-in token
  const char* share_token;  // her share link's token
};
constexpr const char* kFixtureSecretHex = "f36426bb70036d9bf824a6dbdf3db5c636bc2ee08011fb51137081ffac58174d";

TEST_P(Operations, UpgradeKeepsTheDataOfADatabaseMadeBeforeMigrations) {
  const Fixture fixture = GetParam() == "sqlite"
                              ? Fixture{"v0-sqlite.sql", "sGVvJVkrvTz6vlsm-e2kETbnvlYrYea9isLuH3PVfb0",
                                        "_7QoXHe4UAzxzmHDirCySLhk_53d2Tpk74SWqFHlohc"}
                              : Fixture{"v0-postgresql.sql", "gIcSpYOPgCdAEz0yUrOzopyFg9UW2rTgDXPxXJuz7_8",
                                        "-kcZY7-LZpyP8_2VvycWrxLFXab9qR25jaOQHROw19o"};
  // The fixture path is built from __FILE__, so the source tree must be readable where the test
  // runs.
  run_sql(database, read_file(fs::path(__FILE__).parent_path() / "fixtures" / fixture.file));
  std::string secret(32, '\0');
  // Each pair of hex digits becomes one byte: digits 0–1 give byte 0, and digits 62–63 give byte
  // 31. secret.key is written before the service starts, so the service opens the fixture with
  // that key.
  for (size_t i = 0; i < 32; ++i)
    secret[i] = static_cast<char>(std::stoi(std::string(kFixtureSecretHex + 2 * i, 2), nullptr, 16));
  std::ofstream(dir + "/secret.key", std::ios::binary) << secret;

  Service s(dir, settings);
  // The first pass checks the upgrade on first start. The second pass, after a SIGTERM and a
  // restart, checks that the upgraded database reopens with the same data.
  for (int run = 0; run < 2; ++run) {  // the upgraded database, and once more after a restart
    SCOPED_TRACE(run == 0 ? "first start" : "after a restart");
    Client ann = s.client();
    // Uses the fixture's session token as the cookie, acting as the already signed-in account
    // without logging in.
    ann.cookie = fixture.session;
    auto me = ann.get("/api/auth/me");
    ASSERT_EQ(me.status, 200) << me.raw;
    EXPECT_EQ(me.body["email"], "ann@example.org");
    EXPECT_EQ(me.body["firstName"], "Ann");
    EXPECT_EQ(me.body["emailVerified"], true);
    EXPECT_EQ(ann.get("/api/sync/download").body["encryptedData"], "sealed copy made before migrations");
    EXPECT_EQ(ann.get("/api/share/status").body["url"],
              std::string("https://tessary.test/shared/") + fixture.share_token);
    EXPECT_EQ(s.client().get(std::string("/api/share/view/") + fixture.share_token).body["shareData"],
              "share copy made before migrations");
    EXPECT_EQ(s.client().post("/api/auth/login", {{"email", "ann@example.org"}, {"password", "correct horse"}}).status,
              200);
    EXPECT_EQ(s.client().post("/api/auth/login", {{"email", "bea@example.org"}, {"password", "correct horse"}}).status,
              401)
        << "Bea never verified her address in 30 days: the purge at start removed her";
    int status = 0;
    std::string feedback = admin(settings, "feedback", &status);
    EXPECT_EQ(status, 0) << feedback;
    EXPECT_NE(feedback.find(R"("accountId":"1")"), std::string::npos) << feedback;
    EXPECT_NE(feedback.find("Feedback made before migrations"), std::string::npos) << feedback;
    // Opens the store directly while the service runs and checks that it reports the newest schema
    // version.
    EXPECT_EQ(tessary::open_store(database, 1)->schema_version(), tessary::latest_schema_version());
    s.kill(SIGTERM);
    s.start();
  }
  // The id sequences carried over: new rows do not collide with old ones.
  Client cy = s.client();
  ASSERT_EQ(cy.post("/api/auth/register", {{"email", "cy@example.org"}, {"password", "correct horse"}}).status, 200);
  // The id sequence continues after the fixture's two accounts. It does not reuse an id, even
  // after the purge removed one of them.
  EXPECT_EQ(cy.get("/api/auth/me").body["id"], "3");
  EXPECT_EQ(cy.post("/api/feedback", {{"message", "after"}}).status, 200);
}

TEST_P(Operations, ADatabaseFromANewerProgramIsRefused) {
  // The first open creates the current schema. A migration row one version past the latest then
  // makes the database look newer. Reopening must throw a StoreError that says so; any other
  // exception type errors the test.
  tessary::open_store(database, 1);
  run_sql(database, "INSERT INTO schema_migrations(version, applied_at) VALUES(" +
                        std::to_string(tessary::latest_schema_version() + 1) + ", 0)");
  try {
    tessary::open_store(database, 1);
    ADD_FAILURE() << "opened";
  } catch (const tessary::StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("newer than this program"), std::string::npos) << e.what();
  }
}

TEST_P(Operations, PurgeRemovesWhatHasExpiredAndAccountsNeverVerified) {
  auto store = tessary::open_store(database, 2);
  // Cutoff is now − month. "old" was created one unit before it and is purged. "fresh" was created
  // an hour after it and is kept. "verified" is kept despite its age.
  const int64_t now = 100 * tessary::kDay;
  const int64_t month = 30 * tessary::kDay;
  auto make = [&](const char* email, bool verified, int64_t created_at) {
    return store->create_account({0, email, "", "hash", "salt", verified}, created_at)->id;
  };
  int64_t old = make("old@example.org", false, now - month - 1);
  int64_t fresh = make("fresh@example.org", false, now - month + tessary::kHour);
  int64_t verified = make("verified@example.org", true, 0);
  store->put_copy(old, "{}", std::string("share"), 1);
  store->add_feedback(old, "kept without its account", "", "", 1);
  // A session expiring exactly at now counts as expired, while one expiring at now + 1 is live.
  store->add_session("expired", verified, now);
  store->add_session("live", verified, now + 1);
  store->add_token(tessary::TokenKind::Reset, "expired-token", verified, now - 1);
  store->add_token(tessary::TokenKind::Verify, "live-token", fresh, now + tessary::kHour);
  // The window opened a full minute before now has ended at now. The one opened one unit before
  // now is still open, so it is purged neither here nor by the count below.
  store->count_hit("ended", tessary::kMinute, now - tessary::kMinute);
  store->count_hit("running", tessary::kMinute, now - 1);

  tessary::PurgeResult r = store->purge_expired(now, now - month);
  EXPECT_EQ(r.sessions, 1);
  EXPECT_EQ(r.tokens, 1);
  EXPECT_EQ(r.rate_counters, 1);
  EXPECT_EQ(r.unverified_accounts, 1);
  EXPECT_FALSE(store->account_by_id(old));
  EXPECT_FALSE(store->copy(old)) << "the purged account's copy goes with it";
  EXPECT_EQ(store->shared_copy(old).share_data, "");
  EXPECT_TRUE(store->account_by_id(fresh));
  EXPECT_TRUE(store->account_by_id(verified));
  EXPECT_TRUE(store->session_account("live", now));
  EXPECT_TRUE(store->verify_email("live-token", now));
  EXPECT_EQ(store->count_hit("running", tessary::kMinute, now).hits, 2) << "a running window keeps its count";
  // The purged account's feedback is kept but no longer points to an account.
  EXPECT_EQ(store->feedback(10).at(0).account_id, std::nullopt);
}

TEST_P(Operations, RateCountersCountInFixedWindowsAndTakeBack) {
  auto store = tessary::open_store(database, 2);
  // Window length 1000. Hits at 0, 10 and 999 count 1, 2 and 3, all in the window ending at 1000.
  // Another key counts on its own.
  EXPECT_EQ(store->count_hit("k", 1000, 0).hits, 1);
  EXPECT_EQ(store->count_hit("k", 1000, 10).hits, 2);
  tessary::RateCount third = store->count_hit("k", 1000, 999);
  EXPECT_EQ(third.hits, 3);
  EXPECT_EQ(third.window_end, 1000);
  EXPECT_EQ(store->count_hit("other", 1000, 999).hits, 1);
  // Taking back a hit while the window ending at 1000 is open lowers its count from 3 to 2, so the
  // next hit brings it back to 3.
  store->take_back_hit("k", 1000);
  EXPECT_EQ(store->count_hit("k", 1000, 999).hits, 3);
  // A hit at 1000 falls outside the window that ended at 1000 and opens a new one ending at 2000.
  tessary::RateCount next = store->count_hit("k", 1000, 1000);
  EXPECT_EQ(next.hits, 1) << "a new window";
  EXPECT_EQ(next.window_end, 2000);
  store->take_back_hit("k", 1000);  // from the window that has ended: nothing
  EXPECT_EQ(store->count_hit("k", 1000, 1001).hits, 2);
}

TEST_P(Operations, AdminCommands) {
  Service s(dir, settings);
  Client a = s.client();
  ASSERT_EQ(a.post("/api/auth/register", {{"email", "dee@example.org"}, {"password", "correct horse"}}).status, 200);
  ASSERT_EQ(a.post("/api/sync/upload", {{"encryptedData", "x"}}).status, 200);
  ASSERT_EQ(a.send("POST", "/api/share/generate", "").status, 200);
  // The message holds a newline and an escape sequence, to check how admin output escapes them.
  ASSERT_EQ(a.post("/api/feedback", {{"message", "line one\nfake line\x1b[31m"}, {"name", "Dee"}}).status, 200);
  ASSERT_EQ(s.client().post("/api/feedback", {{"message", "second"}}).status, 200);
  ASSERT_EQ(s.client().post("/api/auth/register", {{"email", "eve@example.org"}, {"password", "correct horse"}}).status,
            200);

  int status = -1;
  std::string out = admin(settings, "counts", &status);
  EXPECT_EQ(status, 0) << out;
  // Each registration opened a session, hence 2. One upload and one share link give a copy and a
  // link.
  EXPECT_EQ(out, "accounts 2\nverified 0\nsessions 2\ncopies 1\nshare links 1\nfeedback 2\nqueued mail 0\n");

  out = admin(settings, "feedback --limit 1", &status);
  EXPECT_EQ(status, 0) << out;
  // With --limit 1 only the newest message is printed, so the older one is absent.
  EXPECT_EQ(out.find("line one"), std::string::npos) << "newest first, one message";
  EXPECT_NE(out.find(R"("message":"second")"), std::string::npos) << out;
  out = admin(settings, "feedback", &status);
  EXPECT_NE(out.find(R"(line one\nfake line\u001b[31m)"), std::string::npos) << "control characters escaped: " << out;
  // The escaped newline leaves one output line per message, hence exactly two lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  // The address is single-quoted so it reaches the command as one argument. It is matched despite
  // its surrounding spaces and different case.
  out = admin(settings, "delete-account ' Dee@Example.org '", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(a.get("/api/auth/me").status, 401) << "her session went with the account";
  // rfind at position 0 tests that the output starts with this line.
  EXPECT_EQ(admin(settings, "counts", &status).rfind("accounts 1\n", 0), 0u);

  // Exit status 1 is expected when the command is valid but fails (unknown account, bad address,
  // unreadable config). Exit status 2 is expected for usage errors.
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"delete-account dee@example.org", 1, "no account has the address"},
      {"delete-account not-an-address", 1, "not an email address"},
      {"", 2, "usage: tessary-server admin"},
      {"purge-everything", 2, "unknown command"},
      {"delete-account", 2, "one email address"},
      {"feedback --limit zero", 2, "--limit"},
      {"counts --config /nonexistent/tessary.json", 1, "cannot read /nonexistent/tessary.json"},
  };
  for (const auto& c : cases) {
    out = admin(settings, c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Operations, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(PrivateFiles, DatabaseAndSecretAre0600WhateverTheUmask) {
  std::string dir = make_temp_dir("modes");
  // With umask 0 nothing masks the creation modes, so 0600 can only come from the service setting
  // the modes itself.
  mode_t before = umask(0);
  {
    // The service lives in an inner scope, so it stops before the umask is restored.
    Service s(dir, base_settings(dir, "sqlite:" + dir + "/tessary.db"));
    Client a = s.client();
    ASSERT_EQ(a.post("/api/auth/register", {{"email", "fay@example.org"}, {"password", "correct horse"}}).status, 200);
    // The database, its -wal and -shm companions, and the secret key must all exist after one
    // registration and be readable only by the owner.
    for (const char* name : {"tessary.db", "tessary.db-wal", "tessary.db-shm", "secret.key"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
  }
  umask(before);
}

}  // namespace
