// `tessary-server admin ...`: commands for whoever runs the service, on the
// database the settings name (the same settings loading as the service).
#pragma once

namespace tessary {

// argv holds the words after "admin". Returns the exit status: 0 done,
// 1 failed, 2 usage error.
int run_admin(int argc, char** argv);

}  // namespace tessary
