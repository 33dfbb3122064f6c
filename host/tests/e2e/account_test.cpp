// The account layer in the desktop program's own WebKitGTK, against Node's
// crypto and the real service: known answers and interoperability of the
// encryption (WebKit's WebCrypto is not Chromium's), and two instances of
// the program as two devices of one account. Figures for bench/sync-page.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "e2e_support.h"

namespace {

using namespace e2e;

const fs::path& page_modules() {
  static const fs::path dir = env_or_fail("TESSARY_E2E_PAGE_MODULES");
  return dir;
}

const json& vectors() {
  static const json v = json::parse(read_file(page_modules() / "vectors.json"));
  return v;
}

// Opens a sealed text with Node's crypto (nodeOpen of the test vectors).
std::string node_open(const std::string& sealed, const std::string& key) {
  auto [status, out] = webdriver::run(
      "node --input-type=module -e 'const m = await import(process.argv[1]); "
      "process.stdout.write(m.nodeOpen(process.argv[2], process.argv[3]))' " +
      quote((page_modules() / "vectors.mjs").string()) + " " + quote(sealed) + " " + quote(key) + " 2>&1");
  if (status != 0) return "node failed: " + out;
  return out;
}

// --- Encryption in WebKitGTK -----------------------------------------------------

TEST(WebKitCrypto, KnownAnswersInteroperabilityAndTampering) {
  Device page("crypto");
  const json& v = vectors();

  // PBKDF2-HMAC-SHA-256, 600000 iterations: the key bytes Node derives.
  EXPECT_EQ(page.run(R"(
      t.CryptoService.clearKey();
      await t.CryptoService.deriveAndStoreKey(arg.password, arg.salt);
      return localStorage.getItem('e2eKey');)",
                     {{"password", v["password"]}, {"salt", v["salt"]}}),
            v["keyBase64"]);

  json both = page.run(R"(
      const C = t.CryptoService;
      return { opened: await C.decryptWithKey(arg.sealed, arg.key), openedWithAccountKey: await C.decrypt(arg.sealed),
               sealedByPage: await C.encrypt(arg.plain), sealedWithShareKey: await C.encryptWithKey(arg.plain, arg.key) };)",
                       {{"sealed", v["sealed"]}, {"key", v["keyBase64"]}, {"plain", v["plaintext"]}});
  EXPECT_EQ(both["opened"], v["plaintext"]) << "the page opens what Node sealed";
  EXPECT_EQ(both["openedWithAccountKey"], v["plaintext"]);
  for (const char* field : {"sealedByPage", "sealedWithShareKey"}) {
    SCOPED_TRACE(field);
    EXPECT_NE(both[field], v["sealed"]) << "a fresh IV for every sealing";
    EXPECT_EQ(node_open(both[field], v["keyBase64"]), v["plaintext"].get<std::string>()) << "Node opens it";
  }

  // One bit flipped in any byte of the IV, the tag or the ciphertext.
  json names = page.run(R"(
      const out = [];
      for (const text of arg.variants) {
        try { await t.CryptoService.decryptWithKey(text, arg.key); out.push('opened'); }
        catch (error) { out.push(error.name); }
      }
      return out;)",
                        {{"variants", v["tampered"]}, {"key", v["keyBase64"]}});
  ASSERT_EQ(names.size(), v["tampered"].size());
  EXPECT_EQ(names.get<std::set<std::string>>(), std::set<std::string>{"OperationError"});

  json failures = page.run(R"(
      const C = t.CryptoService;
      const failure = async (work) => { try { await work(); return 'no failure'; } catch (e) { return e.message; } };
      C.clearKey();
      const noKey = await failure(() => C.decrypt('a:b'));
      const noKeyEncrypt = await failure(() => C.encrypt('x'));
      localStorage.setItem('e2eKey', arg);
      const twoFields = await failure(() => C.decrypt('a:b'));
      const empty = await C.encrypt('');
      C.clearKey();
      localStorage.setItem('e2eKey', 'corrupt!');
      const corruptHasKey = C.hasKey();
      const corruptEncrypt = await failure(() => C.encrypt('x'));
      return { noKey, noKeyEncrypt, twoFields, emptyFields: empty.split(':').map((f) => f.length),
               emptyOpens: await C.decryptWithKey(empty, arg), corruptHasKey, corruptEncrypt,
               corruptRemoved: localStorage.getItem('e2eKey') === null, shareKey: C.generateShareKey() };)",
                           v["keyBase64"]);
  const std::string share_key = failures["shareKey"];
  failures.erase("shareKey");
  EXPECT_EQ(failures, json({{"noKey", "No encryption key available"},
                            {"noKeyEncrypt", "No encryption key available"},
                            {"twoFields", "Invalid encrypted data format"},
                            {"emptyFields", {16, 24, 0}},
                            {"emptyOpens", ""},
                            {"corruptHasKey", true},
                            {"corruptEncrypt", "No encryption key available"},
                            {"corruptRemoved", true}}));
  EXPECT_EQ(share_key.size(), 44u);
  EXPECT_TRUE(share_key.ends_with("=") && !share_key.ends_with("==")) << share_key;
}

