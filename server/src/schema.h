// The one schema both backends use, as numbered migrations. Each backend applies
// the migrations its database has not seen yet, in one transaction, and records
// each number in schema_migrations.
#pragma once
#include <string>
#include <vector>

namespace tessary {

enum class Dialect { Sqlite, Postgres };

struct Migration {
  int version;
  std::string sql;  // with the dialect's types filled in
};

// Made before the migrations run; the same text serves both backends.
constexpr const char* kVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)";

// Every migration, oldest first.
std::vector<Migration> migrations(Dialect dialect);
int latest_schema_version();

}  // namespace tessary
