#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_texts.h"
#include "test_support.h"
#include "update/check.h"
#include "update/install.h"

namespace tessary::update {
namespace {

using namespace testing;

constexpr const char* kManifestUrl = "https://service.example/updates/linux-x86_64/latest.json";
constexpr const char* kPackageUrl = "https://service.example/releases/tessary-2.5.0-linux-x86_64.br";

struct Dialog {
  std::string title, text;
  std::vector<std::string> buttons;
  bool operator==(const Dialog&) const = default;
};

// Records what a check did; answers the question with ANSWER.
struct Recorder {
  std::optional<std::size_t> answer = 0;
  bool can_install = true;
  bool install_result = true;
  std::vector<Dialog> dialogs;
  std::vector<HttpRequest> requests;
  std::vector<std::string> installed;
  int restarts = 0;

  void wire(UpdateCheck& check) {
    check.ask = [this](const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
      dialogs.push_back({title, text, buttons});
      return buttons.size() == 1 ? std::optional<std::size_t>(0) : answer;
    };
    check.can_install = [this] { return can_install; };
    check.install = [this](std::span<const std::uint8_t> package) {
      installed.emplace_back(package.begin(), package.end());
      return install_result;
    };
    check.restart = [this] { ++restarts; };
  }
};

UpdateCheck make_check(std::string manifest_url, std::string platform, const PublicKey& key) {
  UpdateCheck check;
  check.product_name = "Tessary";
  check.running_version = "2.4.4";
  check.manifest_url = std::move(manifest_url);
  check.platform = std::move(platform);
  check.key = key;
  return check;
}

const Dialog kQuestion{
    "Update available", "Tessary 2.5.0 is available (you have 2.4.4). Install it now?", {"Install", "Later"}};
const Dialog kComplete{"Update complete", "Update installed. Tessary will now restart.", {"OK"}};

class CheckFlow : public ::testing::Test {
 protected:
  // The dialogs in English whatever the system's language; a test may switch.
  void SetUp() override { set_host_language("en"); }
  void TearDown() override { set_host_language("en"); }

  static void SetUpTestSuite() {
    key_ = new MinisignKey;
    other_key_ = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  static std::string manifest(const std::string& version, const std::string& signature) {
    return R"({"version":")" + version + R"(","url":")" + kPackageUrl + R"(","signature":")" + signature + "\"}";
  }

