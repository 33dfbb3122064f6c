// Page scripts the desktop benchmarks run in the program through WebDriver.
#pragma once

namespace tessary::bench {

// Resolves with performance.now() in the first frame where the chart table
// (or the empty-chart sample) has a cycle row; polled every frame.
inline constexpr const char* kChartDrawn = R"(
  const done = arguments[0];
  const deadline = performance.now() + 120000;
  const check = () => {
    if (document.querySelector('.chart-table .cycle-row')) done(performance.now());
    else if (performance.now() > deadline) done(null);
    else requestAnimationFrame(check);
  };
  check();)";

// Writes the history straight into the app's database (created by the app
// on its first start): `years` of daily records in cycles of 25-32 days
// (the shape of bench/cycles-history.ts), then an open cycle of `openDays`
// days through today, recorded daily with no new bleeding.
inline constexpr const char* kSeedHistory = R"(
  const [years, openDays, done] = arguments;
  let a = 42;
  const rnd = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const DAY = 86400000;
  const now = new Date();
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const openStart = today - openDays * DAY;
  const iso = (t) => new Date(t).toISOString().slice(0, 10);
  const stamp = '2025-01-01T00:00:00.000Z';
  const records = [];
  let cycleDay = 0, length = 28, peak = 14;
  for (let t = openStart - Math.round(years * 365.25) * DAY; t < openStart; t += DAY) {
    if (cycleDay === length) {
      cycleDay = 0;
      length = 25 + Math.floor(rnd() * 8);
      peak = length - 14 + Math.floor(rnd() * 3) - 1;
    }
    const o = { date: iso(t), isPeakDay: false, intercourse: rnd() < 0.15, updatedAt: stamp };
    const bleeding = ['H', 'H', 'M', 'L', 'VL'][cycleDay];
    if (bleeding) o.bleeding = bleeding;
    if (cycleDay >= 2) {
      if (cycleDay < peak - 4 || cycleDay > peak) {
        o.mucusStretch = '0';
        o.frequency = 'x1';
      } else {
        o.mucusStretch = cycleDay === peak ? '10' : '8';
        o.mucusCharacteristics = cycleDay >= peak - 1 ? ['K', 'L'] : ['C'];
        o.frequency = cycleDay === peak ? 'AD' : 'x2';
        if (cycleDay === peak && rnd() < 0.5) o.isPeakDay = true;
      }
    }
    records.push(o);
    cycleDay++;
  }
  for (let t = openStart, d = 0; t <= today; t += DAY, d++) {
    const o = { date: iso(t), isPeakDay: false, intercourse: false, updatedAt: stamp };
    if (d < 5) o.bleeding = ['H', 'H', 'M', 'L', 'VL'][d];
    else { o.mucusStretch = '0'; o.frequency = 'x1'; }
    records.push(o);
  }
  const open = indexedDB.open('Dayledger');
  open.onerror = () => done('open failed: ' + open.error);
  open.onsuccess = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains('observations')) { done('the app has not made its database'); return; }
    const tx = db.transaction('observations', 'readwrite');
    const store = tx.objectStore('observations');
    store.clear();
    for (const r of records) store.put(r);
    tx.oncomplete = () => { db.close(); done(records.length); };
    tx.onerror = () => done('write failed: ' + tx.error);
  };)";

}  // namespace tessary::bench
