// The result page: an HTML page written piece by piece while a run goes on.
// CReferences writes the head and the end, CAnchor the entries (their members
// are declared with those classes); this header holds what they share.
#pragma once

#include <string>

// Where the page's two maker links point.
constexpr char g_szMakerHome[] = "http://www.linkpeek.example/";

// "<A HREF=...>text</A>" to url, made the way an anchor's own link is made.
std::string MakeLinkTo(const std::string& url, const std::string& text);

// Server text for the page: & < > " as entities.
std::string EscapeText(const std::string& str);
// A URL for inside HREF="...": only " < > as entities, so an & stays as written.
std::string EscapeHref(const std::string& str);
