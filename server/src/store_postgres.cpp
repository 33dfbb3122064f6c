// PostgreSQL backend: a small pool of connections; several service processes
// may share one database, so nothing is cached in the process.
//
// A read is one prepared statement outside a transaction block: one round
// trip. Work of more than one statement runs in a transaction.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pqxx/pqxx>
#include <type_traits>
#include <vector>

#include "schema.h"
#include "store.h"

namespace tessary {
namespace {

// A statement prepared on each connection the first time it runs there.
struct Sql {
  // Prepared-statement name on every connection. Each statement needs its own name.
  const char* name;
  const char* text;
};

// account_from_row reads these columns by position, so their order is fixed.
#define ACCOUNT_COLUMNS "id, email, first_name, password_hash, encryption_salt, email_verified"

// When the address is taken, ON CONFLICT DO NOTHING returns no row, and create_account turns that
// into nullopt.
const Sql kCreateAccount{
    "create_account",
    "INSERT INTO accounts(email, first_name, password_hash, encryption_salt, email_verified, created_at) "
    "VALUES($1,$2,$3,$4,$5,$6) ON CONFLICT(email) DO NOTHING RETURNING id"};
const Sql kAccountByEmail{"account_by_email", "SELECT " ACCOUNT_COLUMNS " FROM accounts WHERE email=$1"};
const Sql kAccountById{"account_by_id", "SELECT " ACCOUNT_COLUMNS " FROM accounts WHERE id=$1"};
const Sql kSetFirstName{"set_first_name", "UPDATE accounts SET first_name=$1 WHERE id=$2"};
const Sql kDeleteAccount{"delete_account", "DELETE FROM accounts WHERE id=$1"};
const Sql kAddSession{"add_session", "INSERT INTO sessions(token_hash, account_id, expires_at) VALUES($1,$2,$3)"};
// The same six account columns come first, so account_from_row reads them. Column 6, expires_at,
// is checked by session_account.
const Sql kSessionAccount{
    "session_account",
    "SELECT a.id, a.email, a.first_name, a.password_hash, a.encryption_salt, a.email_verified, s.expires_at "
    "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash=$1"};
// Only while still expired: nothing can be removed that is live by then.
const Sql kDeleteExpiredSession{"delete_expired_session",
                                "DELETE FROM sessions WHERE token_hash=$1 AND expires_at <= $2"};
const Sql kDeleteSession{"delete_session", "DELETE FROM sessions WHERE token_hash=$1"};
const Sql kAddToken{"add_token", "INSERT INTO tokens(token_hash, kind, account_id, expires_at) VALUES($1,$2,$3,$4)"};
// The row is deleted whether or not it has expired. take_token then refuses an expired one, but
// the deletion still commits.
const Sql kTakeToken{"take_token",
                     "DELETE FROM tokens WHERE token_hash=$1 AND kind=$2 RETURNING account_id, expires_at"};
const Sql kMarkVerified{"mark_verified", "UPDATE accounts SET email_verified=TRUE WHERE id=$1"};
const Sql kDeleteTokens{"delete_tokens", "DELETE FROM tokens WHERE account_id=$1 AND kind=$2"};
const Sql kSetPassword{"set_password", "UPDATE accounts SET password_hash=$1, email_verified=TRUE WHERE id=$2"};
const Sql kDeleteSessions{"delete_sessions", "DELETE FROM sessions WHERE account_id=$1"};
// Upsert, so each account holds exactly one copy row, replaced whole.
const Sql kPutCopy{"put_copy",
                   "INSERT INTO copies(account_id, copy, updated_at) VALUES($1,$2,$3) "
                   "ON CONFLICT(account_id) DO UPDATE SET copy=excluded.copy, updated_at=excluded.updated_at"};
const Sql kPutShareCopy{
    "put_share_copy",
    "INSERT INTO share_copies(account_id, share_data, updated_at) VALUES($1,$2,$3) "
    "ON CONFLICT(account_id) DO UPDATE SET share_data=excluded.share_data, updated_at=excluded.updated_at"};
const Sql kCopy{"copy", "SELECT copy, updated_at FROM copies WHERE account_id=$1"};
// One link per account. A new link replaces the old token hash, so the old link stops resolving.
const Sql kPutShareLink{"put_share_link",
                        "INSERT INTO share_links(account_id, token_hash, nonce, expires_at) VALUES($1,$2,$3,$4) "
                        "ON CONFLICT(account_id) DO UPDATE SET token_hash=excluded.token_hash, nonce=excluded.nonce, "
                        "expires_at=excluded.expires_at"};
const Sql kShareLink{"share_link", "SELECT account_id, nonce, expires_at FROM share_links WHERE account_id=$1"};
const Sql kDeleteShareLink{"delete_share_link", "DELETE FROM share_links WHERE account_id=$1"};
const Sql kDeleteShareCopy{"delete_share_copy", "DELETE FROM share_copies WHERE account_id=$1"};
const Sql kShareLinkByToken{"share_link_by_token",
                            "SELECT account_id, nonce, expires_at FROM share_links WHERE token_hash=$1"};
const Sql kSharedCopy{"shared_copy", "SELECT share_data, updated_at FROM share_copies WHERE account_id=$1"};
const Sql kAddFeedback{"add_feedback",
                       "INSERT INTO feedback(account_id, message, name, email, created_at) VALUES($1,$2,$3,$4,$5)"};
const Sql kFeedbackCount{"feedback_count", "SELECT count(*) FROM feedback"};
const Sql kFeedback{"feedback",
                    "SELECT id, account_id, message, name, email, created_at FROM feedback ORDER BY id DESC LIMIT $1"};
// The upsert locks the counter's row, so hits from every process count in turn.
const Sql kCountHit{"count_hit",
                    "INSERT INTO rate_counters(counter_key, window_end, hits) VALUES($1, $2::bigint + $3::bigint, 1) "
                    "ON CONFLICT(counter_key) DO UPDATE SET "
                    "hits = CASE WHEN rate_counters.window_end <= $2 THEN 1 ELSE rate_counters.hits + 1 END, "
                    "window_end = CASE WHEN rate_counters.window_end <= $2 THEN excluded.window_end "
                    "ELSE rate_counters.window_end END "
                    "RETURNING hits, window_end"};
// Matching window_end means a hit from an ended window is never taken from a new one. hits > 0
// keeps the count from going below zero.
const Sql kTakeBackHit{"take_back_hit",
                       "UPDATE rate_counters SET hits = hits - 1 WHERE counter_key=$1 AND window_end=$2 AND hits > 0"};
// $4 fills both next_attempt_at and created_at, so new mail is due at once.
const Sql kQueueMail{"queue_mail",
                     "INSERT INTO mail_queue(recipient, subject, body, next_attempt_at, created_at) "
                     "VALUES($1,$2,$3,$4,$4)"};
// SKIP LOCKED: senders in other processes take other messages meanwhile.
const Sql kClaimMail{
    "claim_mail",
    "UPDATE mail_queue SET attempts = attempts + 1, next_attempt_at = $1::bigint + $2::bigint WHERE id = "
    "(SELECT id FROM mail_queue WHERE next_attempt_at <= $1 ORDER BY next_attempt_at, id LIMIT 1 "
    "FOR UPDATE SKIP LOCKED) RETURNING id, recipient, subject, body, attempts"};
const Sql kRemoveMail{"remove_mail", "DELETE FROM mail_queue WHERE id=$1"};
const Sql kRetryMailAt{"retry_mail_at", "UPDATE mail_queue SET next_attempt_at=$1 WHERE id=$2"};
// Seven counts in one statement, one round trip. Sessions and share links count only if expires_at
// > $1.
const Sql kCounts{"counts",
                  "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM accounts WHERE email_verified), "
                  "(SELECT count(*) FROM sessions WHERE expires_at > $1), (SELECT count(*) FROM copies), "
                  "(SELECT count(*) FROM share_links WHERE expires_at > $1), (SELECT count(*) FROM feedback), "
                  "(SELECT count(*) FROM mail_queue)"};
// coalesce gives 0 for an empty schema_migrations table.
const Sql kSchemaVersion{"schema_version", "SELECT coalesce(max(version), 0) FROM schema_migrations"};

// Arguments bind to $1, $2, … in the order given, so call sites must follow each statement's
// placeholder order. For example, kSetFirstName takes first_name before id.
template <typename... Args>
pqxx::result exec(pqxx::transaction_base& t, const Sql& sql, Args&&... args) {
  t.conn().prepare(sql.name, sql.text);  // registers only; the statement is sent once, with its first use
  return t.exec_prepared(sql.name, std::forward<Args>(args)...);
}

// These strings are stored in tokens.kind and matched on lookup. Changing them would strand tokens
// already stored.
const char* kind_name(TokenKind kind) { return kind == TokenKind::Verify ? "verify" : "reset"; }

Account account_from_row(const pqxx::row& r) {
  return Account{r[0].as<int64_t>(),     r[1].as<std::string>(), r[2].as<std::string>(),
                 r[3].as<std::string>(), r[4].as<std::string>(), r[5].as<bool>()};
}

// Only the first row is read. email is UNIQUE and id is the primary key, so a lookup returns at
// most one row.
std::optional<Account> first_account(const pqxx::result& r) {
  if (r.empty()) return std::nullopt;
  return account_from_row(r[0]);
}

class PostgresStore final : public Store {
 public:
  // Opens every pooled connection up front, then migrates before any other use. A connection or
  // migration failure throws out of the constructor.
  PostgresStore(const std::string& url, int size) : url_(url) {
    for (int i = 0; i < size; ++i) idle_.push_back(std::make_unique<pqxx::connection>(url_));
    migrate();
  }

