// PostgreSQL backend: a small pool of connections; several service processes
// may share one database, so nothing is cached in the process.
#include <condition_variable>
#include <type_traits>
#include <mutex>
#include <pqxx/pqxx>
#include <vector>

#include "schema.h"
#include "store.h"

namespace tessary {
namespace {

const char* kindName(TokenKind kind) { return kind == TokenKind::Verify ? "verify" : "reset"; }

const char* kAccountColumns = "id, email, first_name, password_hash, encryption_salt, email_verified";

Account accountFromRow(const pqxx::row& r) {
  return Account{r[0].as<int64_t>(), r[1].as<std::string>(), r[2].as<std::string>(), r[3].as<std::string>(),
                 r[4].as<std::string>(), r[5].as<bool>()};
}

std::optional<Account> firstAccount(const pqxx::result& r) {
  if (r.empty()) return std::nullopt;
  return accountFromRow(r[0]);
}

class PostgresStore final : public Store {
 public:
  PostgresStore(const std::string& url, int size) : url_(url) {
    for (int i = 0; i < size; ++i) idle_.push_back(std::make_unique<pqxx::connection>(url_));
    migrate();
  }

  std::optional<Account> createAccount(const Account& a, int64_t now) override {
    return run([&](pqxx::work& w) -> std::optional<Account> {
      auto r = w.exec_params(
          "INSERT INTO accounts(email, first_name, password_hash, encryption_salt, email_verified, created_at) "
          "VALUES($1,$2,$3,$4,$5,$6) ON CONFLICT(email) DO NOTHING RETURNING id",
          a.email, a.firstName, a.passwordHash, a.encryptionSalt, a.emailVerified, now);
      if (r.empty()) return std::nullopt;
      Account created = a;
      created.id = r[0][0].as<int64_t>();
      return created;
    });
  }

