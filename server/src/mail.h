// Outgoing mail: by SMTP through libcurl when configured, otherwise into an
// outbox directory, one file per message, with a log line naming the file.
// SMTP mail waits in the database's queue until it is sent, so a crash or a
// down mail server loses none; a background sender drains the queue, trying a
// failed message again after mailRetrySeconds, doubling each time, up to
// mailMaxAttempts, then keeps it in the outbox.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "store.h"

namespace tessary {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;
};

// The whole message with its headers, CRLF line ends.
std::string format_mail(const Mail& mail, const std::string& from, int64_t now);
Mail verification_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                       const std::string& token);
Mail reset_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                const std::string& token);
// Feedback for the service's maker: every line of the message is quoted with "> ".
Mail feedback_mail(const std::string& to, const std::string& name, const std::string& email,
                   const std::string& message);
// The bare address of "Name <address>" or of a bare address.
std::string mail_address(const std::string& from);
// How long to wait after the given failed attempt (1, 2, ...): base * 2^(attempt-1), at most six hours.
int64_t mail_retry_delay(int64_t attempt, int64_t base_ms);

class Mailer {
 public:
  Mailer(const Config& config, Store& store);
  ~Mailer();
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  // Queues the message for SMTP, or writes it to the outbox at once. Throws
  // when it could not be kept, so that no request reports a mail it lost.
  void send(Mail mail);

 private:
  void run();
  void deliver(const QueuedMail& mail);
  // "" when sent, otherwise libcurl's description of the failure.
  std::string send_smtp(const Mail& mail);
  // The file written, or "" when it could not be written.
  std::string write_outbox(const Mail& mail);

  Config config_;
  Store& store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool queued_ = false;
  std::thread worker_;
};

}  // namespace tessary
