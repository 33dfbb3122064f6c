// The injected proxy script, run under Node in a bare page-like context.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jar_test_util.h"
#include "net/api_proxy_script.h"

namespace tessary::net {
namespace {

using namespace testing_util;

TEST(ApiProxyScript, DivertsOnlyApiRequestsOfThePage) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  TempDir dir;
  write_file(dir / "script.js", kApiProxyScript);
  std::string command =
      "node '" TESSARY_NET_TEST_DIR "/api_proxy_script_harness.mjs' '" + (dir / "script.js").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "see the harness output above";
}

}  // namespace
}  // namespace tessary::net