  // Returns the caller's account with the new id filled in. It is not read back, so the stored
  // values are exactly those passed.
  std::optional<Account> create_account(const Account& a, int64_t now) override {
    return write([&](pqxx::transaction_base& w) -> std::optional<Account> {
      auto r =
          exec(w, kCreateAccount, a.email, a.first_name, a.password_hash, a.encryption_salt, a.email_verified, now);
      if (r.empty()) return std::nullopt;
      Account created = a;
      created.id = r[0][0].as<int64_t>();
      return created;
    });
  }

  std::optional<Account> account_by_email(const std::string& email) override {
    return read([&](pqxx::transaction_base& t) { return first_account(exec(t, kAccountByEmail, email)); });
  }

  std::optional<Account> account_by_id(int64_t id) override {
    return read([&](pqxx::transaction_base& t) { return first_account(exec(t, kAccountById, id)); });
  }

  void set_first_name(int64_t id, const std::string& first_name) override {
    // run keeps the body's result in a local variable, which cannot be void, so bodies with
    // nothing to return yield 0 through the comma operator.
    write([&](pqxx::transaction_base& w) { return exec(w, kSetFirstName, first_name, id), 0; });
  }

  void delete_account(int64_t id) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kDeleteAccount, id), 0; });
  }

  void add_session(const std::string& hash, int64_t account_id, int64_t expires_at) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kAddSession, hash, account_id, expires_at), 0; });
  }

  std::optional<Account> session_account(const std::string& hash, int64_t now) override {
    // The read and the removal are separate steps. Expiry is judged here with <=, so a session
    // with expires_at 5000 is already dead at now 5000.
    auto found = read([&](pqxx::transaction_base& t) { return exec(t, kSessionAccount, hash); });
    if (found.empty()) return std::nullopt;
    if (found[0][6].as<int64_t>() <= now) {
      // One statement, so atomic on its own; it removes the session only if still expired.
      write([&](pqxx::transaction_base& w) { return exec(w, kDeleteExpiredSession, hash, now), 0; });
      return std::nullopt;
    }
    return account_from_row(found[0]);
  }

  void delete_session(const std::string& hash) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kDeleteSession, hash), 0; });
  }

  void add_token(TokenKind kind, const std::string& hash, int64_t account_id, int64_t expires_at) override {
    write([&](pqxx::transaction_base& w) {
      return exec(w, kAddToken, hash, kind_name(kind), account_id, expires_at), 0;
    });
  }

  // take_token consumes the given token. On success the account is marked verified and its other
  // verify tokens are removed. An unknown or expired token returns false, but the transaction
  // still commits.
  bool verify_email(const std::string& hash, int64_t now) override {
    return write([&](pqxx::transaction_base& w) {
      auto account_id = take_token(w, TokenKind::Verify, hash, now);
      if (!account_id) return false;
      exec(w, kMarkVerified, *account_id);
      exec(w, kDeleteTokens, *account_id, kind_name(TokenKind::Verify));
      return true;
    });
  }

  // Steps run in one transaction. The final read sees the new password hash and the verified flag.
  // Every session of the account is removed, so existing logins end.
  std::optional<Account> reset_password(const std::string& hash, const std::string& password_hash,
                                        int64_t now) override {
    return write([&](pqxx::transaction_base& w) -> std::optional<Account> {
      auto account_id = take_token(w, TokenKind::Reset, hash, now);
      if (!account_id) return std::nullopt;
      exec(w, kSetPassword, password_hash, *account_id);
      exec(w, kDeleteSessions, *account_id);
      exec(w, kDeleteTokens, *account_id, kind_name(TokenKind::Reset));
      return first_account(exec(w, kAccountById, *account_id));
    });
  }

  // Both upserts commit together or not at all. With no share_data, the stored share copy is left
  // as it was.
  void put_copy(int64_t account_id, const std::string& copy, const std::optional<std::string>& share_data,
                int64_t now) override {
    write([&](pqxx::transaction_base& w) {
      exec(w, kPutCopy, account_id, copy, now);
      if (share_data) exec(w, kPutShareCopy, account_id, *share_data, now);
      return 0;
    });
  }

  std::optional<StoredCopy> copy(int64_t account_id) override {
    return read([&](pqxx::transaction_base& t) -> std::optional<StoredCopy> {
      auto r = exec(t, kCopy, account_id);
      if (r.empty()) return std::nullopt;
      return StoredCopy{r[0][0].as<std::string>(), r[0][1].as<int64_t>()};
    });
  }

  void put_share_link(int64_t account_id, const std::string& hash, const std::string& nonce,
                      int64_t expires_at) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kPutShareLink, account_id, hash, nonce, expires_at), 0; });
  }

  std::optional<ShareLink> share_link(int64_t account_id) override {
    return read([&](pqxx::transaction_base& t) { return link(exec(t, kShareLink, account_id)); });
  }

  // The share copy is deleted even when there was no link. The result reflects the link row only.
  bool revoke_share_link(int64_t account_id) override {
    return write([&](pqxx::transaction_base& w) {
      auto r = exec(w, kDeleteShareLink, account_id);
      exec(w, kDeleteShareCopy, account_id);
      return r.affected_rows() > 0;
    });
  }

  std::optional<ShareLink> share_link_by_token(const std::string& hash) override {
    return read([&](pqxx::transaction_base& t) { return link(exec(t, kShareLinkByToken, hash)); });
  }

  // With no row, this returns a default SharedCopy: empty share_data and updated_at 0.
  SharedCopy shared_copy(int64_t account_id) override {
    return read([&](pqxx::transaction_base& t) {
      auto r = exec(t, kSharedCopy, account_id);
      if (r.empty()) return SharedCopy{};
      return SharedCopy{r[0][0].as<std::string>(), r[0][1].as<int64_t>()};
    });
  }

  void add_feedback(std::optional<int64_t> account_id, const std::string& message, const std::string& name,
                    const std::string& email, int64_t now) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kAddFeedback, account_id, message, name, email, now), 0; });
  }

  int64_t feedback_count() override {
    return read([](pqxx::transaction_base& t) { return exec(t, kFeedbackCount)[0][0].as<int64_t>(); });
  }

  std::vector<FeedbackEntry> feedback(int limit) override {
    return read([&](pqxx::transaction_base& t) {
      std::vector<FeedbackEntry> out;
      // account_id is NULL for feedback without an account, including an account later deleted (ON
      // DELETE SET NULL). It is read as nullopt.
      for (const auto& r : exec(t, kFeedback, limit)) {
        FeedbackEntry e{r[0].as<int64_t>(),     std::nullopt,           r[2].as<std::string>(),
                        r[3].as<std::string>(), r[4].as<std::string>(), r[5].as<int64_t>()};
        if (!r[1].is_null()) e.account_id = r[1].as<int64_t>();
        out.push_back(std::move(e));
      }
      return out;
    });
  }

  RateCount count_hit(const std::string& key, int64_t window, int64_t now) override {
    return write([&](pqxx::transaction_base& w) {
      // Argument order matches kCountHit: key as $1, now as $2, window as $3.
      auto r = exec(w, kCountHit, key, now, window);
      return RateCount{r[0][0].as<int64_t>(), r[0][1].as<int64_t>()};
    });
  }

  void take_back_hit(const std::string& key, int64_t window_end) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kTakeBackHit, key, window_end), 0; });
  }

  void queue_mail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kQueueMail, to, subject, body, now), 0; });
  }

  // The returned attempts already includes this claim. With nothing due, the UPDATE matches no row
  // and returns nullopt.
  std::optional<QueuedMail> claim_mail(int64_t now, int64_t lease) override {
    return write([&](pqxx::transaction_base& w) -> std::optional<QueuedMail> {
      auto r = exec(w, kClaimMail, now, lease);
      if (r.empty()) return std::nullopt;
      return QueuedMail{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::string>(),
                        r[0][3].as<std::string>(), r[0][4].as<int64_t>()};
    });
  }

  void remove_mail(int64_t id) override {
    write([&](pqxx::transaction_base& w) { return exec(w, kRemoveMail, id), 0; });
  }

  void retry_mail_at(int64_t id, int64_t when) override {
    // when binds to $1 and id to $2, the reverse of this method's parameter order.
    write([&](pqxx::transaction_base& w) { return exec(w, kRetryMailAt, when, id), 0; });
  }

  // Sessions and tokens are cleared first, so their counts cover only expired rows. Deleting an
  // unverified account cascades to its sessions, tokens, copies and links. Those cascaded rows are
  // counted only as accounts, and its feedback keeps a NULL account. created_at <
  // unverified_before is strict.
  PurgeResult purge_expired(int64_t now, int64_t unverified_before) override {
    return write([&](pqxx::transaction_base& w) {
      PurgeResult r;
      r.sessions = w.exec_params("DELETE FROM sessions WHERE expires_at <= $1", now).affected_rows();
      r.tokens = w.exec_params("DELETE FROM tokens WHERE expires_at <= $1", now).affected_rows();
      r.rate_counters = w.exec_params("DELETE FROM rate_counters WHERE window_end <= $1", now).affected_rows();
      r.unverified_accounts =
          w.exec_params("DELETE FROM accounts WHERE NOT email_verified AND created_at < $1", unverified_before)
              .affected_rows();
      return r;
    });
  }

  StoreCounts counts(int64_t now) override {
    return read([&](pqxx::transaction_base& t) {
      auto r = exec(t, kCounts, now)[0];
      return StoreCounts{r[0].as<int64_t>(), r[1].as<int64_t>(), r[2].as<int64_t>(), r[3].as<int64_t>(),
                         r[4].as<int64_t>(), r[5].as<int64_t>(), r[6].as<int64_t>()};
    });
  }

  int schema_version() override {
    return read([](pqxx::transaction_base& t) { return exec(t, kSchemaVersion)[0][0].as<int>(); });
  }

 private:
  // Applies the migrations this database has not seen, all in one transaction;
  // processes starting together wait for each other on the advisory lock.
  void migrate() {
    // The advisory lock is scoped to the transaction and released at commit. A second process
    // waits, then reads the versions the first recorded and skips them.
    write([](pqxx::transaction_base& w) {
      w.exec("SELECT pg_advisory_xact_lock(7365271)");
      w.exec(kVersionTable);
      // A database newer than this program is refused rather than run against unknown tables.
      int version = w.exec(kSchemaVersion.text)[0][0].as<int>();
      if (version > latest_schema_version())
        throw StoreError("the database has schema version " + std::to_string(version) +
                         ", newer than this program knows (" + std::to_string(latest_schema_version()) + ")");
      for (const Migration& m : migrations(Dialect::Postgres)) {
        if (m.version <= version) continue;
        // Each migration's SQL is followed by its version row. An error anywhere rolls back every
        // migration and version row of this run.
        w.exec(m.sql);
        w.exec_params(
            "INSERT INTO schema_migrations(version, applied_at) VALUES($1, (extract(epoch from now()) * 1000)::bigint)",
            m.version);
      }
      return 0;
    });
  }

  // Column order account_id, nonce, expires_at matches both kShareLink and kShareLinkByToken.
  static std::optional<ShareLink> link(const pqxx::result& r) {
    if (r.empty()) return std::nullopt;
    return ShareLink{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<int64_t>()};
  }

  // Tokens are single use: the row is gone after this call whatever the result. Expiry uses <=,
  // the same boundary as sessions.
  static std::optional<int64_t> take_token(pqxx::transaction_base& w, TokenKind kind, const std::string& hash,
                                           int64_t now) {
    auto r = exec(w, kTakeToken, hash, kind_name(kind));
    if (r.empty() || r[0][1].as<int64_t>() <= now) return std::nullopt;
    return r[0][0].as<int64_t>();
  }

  // One statement that writes nothing, outside a transaction block: no BEGIN
  // and COMMIT round trips.
  template <typename F>
  std::invoke_result_t<F&, pqxx::transaction_base&> read(F&& body) {
    return run<pqxx::nontransaction>(std::forward<F>(body));
  }

  // Writes run in a transaction, so a write of several statements is whole or
  // not at all, and one that fails before COMMIT can safely be tried again.
  template <typename F>
  std::invoke_result_t<F&, pqxx::transaction_base&> write(F&& body) {
    return run<pqxx::work>(std::forward<F>(body));
  }

  // Runs the body on a pooled connection; a connection that broke is replaced
  // and the body tried once more.
  template <typename Tx, typename F>
  std::invoke_result_t<F&, pqxx::transaction_base&> run(F&& body) {
    // The body may run twice. After a broken connection, the connection's place is returned empty,
    // and the second attempt may get that place and open a fresh connection. A second break
    // throws. The body must therefore affect only the transaction and its own result.
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<pqxx::connection> conn = acquire();
      try {
        // A null connection is a place freed by a broken one. If opening fails, broken_connection
        // returns the place again.
        if (!conn) conn = std::make_unique<pqxx::connection>(url_);
        Tx t(*conn);
        auto result = body(static_cast<pqxx::transaction_base&>(t));
        t.commit();
        release(std::move(conn));
        return result;
      } catch (const pqxx::broken_connection& e) {
        release(nullptr);
        if (attempt >= 1) throw StoreError(std::string("postgresql: ") + e.what());
      } catch (const pqxx::in_doubt_error& e) {
        release(nullptr);
        throw StoreError(std::string("postgresql: ") + e.what());
      } catch (const std::exception& e) {
        // A connection that is still open goes back to the pool after an ordinary SQL error. A
        // closed one frees its place.
        release(conn && conn->is_open() ? std::move(conn) : nullptr);
        throw StoreError(std::string("postgresql: ") + e.what());
      }
    }
  }

  // Callers waiting for a connection are served in the order they came, so
  // under load each waits about as long as the others.
  struct Waiter {
    std::condition_variable ready;
    bool served = false;
    std::unique_ptr<pqxx::connection> conn;  // null when served a broken one's place
  };

  // A new caller joins the queue whenever anyone is waiting, even if a connection is idle, so it
  // cannot pass earlier waiters.
  std::unique_ptr<pqxx::connection> acquire() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
      if (missing_ > 0) {
        --missing_;
        return nullptr;  // the caller opens a new connection in place of a broken one
      }
    }
    // The Waiter lives on this stack frame. release removes it from waiters_ before setting
    // served, so the pointer is never used after this returns.
    Waiter me;
    waiters_.push_back(&me);
    // The predicate guards against spurious wakeups. Only release sets served.
    me.ready.wait(lock, [&] { return me.served; });
    // Null means this caller takes over a broken connection's place and opens a new one in run.
    return std::move(me.conn);
  }

  // Hands the connection (or, for null, the place of a broken one) to the
  // longest waiting caller, or back to the pool.
  void release(std::unique_ptr<pqxx::connection> conn) {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty()) {
      Waiter* next = waiters_.front();
      waiters_.pop_front();
      next->conn = std::move(conn);
      next->served = true;
      next->ready.notify_one();
    } else if (conn) {
      idle_.push_back(std::move(conn));
    } else {
      // missing_ counts places whose connections broke. acquire hands them out as null so the pool
      // returns to its full size.
      ++missing_;
    }
  }

  std::string url_;
  std::mutex mutex_;
  // Connections free for use. acquire takes from the back.
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  // Callers waiting for a connection, oldest at the front.
  std::deque<Waiter*> waiters_;
  int missing_ = 0;
};

#undef ACCOUNT_COLUMNS

}  // namespace

// Constructor failures, including connection errors, become StoreError, so callers catch one type.
// A StoreError from migrate is rethrown unchanged.
std::unique_ptr<Store> open_postgres_store(const std::string& url, int connections) {
  try {
    return std::make_unique<PostgresStore>(url, connections);
  } catch (const StoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw StoreError(std::string("postgresql: ") + e.what());
  }
}

}  // namespace tessary
