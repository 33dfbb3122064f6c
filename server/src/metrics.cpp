/*
 * Keeps request counts per route and status, plus a latency histogram, under one mutex, and
 * renders them with an open-connection gauge as Prometheus exposition text. record adds one
 * request to its (route, status) counter, to the first bucket whose bound holds its duration, to
 * the total count and to the sum. text turns the per-bucket counts into the cumulative counts the
 * format expects as it writes them. It reads the connection gauge from its atomic.
 */
#include "metrics.h"

#include <cstdio>

namespace tessary::http {
namespace {

std::string number(double value) {
  char text[32];
  // %.6g keeps bucket bounds short and exact: 0.0025 prints as 0.0025 and 10 prints as 10.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Label values are route names from the code; escaped all the same.
std::string label_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    // A backslash or double quote gets a backslash put before it, and a newline becomes the two
    // characters \n. These are the escapes the text format defines inside quoted label values.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

void Metrics::record(std::string_view route, int status, double seconds) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::string(route), status);
  ++requests_[key];
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    // A duration above the last bound of 10 s lands in no bucket. It still counts in count_ and
    // sum_, so the +Inf line includes it.
    if (seconds <= kBuckets[i]) {
      ++buckets_[i];
      break;
    }
  }
  ++count_;
  sum_ += seconds;
}

std::string Metrics::text() const {
  std::lock_guard lock(mutex_);
  std::string out =
      "# HELP tessary_http_requests_total Requests answered, by route and status.\n"
      "# TYPE tessary_http_requests_total counter\n";
  for (const auto& [key, n] : requests_)
    out += "tessary_http_requests_total{route=\"" + label_value(key.first) + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(n) + "\n";
  out +=
      "# HELP tessary_http_request_duration_seconds Time from a request's headers to its answer.\n"
      "# TYPE tessary_http_request_duration_seconds histogram\n";
  unsigned long long cumulative = 0;
  // For example, per-bucket counts of 3, 0 and 2 print as 3, 3 and 5.
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += buckets_[i];
    out += "tessary_http_request_duration_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "tessary_http_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
  out += "tessary_http_request_duration_seconds_sum " + number(sum_) + "\n";
  out += "tessary_http_request_duration_seconds_count " + std::to_string(count_) + "\n";
  out +=
      "# HELP tessary_http_connections Open client connections.\n"
      "# TYPE tessary_http_connections gauge\n"
      "tessary_http_connections " +
      std::to_string(connections_.load()) + "\n";
  return out;
}

}  // namespace tessary::http