// --- Two devices of one account ----------------------------------------------------

// A day as the device holds it: {bleeding, notes, updatedAt}, or null.
json day(Device& device, const std::string& date) {
  return device.run(R"(
      const o = await t.db.observations.where('date').equals(arg).first();
      return o ? { bleeding: o.bleeding ?? null, notes: o.notes ?? null, updatedAt: o.updatedAt } : null;)",
                    date);
}

// Saves through the app's observation service (which stamps updatedAt); with
// `upload`, sends the whole copy as the app does after every save.
void save(Device& device, const json& observation, bool upload = true) {
  device.run("await t.ObservationService.save(arg.o); if (arg.upload) await t.syncService.upload(0);",
             {{"o", observation}, {"upload", upload}});
}

json merge(Device& device) { return device.run("return t.syncService.mergeWithServer();"); }

json result(int pulled, int pushed, int removed, bool in_sync) {
  return {{"pulled", pulled}, {"pushed", pushed}, {"removed", removed}, {"refused", 0}, {"inSync", in_sync}};
}

TEST(TwoDevices, SavesEditsDeletionsAndTheKeyTravelBetweenTwoProgramsThroughTheService) {
  Service service(work_root() / "service-two-devices");
  service.start();
  // Two instances of the program at once, each with its own home (data,
  // WebKit storage and cookie jar).
  Device a("device-a"), b("device-b");
  const json account = {{"email", "two-devices@example.org"}, {"password", "a long password 1"}};
  a.run("await t.AuthClient.register('Ana', arg.email, arg.password);", account);
  b.run("await t.AuthClient.login(arg.email, arg.password); await t.AuthClient.checkAuth();", account);

  {
    SCOPED_TRACE("days saved on A appear on B after B's merge");
    save(a, {{"date", "2026-01-05"}, {"bleeding", "H"}, {"notes", "private words"}});
    save(a, {{"date", "2026-01-06"}, {"bleeding", "M"}});
    EXPECT_EQ(merge(b), result(2, 0, 0, false));
    EXPECT_EQ(day(b, "2026-01-05"), day(a, "2026-01-05"));
    EXPECT_EQ(day(b, "2026-01-06")["bleeding"], "M");
  }
  {
    SCOPED_TRACE("the same key on both: B opens A's sealed copy, which the service cannot read");
    const std::string key_a = a.run("return localStorage.getItem('e2eKey');");
    EXPECT_EQ(key_a.size(), 44u);
    EXPECT_EQ(b.run("return localStorage.getItem('e2eKey');"), key_a);
    json copy = b.run(R"(
        const answer = await (await fetch('/api/sync/download')).json();
        const opened = JSON.parse(await t.CryptoService.decrypt(answer.encryptedData));
        return { e2e: answer.e2e, clear: JSON.stringify(answer).includes('private words'),
                 notes: opened.observations.map((o) => o.notes ?? '') };)");
    EXPECT_EQ(copy, json({{"e2e", true}, {"clear", false}, {"notes", {"private words", ""}}}));
  }
  {
    SCOPED_TRACE("the same day edited on both: the later updatedAt wins on both");
    save(a, {{"date", "2026-01-05"}, {"bleeding", "L"}});  // uploaded
    save(b, {{"date", "2026-01-05"}, {"bleeding", "VL"}}, false);  // later, not yet sent
    EXPECT_EQ(merge(b), result(0, 1, 0, false));
    EXPECT_EQ(day(b, "2026-01-05")["bleeding"], "VL");
    EXPECT_EQ(merge(a), result(1, 0, 0, false));
    EXPECT_EQ(day(a, "2026-01-05"), day(b, "2026-01-05"));
  }
  {
    SCOPED_TRACE(
        "a day deleted on A: the deletion travels in the sealed copy, and B, which still holds it, removes it too");
    a.run("await t.ObservationService.delete('2026-01-06'); await t.syncService.upload(0);");
    EXPECT_EQ(merge(a)["pulled"], 0);
    EXPECT_EQ(day(a, "2026-01-06"), nullptr);
    EXPECT_EQ(merge(b), result(0, 0, 1, false));
    EXPECT_EQ(day(b, "2026-01-06"), nullptr);
    EXPECT_EQ(merge(a), result(0, 0, 0, true));
    EXPECT_EQ(day(a, "2026-01-06"), nullptr);
  }
}

// --- Figures (bench/sync-page.sh) --------------------------------------------------

