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
  std::string firstName;
  std::string passwordHash;
  std::string encryptionSalt;
  bool emailVerified = false;
};

struct StoredCopy {
  std::string copy;  // JSON text
  int64_t updatedAt = 0;
};

struct ShareLink {
  int64_t accountId = 0;
  std::string nonce;
  int64_t expiresAt = 0;
};

struct SharedCopy {
  std::string shareData;  // empty when no share copy is held
  int64_t updatedAt = 0;
};

enum class TokenKind { Verify, Reset };

// A rate-limit counter after a hit: the hits in its window and when the window ends.
struct RateCount {
  int64_t hits = 0;
  int64_t windowEnd = 0;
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
  std::optional<int64_t> accountId;
  std::string message;
  std::string name;
  std::string email;
  int64_t createdAt = 0;
};

struct PurgeResult {
  int64_t sessions = 0;
  int64_t tokens = 0;
  int64_t rateCounters = 0;
  int64_t unverifiedAccounts = 0;
};

struct StoreCounts {
  int64_t accounts = 0;
  int64_t verified = 0;
  int64_t sessions = 0;  // live ones
  int64_t copies = 0;
  int64_t shareLinks = 0;  // live ones
  int64_t feedback = 0;
  int64_t queuedMail = 0;
};

class StoreError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store {
 public:
  virtual ~Store() = default;

  // nullopt when the e-mail address is taken.
  virtual std::optional<Account> createAccount(const Account& account, int64_t now) = 0;
  virtual std::optional<Account> accountByEmail(const std::string& email) = 0;
  virtual std::optional<Account> accountById(int64_t id) = 0;
  virtual void setFirstName(int64_t id, const std::string& firstName) = 0;
  virtual void deleteAccount(int64_t id) = 0;

  virtual void addSession(const std::string& tokenHash, int64_t accountId, int64_t expiresAt) = 0;
  // The account of a live session; an expired session is removed.
  virtual std::optional<Account> sessionAccount(const std::string& tokenHash, int64_t now) = 0;
  virtual void deleteSession(const std::string& tokenHash) = 0;

  virtual void addToken(TokenKind kind, const std::string& tokenHash, int64_t accountId, int64_t expiresAt) = 0;
  // Marks the address verified and uses the token up; false when the token is
  // unknown, used or expired.
  virtual bool verifyEmail(const std::string& tokenHash, int64_t now) = 0;
  // Sets the new password, marks the address verified, uses the token up and
  // ends every session and every other reset token of the account.
  virtual std::optional<Account> resetPassword(const std::string& tokenHash, const std::string& passwordHash,
                                               int64_t now) = 0;

  // Replaces the copy whole; a share copy, when given, replaces the share copy.
  virtual void putCopy(int64_t accountId, const std::string& copy, const std::optional<std::string>& shareData,
                       int64_t now) = 0;
  virtual std::optional<StoredCopy> copy(int64_t accountId) = 0;

  // Replaces the account's link.
  virtual void putShareLink(int64_t accountId, const std::string& tokenHash, const std::string& nonce,
                            int64_t expiresAt) = 0;
  virtual std::optional<ShareLink> shareLink(int64_t accountId) = 0;
  // Removes the link and the share copy; false when there was no link.
  virtual bool revokeShareLink(int64_t accountId) = 0;
  virtual std::optional<ShareLink> shareLinkByToken(const std::string& tokenHash) = 0;
  virtual SharedCopy sharedCopy(int64_t accountId) = 0;

  virtual void addFeedback(std::optional<int64_t> accountId, const std::string& message, const std::string& name,
                           const std::string& email, int64_t now) = 0;
  virtual int64_t feedbackCount() = 0;
  // Newest first.
  virtual std::vector<FeedbackEntry> feedback(int limit) = 0;

  // One hit on a counter shared by every process on the database; a counter
  // whose window has ended starts a new one of `window` ms.
  virtual RateCount countHit(const std::string& key, int64_t window, int64_t now) = 0;
  // Takes one hit back, if the counter is still in the window that ends at windowEnd.
  virtual void takeBackHit(const std::string& key, int64_t windowEnd) = 0;

  virtual void queueMail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) = 0;
  // The oldest due message, counted as one more attempt and hidden from other
  // senders until now + lease.
  virtual std::optional<QueuedMail> claimMail(int64_t now, int64_t lease) = 0;
  virtual void removeMail(int64_t id) = 0;
  virtual void retryMailAt(int64_t id, int64_t when) = 0;

  // Removes expired sessions, tokens and rate counters, and the accounts never
  // verified that were made before unverifiedBefore, with everything they own.
  virtual PurgeResult purgeExpired(int64_t now, int64_t unverifiedBefore) = 0;
  virtual StoreCounts counts(int64_t now) = 0;
  virtual int schemaVersion() = 0;
};

// "sqlite:<path>" or "postgresql://..." / "postgres://...".
std::unique_ptr<Store> openStore(const std::string& url, int connections);
std::unique_ptr<Store> openSqliteStore(const std::string& path);
std::unique_ptr<Store> openPostgresStore(const std::string& url, int connections);

}  // namespace tessary
