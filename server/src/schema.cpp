/*
 * Builds the numbered schema migrations for either backend from one set of SQL templates. Each
 * template in kMigrations holds placeholders that fill swaps for the dialect's column types.
 * migrations numbers the templates from 1 in array order, and latest_schema_version is the array
 * length. A database records applied migrations by number, so a new migration goes at the end of
 * the array and existing entries keep their place and text.
 */
#include "schema.h"

#include <utility>

namespace tessary {
namespace {

// {id}: a growing primary key; {int}: 64-bit integer; {bool}/{false}: a flag.
// Migration 1 is the schema the service had before it kept a version, written
// with IF NOT EXISTS so that it also adopts such a database as it stands.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id {id},
  email TEXT NOT NULL UNIQUE,
  first_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  encryption_salt TEXT NOT NULL,
  email_verified {bool} NOT NULL DEFAULT {false},
  created_at {int} NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id {int} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at {int} NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  account_id {int} NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires_at {int} NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id);
CREATE TABLE IF NOT EXISTS copies (
  account_id {int} PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  copy TEXT NOT NULL,
  updated_at {int} NOT NULL);
CREATE TABLE IF NOT EXISTS share_copies (
  account_id {int} PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  share_data TEXT NOT NULL,
  updated_at {int} NOT NULL);
CREATE TABLE IF NOT EXISTS share_links (
  account_id {int} PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  nonce TEXT NOT NULL,
  expires_at {int} NOT NULL);
CREATE TABLE IF NOT EXISTS feedback (
  id {id},
  account_id {int} REFERENCES accounts(id) ON DELETE SET NULL,
  message TEXT NOT NULL,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  created_at {int} NOT NULL);
)sql",
    // Rate-limit counters shared by every process, the mail queue, and the
    // indexes the purge walks.
    R"sql(
CREATE TABLE rate_counters (
  counter_key TEXT PRIMARY KEY,
  window_end {int} NOT NULL,
  hits {int} NOT NULL);
CREATE INDEX rate_counters_window_end ON rate_counters(window_end);
CREATE TABLE mail_queue (
  id {id},
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  attempts {int} NOT NULL DEFAULT 0,
  next_attempt_at {int} NOT NULL,
  created_at {int} NOT NULL);
CREATE INDEX mail_queue_next_attempt ON mail_queue(next_attempt_at);
CREATE INDEX sessions_expires ON sessions(expires_at);
CREATE INDEX tokens_expires ON tokens(expires_at);
CREATE INDEX accounts_created ON accounts(created_at);
)sql",
};

// Takes sql by value and returns the edited copy. Each placeholder in words is replaced everywhere
// before the next one is handled; for example, with SQLite "{id}" becomes "INTEGER PRIMARY KEY
// AUTOINCREMENT" and "{int} NOT NULL" becomes "INTEGER NOT NULL".
std::string fill(std::string sql, Dialect dialect) {
  const bool pg = dialect == Dialect::Postgres;
  const std::pair<const char*, const char*> words[] = {
      {"{id}", pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"{int}", pg ? "BIGINT" : "INTEGER"},
      {"{bool}", pg ? "BOOLEAN" : "INTEGER"},
      {"{false}", pg ? "FALSE" : "0"},
  };
  // The next search starts where the replacement began. This ends only because no replacement text
  // contains a placeholder.
  for (const auto& [from, to] : words)
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at))
      sql.replace(at, std::string(from).size(), to);
  return sql;
}

}  // namespace

// version is pre-incremented, so the first template gets 1 and the second gets 2. The numbers run
// without gaps, oldest first.
std::vector<Migration> migrations(Dialect dialect) {
  std::vector<Migration> out;
  int version = 0;
  for (const char* sql : kMigrations) out.push_back({++version, fill(sql, dialect)});
  return out;
}

// Equals the highest version, because versions run from 1 to the array length.
int latest_schema_version() { return static_cast<int>(std::size(kMigrations)); }

}  // namespace tessary
