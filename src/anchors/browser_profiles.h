// The short names that stand for a browser's own bookmarks: "firefox",
// "chromium", "chrome", "brave" and "edge" (in any letter case), and how the
// bookmarks file of the browser's default profile is found.
// - Where: the usual places on Linux, each the browser's own folder of
//   profiles, the Snap and Flatpak ones among them; $HOME and
//   $XDG_CONFIG_HOME as set:
//     firefox   ~/.mozilla/firefox, $XDG_CONFIG_HOME/mozilla/firefox,
//               ~/snap/firefox/common/.mozilla/firefox,
//               ~/.var/app/org.mozilla.firefox/.mozilla/firefox
//     chromium  $XDG_CONFIG_HOME/chromium, ~/snap/chromium/common/chromium,
//               ~/.var/app/org.chromium.Chromium/config/chromium
//     chrome    $XDG_CONFIG_HOME/google-chrome,
//               ~/.var/app/com.google.Chrome/config/google-chrome
//     brave     $XDG_CONFIG_HOME/BraveSoftware/Brave-Browser,
//               ~/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser
//     edge      $XDG_CONFIG_HOME/microsoft-edge,
//               ~/.var/app/com.microsoft.Edge/config/microsoft-edge
// - Which profile: Firefox's profiles.ini, the Default= of its [Install…]
//   sections first (the profile each installation starts with), then the
//   profile marked Default=1, then the first profile; a Chromium browser's
//   "Local State", its profile.last_used, then "Default", then the profiles
//   it lists. The first of these that holds a bookmarks file (places.sqlite,
//   Bookmarks) is the one.
// - Where several places have one (a browser moved to its Snap leaves its
//   old folder behind), the bookmarks changed last win.
#pragma once

#include <string>
#include <string_view>

// TRUE for one of the short names.
bool IsBrowserName(std::string_view strName);

// The bookmarks file of the named browser's default profile. False, with a
// message naming the places it looked in, when there is none.
bool FindBrowserBookmarks(std::string_view strName, std::string* pstrPath, std::string* pstrError);

// The file the anchor field's text names: an existing regular file as it is
// (a file called "firefox" in the current folder is that file; "./firefox"
// names it always); else a short name, the browser's bookmarks; anything
// else as it is. False, with the message, only for a short name that finds
// nothing.
bool ResolveAnchorName(const std::string& strText, std::string* pstrPath, std::string* pstrError);
