// Outgoing mail: by SMTP through libcurl when configured, otherwise into an
// outbox directory, one file per message, with a log line naming the file.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"

namespace tessary {

struct Mail {
  std::string to;
  std::string subject;
  std::string body;
};

// The whole message with its headers, CRLF line ends.
std::string formatMail(const Mail& mail, const std::string& from, int64_t now);
Mail verificationMail(const std::string& to, const std::string& firstName, const std::string& origin,
                      const std::string& token);
Mail resetMail(const std::string& to, const std::string& firstName, const std::string& origin,
               const std::string& token);
// The bare address of "Name <address>" or of a bare address.
std::string mailAddress(const std::string& from);

class Mailer {
 public:
  explicit Mailer(const Config& config);
  ~Mailer();
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;
  // Queues the message for SMTP, or writes it to the outbox at once.
  void send(Mail mail);

 private:
  void run();
  bool sendSmtp(const Mail& mail);
  void writeOutbox(const Mail& mail);

  Config config_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Mail> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tessary