  // Runs a check against fixed responses (a missing URL fails like no network).
  UpdateOutcome run(Recorder& recorder, std::map<std::string, HttpResponse> responses) {
    auto check = make_check(kManifestUrl, "linux-x86_64", key_->key());
    check.get = [&recorder, responses](const HttpRequest& request) -> std::optional<HttpResponse> {
      recorder.requests.push_back(request);
      auto it = responses.find(request.url);
      if (it == responses.end()) return std::nullopt;
      return it->second;
    };
    recorder.wire(check);
    return run_update_check(check);
  }

  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  const std::string package_ = brotli(fake_program("version 2.5.0"));
};

TEST_F(CheckFlow, InstallsAndRestartsWhenTheUserAgrees) {
  for (bool legacy : {false, true}) {
    Recorder r;
    auto outcome = run(r, {{kManifestUrl, {200, manifest("2.5.0", base64(key_->sign(package_, legacy)))}},
                           {kPackageUrl, {200, package_}}});
    EXPECT_EQ(outcome, UpdateOutcome::Restarted);
    EXPECT_EQ(r.dialogs, (std::vector<Dialog>{kQuestion, kComplete}));
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests[1].accept, "application/octet-stream");
    EXPECT_EQ(r.installed, std::vector<std::string>{package_});
    EXPECT_EQ(r.restarts, 1);
  }
}

TEST_F(CheckFlow, AsksInTheLanguageThePageNamed) {
  ASSERT_TRUE(set_host_language("es"));
  Recorder r;
  EXPECT_EQ(
      run(r, {{kManifestUrl, {200, manifest("2.5.0", base64(key_->sign(package_)))}}, {kPackageUrl, {200, package_}}}),
      UpdateOutcome::Restarted);
  EXPECT_EQ(r.dialogs,
            (std::vector<Dialog>{
                {"Actualización disponible",
                 "Tessary 2.5.0 está disponible (tienes la versión 2.4.4). ¿Quieres instalarla ahora?",
                 {"Instalar", "Más tarde"}},
                {"Actualización completada", "Actualización instalada. Tessary se reiniciará ahora.", {"Aceptar"}}}));
}

TEST_F(CheckFlow, OffersNothingNotAboveTheRunningVersion) {
  const std::string signature = base64(key_->sign(package_));
  for (const char* version : {"2.4.4", "2.4.3", "2.4.4-rc.1", "1.0.0", "2.4.4+rebuild"}) {
    Recorder r;
    EXPECT_EQ(run(r, {{kManifestUrl, {200, manifest(version, signature)}}, {kPackageUrl, {200, package_}}}),
              UpdateOutcome::UpToDate)
        << version;
    EXPECT_TRUE(r.dialogs.empty());
    EXPECT_EQ(r.requests.size(), 1u);
  }
  Recorder r;
  EXPECT_EQ(run(r, {{kManifestUrl,
                     {200, manifest("2.5.0-beta.1",
                                    base64(key_->sign(package_, false, "file:package version:2.5.0-beta.1")))}}}),
            UpdateOutcome::Failed);
  EXPECT_EQ(r.dialogs.at(0).text, "Tessary 2.5.0-beta.1 is available (you have 2.4.4). Install it now?");
}

// Only the trusted comment is signed: its version must be the manifest's
// and above the running one, or the check ends before the question.
TEST_F(CheckFlow, TheSignedVersionMustBeTheOfferedOne) {
  // An older build, signed when it was released.
  const std::string old_package = brotli(fake_program("version 2.4.3"));
  struct Case {
    const char* name;
    std::string manifest_version;
    std::string package;
    std::string signature;
    UpdateOutcome outcome;
  };
  const Case cases[] = {
      {"signed as offered", "2.5.0", package_, key_->sign(package_, false, "file:p.br version:2.5.0"),
       UpdateOutcome::Restarted},
      {"version first", "2.5.0", package_, key_->sign(package_, false, "version:2.5.0 file:p.br"),
       UpdateOutcome::Restarted},
      {"rollback: 2.4.3 offered as 99.0.0", "99.0.0", old_package,
       key_->sign(old_package, false, "file:p.br version:2.4.3"), UpdateOutcome::Failed},
      {"rollback to the running version", "2.5.0", old_package,
       key_->sign(old_package, false, "file:p.br version:2.4.4"), UpdateOutcome::Failed},
      {"signed version above the offered one", "2.5.0", package_,
       key_->sign(package_, false, "file:p.br version:2.6.0"), UpdateOutcome::Failed},
      {"same number, other build text", "2.5.0", package_, key_->sign(package_, false, "file:p.br version:2.5.0+other"),
       UpdateOutcome::Failed},
      {"no version signed (minisign's default comment)", "2.5.0", package_,
       key_->sign(package_, false, "timestamp:1700000000 file:p.br"), UpdateOutcome::Failed},
      {"two versions signed", "2.5.0", package_, key_->sign(package_, false, "file:p.br version:2.5.0 version:2.4.3"),
       UpdateOutcome::Failed},
      {"empty version", "2.5.0", package_, key_->sign(package_, false, "file:p.br version:"), UpdateOutcome::Failed},
      {"version not semver", "2.5.0", package_, key_->sign(package_, false, "file:p.br version:2.5"),
       UpdateOutcome::Failed},
      {"comment changed after signing", "2.5.0", package_,
       [&] {
         std::string file = key_->sign(package_, false, "file:p.br version:2.4.3");
         auto at = file.find("version:2.4.3");
         return file.replace(at, 13, "version:2.5.0");
       }(),
       UpdateOutcome::Failed},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto outcome = run(
        r, {{kManifestUrl, {200, manifest(c.manifest_version, base64(c.signature))}}, {kPackageUrl, {200, c.package}}});
    EXPECT_EQ(outcome, c.outcome) << c.name;
    const bool installs = c.outcome == UpdateOutcome::Restarted;
    EXPECT_EQ(r.dialogs.size(), installs ? 2u : 0u) << c.name;  // a refused one is never offered
    EXPECT_EQ(r.requests.size(), installs ? 2u : 1u) << c.name;  // nor downloaded
    EXPECT_EQ(r.installed.size(), installs ? 1u : 0u) << c.name;
  }
}

TEST_F(CheckFlow, LaterOrADismissedQuestionChangesNothing) {
  for (std::optional<std::size_t> answer : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
    Recorder r;
    r.answer = answer;
    EXPECT_EQ(run(r, {{kManifestUrl, {200, manifest("2.5.0", base64(key_->sign(package_)))}},
                      {kPackageUrl, {200, package_}}}),
              UpdateOutcome::Declined);
    EXPECT_EQ(r.dialogs, std::vector<Dialog>{kQuestion});
    EXPECT_EQ(r.requests.size(), 1u);  // no download
    EXPECT_TRUE(r.installed.empty());
    EXPECT_EQ(r.restarts, 0);
  }
}

TEST_F(CheckFlow, AProgramItCannotReplaceIsNotOffered) {
  Recorder r;
  r.can_install = false;
  EXPECT_EQ(run(r, {{kManifestUrl, {200, manifest("2.5.0", base64(key_->sign(package_)))}}}),
            UpdateOutcome::NotInstallable);
  EXPECT_TRUE(r.dialogs.empty());
}

TEST_F(CheckFlow, EveryFailureEndsTheCheckSilently) {
  const std::string good_signature = base64(key_->sign(package_));
  const std::string good_manifest = manifest("2.5.0", good_signature);
  struct Case {
    const char* name;
    std::map<std::string, HttpResponse> responses;
    bool asks;  // the failure comes after the question
    bool install_result = true;
  };
  const Case cases[] = {
      {"offline", {}, false},
      {"manifest status", {{kManifestUrl, {404, good_manifest}}}, false},
      {"manifest not JSON", {{kManifestUrl, {200, "<html>"}}}, false},
      {"version not semver", {{kManifestUrl, {200, manifest("2.5", good_signature)}}}, false},
      {"no package", {{kManifestUrl, {200, good_manifest}}}, true},
      {"package status", {{kManifestUrl, {200, good_manifest}}, {kPackageUrl, {500, package_}}}, true},
      {"empty package", {{kManifestUrl, {200, good_manifest}}, {kPackageUrl, {200, ""}}}, true},
      {"truncated package",
       {{kManifestUrl, {200, good_manifest}}, {kPackageUrl, {200, package_.substr(0, package_.size() - 1)}}},
       true},
      // The signed version is read before the question, so a signature that
      // does not verify ends the check before it.
      {"other key",
       {{kManifestUrl, {200, manifest("2.5.0", base64(other_key_->sign(package_)))}}, {kPackageUrl, {200, package_}}},
       false},
      {"signature not Base64",
       {{kManifestUrl, {200, manifest("2.5.0", "%%%")}}, {kPackageUrl, {200, package_}}},
       false},
      {"signature of another package",
       {{kManifestUrl, {200, manifest("2.5.0", base64(key_->sign(package_ + "x")))}}, {kPackageUrl, {200, package_}}},
       true},
      {"install fails", {{kManifestUrl, {200, good_manifest}}, {kPackageUrl, {200, package_}}}, true, false},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.install_result = c.install_result;
    EXPECT_EQ(run(r, c.responses), UpdateOutcome::Failed) << c.name;
    EXPECT_EQ(r.dialogs, c.asks ? std::vector<Dialog>{kQuestion} : std::vector<Dialog>{}) << c.name;
    EXPECT_EQ(r.installed.size(), c.install_result ? 0u : 1u) << c.name;
    EXPECT_EQ(r.restarts, 0) << c.name;
  }
}

// The real HTTP client against a server on the loopback interface.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/updates/(.*)/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      manifest_paths_.push_back(req.path);
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/package", [this](const httplib::Request& req, httplib::Response& res) {
      accepts_.push_back(req.get_header_value("Accept"));
      res.set_content(package_, "application/octet-stream");
    });
    server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "application/json");
    });
    server_.Get("/unannounced", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
        std::string chunk(64 * 1024, 'x');
        sink.write(chunk.data(), chunk.size());
        return offset < (8u << 20);  // stops by itself after 8 MB if never aborted
      });
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/package"); });
    server_.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port_) + "/package");
    });
    server_.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return origin_ + path; }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string origin_;
  std::string manifest_;
  std::string package_ = "package bytes";
  std::vector<std::string> accepts_;
  std::vector<std::string> manifest_paths_;
};

