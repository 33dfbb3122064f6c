// The chart picture in the desktop program (WebKitGTK), driven through
// WebKitWebDriver: for 1 year and for 10 years of daily records followed by
// an open cycle of 600 days, "Save Chart Image" is pressed in the settings
// view and timed on the page clock until the file is handed to the host
// (the picture drawn, encoded, zipped and base64-encoded), with the CPU time
// of the web process from the press until the button is back. The file is
// saved in ~/Downloads through the save dialog and its size read back; PNG
// sizes come from the file, the picture's own figures (pages, pixels) from
// its "chart-picture" performance measure when the build leaves one. Needs
// $DISPLAY; run through bench/chart-picture-host.sh.
//
// TESSARY_BENCH_HOST_BINARY measures another automation build (for a
// before/after comparison); TESSARY_BENCH_ROUNDS changes the number of runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "page_scripts.h"
#include "webdriver.h"

namespace fs = std::filesystem;
using tessary::bench::kChartDrawn;
using tessary::bench::kSeedHistory;
using webdriver::json;

namespace {

using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

int rounds() {
  int n = std::atoi(env_or("TESSARY_BENCH_ROUNDS", "5").c_str());
  return n > 0 ? n : 5;
}

std::map<std::string, std::string> home_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "share").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"GTK_A11Y", "none"}};
}

const std::string kButton =
    "[...document.querySelectorAll('.settings button')].find((b) => b.textContent.trim() === 'Save Chart Image')";

struct Scenario {
  std::string name;
  int years;
  int open_days;
};

