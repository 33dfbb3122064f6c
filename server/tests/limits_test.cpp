// Rate limits over the wire: fair to the owner, counted in the database so that
// every process enforces one count, and X-Forwarded-For trusted only from the
// configured proxies. Mail queued in the database survives a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

namespace fs = std::filesystem;
using namespace harness;

namespace {

// The outcome of one relayed request. The status stays 0 when no response came back. The body is a
// discarded JSON value when the reply is not JSON. retry_after is empty when the header is absent.
struct Answer {
  int status = 0;
  json body;
  std::string retry_after;
};

// A POST as relayed by a proxy on loopback for the client at `from`.
Answer post_via(int port, const std::string& forwarded_for, const std::string& path, const json& body) {
  // Connects over TLS to loopback and checks the server certificate against the test CA. It then
  // sends the given X-Forwarded-For value, so the service sees a proxy relaying for that client.
  // Any test that turns proxy trust off sees the header ignored.
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(world().ca_cert.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(30);
  auto res = client.Post(path.c_str(), {{"X-Forwarded-For", forwarded_for}}, body.dump(), "application/json");
  Answer out;
  // When no response arrives, the status is left at 0, so the caller's status assertions fail
  // rather than the test crashing.
  if (!res) return out;
  out.status = res->status;
  // Parsing without exceptions turns a non-JSON body into a discarded value, so the later
  // is_object checks fail instead of throwing.
  out.body = json::parse(res->body, nullptr, false);
  out.retry_after = res->get_header_value("Retry-After");
  return out;
}

json credentials(const std::string& email, const std::string& password) {
  return {{"email", email}, {"password", password}};
}

// Fixture parameterized by backend name. On PostgreSQL it skips when the harness could not start a
// server. Otherwise each test gets its own temporary directory and an empty database.
class Limits : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql" && world().pg_url_base.empty())
      GTEST_SKIP() << "PostgreSQL could not start here: " << world().pg_problem;
    dir = make_temp_dir("limits-" + GetParam());
    database = fresh_database(GetParam(), dir);
  }
  // Base settings with proxy trust switched on, then the extras. The extras are applied last, so a
  // test can override any key, including the proxy flag.
  std::map<std::string, std::string> settings(std::map<std::string, std::string> extra) {
    auto all = base_settings(dir, database);
    all["TESSARY_TRUST_PROXY"] = "true";
    for (auto& [k, v] : extra) all[k] = v;
    return all;
  }
  std::string dir, database;
};

// Both addresses come from the documentation ranges, so they can never belong to a real client.
constexpr const char* kGuesser = "198.51.100.7";
constexpr const char* kOwner = "203.0.113.9";

TEST_P(Limits, GuessesFromOneAddressDoNotLockTheOwnerOut) {
  // Per-account limit 3, per-address limit 5. Trace: the guesser's three wrong passwords each get
  // 401, and the fourth attempt from the same address is refused even with the right password.
  Service s(dir, settings({{"TESSARY_LOGIN_LIMIT_PER_ACCOUNT", "3"}, {"TESSARY_LOGIN_LIMIT_PER_ADDRESS", "5"}}));
  ASSERT_EQ(s.client().post("/api/auth/register", credentials("gil@example.org", "correct horse")).status, 200);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post_via(s.port(), kGuesser, "/api/auth/login", credentials("gil@example.org", "wrong one")).status, 401);
  Answer blocked = post_via(s.port(), kGuesser, "/api/auth/login", credentials("gil@example.org", "correct horse"));
  EXPECT_EQ(blocked.status, 429) << "the guessing address is stopped, even with the right password";
  EXPECT_TRUE(blocked.body.is_object() && blocked.body.contains("error"));
  // atoi gives 0 for an empty or non-numeric header, so a missing Retry-After fails the range
  // check; the upper bound is 900 seconds.
  int wait = std::atoi(blocked.retry_after.c_str());
  EXPECT_TRUE(wait > 0 && wait <= 900) << "Retry-After: " << blocked.retry_after;
  // The service must take the rightmost entry, the one the trusted proxy appended. Anything the
  // client put before it is ignored, so this request still counts against the guesser.
  EXPECT_EQ(post_via(s.port(), std::string("192.0.2.1, ") + kGuesser, "/api/auth/login",
                     credentials("gil@example.org", "wrong one"))
                .status,
            429)
      << "an entry the client wrote left of the proxy's does not change its address";

  // Her own address: her password still signs her in, and successes count nothing.
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(post_via(s.port(), kOwner, "/api/auth/login", credentials("gil@example.org", "correct horse")).status,
              200)
        << i;

  // Per address, across accounts: 4 of the guesser's 5 attempts are counted (a refusal the
  // process already knew of is answered without counting).
  EXPECT_EQ(post_via(s.port(), kGuesser, "/api/auth/login", credentials("x@example.org", "whatever1")).status, 401);
  // This is the sixth attempt from the guesser's address. It names an account with no attempts of
  // its own, so only the per-address limit of 5 can refuse it.
  EXPECT_EQ(post_via(s.port(), kGuesser, "/api/auth/login", credentials("y@example.org", "whatever1")).status, 429);
}

