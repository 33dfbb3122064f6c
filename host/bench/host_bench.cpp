// Host figures: time from process start to the first page paint, resident
// memory of the running program with the page loaded (the program and its
// WebKit processes), binary and asset-table sizes. Needs $DISPLAY; run
// through bench/host.sh.
#include <signal.h>
#include <sys/stat.h>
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

#include "asset_table.h"
#include "webdriver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

fs::path work_dir() {
  const char* base = std::getenv("TESSARY_TEST_TMP");
  std::string pattern = (fs::path(base && *base ? base : "/tmp") / "host-bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::map<std::string, std::string> home_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "share").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"GTK_A11Y", "none"}};
}

// Process start as milliseconds since the epoch (clock-tick resolution).
double start_epoch_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: starttime
  double ticks = std::stod(field);
  std::ifstream procstat("/proc/stat");
  double btime = 0;
  for (std::string l; std::getline(procstat, l);)
    if (l.rfind("btime ", 0) == 0) btime = std::stod(l.substr(6));
  return (btime + ticks / sysconf(_SC_CLK_TCK)) * 1000.0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> all{root};
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t child : webdriver::children_named(all[i], "")) all.push_back(child);
  return all;
}

struct Memory {
  double rss_kb = 0, pss_kb = 0;
  int processes = 0;
};

Memory tree_memory(pid_t root) {
  Memory m;
  for (pid_t pid : descendants(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    bool counted = false;
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Rss:", 0) == 0) m.rss_kb += std::stod(line.substr(4)), counted = true;
      if (line.rfind("Pss:", 0) == 0) m.pss_kb += std::stod(line.substr(4));
    }
    m.processes += counted;
  }
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string fmt(double value, const char* unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f %s", value, unit);
  return buffer;
}

}  // namespace

int main() {
  try {
    fs::path work = work_dir();
    std::ostringstream report;
    report << "Tessary host figures (medians of " << kRuns << " launches after one warm-up, same home; Xvfb, no window manager)\n";

    // Sizes.
    std::size_t compressed = 0, original = 0;
    for (const auto& entry : tessary::app_assets().entries()) {
      compressed += entry.size;
      original += tessary::decompress(entry).value_or("").size();
    }
    report << "binary size, tessary:            " << fs::file_size(TESSARY_BINARY) << " bytes\n"
           << "asset table:                     " << tessary::app_assets().entries().size() << " files, "
           << original << " bytes -> " << compressed << " bytes Brotli\n";

    // Start-up to first paint, read from the page's own timing in the
    // automation build (same code; WebKitWebDriver attached).
    std::vector<double> to_origin, to_dcl, to_load, to_paint;
    std::string paint_kind;
    fs::path home = work / "home";
    fs::create_directories(home);
    for (int run = -1; run < kRuns; ++run) {
      webdriver::Session session(TESSARY_AUTOMATION_BINARY, home_env(home), (home / "log").string());
      double started = start_epoch_ms(session.browser_pid());
      session.wait_for("document.readyState === 'complete'");
      // Let a first frame after load happen before reading the paint entries.
      webdriver::json t = session.execute_async(R"(
          const done = arguments[0];
          requestAnimationFrame(() => setTimeout(() => {
            const nav = performance.getEntriesByType('navigation')[0];
            const paint = (name) => { const e = performance.getEntriesByName(name)[0]; return e ? e.startTime : null; };
            done({ origin: performance.timeOrigin, dcl: nav.domContentLoadedEventEnd, load: nav.loadEventEnd,
                   fcp: paint('first-contentful-paint'), fp: paint('first-paint') });
          }, 0));)");
      double origin = t["origin"].get<double>();
      if (run < 0) continue;
      to_origin.push_back(origin - started);
      to_dcl.push_back(origin + t["dcl"].get<double>() - started);
      to_load.push_back(origin + t["load"].get<double>() - started);
      const char* kind = !t["fcp"].is_null() ? "fcp" : !t["fp"].is_null() ? "fp" : nullptr;
      if (kind) {
        paint_kind = kind;
        to_paint.push_back(origin + t[kind].get<double>() - started);
      }
    }
    report << "start -> navigation start:       " << fmt(median(to_origin), "ms") << "\n"
           << "start -> DOMContentLoaded:       " << fmt(median(to_dcl), "ms") << "\n"
           << "start -> load event:             " << fmt(median(to_load), "ms") << "\n";
    if (!to_paint.empty())
      report << "start -> first "
             << (paint_kind == "fcp" ? "contentful paint: " : "paint:            ") << fmt(median(to_paint), "ms")
             << "\n";
    else
      report << "start -> first paint:            (the page reported no paint entry)\n";

    // The shipped program: window on screen, then memory with the page loaded.
    std::vector<double> to_window, rss, pss;
    int processes = 0;
    for (int run = -1; run < kRuns; ++run) {
      auto begin = Clock::now();
      webdriver::Process program({TESSARY_BINARY}, home_env(home), (home / "log").string());
      std::string window;
      while (window.empty() && Clock::now() - begin < std::chrono::seconds(20)) {
        auto found = webdriver::windows_of(program.pid(), "^Tessary$");
        if (!found.empty()) window = found.front();
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (window.empty()) throw std::runtime_error("the window did not appear");
      double shown = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      Memory m = tree_memory(program.pid());
      if (run >= 0) {
        to_window.push_back(shown);
        rss.push_back(m.rss_kb / 1024);
        pss.push_back(m.pss_kb / 1024);
        processes = m.processes;
      }
      webdriver::press_keys(window, "ctrl+q");
      program.wait_exit(15);
    }
    report << "start -> window shown (tessary): " << fmt(median(to_window), "ms") << "\n"
           << "memory, page loaded (" << processes << " processes: host + WebKit web and network):\n"
           << "  RSS sum:                       " << fmt(median(rss), "MiB") << "\n"
           << "  PSS sum:                       " << fmt(median(pss), "MiB") << "\n";

    std::cout << report.str();
    const char* out = std::getenv("TESSARY_BENCH_OUT");
    if (out && *out) std::ofstream(out) << report.str();
    fs::remove_all(work);
  } catch (const std::exception& e) {
    std::cerr << "host bench failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