struct Run {
  double ms = 0, cpu_ms = 0;
  std::uintmax_t bytes = 0;
  std::string file, shape;
  json measure;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string fixed(double value, int decimals = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// "W x H px" of a PNG file, or "" for another kind of file.
std::string png_shape(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < 24 || head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return "";
  auto be = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return std::to_string(be(16)) + " x " + std::to_string(be(20)) + " px";
}

// The page's web process among the program's children.
pid_t web_process(pid_t browser) {
  for (pid_t pid : webdriver::children_named(browser, "WebKitWebProc")) return pid;
  throw std::runtime_error("no WebKitWebProcess");
}

// User and system CPU time of a process (all its threads) in ms.
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

Run save_once(webdriver::Session& session, const fs::path& downloads, std::size_t measures_before) {
  for (const auto& item : fs::directory_iterator(downloads)) fs::remove(item.path());
  session.execute("document.getElementById('toast-container')?.replaceChildren()");
  // The page clock when the file is handed to the host: the bridge is frozen, but
  // every command goes through JSON.stringify. Works for builds without the measure too.
  session.execute(
      "if (!window.pictureStringify) { window.pictureStringify = JSON.stringify;"
      "  JSON.stringify = function (value, ...rest) {"
      "    if (value && value.command === 'save_file') window.pictureOffered = performance.now();"
      "    return window.pictureStringify.call(this, value, ...rest); }; }"
      "window.pictureOffered = undefined;");
  const pid_t web = web_process(session.browser_pid());
  const double cpu_before = cpu_ms(web);
  session.execute("window.pictureClicked = performance.now(); " + kButton + ".click()");
  Run run;
  const json offered =
      session.wait_for("window.pictureOffered !== undefined && window.pictureOffered - window.pictureClicked", 120);
  run.ms = offered.get<double>();
  const std::string dialog = webdriver::wait_window(session.browser_pid(), "^Save File$", 60);
  // A dialog just mapped may not take keys yet: Return until it is gone.
  for (int i = 0; i < 20 && !webdriver::windows_of(session.browser_pid(), "^Save File$").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    webdriver::press_keys(dialog, "Return");
  }
  // Done once the button is back (the toast may have come and gone meanwhile).
  session.wait_for(kButton + ".disabled === false", 60);
  run.cpu_ms = cpu_ms(web) - cpu_before;
  for (const auto& item : fs::directory_iterator(downloads)) {
    run.file = item.path().filename().string();
    run.bytes = fs::file_size(item.path());
    run.shape = png_shape(item.path());
  }
  run.measure = session.execute(
      "const all = performance.getEntriesByName('chart-picture');"
      "return all.length > arguments[0] ? { ms: all[all.length - 1].duration, ...all[all.length - 1].detail } : null;",
      json::array({measures_before}));
  return run;
}

std::string report_scenario(webdriver::Session& session, const Scenario& s, const fs::path& home) {
  session.wait_for("document.readyState === 'complete'");
  session.execute_async(kChartDrawn);
  json written = session.execute_async(kSeedHistory, json::array({s.years, s.open_days}));
  if (!written.is_number()) throw std::runtime_error("seeding the history failed: " + written.dump());
  session.navigate("tessary://localhost/");
  session.execute_async(kChartDrawn);
  session.navigate("tessary://localhost/#/settings");
  session.wait_for(kButton + " !== undefined", 30);
  const fs::path downloads = home / "Downloads";
  fs::create_directories(downloads);
  std::vector<Run> runs;
  for (int i = 0; i <= rounds(); ++i) {
    Run run = save_once(session, downloads, runs.size() + (i > 0 ? 1 : 0));
    std::cerr << s.name << ": " << fixed(run.ms) << " ms to the file handed over, web process CPU " << fixed(run.cpu_ms)
              << " ms, " << run.file << " " << run.bytes << " bytes\n";
    if (i > 0) runs.push_back(run);  // the first is a warm-up
  }
  std::vector<double> ms, cpu;
  for (const Run& r : runs) ms.push_back(r.ms), cpu.push_back(r.cpu_ms);
  const Run& last = runs.back();
  std::ostringstream line;
  line << "   " << s.name << ": " << fixed(median(ms)) << " ms (min " << fixed(*std::min_element(ms.begin(), ms.end()))
       << ", max " << fixed(*std::max_element(ms.begin(), ms.end()))
       << ") to the file handed to the host, web process CPU " << fixed(median(cpu)) << " ms; " << last.file << ", "
       << fixed(last.bytes / 1e6, 2) << " MB";
  if (!last.shape.empty()) line << ", " << last.shape;
  if (last.measure.is_object())
    line << "; picture made in " << fixed(last.measure.value("ms", 0.0)) << " ms, " << last.measure.value("pages", 0)
         << " page(s), " << fixed(last.measure.value("pixels", 0.0) / 1e6, 1) << " Mpx";
  return line.str();
}

}  // namespace

int main() {
  try {
    const std::string binary = env_or("TESSARY_BENCH_HOST_BINARY", TESSARY_AUTOMATION_BINARY);
    std::string pattern = (fs::path(env_or("TESSARY_TEST_TMP", "/tmp")) / "picture-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path work = pattern;
    std::ostringstream report;
    report << "Chart picture in the desktop program (WebKitGTK, Xvfb), median of " << rounds()
           << " saves after one warm-up: \"Save Chart Image\" pressed -> the file handed to the host\n"
           << "(page clock; web process CPU from the press until the button is back; host = " << binary << ")\n";
    for (const Scenario& s : {Scenario{"1 year", 1, 0}, Scenario{"10 years + 600-day open cycle", 10, 600}}) {
      const fs::path home = work / ("home-" + std::to_string(s.years));
      fs::create_directories(home);
      webdriver::Session session(binary, home_env(home), (home / "log").string());
      report << report_scenario(session, s, home) << "\n";
    }
    report << "   target: under 2000 ms for 10 years + 600-day open cycle\n";
    std::cout << report.str();
    const char* out = std::getenv("TESSARY_BENCH_OUT");
    if (out && *out) std::ofstream(out) << report.str();
    fs::remove_all(work);
  } catch (const std::exception& e) {
    std::cerr << "picture bench failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