  std::optional<Account> accountByEmail(const std::string& email) override {
    return run([&](pqxx::work& w) {
      return firstAccount(w.exec_params(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE email=$1", email));
    });
  }

  std::optional<Account> accountById(int64_t id) override {
    return run([&](pqxx::work& w) {
      return firstAccount(w.exec_params(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id=$1", id));
    });
  }

  void setFirstName(int64_t id, const std::string& firstName) override {
    run([&](pqxx::work& w) { return w.exec_params("UPDATE accounts SET first_name=$1 WHERE id=$2", firstName, id), 0; });
  }

  void deleteAccount(int64_t id) override {
    run([&](pqxx::work& w) { return w.exec_params("DELETE FROM accounts WHERE id=$1", id), 0; });
  }

  void addSession(const std::string& hash, int64_t accountId, int64_t expiresAt) override {
    run([&](pqxx::work& w) {
      return w.exec_params("INSERT INTO sessions(token_hash, account_id, expires_at) VALUES($1,$2,$3)", hash,
                           accountId, expiresAt),
             0;
    });
  }

  std::optional<Account> sessionAccount(const std::string& hash, int64_t now) override {
    return run([&](pqxx::work& w) -> std::optional<Account> {
      auto r = w.exec_params(
          "SELECT a.id, a.email, a.first_name, a.password_hash, a.encryption_salt, a.email_verified, s.expires_at "
          "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash=$1",
          hash);
      if (r.empty()) return std::nullopt;
      if (r[0][6].as<int64_t>() <= now) {
        w.exec_params("DELETE FROM sessions WHERE token_hash=$1", hash);
        return std::nullopt;
      }
      return accountFromRow(r[0]);
    });
  }

  void deleteSession(const std::string& hash) override {
    run([&](pqxx::work& w) { return w.exec_params("DELETE FROM sessions WHERE token_hash=$1", hash), 0; });
  }

  void addToken(TokenKind kind, const std::string& hash, int64_t accountId, int64_t expiresAt) override {
    run([&](pqxx::work& w) {
      return w.exec_params("INSERT INTO tokens(token_hash, kind, account_id, expires_at) VALUES($1,$2,$3,$4)", hash,
                           kindName(kind), accountId, expiresAt),
             0;
    });
  }

  bool verifyEmail(const std::string& hash, int64_t now) override {
    return run([&](pqxx::work& w) {
      auto accountId = takeToken(w, TokenKind::Verify, hash, now);
      if (!accountId) return false;
      w.exec_params("UPDATE accounts SET email_verified=TRUE WHERE id=$1", *accountId);
      w.exec_params("DELETE FROM tokens WHERE account_id=$1 AND kind='verify'", *accountId);
      return true;
    });
  }

  std::optional<Account> resetPassword(const std::string& hash, const std::string& passwordHash, int64_t now) override {
    return run([&](pqxx::work& w) -> std::optional<Account> {
      auto accountId = takeToken(w, TokenKind::Reset, hash, now);
      if (!accountId) return std::nullopt;
      w.exec_params("UPDATE accounts SET password_hash=$1, email_verified=TRUE WHERE id=$2", passwordHash, *accountId);
      w.exec_params("DELETE FROM sessions WHERE account_id=$1", *accountId);
      w.exec_params("DELETE FROM tokens WHERE account_id=$1 AND kind='reset'", *accountId);
      return firstAccount(
          w.exec_params(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id=$1", *accountId));
    });
  }

  void putCopy(int64_t accountId, const std::string& copy, const std::optional<std::string>& shareData,
               int64_t now) override {
    run([&](pqxx::work& w) {
      w.exec_params(
          "INSERT INTO copies(account_id, copy, updated_at) VALUES($1,$2,$3) "
          "ON CONFLICT(account_id) DO UPDATE SET copy=excluded.copy, updated_at=excluded.updated_at",
          accountId, copy, now);
      if (shareData)
        w.exec_params(
            "INSERT INTO share_copies(account_id, share_data, updated_at) VALUES($1,$2,$3) "
            "ON CONFLICT(account_id) DO UPDATE SET share_data=excluded.share_data, updated_at=excluded.updated_at",
            accountId, *shareData, now);
      return 0;
    });
  }

  std::optional<StoredCopy> copy(int64_t accountId) override {
    return run([&](pqxx::work& w) -> std::optional<StoredCopy> {
      auto r = w.exec_params("SELECT copy, updated_at FROM copies WHERE account_id=$1", accountId);
      if (r.empty()) return std::nullopt;
      return StoredCopy{r[0][0].as<std::string>(), r[0][1].as<int64_t>()};
    });
  }

  void putShareLink(int64_t accountId, const std::string& hash, const std::string& nonce, int64_t expiresAt) override {
    run([&](pqxx::work& w) {
      return w.exec_params(
                 "INSERT INTO share_links(account_id, token_hash, nonce, expires_at) VALUES($1,$2,$3,$4) "
                 "ON CONFLICT(account_id) DO UPDATE SET token_hash=excluded.token_hash, nonce=excluded.nonce, "
                 "expires_at=excluded.expires_at",
                 accountId, hash, nonce, expiresAt),
             0;
    });
  }

  std::optional<ShareLink> shareLink(int64_t accountId) override {
    return run([&](pqxx::work& w) {
      return link(w.exec_params("SELECT account_id, nonce, expires_at FROM share_links WHERE account_id=$1", accountId));
    });
  }

  bool revokeShareLink(int64_t accountId) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params("DELETE FROM share_links WHERE account_id=$1", accountId);
      w.exec_params("DELETE FROM share_copies WHERE account_id=$1", accountId);
      return r.affected_rows() > 0;
    });
  }

  std::optional<ShareLink> shareLinkByToken(const std::string& hash) override {
    return run([&](pqxx::work& w) {
      return link(w.exec_params("SELECT account_id, nonce, expires_at FROM share_links WHERE token_hash=$1", hash));
    });
  }

  SharedCopy sharedCopy(int64_t accountId) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params("SELECT share_data, updated_at FROM share_copies WHERE account_id=$1", accountId);
      if (r.empty()) return SharedCopy{};
      return SharedCopy{r[0][0].as<std::string>(), r[0][1].as<int64_t>()};
    });
  }

  void addFeedback(std::optional<int64_t> accountId, const std::string& message, const std::string& name,
                   const std::string& email, int64_t now) override {
    run([&](pqxx::work& w) {
      return w.exec_params("INSERT INTO feedback(account_id, message, name, email, created_at) VALUES($1,$2,$3,$4,$5)",
                           accountId, message, name, email, now),
             0;
    });
  }

  int64_t feedbackCount() override {
    return run([](pqxx::work& w) { return w.exec("SELECT count(*) FROM feedback")[0][0].as<int64_t>(); });
  }