TEST_F(Loopback, GetStaysOnTheOriginAndWithinItsLimit) {
  auto get = curl_http_get(origin_, "Tessary-Desktop/2.4.4");
  struct Case {
    std::string url;
    std::size_t max_bytes;
    std::optional<long> status;  // nothing: the request fails
  };
  const Case cases[] = {
      {url("/package"), 1024, 200},
      {url("/hop"), 1024, 200},
      {url("/gone"), 1024, 404},
      {url("/huge"), 64 * 1024, std::nullopt},
      {url("/unannounced"), 64 * 1024, std::nullopt},
      {url("/loop"), 1024, std::nullopt},
      {url("/away"), 1024, std::nullopt},
      {"http://localhost:" + std::to_string(port_) + "/package", 1024, std::nullopt},
      {"file:///etc/passwd", 1024, std::nullopt},
      {"http://127.0.0.1:1/package", 1024, std::nullopt},
      {"not a url", 1024, std::nullopt},
  };
  for (const auto& c : cases) {
    auto response = get({c.url, "application/octet-stream", c.max_bytes});
    ASSERT_EQ(response.has_value(), c.status.has_value()) << c.url;
    if (response) {
      EXPECT_EQ(response->status, *c.status) << c.url;
    }
  }
  auto response = get({url("/hop"), "application/octet-stream", 1024});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, package_);
  EXPECT_EQ(accepts_.back(), "application/octet-stream");
}