// Key derivation, a sealed 10-year upload and download, and a 10-year merge
// with 10% of the days changed and 100 deleted on the server, in WebKitGTK through the API
// proxy over HTTPS. Runs only when TESSARY_E2E_BENCH names the file for the
// figures.
TEST(SyncBench, KeyDerivationUploadDownloadAndMergeInWebKitGTK) {
  const char* out = std::getenv("TESSARY_E2E_BENCH");
  if (!out || !*out) GTEST_SKIP() << "set TESSARY_E2E_BENCH (bench/sync-page.sh)";
  Service service(work_root() / "service-sync-bench");
  service.start();
  Device page("sync-bench");
  page.run("await t.AuthClient.register('Bench', 'bench@example.org', 'a long bench password');");
  // One call a step: each stays well inside the session's script timeout.
  page.run(R"(
      const history = t.generateHistory(10);
      const changed = new Map(history.filter((_, i) => i % 10 === 3).map((o) => [o.date,
        { ...o, frequency: o.frequency === 'x1' ? 'x2' : 'x1', notes: 'changed elsewhere', updatedAt: '2026-06-01T00:00:00.000Z' }]));
      const deleted = history.filter((_, i) => i % 10 === 7).slice(0, 100);
      // `gone`: days deleted on another device, as its deletion list keeps them.
      const seed = async (records, gone = []) => {
        await t.db.transaction('rw', t.db.observations, t.db.cycles, t.db.settings, async () => {
          await t.db.observations.clear();
          await t.db.cycles.clear();
          await t.db.settings.delete('deletedDays');
          const dates = new Set(gone.map((o) => o.date));
          await t.db.observations.bulkAdd(records.filter((o) => !dates.has(o.date)).map((o) => ({ ...o })));
          const at = new Date().toISOString();
          if (gone.length) await t.db.settings.put({ id: 'deletedDays', deleted: gone.map((o) => ({ date: o.date, at })) });
        });
        await t.CycleService.evaluateCycles();
      };
      const time = async (work) => { const t0 = performance.now(); await work(); return performance.now() - t0; };
      window.bench = { history, changed, deleted, seed, time };)");
  json figures = {
      {"derive", json::array()}, {"upload", json::array()}, {"download", json::array()}, {"merge", json::array()}};
  for (int i = 0; i < 3; i++)
    figures["derive"].push_back(
        page.run("return bench.time(() => t.CryptoService.deriveAndStoreKey('a long bench password', "
                 "'c2FsdHNhbHRzYWx0c2FsdA=='));"));
  // The server's copy: the history with 10% of the days changed later and 100 deleted.
  page.run("await bench.seed(bench.history.map((o) => bench.changed.get(o.date) ?? o), bench.deleted);");
  for (int i = 0; i < 5; i++) {
    figures["upload"].push_back(page.run("return bench.time(() => t.syncService.upload(0));"));
    figures["download"].push_back(page.run("return bench.time(() => t.syncService.fetchRemote());"));
  }
  json sizes = page.run(R"(
      return { bytes: (await (await fetch('/api/sync/download')).text()).length, days: bench.history.length,
               changed: bench.changed.size, deleted: bench.deleted.length };)");
  figures.update(sizes);
  for (int i = 0; i < 5; i++) {
    page.run("await bench.seed(bench.history);");  // the device before the merge: the older versions, evaluated
    json merged = page.run(R"(
        let result;
        const ms = await bench.time(async () => { result = await t.syncService.mergeWithServer(); });
        return { ms, pulled: result.pulled, removed: result.removed };)");
    EXPECT_EQ(merged["pulled"], figures["changed"]);
    EXPECT_EQ(merged["removed"], figures["deleted"]);
    figures["merge"].push_back(merged["ms"]);
  }
  figures["evaluate"] = json::array();
  for (int i = 0; i < 5; i++)
    figures["evaluate"].push_back(page.run("return bench.time(() => t.CycleService.evaluateCycles());"));
  auto fig = [&](const char* name) {
    std::vector<double> xs = figures[name].get<std::vector<double>>();
    std::sort(xs.begin(), xs.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.0f / %.0f ms", xs.front(), xs[xs.size() / 2]);
    return std::string(text);
  };
  const std::string load = webdriver::trim(read_file("/proc/loadavg"));
  std::string report =
      "Account benchmark in the desktop program's WebKitGTK (through api_proxy, HTTPS on loopback); minimum / median\n"
      "load average (1, 5, 15 min, runnable/all, last pid): " +
      load + "\n" + "10 years = " + std::to_string(figures["days"].get<int>()) + " observations, sealed copy " +
      std::to_string(figures["bytes"].get<int>() / 1024) + " KiB\n" +
      "key derivation, PBKDF2-SHA-256 600,000 iterations   " + fig("derive") + "\n" +
      "seal and upload the 10-year copy                     " + fig("upload") + "\n" +
      "download and open the 10-year copy                   " + fig("download") + "\n" + "merge, 10 years with " +
      std::to_string(figures["changed"].get<int>()) + " days changed and " +
      std::to_string(figures["deleted"].get<int>()) + " deleted on the server " + fig("merge") +
      " (evaluation included)\n" + "of a merge: the cycle evaluation alone (nothing to write) " + fig("evaluate") +
      "\n";
  std::cout << report;
  write_file(out, report);
}

}  // namespace
