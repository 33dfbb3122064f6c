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

// Returns the text stored in the tokens.kind column; take_token matches on it, and the 'verify'
// and 'reset' literals in verify_email and reset_password must stay equal to these two strings.
const char* kind_name(TokenKind kind) { return kind == TokenKind::Verify ? "verify" : "reset"; }

// The database holds password hashes and copies: only the service's user may
// read it, whatever the umask. SQLite gives the -wal and -shm files the mode
// of the database file.
void create_private_file(const std::string& path) {
  // O_EXCL makes the call create the file only when it is absent, so an existing database keeps
  // its mode. fchmod then sets 0600 exactly, whatever the process umask is.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // it exists already (or the open below reports why not)
  ::fchmod(fd, 0600);
  ::close(fd);
}

// Owns one prepared statement on the store's connection and turns every SQLite failure into a
// StoreError that carries the connection's last error message. It cannot be copied, so the
// statement is finalised exactly once.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When preparation fails the constructor throws, so no Statement object exists with a
    // statement that failed to prepare.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the arguments to parameters 1, 2, 3 and so on, in order. The comma fold runs left to
  // right, and SQLite parameters are 1-based. With numbered parameters such as ?1 ?2 ?3, the
  // argument at position n fills ?n, which is how count_hit binds (key, now, window).
  template <typename... Args>
  Statement& bind(const Args&... args) {
    int index = 1;
    (bind_one(index++, args), ...);
    return *this;
  }
  // True while a row is available.
  bool step() {
    // The result is false once the statement has run to SQLITE_DONE, and any other code throws.
    // The write-only callers call step() once and ignore its result.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
    return false;
  }
  int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  bool is_null(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) {
    // sqlite3_column_text is called before sqlite3_column_bytes so the byte count refers to the
    // text form. A NULL column comes back as an empty string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }

 private:
  void bind_one(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string can be bound and
    // destroyed before step() runs. The explicit size keeps embedded NUL bytes.
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bind_one(int i, const char* v) { check(sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT)); }
  void bind_one(int i, int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
  void bind_one(int i, std::nullptr_t) { check(sqlite3_bind_null(stmt_, i)); }
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Each public method takes mutex_ for its whole body, so only one statement or transaction runs on
// the connection at a time. Multi-step changes run inside a Transaction so that they apply
// together or not at all.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::string& path) {
    create_private_file(path);
    // sqlite3_open_v2 can hand back a connection even when it fails. That is why it is closed
    // here, and its message is read first; db_ is left null only when SQLite could not allocate
    // one.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw StoreError("sqlite: cannot open " + path + ": " + message);
    }
    // While another connection or process holds the lock, SQLite waits up to 10 s (10000 ms)
    // before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 10000);
    // WAL mode is recorded in the database file itself. The synchronous and foreign_keys settings
    // apply only to this connection, so they are set on every open, before migrate() runs.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    migrate();
  }
  ~SqliteStore() override { sqlite3_close(db_); }

  std::optional<Account> create_account(const Account& a, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO accounts(email, first_name, password_hash, encryption_salt, email_verified, created_at) "
                "VALUES(?,?,?,?,?,?) ON CONFLICT(email) DO NOTHING RETURNING id");
    s.bind(a.email, a.first_name, a.password_hash, a.encryption_salt, int64_t(a.email_verified), now);
    if (!s.step()) return std::nullopt;
    Account created = a;
    created.id = s.integer(0);
    return created;
  }

  std::optional<Account> account_by_email(const std::string& email) override {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE email=?");
    s.bind(email);
    return read_account(s);
  }

  std::optional<Account> account_by_id(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(
        db_, "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE id=?");
    s.bind(id);
    return read_account(s);
  }

  void set_first_name(int64_t id, const std::string& first_name) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE accounts SET first_name=? WHERE id=?").bind(first_name, id).step();
  }

  void delete_account(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM accounts WHERE id=?").bind(id).step();
  }

  void add_session(const std::string& hash, int64_t account_id, int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO sessions(token_hash, account_id, expires_at) VALUES(?,?,?)")
        .bind(hash, account_id, expires_at)
        .step();
  }

  std::optional<Account> session_account(const std::string& hash, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(
        db_,
        "SELECT a.id, a.email, a.first_name, a.password_hash, a.encryption_salt, a.email_verified, s.expires_at "
        "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    // A session whose expires_at equals now already counts as expired. It is deleted on this
    // lookup, so a stale session row does not wait for purge_expired.
    if (s.integer(6) <= now) {
      Statement(db_, "DELETE FROM sessions WHERE token_hash=?").bind(hash).step();
      return std::nullopt;
    }
    return account_from_row(s);
  }

  void delete_session(const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM sessions WHERE token_hash=?").bind(hash).step();
  }

  void add_token(TokenKind kind, const std::string& hash, int64_t account_id, int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO tokens(token_hash, kind, account_id, expires_at) VALUES(?,?,?,?)")
        .bind(hash, kind_name(kind), account_id, expires_at)
        .step();
  }

  bool verify_email(const std::string& hash, int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    // take_token deletes a matching token even when it has expired. Committing on the failure path
    // makes that deletion stick, so an expired link cannot be tried again.
    auto account_id = take_token(TokenKind::Verify, hash, now);
    if (!account_id) return tx.commit(), false;
    Statement(db_, "UPDATE accounts SET email_verified=1 WHERE id=?").bind(*account_id).step();
    // This removes every other verify token of the account, so older verification links stop
    // working once one has been used.
    Statement(db_, "DELETE FROM tokens WHERE account_id=? AND kind='verify'").bind(*account_id).step();
    tx.commit();
    return true;
  }

  std::optional<Account> reset_password(const std::string& hash, const std::string& password_hash,
                                        int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    auto account_id = take_token(TokenKind::Reset, hash, now);
    // As in verify_email, the commit keeps the deletion of an expired reset token.
    if (!account_id) return tx.commit(), std::nullopt;
    // A successful reset also marks the email as verified, because following the mailed link
    // proves the address. The statements that follow end every session of the account and drop its
    // other reset links.
    Statement(db_, "UPDATE accounts SET password_hash=?, email_verified=1 WHERE id=?")
        .bind(password_hash, *account_id)
        .step();
    Statement(db_, "DELETE FROM sessions WHERE account_id=?").bind(*account_id).step();
    Statement(db_, "DELETE FROM tokens WHERE account_id=? AND kind='reset'").bind(*account_id).step();
    // The account is read back inside the transaction, so the caller gets the new password hash
    // exactly as committed.
    Statement s(
        db_, "SELECT id, email, first_name, password_hash, encryption_salt, email_verified FROM accounts WHERE id=?");
    s.bind(*account_id);
    auto account = read_account(s);
    tx.commit();
    return account;
  }

  void put_copy(int64_t account_id, const std::string& copy, const std::optional<std::string>& share_data,
                int64_t now) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement(db_,
              "INSERT INTO copies(account_id, copy, updated_at) VALUES(?,?,?) "
              "ON CONFLICT(account_id) DO UPDATE SET copy=excluded.copy, updated_at=excluded.updated_at")
        .bind(account_id, copy, now)
        .step();
    // Without share_data, any existing share copy is left as it was. Only the private copy and its
    // updated_at change.
    if (share_data)
      Statement(db_,
                "INSERT INTO share_copies(account_id, share_data, updated_at) VALUES(?,?,?) "
                "ON CONFLICT(account_id) DO UPDATE SET share_data=excluded.share_data, updated_at=excluded.updated_at")
          .bind(account_id, *share_data, now)
          .step();
    tx.commit();
  }

  std::optional<StoredCopy> copy(int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT copy, updated_at FROM copies WHERE account_id=?");
    s.bind(account_id);
    if (!s.step()) return std::nullopt;
    return StoredCopy{s.text(0), s.integer(1)};
  }

  void put_share_link(int64_t account_id, const std::string& hash, const std::string& nonce,
                      int64_t expires_at) override {
    std::lock_guard lock(mutex_);
    Statement(db_,
              "INSERT INTO share_links(account_id, token_hash, nonce, expires_at) VALUES(?,?,?,?) "
              "ON CONFLICT(account_id) DO UPDATE SET token_hash=excluded.token_hash, nonce=excluded.nonce, "
              "expires_at=excluded.expires_at")
        .bind(account_id, hash, nonce, expires_at)
        .step();
  }

  std::optional<ShareLink> share_link(int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT account_id, nonce, expires_at FROM share_links WHERE account_id=?");
    s.bind(account_id);
    if (!s.step()) return std::nullopt;
    return ShareLink{s.integer(0), s.text(1), s.integer(2)};
  }

  bool revoke_share_link(int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement(db_, "DELETE FROM share_links WHERE account_id=?").bind(account_id).step();
    // sqlite3_changes reports only the most recent statement, so it must be read before the
    // share_copies delete replaces it.
    bool had = sqlite3_changes(db_) > 0;
    Statement(db_, "DELETE FROM share_copies WHERE account_id=?").bind(account_id).step();
    tx.commit();
    return had;
  }

  std::optional<ShareLink> share_link_by_token(const std::string& hash) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT account_id, nonce, expires_at FROM share_links WHERE token_hash=?");
    s.bind(hash);
    if (!s.step()) return std::nullopt;
    return ShareLink{s.integer(0), s.text(1), s.integer(2)};
  }

  SharedCopy shared_copy(int64_t account_id) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT share_data, updated_at FROM share_copies WHERE account_id=?");
    s.bind(account_id);
    // With no shared row, the result is a value-initialised SharedCopy, not an error.
    if (!s.step()) return {};
    return SharedCopy{s.text(0), s.integer(1)};
  }

  void add_feedback(std::optional<int64_t> account_id, const std::string& message, const std::string& name,
                    const std::string& email, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO feedback(account_id, message, name, email, created_at) VALUES(?,?,?,?,?)");
    // A missing account is bound as SQL NULL through the nullptr_t overload. feedback() later maps
    // that NULL back to an empty optional.
    if (account_id)
      s.bind(*account_id, message, name, email, now);
    else
      s.bind(nullptr, message, name, email, now);
    s.step();
  }

  int64_t feedback_count() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT count(*) FROM feedback");
    s.step();
    return s.integer(0);
  }

  std::vector<FeedbackEntry> feedback(int limit) override {
    std::lock_guard lock(mutex_);
    // Rows come newest first. A negative limit makes SQLite return every row.
    Statement s(db_, "SELECT id, account_id, message, name, email, created_at FROM feedback ORDER BY id DESC LIMIT ?");
    s.bind(int64_t(limit));
    std::vector<FeedbackEntry> out;
    while (s.step()) {
      FeedbackEntry e{s.integer(0), std::nullopt, s.text(2), s.text(3), s.text(4), s.integer(5)};
      if (!s.is_null(1)) e.account_id = s.integer(1);
      out.push_back(std::move(e));
    }
    return out;
  }

  RateCount count_hit(const std::string& key, int64_t window, int64_t now) override {
    std::lock_guard lock(mutex_);
    // This is an upsert with a fixed window. For example, with window 60000 and a first hit at now
    // 1000, the row becomes window_end 61000, hits 1. A hit at 30000 gives hits 2 and keeps 61000.
    // A hit at 61000 finds window_end <= now, so it resets hits to 1 and sets window_end to
    // 121000, which is ?2 + ?3 taken from excluded.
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
    // Stepping until SQLITE_DONE runs the statement to completion before it is finalised.
    while (s.step()) {
    }
    return count;
  }

  void take_back_hit(const std::string& key, int64_t window_end) override {
    std::lock_guard lock(mutex_);
    // The window_end match means a hit can only be taken back from the window that counted it. If
    // the counter has rolled over, nothing changes, and hits > 0 keeps the count from going
    // negative.
    Statement(db_, "UPDATE rate_counters SET hits = hits - 1 WHERE counter_key=? AND window_end=? AND hits > 0")
        .bind(key, window_end)
        .step();
  }

  void queue_mail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO mail_queue(recipient, subject, body, next_attempt_at, created_at) VALUES(?,?,?,?,?)")
        .bind(to, subject, body, now, now)
        .step();
  }

  std::optional<QueuedMail> claim_mail(int64_t now, int64_t lease) override {
    std::lock_guard lock(mutex_);
    // Claiming is a lease. The oldest due row gets next_attempt_at = now + lease and one more
    // attempt, so later claims skip it until the lease runs out. For example, now 1000 and lease
    // 60000 hide the row until 61000. The sender then ends the lease with remove_mail or with
    // retry_mail_at.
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

  void remove_mail(int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM mail_queue WHERE id=?").bind(id).step();
  }

  void retry_mail_at(int64_t id, int64_t when) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE mail_queue SET next_attempt_at=? WHERE id=?").bind(when, id).step();
  }

  PurgeResult purge_expired(int64_t now, int64_t unverified_before) override {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    PurgeResult r;
    // Each count is the number of rows that delete removed, read through change(). An account is
    // purged only while it is unverified and was created strictly before unverified_before.
    r.sessions = change("DELETE FROM sessions WHERE expires_at <= ?", now);
    r.tokens = change("DELETE FROM tokens WHERE expires_at <= ?", now);
    r.rate_counters = change("DELETE FROM rate_counters WHERE window_end <= ?", now);
    r.unverified_accounts =
        change("DELETE FROM accounts WHERE email_verified = 0 AND created_at < ?", unverified_before);
    tx.commit();
    return r;
  }

  StoreCounts counts(int64_t now) override {
    std::lock_guard lock(mutex_);
    // ?1 is bound once and used in both expiry filters, so sessions and share links count as live
    // only when expires_at is after now.
    Statement s(db_,
                "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM accounts WHERE email_verified = 1), "
                "(SELECT count(*) FROM sessions WHERE expires_at > ?1), (SELECT count(*) FROM copies), "
                "(SELECT count(*) FROM share_links WHERE expires_at > ?1), (SELECT count(*) FROM feedback), "
                "(SELECT count(*) FROM mail_queue)");
    s.bind(now);
    s.step();
    return StoreCounts{s.integer(0), s.integer(1), s.integer(2), s.integer(3),
                       s.integer(4), s.integer(5), s.integer(6)};
  }

  int schema_version() override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT coalesce(max(version), 0) FROM schema_migrations");
    s.step();
    return static_cast<int>(s.integer(0));
  }

 private:
  // Applies the migrations this database has not seen, all in one transaction.
  void migrate() {
    // Every migration and its schema_migrations row are written in one transaction. If any
    // migration throws, the Transaction destructor rolls everything back and the database keeps
    // its earlier version.
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    exec(kVersionTable);
    Statement current(db_, "SELECT coalesce(max(version), 0) FROM schema_migrations");
    current.step();
    int64_t version = current.integer(0);
    // A database written by a newer program is refused before anything is changed, and the
    // transaction is rolled back when the exception unwinds.
    if (version > latest_schema_version())
      throw StoreError("sqlite: the database has schema version " + std::to_string(version) +
                       ", newer than this program knows (" + std::to_string(latest_schema_version()) + ")");
    for (const Migration& m : migrations(Dialect::Sqlite)) {
      if (m.version <= version) continue;
      exec(m.sql.c_str());
      // applied_at is stored as Unix time in milliseconds.
      Statement(db_, "INSERT INTO schema_migrations(version, applied_at) VALUES(?, strftime('%s','now') * 1000)")
          .bind(int64_t(m.version))
          .step();
    }
    tx.commit();
  }

  // Runs a statement with one integer parameter and returns the number of rows it changed.
  // purge_expired relies on this.
  int64_t change(const char* sql, int64_t value) {
    Statement(db_, sql).bind(value).step();
    return sqlite3_changes(db_);
  }

  // Wraps one transaction. If the object is destroyed without a commit, for example while an
  // exception unwinds, it rolls back. If COMMIT itself fails, done_ stays false and the destructor
  // still issues ROLLBACK.
  class Transaction {
   public:
    // BEGIN IMMEDIATE takes the write lock at the start. A transaction that reads and then writes
    // therefore cannot fail with SQLITE_BUSY halfway through; it waits on the busy timeout before
    // it starts.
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

  std::optional<int64_t> take_token(TokenKind kind, const std::string& hash, int64_t now) {
    // The token is deleted whether or not it is still valid, and the expiry check comes only after
    // that. Each token can therefore be used at most once.
    Statement s(db_, "DELETE FROM tokens WHERE token_hash=? AND kind=? RETURNING account_id, expires_at");
    s.bind(hash, kind_name(kind));
    if (!s.step()) return std::nullopt;
    int64_t account_id = s.integer(0), expires_at = s.integer(1);
    while (s.step()) {
    }
    // expires_at equal to now already counts as expired, as it does for sessions.
    if (expires_at <= now) return std::nullopt;
    return account_id;
  }

  // This expects the column order id, email, first_name, password_hash, encryption_salt,
  // email_verified as the first six columns of the row. Any nonzero email_verified reads as true.
  static Account account_from_row(Statement& s) {
    return Account{s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.integer(5) != 0};
  }
  static std::optional<Account> read_account(Statement& s) {
    if (!s.step()) return std::nullopt;
    return account_from_row(s);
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

std::unique_ptr<Store> open_sqlite_store(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace tessary