TEST_P(Limits, ForwardedForFromAPeerThatIsNoTrustedProxyIsIgnored) {
  Service s(dir, settings({{"TESSARY_TRUSTED_PROXIES", "10.9.9.9"}, {"TESSARY_LOGIN_LIMIT_PER_ADDRESS", "2"}}));
  int statuses[4];
  for (int i = 0; i < 4; ++i)
    statuses[i] = post_via(s.port(), "192.0.2." + std::to_string(i), "/api/auth/login",
                           credentials("n" + std::to_string(i) + "@example.org", "whatever1"))
                      .status;
  EXPECT_EQ(statuses[1], 401);
  EXPECT_EQ(statuses[2], 429) << "a varying X-Forwarded-For escaped the per-address limit";
  EXPECT_EQ(statuses[3], 429);
}

TEST_P(Limits, ResetRequestsOfOthersCannotBlockHerOwnReset) {
  // Per-account reset limit 2. Two requests from the guesser are accepted and the third is
  // refused. The owner, asking from her own address, must still get through and receive a mail.
  Service s(dir, settings({{"TESSARY_RESET_LIMIT_PER_ACCOUNT", "2"}, {"TESSARY_RESET_LIMIT_PER_ADDRESS", "10"}}));
  ASSERT_EQ(s.client().post("/api/auth/register", credentials("hil@example.org", "correct horse")).status, 200);
  json forgot = {{"email", "hil@example.org"}};
  for (int i = 0; i < 2; ++i) EXPECT_EQ(post_via(s.port(), kGuesser, "/api/auth/forgot-password", forgot).status, 200);
  Answer third = post_via(s.port(), kGuesser, "/api/auth/forgot-password", forgot);
  EXPECT_EQ(third.status, 429);
  EXPECT_FALSE(third.retry_after.empty());

  // Snapshots the outbox size first, so the wait below looks for exactly one new message, whatever
  // mail registration already queued.
  int mails = outbox_count(s.outbox());
  ASSERT_EQ(post_via(s.port(), kOwner, "/api/auth/forgot-password", forgot).status, 200);
  ASSERT_EQ(wait_for_outbox(s.outbox(), mails + 1), mails + 1) << "her reset mail was sent";
  std::string token = token_from_outbox(s.outbox(), "reset-password");
  Answer reset =
      post_via(s.port(), kOwner, "/api/auth/reset-password", {{"token", token}, {"password", "new horse 2"}});
  EXPECT_EQ(reset.status, 200);
  // Signs in through the plain client, with no forwarded header, using the new password, which
  // shows the reset actually changed the stored password.
  EXPECT_EQ(s.client().post("/api/auth/login", credentials("hil@example.org", "new horse 2")).status, 200);
}