  std::vector<FeedbackEntry> feedback(int limit) override {
    return run([&](pqxx::work& w) {
      std::vector<FeedbackEntry> out;
      for (const auto& r : w.exec_params(
               "SELECT id, account_id, message, name, email, created_at FROM feedback ORDER BY id DESC LIMIT $1", limit)) {
        FeedbackEntry e{r[0].as<int64_t>(), std::nullopt, r[2].as<std::string>(), r[3].as<std::string>(),
                        r[4].as<std::string>(), r[5].as<int64_t>()};
        if (!r[1].is_null()) e.accountId = r[1].as<int64_t>();
        out.push_back(std::move(e));
      }
      return out;
    });
  }

  RateCount countHit(const std::string& key, int64_t window, int64_t now) override {
    return run([&](pqxx::work& w) {
      // The upsert locks the counter's row, so hits from every process count in turn.
      auto r = w.exec_params(
          "INSERT INTO rate_counters(counter_key, window_end, hits) VALUES($1, $2::bigint + $3::bigint, 1) "
          "ON CONFLICT(counter_key) DO UPDATE SET "
          "hits = CASE WHEN rate_counters.window_end <= $2 THEN 1 ELSE rate_counters.hits + 1 END, "
          "window_end = CASE WHEN rate_counters.window_end <= $2 THEN excluded.window_end "
          "ELSE rate_counters.window_end END "
          "RETURNING hits, window_end",
          key, now, window);
      return RateCount{r[0][0].as<int64_t>(), r[0][1].as<int64_t>()};
    });
  }

  void takeBackHit(const std::string& key, int64_t windowEnd) override {
    run([&](pqxx::work& w) {
      return w.exec_params(
                 "UPDATE rate_counters SET hits = hits - 1 WHERE counter_key=$1 AND window_end=$2 AND hits > 0", key,
                 windowEnd),
             0;
    });
  }

  void queueMail(const std::string& to, const std::string& subject, const std::string& body, int64_t now) override {
    run([&](pqxx::work& w) {
      return w.exec_params(
                 "INSERT INTO mail_queue(recipient, subject, body, next_attempt_at, created_at) VALUES($1,$2,$3,$4,$4)",
                 to, subject, body, now),
             0;
    });
  }

  std::optional<QueuedMail> claimMail(int64_t now, int64_t lease) override {
    return run([&](pqxx::work& w) -> std::optional<QueuedMail> {
      // SKIP LOCKED: senders in other processes take other messages meanwhile.
      auto r = w.exec_params(
          "UPDATE mail_queue SET attempts = attempts + 1, next_attempt_at = $1::bigint + $2::bigint WHERE id = "
          "(SELECT id FROM mail_queue WHERE next_attempt_at <= $1 ORDER BY next_attempt_at, id LIMIT 1 "
          "FOR UPDATE SKIP LOCKED) RETURNING id, recipient, subject, body, attempts",
          now, lease);
      if (r.empty()) return std::nullopt;
      return QueuedMail{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<std::string>(),
                        r[0][3].as<std::string>(), r[0][4].as<int64_t>()};
    });
  }

  void removeMail(int64_t id) override {
    run([&](pqxx::work& w) { return w.exec_params("DELETE FROM mail_queue WHERE id=$1", id), 0; });
  }

  void retryMailAt(int64_t id, int64_t when) override {
    run([&](pqxx::work& w) { return w.exec_params("UPDATE mail_queue SET next_attempt_at=$1 WHERE id=$2", when, id), 0; });
  }

  PurgeResult purgeExpired(int64_t now, int64_t unverifiedBefore) override {
    return run([&](pqxx::work& w) {
      PurgeResult r;
      r.sessions = w.exec_params("DELETE FROM sessions WHERE expires_at <= $1", now).affected_rows();
      r.tokens = w.exec_params("DELETE FROM tokens WHERE expires_at <= $1", now).affected_rows();
      r.rateCounters = w.exec_params("DELETE FROM rate_counters WHERE window_end <= $1", now).affected_rows();
      r.unverifiedAccounts =
          w.exec_params("DELETE FROM accounts WHERE NOT email_verified AND created_at < $1", unverifiedBefore)
              .affected_rows();
      return r;
    });
  }

