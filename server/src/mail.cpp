/*
 * Builds the verification, reset and feedback mails from the embedded text catalogue, and formats
 * a Mail as message text with CRLF lines, an encoded subject and a random Message-ID. Without an
 * SMTP URL, Mailer::send writes each mail straight to the outbox directory. With one, send queues
 * the mail in the Store and wakes a worker thread, which claims due messages and sends each
 * through libcurl. Failures are retried with a doubling delay and, past the attempt limit, moved
 * to the outbox. The mutex guards the queued_ and stopping_ flags that wake_ waits on.
 */
#include "mail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "log.h"
#include "rules.h"

namespace tessary {

// Takes the text between the first '<' and the next '>', and otherwise the whole string trimmed;
// "x <y>" gives "y".
std::string mail_address(const std::string& from) {
  auto open = from.find('<');
  auto close = from.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return from.substr(open + 1, close - open - 1);
  return trim(from);
}

namespace {

// The subject as it stands in the header: ASCII as it is, anything else as
// Base64 encoded words of at most 45 bytes (75 characters), each cut between
// two UTF-8 characters, on folded lines.
std::string subject_header(const std::string& subject) {
  if (std::all_of(subject.begin(), subject.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return subject;
  constexpr size_t kWordBytes = 45;
  std::string out;
  for (size_t start = 0; start < subject.size();) {
    size_t end = std::min(start + kWordBytes, subject.size());
    while (end < subject.size() && end > start + 1 && (static_cast<unsigned char>(subject[end]) & 0xc0) == 0x80) --end;
    char encoded[sodium_base64_ENCODED_LEN(kWordBytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, reinterpret_cast<const unsigned char*>(subject.data() + start),
                      end - start, sodium_base64_VARIANT_ORIGINAL);
    // Each later word starts a folded line: CRLF, then a space.
    out += (out.empty() ? "=?UTF-8?B?" : "\r\n =?UTF-8?B?") + std::string(encoded) + "?=";
    start = end;
  }
  return out;
}

}  // namespace

std::string format_mail(const Mail& mail, const std::string& from, int64_t now) {
  char date[64];
  time_t seconds = static_cast<time_t>(now / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string domain = mail_address(from);
  // Keeps what follows '@' in the sender address, or nothing when there is none; an empty domain
  // makes the Message-ID use localhost.
  domain = domain.substr(domain.find('@') == std::string::npos ? domain.size() : domain.find('@') + 1);
  std::string body;
  // Each \n gets a \r before it, so the body lines end in CRLF as the headers do.
  for (char ch : mail.body) {
    if (ch == '\n') body += '\r';
    body += ch;
  }
  return "Date: " + std::string(date) + "\r\nFrom: " + from + "\r\nTo: " + mail.to +
         "\r\nSubject: " + subject_header(mail.subject) + "\r\nMessage-ID: <" + random_token() + "@" +
         (domain.empty() ? "localhost" : domain) +
         ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n" +
         body;
}

namespace {

// The name as it may stand inside a line: control characters and Unicode line
// breaks (NEL, U+2028, U+2029) become spaces, so that no user text starts a line.
std::string inline_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL; the next two branches catch the multi-byte line breaks and skip their
    // remaining bytes.
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += ' ', ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += ' ', i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string greeting(const std::string& first_name, std::string_view language) {
  std::string name = trim(inline_text(first_name));
  const auto& texts = mail_texts();
  return (name.empty() ? texts.text(language, "greetingWithoutName")
                       : texts.text(language, "greeting", {{"name", name}})) +
         "\n\n";
}

}  // namespace

const messages::Catalogue& mail_texts() {
  static const messages::Catalogue texts(messages::embedded_mail());
  return texts;
}

std::string mail_language(std::string_view requested) {
  return std::string(mail_texts().has_language(requested) ? requested : messages::kSourceLanguage);
}

Mail verification_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                       const std::string& token, std::string_view language) {
  const auto& texts = mail_texts();
  return {to, texts.text(language, "verificationSubject"),
          greeting(first_name, language) +
              texts.text(language, "verificationBody", {{"link", origin + "/#/verify-email/" + token}})};
}

Mail feedback_mail(const std::string& to, const std::string& name, const std::string& email,
                   const std::string& message) {
  const auto& texts = mail_texts();
  // Feedback is always worded in the source language, whatever language the sender used.
  const auto english = messages::kSourceLanguage;
  std::string from = trim(inline_text(name));
  // Name "Ann" and email "a@b" give "Ann <a@b>"; with no name, only "<a@b>"; with neither, the
  // anonymous text is used below.
  if (!email.empty()) from += (from.empty() ? "<" : " <") + trim(inline_text(email)) + ">";
  std::string body = texts.text(english, "feedbackFrom",
                                {{"sender", from.empty() ? texts.text(english, "feedbackAnonymous") : from}}) +
                     "\n\n";
  // The <= bound quotes the part after the last newline too, even when it is empty: "a\r\nb" gives
  // "> a" and "> b", "a\n" gives "> a" and "> ", and an empty message gives one "> " line.
  for (size_t start = 0; start <= message.size();) {
    size_t end = std::min(message.find('\n', start), message.size());
    std::string line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    body += "> " + inline_text(line) + "\n";
    start = end + 1;
  }
  return {to, texts.text(english, "feedbackSubject"), body};
}

Mail reset_mail(const std::string& to, const std::string& first_name, const std::string& origin,
                const std::string& token, std::string_view language) {
  const auto& texts = mail_texts();
  return {to, texts.text(language, "resetSubject"),
          greeting(first_name, language) +
              texts.text(language, "resetBody", {{"link", origin + "/#/reset-password/" + token}})};
}

// Doubles the base once per attempt after the first and stops at six hours, so the value cannot
// keep growing; a base of 60 s gives 60 s for attempt 1 and 240 s for attempt 3.
int64_t mail_retry_delay(int64_t attempt, int64_t base_ms) {
  constexpr int64_t kLongest = 6 * kHour;
  int64_t delay = base_ms;
  for (int64_t i = 1; i < attempt && delay < kLongest; ++i) delay *= 2;
  return std::min(delay, kLongest);
}

Mailer::Mailer(const Config& config, Store& store) : config_(config), store_(store) {
  // Builds the catalogue here, on the constructing thread, rather than on its first use in the
  // worker.
  mail_texts();
  if (!config_.smtp_url.empty()) worker_ = std::thread([this] { run(); });
}

Mailer::~Mailer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker's wait predicate cannot miss it; the join then waits
    // for any delivery in progress, which libcurl bounds at 30 s.
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Mailer::send(Mail mail) {
  if (config_.smtp_url.empty()) {
    // An outbox that cannot be written is reported to the caller by an exception, since nothing is
    // queued to retry it.
    if (write_outbox(mail).empty()) throw std::runtime_error("mail: cannot write to the outbox " + config_.outbox_dir);
    return;
  }
  store_.queue_mail(mail.to, mail.subject, mail.body, now_ms());
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a notify that comes before the worker waits is still seen by its
    // predicate.
    queued_ = true;
  }
  wake_.notify_one();
}

void Mailer::run() {
  // A message being tried is hidden from other senders for this long (twice
  // the SMTP timeout); after a crash mid-attempt it becomes due again then.
  constexpr int64_t kLease = kMinute;
  // Messages queued or due in other processes are found by looking again.
  const auto poll = std::chrono::milliseconds(std::min<int64_t>(config_.mail_retry_seconds * 1000LL, 30000));
  for (;;) {
    try {
      // Claims due messages one by one until none is left, checking stopping_ after each, so
      // shutdown waits for at most one delivery.
      while (auto mail = store_.claim_mail(now_ms(), kLease)) {
        deliver(*mail);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
    } catch (const std::exception& e) {
      // A store failure is only logged; the loop waits one poll interval and then tries again.
      log_line(std::string("mail: the queue could not be read: ") + e.what());
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, poll, [&] { return stopping_ || queued_; });
    if (stopping_) return;
    // Cleared only after waking, so a send made during the claim loop makes the next wait return
    // at once and the queue is read again.
    queued_ = false;
  }
}

void Mailer::deliver(const QueuedMail& queued) {
  Mail mail{queued.to, queued.subject, queued.body};
  const std::string id = "mail " + std::to_string(queued.id);
  std::string error = send_smtp(mail);
  if (error.empty()) {
    store_.remove_mail(queued.id);
    log_line(id + ": sent \"" + mail.subject + "\" by SMTP");
    return;
  }
  // The log names the message by its number: never its address or its link.
  std::string attempt =
      "attempt " + std::to_string(queued.attempts) + " of " + std::to_string(config_.mail_max_attempts);
  // Below the limit the message is rescheduled after mail_retry_delay; at the limit it is moved to
  // the outbox.
  if (queued.attempts < config_.mail_max_attempts) {
    int64_t delay = mail_retry_delay(queued.attempts, config_.mail_retry_seconds * 1000LL);
    store_.retry_mail_at(queued.id, now_ms() + delay);
    log_line(id + ": SMTP failed (" + error + "), " + attempt + "; trying again in " + std::to_string(delay / 1000) +
             " s");
    return;
  }
  std::string file = write_outbox(mail);
  if (file.empty()) {
    // Neither SMTP nor the outbox took the message, so it stays queued and is retried after the
    // same delay a retry at this attempt count would get.
    store_.retry_mail_at(queued.id, now_ms() + mail_retry_delay(queued.attempts, config_.mail_retry_seconds * 1000LL));
    log_line(id + ": SMTP failed (" + error + "), " + attempt +
             ", and the outbox cannot be written; kept in the queue");
    return;
  }
  store_.remove_mail(queued.id);
  log_line(id + ": SMTP failed (" + error + "), " + attempt + "; gave up and kept it in the outbox");
}

namespace {

struct Payload {
  std::string text;
  size_t offset = 0;
};

size_t read_payload(char* buffer, size_t size, size_t count, void* user) {
  auto* payload = static_cast<Payload*>(user);
  // Copies at most what the buffer holds; returning 0 once everything is copied ends the upload.
  size_t n = std::min(size * count, payload->text.size() - payload->offset);
  std::memcpy(buffer, payload->text.data() + payload->offset, n);
  payload->offset += n;
  return n;
}

}  // namespace

std::string Mailer::send_smtp(const Mail& mail) {
  CURL* curl = curl_easy_init();
  if (!curl) return "libcurl could not start";
  Payload payload{format_mail(mail, config_.smtp_from, now_ms())};
  std::string from = "<" + mail_address(config_.smtp_from) + ">";
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.to + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_URL, config_.smtp_url.c_str());
  // Credentials never travel in clear; without them TLS is used when offered.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, config_.smtp_user.empty() ? CURLUSESSL_TRY : CURLUSESSL_ALL);
  if (!config_.smtp_user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, config_.smtp_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, config_.smtp_password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_payload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Keeps libcurl from using signals for its timeouts, since it runs on the worker thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? "" : curl_easy_strerror(rc);
}

std::string Mailer::write_outbox(const Mail& mail) {
  std::error_code ec;
  std::filesystem::create_directories(config_.outbox_dir, ec);
  // Named by the time in milliseconds and eight characters of a random token; O_EXCL below fails
  // rather than overwrite a file of the same name.
  std::string path = config_.outbox_dir + "/" + std::to_string(now_ms()) + "-" + random_token().substr(0, 8) + ".eml";
  std::string text = format_mail(mail, config_.smtp_from, now_ms());
  // Written under a ".part" name and renamed when whole, so a reader of the
  // outbox never sees a mail half written.
  std::string part = path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The fsync comes before the rename, so the file is on disk once its final name appears.
  bool synced = written && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(part.c_str(), path.c_str()) != 0) {
    // The error_code overloads here and above keep a failure from throwing; the caller sees only
    // the empty path.
    std::filesystem::remove(part, ec);
    log_line("mail: cannot write to the outbox " + config_.outbox_dir);
    return "";
  }
  // The file holds the address and the link; the log names only the file.
  log_line("mail: \"" + mail.subject + "\" written to " + path);
  return path;
}

}  // namespace tessary
