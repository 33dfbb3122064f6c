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
#include <string_view>
#include <thread>

#include "config.h"
#include "messages.h"
#include "store.h"

namespace tessary {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;
};

// The whole message with its headers, CRLF line ends; a subject beyond ASCII
// in RFC 2047 encoded words.
std::string format_mail(const Mail& mail, const std::string& from, int64_t now);
// The mails' texts, web/core/messages/<lang>/mail.json, parsed on first use;
// the service calls it at start so that a broken file stops it there.
const messages::Catalogue& mail_texts();
// A language the mails are written in: REQUESTED when the catalogue has it, else English.
std::string mail_language(std::string_view requested);
// In LANGUAGE, or English when the catalogue lacks it.
Mail verification_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                       const std::string& token, std::string_view language = messages::kSourceLanguage);
Mail reset_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                const std::string& token, std::string_view language = messages::kSourceLanguage);
// Feedback for the service's maker, in English: every line of the message is quoted with "> ".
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
