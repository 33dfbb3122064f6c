// SQLite backend: one file in WAL mode with full synchronous commits, one
// connection serialised by a mutex.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "schema.h"
#include "store.h"

namespace tessary {
namespace {

const char* kindName(TokenKind kind) { return kind == TokenKind::Verify ? "verify" : "reset"; }

// The database holds password hashes and copies: only the service's user may
// read it, whatever the umask. SQLite gives the -wal and -shm files the mode
// of the database file.
void createPrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // it exists already (or the open below reports why not)
  ::fchmod(fd, 0600);
  ::close(fd);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  template <typename... Args>
  Statement& bind(const Args&... args) {
    int index = 1;
    (bindOne(index++, args), ...);
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
    return false;
  }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  void bindOne(int i, const std::string& v) { check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT)); }
  void bindOne(int i, const char* v) { check(sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT)); }
  void bindOne(int i, int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
  void bindOne(int i, std::nullptr_t) { check(sqlite3_bind_null(stmt_, i)); }
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    createPrivateFile(path);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("sqlite: cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    migrate();
  }
  ~SqliteStore() override { sqlite3_close(db_); }

  std::optional<Account> createAccount(const Account& a, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO accounts(email, first_name, password_hash, encryption_salt, email_verified, created_at) "
                "VALUES(?,?,?,?,?,?) ON CONFLICT(email) DO NOTHING RETURNING id");
    s.bind(a.email, a.firstName, a.passwordHash, a.encryptionSalt, int64_t(a.emailVerified), now);
    if (!s.step()) return std::nullopt;
    Account created = a;
    created.id = s.integer(0);
    return created;
  }

  std::optional<Account> accountByEmail(const std::string& email) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE email=?");
    s.bind(email);
    return readAccount(s);
  }

  std::optional<Account> accountById(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE id=?");
    s.bind(id);
    return readAccount(s);
  }

  void setFirstName(int64_t id, const std::string& firstName) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE accounts SET first_name=? WHERE id=?").bind(firstName, id).step();
  }

  void deleteAccount(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM accounts WHERE id=?").bind(id).step();
  }

  void addSession(const std::string& hash, int64_t accountId, int64_t expiresAt) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO sessions(token_hash, account_id, expires_at) VALUES(?,?,?)")
        .bind(hash, accountId, expiresAt)
        .step();
  }

  std::optional<Account> sessionAccount(const std::string& hash, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT a.id, a.email, a.first_name, a.password_hash, a.encryption_salt, a.email_verified, s.expires_at "
                "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    if (s.integer(6) <= now) {
      Statement(db_, "DELETE FROM sessions WHERE token_hash=?").bind(hash).step();
      return std::nullopt;
    }
    return accountFromRow(s);
  }

  void deleteSession(const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM sessions WHERE token_hash=?").bind(hash).step();
  }

  void addToken(TokenKind kind, const std::string& hash, int64_t accountId, int64_t expiresAt) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO tokens(token_hash, kind, account_id, expires_at) VALUES(?,?,?,?)")
        .bind(hash, kindName(kind), accountId, expiresAt)
        .step();
  }

  bool verifyEmail(const std::string& hash, int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto accountId = takeToken(TokenKind::Verify, hash, now);
    if (!accountId) return tx.commit(), false;
    Statement(db_, "UPDATE accounts SET email_verified=1 WHERE id=?").bind(*accountId).step();
    Statement(db_, "DELETE FROM tokens WHERE account_id=? AND kind='verify'").bind(*accountId).step();
    tx.commit();
    return true;
  }

  std::optional<Account> resetPassword(const std::string& hash, const std::string& passwordHash, int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto accountId = takeToken(TokenKind::Reset, hash, now);
    if (!accountId) return tx.commit(), std::nullopt;
    Statement(db_, "UPDATE accounts SET password_hash=?, email_verified=1 WHERE id=?").bind(passwordHash, *accountId).step();
    Statement(db_, "DELETE FROM sessions WHERE account_id=?").bind(*accountId).step();
    Statement(db_, "DELETE FROM tokens WHERE account_id=? AND kind='reset'").bind(*accountId).step();
    Statement s(db_, "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE id=?");
    s.bind(*accountId);
    auto account = readAccount(s);
    tx.commit();
    return account;
  }

  void putCopy(int64_t accountId, const std::string& copy, const std::optional<std::string>& shareData,
               int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement(db_,
              "INSERT INTO copies(account_id, copy, updated_at) VALUES(?,?,?) "
              "ON CONFLICT(account_id) DO UPDATE SET copy=excluded.copy, updated_at=excluded.updated_at")
        .bind(accountId, copy, now)
        .step();
    if (shareData)
      Statement(db_,
                "INSERT INTO share_copies(account_id, share_data, updated_at) VALUES(?,?,?) "
                "ON CONFLICT(account_id) DO UPDATE SET share_data=excluded.share_data, updated_at=excluded.updated_at")
          .bind(accountId, *shareData, now)
          .step();
    tx.commit();
  }

  std::optional<StoredCopy> copy(int64_t accountId) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT copy, updated_at FROM copies WHERE account_id=?");
    s.bind(accountId);
    if (!s.step()) return std::nullopt;
    return StoredCopy{s.text(0), s.integer(1)};
  }

  void putShareLink(int64_t accountId, const std::string& hash, const std::string& nonce, int64_t expiresAt) override {
    std::lock_guard lock(mutex_);
    Statement(db_,
              "INSERT INTO share_links(account_id, token_hash, nonce, expires_at) VALUES(?,?,?,?) "
              "ON CONFLICT(account_id) DO UPDATE SET token_hash=excluded.token_hash, nonce=excluded.nonce, "
              "expires_at=excluded.expires_at")
        .bind(accountId, hash, nonce, expiresAt)
        .step();
  }

  std::optional<ShareLink> shareLink(int64_t accountId) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT account_id, nonce, expires_at FROM share_links WHERE account_id=?");
    s.bind(accountId);
    if (!s.step()) return std::nullopt;
    return ShareLink{s.integer(0), s.text(1), s.integer(2)};
  }

  bool revokeShareLink(int64_t accountId) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement(db_, "DELETE FROM share_links WHERE account_id=?").bind(accountId).step();
    bool had = sqlite3_changes(db_) > 0;
    Statement(db_, "DELETE FROM share_copies WHERE account_id=?").bind(accountId).step();
    tx.commit();
    return had;
  }

  std::optional<ShareLink> shareLinkByToken(const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT account_id, nonce, expires_at FROM share_links WHERE token_hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    return ShareLink{s.integer(0), s.text(1), s.integer(2)};
  }

  SharedCopy sharedCopy(int64_t accountId) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT share_data, updated_at FROM share_copies WHERE account_id=?");
    s.bind(accountId);
    if (!s.step()) return {};
    return SharedCopy{s.text(0), s.integer(1)};
  }

  void addFeedback(std::optional<int64_t> accountId, const std::string& message, const std::string& name,
                   const std::string& email, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO feedback(account_id, message, name, email, created_at) VALUES(?,?,?,?,?)");
    if (accountId)
      s.bind(*accountId, message, name, email, now);
    else
      s.bind(nullptr, message, name, email, now);
    s.step();
  }

  int64_t feedbackCount() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT count(*) FROM feedback");
    s.step();
    return s.integer(0);
  }

  std::vector<FeedbackEntry> feedback(int limit) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, account_id, message, name, email, created_at FROM feedback ORDER BY id DESC LIMIT ?");
    s.bind(int64_t(limit));
    std::vector<FeedbackEntry> out;
    while (s.step()) {
      FeedbackEntry e{s.integer(0), std::nullopt, s.text(2), s.text(3), s.text(4), s.integer(5)};
      if (!s.isNull(1)) e.accountId = s.integer(1);
      out.push_back(std::move(e));
    }
    return out;
  }

  RateCount countHit(const std::string& key, int64_t window, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO rate_counters(counter_key, window_end, hits) VALUES(?1, ?2 + ?3, 1) "
                "ON CONFLICT(counter_key) DO UPDATE SET "
                "hits = CASE WHEN rate_counters.window_end <= ?2 THEN 1 ELSE rate_counters.hits + 1 END, "
                "window_end = CASE WHEN rate_counters.window_end <= ?2 THEN excluded.window_end "
                "ELSE rate_counters.window_end END "
                "RETURNING hits, window_end");
    s.bind(key, now, window);
    s.step();
    RateCount count{s.integer(0), s.integer(1)};
    while (s.step()) {
    }
    return count;
  }

  void takeBackHit(const std::string& key, int64_t windowEnd) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE rate_counters SET hits = hits - 1 WHERE counter_key=? AND window_end=? AND hits > 0")
        .bind(key, windowEnd)
        .step();
  }

  void queueMail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO mail_queue(recipient, subject, body, next_attempt_at, created_at) VALUES(?,?,?,?,?)")
        .bind(to, subject, body, now, now)
        .step();
  }

  std::optional<QueuedMail> claimMail(int64_t now, int64_t lease) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "UPDATE mail_queue SET attempts = attempts + 1, next_attempt_at = ?1 + ?2 WHERE id = "
                "(SELECT id FROM mail_queue WHERE next_attempt_at <= ?1 ORDER BY next_attempt_at, id LIMIT 1) "
                "RETURNING id, recipient, subject, body, attempts");
    s.bind(now, lease);
    if (!s.step()) return std::nullopt;
    QueuedMail mail{s.integer(0), s.text(1), s.text(2), s.text(3), s.integer(4)};
    while (s.step()) {
    }
    return mail;
  }

  void removeMail(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM mail_queue WHERE id=?").bind(id).step();
  }

  void retryMailAt(int64_t id, int64_t when) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE mail_queue SET next_attempt_at=? WHERE id=?").bind(when, id).step();
  }

  PurgeResult purgeExpired(int64_t now, int64_t unverifiedBefore) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    PurgeResult r;
    r.sessions = change("DELETE FROM sessions WHERE expires_at <= ?", now);
    r.tokens = change("DELETE FROM tokens WHERE expires_at <= ?", now);
    r.rateCounters = change("DELETE FROM rate_counters WHERE window_end <= ?", now);
    r.unverifiedAccounts = change("DELETE FROM accounts WHERE email_verified = 0 AND created_at < ?", unverifiedBefore);
    tx.commit();
    return r;
  }

  StoreCounts counts(int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM accounts WHERE email_verified = 1), "
                "(SELECT count(*) FROM sessions WHERE expires_at > ?1), (SELECT count(*) FROM copies), "
                "(SELECT count(*) FROM share_links WHERE expires_at > ?1), (SELECT count(*) FROM feedback), "
                "(SELECT count(*) FROM mail_queue)");
    s.bind(now);
    s.step();
    return StoreCounts{s.integer(0), s.integer(1), s.integer(2), s.integer(3), s.integer(4), s.integer(5), s.integer(6)};
  }

  int schemaVersion() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT coalesce(max(version), 0) FROM schema_migrations");
    s.step();
    return static_cast<int>(s.integer(0));
  }

 private:
  // Applies the migrations this database has not seen, all in one transaction.
  void migrate() {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    exec(kVersionTable);
    Statement current(db_, "SELECT coalesce(max(version), 0) FROM schema_migrations");
    current.step();
    int64_t version = current.integer(0);
    if (version > latestSchemaVersion())
      throw StoreError("sqlite: the database has schema version " + std::to_string(version) +
                       ", newer than this program knows (" + std::to_string(latestSchemaVersion()) + ")");
    for (const Migration& m : migrations(Dialect::Sqlite)) {
      if (m.version <= version) continue;
      exec(m.sql.c_str());
      Statement(db_, "INSERT INTO schema_migrations(version, applied_at) VALUES(?, strftime('%s','now') * 1000)")
          .bind(int64_t(m.version))
          .step();
    }
    tx.commit();
  }

  int64_t change(const char* sql, int64_t value) {
    Statement(db_, sql).bind(value).step();
    return sqlite3_changes(db_);
  }

  class Transaction {
   public:
    explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
    ~Transaction() {
      if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
      run("COMMIT");
      done_ = true;
    }

   private:
    void run(const char* sql) {
      char* error = nullptr;
      if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("sqlite: " + message);
      }
    }
    sqlite3* db_;
    bool done_ = false;
  };

  std::optional<int64_t> takeToken(TokenKind kind, const std::string& hash, int64_t now) {
    Statement s(db_, "DELETE FROM tokens WHERE token_hash=? AND kind=? RETURNING account_id, expires_at");
    s.bind(hash, kindName(kind));
    if (!s.step()) return std::nullopt;
    int64_t accountId = s.integer(0), expiresAt = s.integer(1);
    while (s.step()) {
    }
    if (expiresAt <= now) return std::nullopt;
    return accountId;
  }

  static Account accountFromRow(Statement& s) {
    return Account{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5) != 0};
  }
  static std::optional<Account> readAccount(Statement& s) {
    if (!s.step()) return std::nullopt;
    return accountFromRow(s);
  }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw StoreError("sqlite: " + message);
    }
  }

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace tessary
