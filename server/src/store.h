// Storage of accounts, sessions, one-time tokens, copies, share links,
// feedback, rate-limit counters and queued mail. One interface, one file per
// backend, one schema (schema.cpp). Every method is one transaction; times are
// milliseconds since the epoch, passed in by the caller.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessary {

struct Account {
  int64_t id = 0;
  std::string email;
  std::string first_name;
  std::string password_hash;
  std::string encryption_salt;
  bool email_verified = false;
};

struct StoredCopy {
  std::string copy;  // JSON text
  int64_t updated_at = 0;
};

struct ShareLink {
  int64_t account_id = 0;
  std::string nonce;
  int64_t expires_at = 0;
};

struct SharedCopy {
  std::string share_data;  // empty when no share copy is held
  int64_t updated_at = 0;
};

enum class TokenKind { Verify, Reset };

// A rate-limit counter after a hit: the hits in its window and when the window ends.
struct RateCount {
  int64_t hits = 0;
  int64_t window_end = 0;
};

struct QueuedMail {
  int64_t id = 0;
  std::string to;
  std::string subject;
  std::string body;
  int64_t attempts = 0;  // including the one just claimed
};

struct FeedbackEntry {
  int64_t id = 0;
  std::optional<int64_t> account_id;
  std::string message;
  std::string name;
  std::string email;
  int64_t created_at = 0;
};

struct PurgeResult {
  int64_t sessions = 0;
  int64_t tokens = 0;
  int64_t rate_counters = 0;
  int64_t unverified_accounts = 0;
};

struct StoreCounts {
  int64_t accounts = 0;
  int64_t verified = 0;
  int64_t sessions = 0;  // live ones
  int64_t copies = 0;
  int64_t share_links = 0;  // live ones
  int64_t feedback = 0;
  int64_t queued_mail = 0;
};

class StoreError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;

  // nullopt when the e-mail address is taken.
  virtual std::optional<Account> create_account(const Account& account, int64_t now) = 0;
  virtual std::optional<Account> account_by_email(const std::string& email) = 0;
  virtual std::optional<Account> account_by_id(int64_t id) = 0;
  virtual void set_first_name(int64_t id, const std::string& first_name) = 0;
  virtual void delete_account(int64_t id) = 0;

  virtual void add_session(const std::string& token_hash, int64_t account_id, int64_t expires_at) = 0;
  // The account of a live session; an expired session is removed.
  virtual std::optional<Account> session_account(const std::string& token_hash, int64_t now) = 0;
  virtual void delete_session(const std::string& token_hash) = 0;

  virtual void add_token(TokenKind kind, const std::string& token_hash, int64_t account_id, int64_t expires_at) = 0;
  // Marks the address verified and uses the token up; false when the token is
  // unknown, used or expired.
  virtual bool verify_email(const std::string& token_hash, int64_t now) = 0;
  // Sets the new password, marks the address verified, uses the token up and
  // ends every session and every other reset token of the account.
  virtual std::optional<Account> reset_password(const std::string& token_hash, const std::string& password_hash,
                                                int64_t now) = 0;

  // Replaces the copy whole; a share copy, when given, replaces the share copy.
  virtual void put_copy(int64_t account_id, const std::string& copy, const std::optional<std::string>& share_data,
                        int64_t now) = 0;
  virtual std::optional<StoredCopy> copy(int64_t account_id) = 0;

  // Replaces the account's link.
  virtual void put_share_link(int64_t account_id, const std::string& token_hash, const std::string& nonce,
                              int64_t expires_at) = 0;
  virtual std::optional<ShareLink> share_link(int64_t account_id) = 0;
  // Removes the link and the share copy; false when there was no link.
  virtual bool revoke_share_link(int64_t account_id) = 0;
  virtual std::optional<ShareLink> share_link_by_token(const std::string& token_hash) = 0;
  virtual SharedCopy shared_copy(int64_t account_id) = 0;

  virtual void add_feedback(std::optional<int64_t> account_id, const std::string& message, const std::string& name,
                            const std::string& email, int64_t now) = 0;
  virtual int64_t feedback_count() = 0;
  // Newest first.
  virtual std::vector<FeedbackEntry> feedback(int limit) = 0;

  // One hit on a counter shared by every process on the database; a counter
  // whose window has ended starts a new one of `window` ms.
  virtual RateCount count_hit(const std::string& key, int64_t window, int64_t now) = 0;
  // Takes one hit back, if the counter is still in the window that ends at window_end.
  virtual void take_back_hit(const std::string& key, int64_t window_end) = 0;

  virtual void queue_mail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) = 0;
  // The oldest due message, counted as one more attempt and hidden from other
  // senders until now + lease.
  virtual std::optional<QueuedMail> claim_mail(int64_t now, int64_t lease) = 0;
  virtual void remove_mail(int64_t id) = 0;
  virtual void retry_mail_at(int64_t id, int64_t when) = 0;

  // Removes expired sessions, tokens and rate counters, and the accounts never
  // verified that were made before unverified_before, with everything they own.
  virtual PurgeResult purge_expired(int64_t now, int64_t unverified_before) = 0;
  virtual StoreCounts counts(int64_t now) = 0;
  virtual int schema_version() = 0;
};

// "sqlite:<path>" or "postgresql://..." / "postgres://...".
std::unique_ptr<Store> open_store(const std::string& url, int connections);
std::unique_ptr<Store> open_sqlite_store(const std::string& path);
std::unique_ptr<Store> open_postgres_store(const std::string& url, int connections);

}  // namespace tessary