// The name generator returns the parameter, so test names end in /sqlite or /postgresql.
INSTANTIATE_TEST_SUITE_P(Backends, Limits, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Two service processes share one directory and one PostgreSQL database, with a per-account limit
// of 4. Twelve concurrent wrong guesses can end as exactly 4 refusals of the password and 8 rate
// limits only if both processes increment a single count atomically in the database.
TEST(LimitsAcrossProcesses, TwoProcessesOnOnePostgresqlAllowOnlyTheLimitTogether) {
  if (world().pg_url_base.empty()) GTEST_SKIP() << "PostgreSQL could not start here: " << world().pg_problem;
  std::string dir = make_temp_dir("limits-pair");
  auto settings = base_settings(dir, fresh_database("postgresql", dir));
  settings["TESSARY_LOGIN_LIMIT_PER_ACCOUNT"] = "4";
  Service one(dir, settings), two(dir, settings);
  ASSERT_EQ(one.client().post("/api/auth/register", credentials("ida@example.org", "correct horse")).status, 200);
  // Twelve guesses at once, alternating between the processes.
  std::atomic<int> wrong = 0, limited = 0;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 12; ++i)
    guesses.emplace_back([&, i] {
      // Odd i goes to the first process and even i to the second, so each process takes six of the
      // twelve guesses.
      int status =
          (i % 2 ? one : two).client().post("/api/auth/login", credentials("ida@example.org", "wrong one")).status;
      (status == 401 ? wrong : limited)++;
      EXPECT_TRUE(status == 401 || status == 429) << status;
    });
  for (auto& t : guesses) t.join();
  EXPECT_EQ(wrong, 4) << "together the processes allowed more than the limit";
  EXPECT_EQ(limited, 8);
  // The account's window is full, so even the right password is refused in both processes.
  EXPECT_EQ(two.client().post("/api/auth/login", credentials("ida@example.org", "correct horse")).status, 429);
  EXPECT_EQ(one.client().post("/api/auth/login", credentials("ida@example.org", "correct horse")).status, 429);
}

