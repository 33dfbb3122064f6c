#include "app.h"

namespace tessary {

AppSetup start_app(const StartupContext&) {
  AppSetup setup;
  // api_proxy and the update check join here.
  return setup;
}

}  // namespace tessary