  StoreCounts counts(int64_t now) override {
    return run([&](pqxx::work& w) {
      auto r = w.exec_params(
          "SELECT (SELECT count(*) FROM accounts), (SELECT count(*) FROM accounts WHERE email_verified), "
          "(SELECT count(*) FROM sessions WHERE expires_at > $1), (SELECT count(*) FROM copies), "
          "(SELECT count(*) FROM share_links WHERE expires_at > $1), (SELECT count(*) FROM feedback), "
          "(SELECT count(*) FROM mail_queue)",
          now)[0];
      return StoreCounts{r[0].as<int64_t>(), r[1].as<int64_t>(), r[2].as<int64_t>(), r[3].as<int64_t>(),
                         r[4].as<int64_t>(), r[5].as<int64_t>(), r[6].as<int64_t>()};
    });
  }

  int schemaVersion() override {
    return run([](pqxx::work& w) {
      return w.exec("SELECT coalesce(max(version), 0) FROM schema_migrations")[0][0].as<int>();
    });
  }

 private:
  // Applies the migrations this database has not seen, all in one transaction;
  // processes starting together wait for each other on the advisory lock.
  void migrate() {
    run([](pqxx::work& w) {
      w.exec("SELECT pg_advisory_xact_lock(7365271)");
      w.exec(kVersionTable);
      int version = w.exec("SELECT coalesce(max(version), 0) FROM schema_migrations")[0][0].as<int>();
      if (version > latestSchemaVersion())
        throw StoreError("the database has schema version " + std::to_string(version) +
                         ", newer than this program knows (" + std::to_string(latestSchemaVersion()) + ")");
      for (const Migration& m : migrations(Dialect::Postgres)) {
        if (m.version <= version) continue;
        w.exec(m.sql);
        w.exec_params(
            "INSERT INTO schema_migrations(version, applied_at) VALUES($1, (extract(epoch from now()) * 1000)::bigint)",
            m.version);
      }
      return 0;
    });
  }

  static std::optional<ShareLink> link(const pqxx::result& r) {
    if (r.empty()) return std::nullopt;
    return ShareLink{r[0][0].as<int64_t>(), r[0][1].as<std::string>(), r[0][2].as<int64_t>()};
  }

  static std::optional<int64_t> takeToken(pqxx::work& w, TokenKind kind, const std::string& hash, int64_t now) {
    auto r = w.exec_params("DELETE FROM tokens WHERE token_hash=$1 AND kind=$2 RETURNING account_id, expires_at", hash,
                           kindName(kind));
    if (r.empty() || r[0][1].as<int64_t>() <= now) return std::nullopt;
    return r[0][0].as<int64_t>();
  }

  // Runs one transaction on a pooled connection; a connection that broke is
  // replaced and the transaction tried once more.
  template <typename F>
  std::invoke_result_t<F&, pqxx::work&> run(F&& body) {
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<pqxx::connection> conn = acquire();
      try {
        if (!conn) conn = std::make_unique<pqxx::connection>(url_);
        pqxx::work w(*conn);
        auto result = body(w);
        w.commit();
        release(std::move(conn));
        return result;
      } catch (const pqxx::broken_connection& e) {
        release(nullptr);
        if (attempt >= 1) throw StoreError(std::string("postgresql: ") + e.what());
      } catch (const pqxx::in_doubt_error& e) {
        release(nullptr);
        throw StoreError(std::string("postgresql: ") + e.what());
      } catch (const std::exception& e) {
        release(conn && conn->is_open() ? std::move(conn) : nullptr);
        throw StoreError(std::string("postgresql: ") + e.what());
      }
    }
  }

  std::unique_ptr<pqxx::connection> acquire() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !idle_.empty() || missing_ > 0; });
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
    --missing_;
    return nullptr;  // the caller opens a new connection in place of a broken one
  }

  void release(std::unique_ptr<pqxx::connection> conn) {
    {
      std::lock_guard lock(mutex_);
      if (conn)
        idle_.push_back(std::move(conn));
      else
        ++missing_;
    }
    ready_.notify_one();
  }

  std::string url_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  int missing_ = 0;
};

}  // namespace

std::unique_ptr<Store> openPostgresStore(const std::string& url, int connections) {
  try {
    return std::make_unique<PostgresStore>(url, connections);
  } catch (const StoreError&) {
    throw;
  } catch (const std::exception& e) {
    throw StoreError(std::string("postgresql: ") + e.what());
  }
}

}  // namespace tessary
