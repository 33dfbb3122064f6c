-- Sends the request described by the environment and prints one result line.
local method = os.getenv("BENCH_METHOD") or "GET"
local bodyFile = os.getenv("BENCH_BODY")
wrk.method = method
wrk.headers["Cookie"] = "tessary_session=" .. os.getenv("BENCH_COOKIE")
if bodyFile and bodyFile ~= "" then
  local f = assert(io.open(bodyFile, "rb"))
  wrk.body = f:read("*a")
  f:close()
  wrk.headers["Content-Type"] = "application/json"
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %.1f %.2f %.2f %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, e.connect + e.read + e.write + e.status + e.timeout))
end
