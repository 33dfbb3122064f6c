// Where the window's pages come from: the program's own asset scheme, or, in
// the development build only (TESSARY_DEV_SERVER, `make dev`), the front
// end's development server on loopback. The shipped program is built without
// it and never loads a page from elsewhere.
#pragma once

#include <string>

#include "identity.h"

namespace tessary::gtk {

struct PageOrigin {
  std::string protocol;  // "tessary:"
  std::string host;  // "localhost"
  std::string start_url() const { return protocol + "//" + host + "/"; }
};

inline const PageOrigin& page_origin() {
#ifdef TESSARY_DEV_SERVER
  static const PageOrigin origin{"http:", TESSARY_DEV_SERVER};
#else
  static const PageOrigin origin{std::string(identity::kScheme) + ":", identity::kHost};
#endif
  return origin;
}

// The per-user folder's name: the development build keeps its own, so its
// cookies, drafts and backups never mix with the installed program's.
inline std::string app_directory_name() {
#ifdef TESSARY_DEV_SERVER
  return std::string(identity::kAppId) + "-dev";
#else
  return identity::kAppId;
#endif
}

}  // namespace tessary::gtk
