// Moves that are not what they seem: a redirect that takes a link to its
// site's home page (the page is gone, and the site sends what is gone
// home) or to a sign-in page (the page needs a login, or is gone) is
// suspect, and its target must never replace the link in the corrected copy.
//
// - home-page: the link is below its site's root (a root with a query,
//   "/?p=123", is below it) and the target is
//   that site's root: the same host, but for a leading "www.", in either
//   scheme; a root path (IsSiteRoot) with no query.
// - login: the target is a sign-in page: its host's first label, a segment
//   of its path (without an extension: "Login.aspx" is "login"), a pair of
//   segments ("oauth/authorize", "session/new") or a query's name or value
//   is one of the table in move_signs.cpp (login, signin, sign-in, auth,
//   sso, wp-login, ServiceLogin, idp, ...), in any letter case. "/author/"
//   and "/blog/login-tips" are none.
// - A link that is itself its site's root, or itself a sign-in page, is not
//   suspect for it; nor is an upgrade of the same host and path from http
//   to https (IsSchemeUpgrade), which is applied by any redirect code.
#pragma once

#include <string_view>

enum class SuspectMove { none, homePage, login };

SuspectMove SuspectOf(std::string_view strLinkURL, std::string_view strTarget);

// "home-page", "login"; empty for none (the JSON's `suspect` value).
const char* SuspectName(SuspectMove suspect);
// "leads to the site's home page — probably removed", "leads to a sign-in
// page"; empty for none (the page's words).
const char* SuspectText(SuspectMove suspect);

// Whether an address is a sign-in page, as the login kind reads it.
bool IsSignInPage(std::string_view strURL);

// Whether strTo is strFrom with https for http, the host and the path and
// query the same (the host in any letter case; the port may change; an empty
// path is "/").
bool IsSchemeUpgrade(std::string_view strFrom, std::string_view strTo);

// Whether a path is a site's root: "/", "/index.*", "/default.*",
// "/home", "/home.*", a language's root ("/en", "/en/", "/en-us/",
// "/pt_BR/", "/zh-hans/") or its "/en/index.*", in any letter case.
bool IsSiteRoot(std::string_view strPath);
