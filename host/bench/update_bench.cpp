// Update figures: the size of the update package made from the built program,
// and the time from the answer "Install" to the restart call (download over
// loopback, signature check, unpacking, writing and renaming the program).
// Run through bench/update.sh.
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "test_support.h"
#include "update/check.h"
#include "update/install.h"

using namespace tessary::update;
using namespace tessary::update::testing;
using Clock = std::chrono::steady_clock;

// One update from the manifest at `origin`: the ms from answering "Install"
// to the restart call, or nothing when the update did not install.
std::optional<double> timed_update(const std::string& origin, const std::string& program, const MinisignKey& key,
                                   const std::string& arch) {
  TempDir dir;
  auto exe = dir.path() / "tessary";
  write_file(exe, program);
  ::chmod(exe.c_str(), 0755);
  Clock::time_point answered, restarted;
  UpdateCheck check;
  check.product_name = "Tessary";
  check.running_version = "2.4.4";
  check.manifest_url = origin + "/manifest";
  check.platform = "linux-" + arch;
  check.key = key.key();
  check.get = curl_http_get(origin, "Tessary-Desktop/2.4.4");
  check.ask = [&](const std::string& title, const std::string&, const std::vector<std::string>&) {
    if (title == "Update available") answered = Clock::now();
    return std::optional<std::size_t>(0);
  };
  check.can_install = [&] { return can_replace(exe); };
  check.install = [&](std::span<const std::uint8_t> bytes) { return install_package(exe, arch, bytes); };
  check.restart = [&] { restarted = Clock::now(); };
  if (run_update_check(check) != UpdateOutcome::Restarted || read_file(exe) != program) return std::nullopt;
  return std::chrono::duration<double, std::milli>(restarted - answered).count();
}

int main() {
  constexpr int kRuns = 7;
  const std::string program = read_file(TESSARY_BINARY);
  const auto started_packing = Clock::now();
  const std::string package = brotli_quality(program, 11);  // as scripts/release.sh packs
  const double pack_ms = std::chrono::duration<double, std::milli>(Clock::now() - started_packing).count();

  MinisignKey key;
  const std::string signature = base64(key.sign(package, false, "file:tessary.br version:99.0.0"));
  const std::string arch = *running_arch();

  httplib::Server server;
  std::string manifest;
  server.Get("/manifest",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
  server.Get("/package", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/octet-stream");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  manifest = R"({"version":"99.0.0","url":")" + origin + R"(/package","signature":")" + signature + "\"}";

  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const std::optional<double> ms = timed_update(origin, program, key, arch);
    if (!ms) {
      std::fprintf(stderr, "update bench: the update did not install\n");
      return 1;
    }
    times.push_back(*ms);
  }
  server.stop();
  thread.join();
  std::sort(times.begin(), times.end());

  char text[512];
  std::snprintf(text, sizeof text,
                "program: %zu bytes\n"
                "update package (Brotli, quality 11): %zu bytes (%.0f%% of the program), packed in %.0f ms\n"
                "answer \"Install\" to restart call, loopback (median of %d): %.1f ms (min %.1f, max %.1f)\n",
                program.size(), package.size(), 100.0 * package.size() / program.size(), pack_ms, kRuns,
                times[times.size() / 2], times.front(), times.back());
  std::fputs(text, stdout);
  if (const char* out = std::getenv("TESSARY_BENCH_OUT")) std::ofstream(out) << text;
  return 0;
}
