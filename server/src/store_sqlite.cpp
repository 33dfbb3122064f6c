// SQLite backend: one file in WAL mode with full synchronous commits, one
// connection serialised by a mutex.
#include <sqlite3.h>

#include <mutex>

#include "store.h"

namespace tessary {
namespace {

const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  first_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  encryption_salt TEXT NOT NULL,
  email_verified INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id);
CREATE TABLE IF NOT EXISTS copies (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  copy TEXT NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS share_copies (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  share_data TEXT NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS share_links (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  nonce TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
  message TEXT NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  created_at INTEGER NOT NULL);
)sql";

const char* kindName(TokenKind kind) { return kind == TokenKind::Verify ? "verify" : "reset"; }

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
    exec(kSchema);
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

  void ping() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1");
    s.step();
  }

  int64_t feedbackCount() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT count(*) FROM feedback");
    s.step();
    return s.integer(0);
  }

 private:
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
