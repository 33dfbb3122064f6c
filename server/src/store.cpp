#include "store.h"

namespace tessary {

std::unique_ptr<Store> openStore(const std::string& url, int connections) {
  if (url.rfind("sqlite:", 0) == 0) return openSqliteStore(url.substr(7));
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
    return openPostgresStore(url, connections);
  throw StoreError("database must be sqlite:<path> or postgresql://...");
}

}  // namespace tessary
