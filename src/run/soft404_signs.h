// Soft 404s: a 2xx answer that is a "not found" page. Two signs:
//
// - The title says so, in a common form (TitleSaysNotFound): one of the
//   title's parts (split at " | ", " - ", " – ", " — ", " :: ", " · ", " • ",
//   " » ", " « ", " / ", and after a leading "404:" or "Error 404:") reads,
//   once "Oops"/"Sorry" before it and "404" or "Error" around it are set
//   aside, as a form of the table in soft404_signs.cpp ("Page not found",
//   "Seite nicht gefunden", "Page introuvable", "页面不存在", ...) or as
//   "404" itself ("404", "Error 404", "404 Page"). Words are read as
//   phrases.h reads them. A title that only holds a 404 among its words
//   ("Model 404 review", "Peugeot 404") is none.
// - The answer is the host's answer to a random path (SameAsProbe): the
//   probe is a GET of ProbePath() on the same host, and a host whose probe
//   gets a real 404 or 410 (HostAnswersHonestly) needs no comparison. The
//   link's page is the probe's when both are 2xx and
//   * both were redirected and ended at the same address, or at addresses
//     that differ only where each names its own path ("/404?from=/old" and
//     "/404?from=/linkpeek-check-..."), the link not ending on its own path
//     (an http to https upgrade of itself, a slash added) nor on a sign-in
//     page (IsSignInPage: a site that asks for a login everywhere), or
//   * their titles are the same (CPageText::SameTitle) and their text
//     fingerprints at most kSoft404Distance apart, the link's page having
//     at least kMinSoft404Words words: a host that answers every path with
//     the same empty shell (a script that builds the page) cannot tell a
//     page that is gone from one that is there.
//   A link to its site's root (IsSiteRoot, no query) is never one: a site
//   may answer every unknown path with its home page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "retrieval/text_fingerprint.h"

// Two "not found" pages of the same site for two paths read about 12 bits
// apart on made-up news pages, 24 when the page names the path in two long
// blocks; another article of the site 47 or more.
constexpr int kSoft404Distance = 28;
constexpr std::size_t kMinSoft404Words = 10;

// What the comparison reads of one answer (the link's, or the probe's).
struct CPageSummary {
    int nStatus = 0;
    std::string strURL;       // the address asked for
    std::string strFinalURL;  // the address that answered, after the redirects
    std::string strTitle;     // CPageText::Title()
    CTextFingerprint fingerprint;
    std::size_t nWords = 0;  // words of the visible text (CountWords of CPageText::Text())
};

// The evidence SameAsProbe gives.
constexpr const char* kSoft404ProbeEvidence = "same page as a random path on the host";
// The evidence TitleSaysNotFound gives.
constexpr const char* kSoft404TitleEvidence = "the title says the page was not found";

bool TitleSaysNotFound(std::string_view strTitle);

bool SameAsProbe(const CPageSummary& link, const CPageSummary& probe);

// An unguessable path no site has: "/linkpeek-check-" and 16 hex digits from
// the system's random source.
std::string ProbePath();
// The probe's address for a link: the link's scheme and host (and port)
// with ProbePath(); empty for a link that is no http(s) address.
std::string ProbeURL(std::string_view strLinkURL);

// The probe's final status says the host answers a missing path honestly.
bool HostAnswersHonestly(int nProbeStatus);
