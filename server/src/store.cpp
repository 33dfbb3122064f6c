/*
 * Picks the backend from the URL scheme. Only the seven-character "sqlite:" prefix is stripped.
 */
#include "store.h"

namespace tessary {

std::unique_ptr<Store> open_store(const std::string& url, int connections) {
  if (url.rfind("sqlite:", 0) == 0) return open_sqlite_store(url.substr(7));
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return open_postgres_store(url, connections);
  throw StoreError("database must be sqlite:<path> or postgresql://...");
}

}  // namespace tessary