TEST_F(Loopback, ReplacesAProgramFromTheServer) {
  MinisignKey key;
  TempDir dir;
  auto exe = dir.path() / "tessary";
  const std::string old_program = fake_program("2.4.4");
  const std::string new_program = fake_program(std::string(200000, 'n'));
  auto arch = *running_arch();
  const std::string good = brotli(new_program);

  struct Case {
    const char* name;
    std::string package;
    std::string signature;  // of the package as signed
    std::string package_path = "/package";
    std::optional<std::size_t> answer = 0;
    bool replaced = false;
  };
  const Case cases[] = {
      {"later", good, key.sign(good), "/package", 1},
      {"truncated download", good.substr(0, good.size() / 2), key.sign(good)},
      {"bad signature", good, key.sign(good + "x")},
      {"package elsewhere", good, key.sign(good), "/away"},
      {"signed package without a program", brotli("#!/bin/sh\n"), key.sign(brotli("#!/bin/sh\n"))},
      {"install", good, key.sign(good), "/hop", 0, true},
  };
  for (const auto& c : cases) {
    write_file(exe, old_program);
    fs::permissions(exe, fs::perms::owner_all);
    package_ = c.package;
    manifest_ = R"({"version":"2.5.0","platforms":{"linux-)" + arch + R"(":{"url":")" + url(c.package_path) +
                R"(","signature":")" + base64(c.signature) + "\"}}}";
    auto check = make_check(url("/updates/linux-" + arch + "/latest.json"), "linux-" + arch, key.key());
    check.get = curl_http_get(origin_, "Tessary-Desktop/2.4.4");
    Recorder r;
    r.answer = c.answer;
    r.wire(check);
    check.can_install = [&] { return can_replace(exe); };
    check.install = [&](std::span<const std::uint8_t> package) { return install_package(exe, arch, package); };
    run_update_check(check);
    EXPECT_EQ(read_file(exe), c.replaced ? new_program : old_program) << c.name;
    EXPECT_EQ(r.restarts, c.replaced ? 1 : 0) << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.name;
  }
}

