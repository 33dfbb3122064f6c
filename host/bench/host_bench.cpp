// Host figures against the platform's floor. The host (its automation build)
// and the floor program (bench/floor.cpp, the least a WebKitGTK program with
// the host's settings costs) are launched interleaved, 7 rounds each, in
// three scenarios: the floor, the host on an empty chart, and the host on a
// chart of 10 years of daily records plus an open cycle of 600 days.
// Per launch: process start -> first contentful paint, and the memory of
// the whole process tree (program + WebKit web and network processes) once
// the page has settled. Needs $DISPLAY; run through bench/host.sh.
//
// Each program is started by stamp-exec, which notes the wall-clock time in
// nanoseconds just before it becomes the program; the page's paint entry is
// read on the same clock (performance.timeOrigin + startTime) once it exists.
//
// TESSARY_BENCH_HOST_BINARY measures another build of the automation
// program (for a before/after comparison); TESSARY_BENCH_ROUNDS changes the
// number of rounds.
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
#include "page_scripts.h"
#include "webdriver.h"

namespace fs = std::filesystem;
using tessary::bench::kChartDrawn;
using tessary::bench::kSeedHistory;
using webdriver::json;

namespace {

constexpr int kYears = 10;
constexpr int kOpenCycleDays = 600;
constexpr auto kSettle = std::chrono::seconds(3);

int rounds() {
  const char* text = std::getenv("TESSARY_BENCH_ROUNDS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 7;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

fs::path work_dir() {
  std::string pattern = (fs::path(env_or("TESSARY_TEST_TMP", "/tmp")) / "host-bench.XXXXXX").string();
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

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> all{root};
  for (size_t i = 0; i < all.size(); ++i)
    for (pid_t child : webdriver::children_named(all[i], "")) all.push_back(child);
  return all;
}

struct Memory {
  double rss_mib = 0, pss_mib = 0;
  int processes = 0;
};

Memory tree_memory(pid_t root) {
  Memory m;
  for (pid_t pid : descendants(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    bool counted = false;
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Rss:", 0) == 0) m.rss_mib += std::stod(line.substr(4)) / 1024, counted = true;
      if (line.rfind("Pss:", 0) == 0) m.pss_mib += std::stod(line.substr(4)) / 1024;
    }
    m.processes += counted;
  }
  return m;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

std::string fixed(double value, int decimals = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Resolves with the paint entry once the page has one (a paint observer,
// buffered, so an entry made before the script ran counts too).
constexpr const char* kPaintTiming = R"(
  const done = arguments[0];
  const read = () => {
    const fcp = performance.getEntriesByName('first-contentful-paint')[0];
    if (!fcp) return false;
    const nav = performance.getEntriesByType('navigation')[0];
    done({ origin: performance.timeOrigin, fcp: fcp.startTime, type: nav ? nav.type : null });
    return true;
  };
  if (!read()) {
    new PerformanceObserver((list, observer) => { if (read()) observer.disconnect(); })
      .observe({ type: 'paint', buffered: true });
    setTimeout(() => done({ error: 'no first-contentful-paint entry within 20 s' }), 20000);
  })";

struct Scenario {
  std::string name;
  std::string binary;
  fs::path home;
  bool chart = false;  // the host: wait for the chart too
  std::map<std::string, std::string> env;  // added to the program's environment
  std::vector<double> fcp, nav_to_fcp, chart_drawn, pss, rss;
  int processes = 0;
};

double read_stamp_ms(const fs::path& file) {
  std::ifstream in(file);
  long long ns = 0;
  in >> ns;
  if (ns <= 0) throw std::runtime_error("stamp-exec wrote no start time");
  return ns / 1e6;
}

// Waits until the processes of the previous launch are gone: while they
// live they share library pages with the next one and lower its PSS.
void wait_gone(const std::vector<pid_t>& pids) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (pid_t pid : pids)
    while (webdriver::pid_alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void launch(Scenario& s, const fs::path& stamp, bool record) {
  fs::remove(stamp);
  auto env = home_env(s.home);
  env.insert(s.env.begin(), s.env.end());
  std::vector<pid_t> tree;
  Memory m;
  json t, drawn;
  double started;
  {
    webdriver::Session session(TESSARY_STAMP_EXEC, env, (s.home / "log").string(), {stamp.string(), s.binary});
    t = session.execute_async(kPaintTiming);
    if (t.contains("error")) throw std::runtime_error(s.name + ": " + t["error"].get<std::string>());
    started = read_stamp_ms(stamp);
    drawn = s.chart ? session.execute_async(kChartDrawn) : json();
    std::this_thread::sleep_for(kSettle);
    tree = descendants(session.browser_pid());
    m = tree_memory(session.browser_pid());
  }
  wait_gone(tree);
  double origin = t["origin"].get<double>();
  std::cerr << s.name << ": start -> navigation " << fixed(origin - started) << " ms, navigation -> paint "
            << fixed(t["fcp"].get<double>()) << " ms (" << t["type"] << "), PSS " << fixed(m.pss_mib) << " MiB\n";
  if (!record) return;
  s.fcp.push_back(origin + t["fcp"].get<double>() - started);
  s.nav_to_fcp.push_back(t["fcp"].get<double>());
  if (drawn.is_number()) s.chart_drawn.push_back(drawn.get<double>());
  s.pss.push_back(m.pss_mib);
  s.rss.push_back(m.rss_mib);
  s.processes = m.processes;
}

void seed_large_chart(const Scenario& s) {
  webdriver::Session session(s.binary, home_env(s.home), (s.home / "log").string());
  session.wait_for("document.readyState === 'complete'");
  session.execute_async(kChartDrawn);
  json written = session.execute_async(kSeedHistory, json::array({kYears, kOpenCycleDays}));
  if (!written.is_number()) throw std::runtime_error("seeding the history failed: " + written.dump());
  // One start that evaluates the new history, so the measured starts find
  // the cycles already derived as a user's would be.
  session.navigate("tessary://localhost/");
  session.execute_async(kChartDrawn);
}

}  // namespace

// The floor, then the host on an empty chart and on 10 years; with
// `jit_compare`, the two host scenarios again with JavaScriptCore's JIT off.
std::vector<Scenario> make_scenarios(const fs::path& work, const std::string& host_binary, bool jit_compare) {
  std::vector<Scenario> scenarios(3);
  scenarios[0].name = "floor";
  scenarios[0].binary = TESSARY_FLOOR_BINARY;
  scenarios[1].name = "host, empty chart";
  scenarios[1].binary = host_binary;
  scenarios[1].chart = true;
  scenarios[2].name = "host, 10 years + 600-day cycle";
  scenarios[2].binary = host_binary;
  scenarios[2].chart = true;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    scenarios[i].home = work / ("home" + std::to_string(i));
    fs::create_directories(scenarios[i].home);
  }
  // The JIT-off pair uses the same homes and is interleaved with the rest.
  if (jit_compare)
    for (int i : {1, 2}) {
      Scenario s = scenarios[i];
      s.name += ", JSC_useJIT=0";
      s.env["JSC_useJIT"] = "0";
      scenarios.push_back(s);
    }
  return scenarios;
}

std::string report_of(const std::vector<Scenario>& scenarios, int n, const std::string& host_binary, bool jit_compare) {
  std::ostringstream report;
  std::size_t compressed = 0, original = 0;
  for (const auto& entry : tessary::app_assets().entries()) {
    compressed += entry.size;
    original += tessary::decompress(entry).value_or("").size();
  }
  const Scenario& floor = scenarios[0];
  report << "Host against the floor: medians of " << n << " interleaved launches after one warm-up each\n"
         << "(Xvfb, no window manager; host = " << host_binary << ")\n\n|";
  for (const Scenario& s : scenarios) report << " | " << s.name;
  report << " |\n|---";
  for (size_t i = 0; i < scenarios.size(); ++i) report << "|---";
  report << "|\n";
  auto row = [&](const std::string& label, auto cell) {
    report << "| " << label;
    for (const Scenario& s : scenarios) report << " | " << cell(s);
    report << " |\n";
  };
  row("start -> first contentful paint", [&](const Scenario& s) {
    return fixed(median(s.fcp)) + " ms" +
           (&s == &floor ? "" : " (" + fixed(median(s.fcp) / median(floor.fcp), 2) + "x)");
  });
  row("navigation start -> first contentful paint",
      [&](const Scenario& s) { return fixed(median(s.nav_to_fcp)) + " ms"; });
  row("navigation start -> chart drawn",
      [&](const Scenario& s) { return s.chart ? fixed(median(s.chart_drawn)) + " ms" : std::string(); });
  row("whole process tree, PSS", [&](const Scenario& s) {
    return fixed(median(s.pss)) + " MiB" +
           (&s == &floor ? "" : " (floor + " + fixed(median(s.pss) - median(floor.pss)) + ")");
  });
  row("whole process tree, PSS, smallest", [&](const Scenario& s) { return fixed(minimum(s.pss)) + " MiB"; });
  row("whole process tree, RSS", [&](const Scenario& s) { return fixed(median(s.rss)) + " MiB"; });
  row("processes", [&](const Scenario& s) { return std::to_string(s.processes); });
  report << "\n10-year chart with the 600-day cycle over the empty chart, PSS: "
         << fixed(median(scenarios[2].pss) - median(scenarios[1].pss)) << " MiB";
  if (jit_compare) report << " (JIT off: " << fixed(median(scenarios[4].pss) - median(scenarios[3].pss)) << " MiB)";
  report << "\n\n"
         << "Goals: first contentful paint within 1.15x the floor; PSS within floor + 20 MiB on an empty chart;\n"
         << "the 10-year chart with a 600-day open cycle adds under 40 MiB.\n\n"
         << "this build: binary size, tessary: " << fs::file_size(TESSARY_BINARY) << " bytes\n"
         << "this build: asset table: " << tessary::app_assets().entries().size() << " files, " << original
         << " bytes -> " << compressed << " bytes Brotli\n";
  return report.str();
}

int main() {
  try {
    fs::path work = work_dir();
    const std::string host_binary = env_or("TESSARY_BENCH_HOST_BINARY", TESSARY_AUTOMATION_BINARY);
    const int n = rounds();
    const bool jit_compare = !env_or("TESSARY_BENCH_JIT_COMPARE", "").empty();
    std::vector<Scenario> scenarios = make_scenarios(work, host_binary, jit_compare);
    seed_large_chart(scenarios[2]);
    const fs::path stamp = work / "stamp";
    for (Scenario& s : scenarios) launch(s, stamp, false);  // warm-up: caches, databases
    // Each round starts with the next scenario, so none always follows the
    // same one.
    for (int round = 0; round < n; ++round)
      for (size_t i = 0; i < scenarios.size(); ++i) launch(scenarios[(round + i) % scenarios.size()], stamp, true);

    const std::string report = report_of(scenarios, n, host_binary, jit_compare);
    std::cout << report;
    const char* out = std::getenv("TESSARY_BENCH_OUT");
    if (out && *out) std::ofstream(out) << report;
    fs::remove_all(work);
  } catch (const std::exception& e) {
    std::cerr << "host bench failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
