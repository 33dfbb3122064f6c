// Fixed identity of the program. The scheme and host form the page origin
// (tessary://localhost) under which WebKit keys every user's stored chart:
// changing either orphans existing data.
#pragma once

namespace tessary::identity {

inline constexpr const char* kProductName = "Tessary";
inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 4;
inline constexpr int kVersionPatch = 4;
inline constexpr const char* kVersion = "2.4.4";
inline constexpr const char* kUserAgent = "Tessary-Desktop/2.4.4";
// Names the per-user data directory ($XDG_DATA_HOME/app.tessary.Tessary)
// and the cache directory.
inline constexpr const char* kAppId = "app.tessary.Tessary";
inline constexpr const char* kScheme = "tessary";
inline constexpr const char* kHost = "localhost";
inline constexpr const char* kStartUrl = "tessary://localhost/";
inline constexpr const char* kMainWindowLabel = "main";

inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 820;
inline constexpr int kMinWindowWidth = 360;
inline constexpr int kMinWindowHeight = 520;

}  // namespace tessary::identity
