// Request counts and latency in the Prometheus text format.
#pragma once
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::http {

// A single instance can be shared across threads. record and text take the mutex, while the
// connection gauge is atomic and changes without it.
class Metrics {
 public:
  void record(std::string_view route, int status, double seconds);
  void connection_opened() { ++connections_; }
  void connection_closed() { --connections_; }
  long connections() const { return connections_; }
  std::string text() const;

 private:
  // Upper bounds in seconds, in ascending order. record depends on this order to pick the smallest
  // bound that fits.
  static constexpr std::array<double, 13> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,    1,     2.5,  5,     10};
  mutable std::mutex mutex_;
  // Because the map is ordered, text lists series sorted by route and then by status.
  std::map<std::pair<std::string, int>, unsigned long long, std::less<>> requests_;
  std::array<unsigned long long, kBuckets.size()> buckets_{};  // cumulative at output, per bucket here
  unsigned long long count_ = 0;
  double sum_ = 0;
  std::atomic<long> connections_ = 0;
};

}  // namespace tessary::http
