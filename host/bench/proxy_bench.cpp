// Proxy overhead on the host side: the same small request to a loopback
// service made through api_proxy (jar, header rules, decoding, save of
// cookies.json) and made directly with one reused libcurl handle.
// Median and p99 of each. Run through bench/proxy.sh.
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "net/api_proxy.h"

using namespace tessary::net;
using Timer = std::chrono::steady_clock;

namespace {

struct Figures {
  double median, p99;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main() {
  constexpr int kWarmup = 50;
  constexpr int kRuns = 1000;
  httplib::Server server;
  server.Get("/api/auth/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; HttpOnly; Secure; SameSite=Strict; Path=/; Max-Age=2592000");
    res.set_content(R"({"id":"u1","email":"someone@example.org","name":"Someone","emailVerified":true})",
                    "application/json");
  });
  server.set_tcp_nodelay(true);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  // Where the program keeps cookies.json: a real disk, not memory.
  auto dir = std::filesystem::current_path() / "build" / "proxy-bench";
  std::filesystem::create_directories(dir);
  ProxyState state(dir / "cookies.json", ProxyOptions{origin, "", system_now});
  const nlohmann::json request = {
      {"method", "GET"}, {"path", "/api/auth/me"}, {"headers", {{"accept", "application/json"}}}, {"body", nullptr}};
  std::vector<double> proxied;
  for (int i = 0; i < kWarmup + kRuns; ++i) {
    auto t0 = Timer::now();
    auto r = api_proxy(state, request);
    if (!r.ok) {
      std::fprintf(stderr, "api_proxy failed: %s\n", r.value.c_str());
      return 1;
    }
    if (i >= kWarmup) proxied.push_back(std::chrono::duration<double, std::milli>(Timer::now() - t0).count());
  }

  CURL* easy = curl_easy_init();
  const std::string url = origin + "/api/auth/me";
  std::vector<double> direct;
  for (int i = 0; i < kWarmup + kRuns; ++i) {
    auto t0 = Timer::now();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(easy) != CURLE_OK) return 1;
    if (i >= kWarmup) direct.push_back(std::chrono::duration<double, std::milli>(Timer::now() - t0).count());
  }
  curl_easy_cleanup(easy);
  server.stop();
  thread.join();
  std::filesystem::remove_all(dir);

  Figures p = figures(proxied), d = figures(direct);
  char text[512];
  std::snprintf(text, sizeof text,
                "api_proxy GET /api/auth/me over loopback, %d calls\n"
                "  through api_proxy: median %.3f ms, p99 %.3f ms\n"
                "  direct libcurl:    median %.3f ms, p99 %.3f ms\n"
                "  added by the proxy: median %.3f ms\n",
                kRuns, p.median, p.p99, d.median, d.p99, p.median - d.median);
  std::fputs(text, stdout);
  if (const char* out = std::getenv("TESSARY_BENCH_OUT")) std::ofstream(out) << text;
  return 0;
}