// What scripts/release.sh publishes is what the updater installs, over TLS
// as release.sh publishes only for https origins.
TEST(ReleaseScript, PublishesWhatTheUpdaterInstalls) {
  MinisignKey key;
  LoopbackCertificate certificate;
  TempDir releases, dir;
  httplib::SSLServer server(certificate.certificate().c_str(), certificate.private_key().c_str());
  ASSERT_TRUE(server.is_valid());
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  struct Stop {
    httplib::SSLServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{server, thread};
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);

  auto arch = *running_arch();
  auto exe = dir.path() / "tessary";
  write_file(exe, fake_program("2.4.4"));
  fs::permissions(exe, fs::perms::owner_all);
  std::string command = "bash '" TESSARY_SOURCE_DIR "/scripts/release.sh' --program /bin/true --version 2.5.0" +
                        std::string(" --key '") + key.secret_key_file().string() + "' --public-key " + key.encoded() +
                        " --releases '" + releases.path().string() + "' --origin " + origin +
                        " --notes 'Fixes \"quoted\" notes' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(server.set_mount_point("/updates", releases.path().string()));

  auto check = make_check(origin + "/updates/linux-" + arch + "/latest.json", "linux-" + arch, key.key());
  check.get = curl_http_get(origin, "Tessary-Desktop/2.4.4", certificate.pem());
  Recorder r;
  r.wire(check);
  check.install = [&](std::span<const std::uint8_t> package) { return install_package(exe, arch, package); };
  EXPECT_EQ(run_update_check(check), UpdateOutcome::Restarted);
  EXPECT_EQ(std::system(("'" + exe.string() + "'").c_str()), 0);  // the installed program runs

  // Published once: the same version again is refused and changes nothing.
  auto manifest = read_file(releases.path() / ("linux-" + arch) / "latest.json");
  EXPECT_NE(std::system((command + " 2>/dev/null").c_str()), 0);
  EXPECT_EQ(read_file(releases.path() / ("linux-" + arch) / "latest.json"), manifest);
}

// The program's own check: built-in key, this processor, the running file.
// A manifest whose signature is not made with the built-in key is never
// offered (the end-to-end tests install one that is).
TEST_F(Loopback, TheProgramsOwnCheckOffersNothingNotSignedWithItsKey) {
  const std::string unsigned_manifest = R"({"version":"2.5.0","url":")" + url("/package") + R"(","signature":"c2ln"})";
  MinisignKey other;
  const std::string other_signature = base64(other.sign(package_));
  const std::string other_manifest =
      R"({"version":"2.5.0","url":")" + url("/package") + R"(","signature":")" + other_signature + "\"}";
  auto self = read_file(*running_executable());
  std::vector<Dialog> dialogs;
  int restarts = 0;
  UpdateHost host{origin_,
                  "Tessary",
                  "2.4.4",
                  "Tessary-Desktop/2.4.4",
                  "",
                  [&](const std::string& title, const std::string& text, const std::vector<std::string>& buttons) {
                    dialogs.push_back({title, text, buttons});
                    return std::optional<std::size_t>(0);
                  },
                  [&](const fs::path&) { ++restarts; }};
  for (const auto& manifest : {unsigned_manifest, other_manifest}) {
    manifest_ = manifest;
    check_for_update(host);
  }
  EXPECT_EQ(manifest_paths_, std::vector<std::string>(2, "/updates/linux-" + *running_arch() + "/latest.json"));
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(accepts_.empty());  // nothing downloaded
  EXPECT_EQ(read_file(*running_executable()), self);
}

TEST_F(Loopback, AHugeManifestEndsTheCheck) {
  auto check = make_check(url("/unannounced"), "linux-x86_64", MinisignKey().key());
  check.get = curl_http_get(origin_, "Tessary-Desktop/2.4.4");
  Recorder r;
  r.wire(check);
  EXPECT_EQ(run_update_check(check), UpdateOutcome::Failed);
  EXPECT_TRUE(r.dialogs.empty());
}

}  // namespace
}  // namespace tessary::update