// A local SMTP server writing a maildir (Debian's python3-aiosmtpd).
class SmtpServer {
 public:
  // The child execs a Python SMTP server listening on the given loopback port, which stores every
  // message in the maildir. If exec fails, _exit(127) leaves the child without running the
  // parent's exit handlers or test-framework teardown. The port string is a temporary that lives
  // until the end of the full expression, which covers the execl call.
  SmtpServer(int port, std::string maildir) : maildir_(std::move(maildir)) {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l", ("127.0.0.1:" + std::to_string(port)).c_str(),
            "-c", "aiosmtpd.handlers.Mailbox", maildir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // SIGTERM, then waitpid, so the child is reaped before the test returns.
  ~SmtpServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Every message received so far, waiting up to `seconds` for `count` of them.
  std::string messages(size_t count, int seconds) const {
    std::string all;
    for (int i = 0; i < seconds * 10; ++i) {
      all.clear();
      size_t n = 0;
      if (fs::exists(maildir_ + "/new"))
        for (const auto& e : fs::directory_iterator(maildir_ + "/new")) {
          std::ifstream in(e.path());
          std::stringstream text;
          text << in.rdbuf();
          all += text.str();
          ++n;
        }
      if (n >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return all;
  }

 private:
  std::string maildir_;
  pid_t pid_;
};

// Reuses the backend skip and fresh database from Limits. Its tests build their own settings from
// base_settings, so proxy trust is not set.
class MailQueue : public Limits {};

TEST_P(MailQueue, MailWaitsInTheDatabaseThroughACrashUntilSmtpTakesIt) {
  // Skips when the SMTP server's Python package is missing from the system path that the child
  // process relies on.
  if (!fs::exists("/usr/lib/python3/dist-packages/aiosmtpd"))
    GTEST_SKIP() << "aiosmtpd is not installed (Debian package python3-aiosmtpd)";
  // Nothing is bound to this port yet, so every delivery attempt before the SMTP server starts
  // fails.
  int smtp_port = free_port();
  auto all = base_settings(dir, database);
  all["TESSARY_SMTP_URL"] = "smtp://127.0.0.1:" + std::to_string(smtp_port);
  all["TESSARY_SMTP_FROM"] = "Tessary <no-reply@tessary.test>";
  all["TESSARY_MAIL_RETRY_SECONDS"] = "1";
  Service s(dir, all);
  Client kim = s.client();
  ASSERT_EQ(kim.post("/api/auth/register", credentials("kim@example.org", "correct horse")).status, 200);
  ASSERT_EQ(s.client().post("/api/auth/forgot-password", {{"email", "kim@example.org"}}).status, 200);
  // Nothing listens for SMTP yet: both messages fail, and wait for their next try.
  for (int i = 0; i < 100 && s.log().find("mail 2: SMTP failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(s.log().find("mail 2: SMTP failed"), std::string::npos) << s.log();
  // SIGKILL gives the service no chance to shut down cleanly. Any delivery that still happens must
  // come from what the database kept.
  s.kill(SIGKILL);

  SmtpServer smtp(smtp_port, dir + "/maildir");
  // Gives the SMTP child time to bind its port before the restarted service retries.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  s.start();
  std::string received = smtp.messages(2, 90);
  EXPECT_NE(received.find("https://tessary.test/#/verify-email/"), std::string::npos) << received;
  EXPECT_NE(received.find("https://tessary.test/#/reset-password/"), std::string::npos) << received;
  // Both messages were delivered, so none is left waiting in the outbox.
  EXPECT_EQ(outbox_count(s.outbox()), 0);

  std::string log = s.log();
  EXPECT_NE(log.find("mail 1: sent"), std::string::npos) << log;
  EXPECT_EQ(log.find("kim@example.org"), std::string::npos) << "the log names an address: " << log;
  for (const char* route : {"verify-email/", "reset-password/"}) {
    size_t at = received.find(route);
    ASSERT_NE(at, std::string::npos);
    // Takes the 43 characters after the route as the token and checks that the log never contains
    // it.
    std::string token = received.substr(at + std::string(route).size(), 43);
    EXPECT_EQ(log.find(token), std::string::npos) << "the log holds a token";
  }
}

// With at most two attempts and nothing listening, the message is abandoned but stays in the
// outbox with its verify token. The last check expects the admin count of queued mail to be 0, so
// an abandoned message is not counted as queued.
TEST_P(MailQueue, AfterTheLastAttemptTheMessageIsKeptInTheOutbox) {
  auto all = base_settings(dir, database);
  all["TESSARY_SMTP_URL"] = "smtp://127.0.0.1:" + std::to_string(free_port());
  all["TESSARY_MAIL_RETRY_SECONDS"] = "1";
  all["TESSARY_MAIL_MAX_ATTEMPTS"] = "2";
  Service s(dir, all);
  ASSERT_EQ(s.client().post("/api/auth/register", credentials("lou@example.org", "correct horse")).status, 200);
  for (int i = 0; i < 100 && s.log().find("gave up") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(outbox_count(s.outbox()), 1) << s.log();
  EXPECT_NE(token_from_outbox(s.outbox(), "verify-email"), "");
  std::string log = s.log();
  EXPECT_NE(log.find("attempt 1 of 2; trying again in 1 s"), std::string::npos) << log;
  EXPECT_NE(log.find("attempt 2 of 2; gave up and kept it in the outbox"), std::string::npos) << log;
  int status = 0;
  std::string command = "env";
  // Passes every setting through env, each value in single quotes, so the admin command reads the
  // same database as the service.
  for (const auto& [k, v] : all) command += " " + k + "='" + v + "'";
  EXPECT_NE(run_command(command + " " + TESSARY_SERVER_BIN + " admin counts", &status).find("queued mail 0"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, MailQueue, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
