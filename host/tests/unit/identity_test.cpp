/*
 * Checks that the identity constants are built from one another, and that the injected bridge
 * script compares against the same scheme, host and handler name that the GTK page origin reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge_script.h"
#include "identity.h"
#include "platform/gtk/page_origin.h"

namespace {

namespace id = tessary::identity;

TEST(Identity, NamesAreMadeOfTheirParts) {
  EXPECT_EQ(std::to_string(id::kVersionMajor) + "." + std::to_string(id::kVersionMinor) + "." +
                std::to_string(id::kVersionPatch),
            id::kVersion);
  EXPECT_EQ(std::string(id::kUserAgent), std::string(id::kProductName) + "-Desktop/" + id::kVersion);
  EXPECT_EQ(std::string(id::kStartUrl), std::string(id::kScheme) + "://" + id::kHost + "/");
}

// The bridge compares against the same origin and handler the host uses.
TEST(Identity, BridgeScriptUsesTheHostsOriginAndHandler) {
  const tessary::gtk::PageOrigin& page = tessary::gtk::page_origin();
  EXPECT_EQ(page.start_url(), std::string(id::kStartUrl));
  const std::string script = tessary::bridge_script(page.protocol, page.host);
  // The script's checks are found by searching its text. location.protocol includes the trailing
  // colon, which is why ':' is appended to the scheme.
  EXPECT_NE(script.find("location.protocol !== \"" + std::string(id::kScheme) + ":\""), std::string::npos);
  EXPECT_NE(script.find("location.host !== \"" + std::string(id::kHost) + "\""), std::string::npos);
  EXPECT_NE(script.find("handlers[\"" + std::string(tessary::kBridgeHandlerName) + "\"]"), std::string::npos);
}

}  // namespace
