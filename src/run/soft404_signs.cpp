#include "run/soft404_signs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/text.h"
#include "retrieval/page_text.h"
#include "retrieval/web_address.h"
#include "run/move_signs.h"
#include "run/phrases.h"

namespace {

using sv = std::string_view;

// How sites title their "not found" pages, in the phrase form of phrases.h:
// the web servers' and content systems' default pages (nginx and Apache
// "404 Not Found", IIS "The page cannot be found", WordPress "Page not
// found") and the usual wording of sites' own, in English, German, French,
// Spanish, Italian, Portuguese, Dutch, Polish, Russian, Japanese and
// Chinese.
constexpr sv kNotFoundForms[] = {
    // en
    "not found",
    "page not found",
    "file not found",
    "document not found",
    "resource not found",
    "content not found",
    "article not found",
    "post not found",
    "nothing found",
    "page does not exist",
    "this page does not exist",
    "the page does not exist",
    "page doesn't exist",
    "this page doesn't exist",
    "page cannot be found",
    "the page cannot be found",
    "page could not be found",
    "the page could not be found",
    "the page you requested could not be found",
    "the requested page could not be found",
    "that page can't be found",
    "page can't be found",
    "we can't find that page",
    "we couldn't find that page",
    "page missing",
    "file or directory not found",
    // de
    "seite nicht gefunden",
    "die seite wurde nicht gefunden",
    "seite existiert nicht",
    "die seite existiert nicht",
    "nicht gefunden",
    "seite nicht vorhanden",
    // fr
    "page introuvable",
    "page non trouvée",
    "page non trouvee",
    "page inexistante",
    "cette page n'existe pas",
    "la page n'existe pas",
    "la page demandée est introuvable",
    // es
    "página no encontrada",
    "pagina no encontrada",
    "no encontrado",
    "no encontrada",
    "la página no existe",
    "página no existe",
    // it
    "pagina non trovata",
    "pagina non esistente",
    "la pagina non esiste",
    // pt
    "página não encontrada",
    "pagina nao encontrada",
    "página não existe",
    // nl
    "pagina niet gevonden",
    "niet gevonden",
    // pl
    "nie znaleziono strony",
    "strona nie została znaleziona",
    "strona nie istnieje",
    // ru
    "страница не найдена",
    // ja
    "ページが見つかりません",
    "ページが見つかりませんでした",
    "お探しのページは見つかりませんでした",
    // zh
    "找不到页面",
    "页面不存在",
    "页面未找到",
    "找不到网页",
    "找不到網頁",
    "網頁不存在",
    "页面找不到了",
};

// Words set aside before a form ("Oops! Page not found").
constexpr sv kFillers[] = {"oops", "ooops", "whoops", "sorry", "uh", "oh", "ups", "hoppla"};
// Words set aside around it: the code and the word for error.
constexpr sv kAround[] = {"404",    "error", "http", "fehler", "erreur",
                          "errore", "erro",  "fout", "błąd",   "ошибка"};
// What "404" may name: "404 Page", "Error 404 Seite".
constexpr sv kPageWords[] = {"page", "seite", "pagina", "página", "strona", "страница"};

template <std::size_t N>
bool In(const sv (&table)[N], sv word) {
    for (sv entry : table)
        if (entry == word) return true;
    return false;
}

std::vector<sv> Words(sv form) {
    std::vector<sv> words;
    std::size_t n = 0;
    while (n < form.size()) {
        std::size_t nEnd = form.find(' ', n);
        if (nEnd == sv::npos) nEnd = form.size();
        if (nEnd > n) words.push_back(form.substr(n, nEnd - n));
        n = nEnd + 1;
    }
    return words;
}

// Whether the words are only "404" and the words around it, "404" among them.
bool IsCodeOnly(const std::vector<sv>& words) {
    bool b404 = false;
    for (sv word : words) {
        if (!In(kAround, word)) return false;
        b404 = b404 || word == "404";
    }
    return b404;
}

bool SegmentSaysNotFound(sv segment) {
    std::string strForm = PhraseForm(segment);
    std::vector<sv> words = Words(strForm);
    std::size_t nFirst = 0, nEnd = words.size();
    while (nFirst < nEnd && In(kFillers, words[nFirst]))
        ++nFirst;
    bool b404 = false;
    for (; nFirst < nEnd && In(kAround, words[nFirst]); ++nFirst)
        b404 = b404 || words[nFirst] == "404";
    for (; nEnd > nFirst && In(kAround, words[nEnd - 1]); --nEnd)
        b404 = b404 || words[nEnd - 1] == "404";
    if (nFirst == nEnd) return b404;
    if (nEnd - nFirst == 1 && b404 && In(kPageWords, words[nFirst])) return true;
    std::string strRest;
    for (std::size_t i = nFirst; i < nEnd; ++i) {
        if (!strRest.empty()) strRest += ' ';
        strRest.append(words[i]);
    }
    for (sv form : kNotFoundForms)
        if (strRest == form) return true;
    return false;
}

// The separators between a title's parts, as tokens between blanks.
constexpr sv kSeparators[] = {
    "|",
    "-",
    "\xE2\x80\x93",
    "\xE2\x80\x94",
    "::",
    "\xC2\xB7",
    "\xE2\x80\xA2",
    "\xC2\xBB",
    "\xC2\xAB",
    "/",
    "~",
    ">",
    ":",
};

// The title's parts.
std::vector<std::string> Segments(sv title) {
    // A bar splits even without blanks around it ("Not found|Example").
    std::string strTitle;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title[i] == '|') {
            strTitle += " | ";
        } else if (title.substr(i, 3) == "\xEF\xBD\x9C") {  // the full-width bar
            strTitle += " | ";
            i += 2;
        } else {
            strTitle += title[i];
        }
    }
    std::vector<std::string> segments(1);
    std::size_t n = 0;
    while (n < strTitle.size()) {
        while (n < strTitle.size() && static_cast<unsigned char>(strTitle[n]) <= 32)
            ++n;
        std::size_t nStart = n;
        while (n < strTitle.size() && static_cast<unsigned char>(strTitle[n]) > 32)
            ++n;
        sv token = sv(strTitle).substr(nStart, n - nStart);
        if (token.empty()) break;
        if (In(kSeparators, token)) {
            if (!segments.back().empty()) segments.emplace_back();
            continue;
        }
        std::string& strSegment = segments.back();
        if (!strSegment.empty()) strSegment += ' ';
        strSegment.append(token);
        // "Error 404: Page not found": a colon after the code ends a part.
        if (token.size() > 1 && token.back() == ':' && IsCodeOnly(Words(PhraseForm(strSegment))))
            segments.emplace_back();
    }
    return segments;
}

// The address with each of its own path's spellings replaced by one mark:
// where two answers name the path that was asked for.
std::string WithoutOwnPath(const CWebAddress& final, const CWebAddress& asked) {
    const std::string strOrigin =
        final.strScheme + "://" + final.strHost + ":" + std::to_string(final.nPort);
    std::string strText = final.PathAndQuery();  // the host is never the path's
    if (IsSiteRoot(asked.strPath)) return strOrigin + strText;
    std::vector<std::string> spellings;
    for (const std::string& str : {asked.PathAndQuery(), asked.strPath, asked.strPath.substr(1)}) {
        if (str.size() < 2) continue;
        spellings.push_back(str);
        std::string strUpper, strLower;
        for (unsigned char c : str) {
            bool bKeep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
            if (bKeep) {
                strUpper += static_cast<char>(c);
                strLower += static_cast<char>(c);
                continue;
            }
            char sz[4];
            std::snprintf(sz, sizeof sz, "%%%02X", c);
            strUpper += sz;
            std::snprintf(sz, sizeof sz, "%%%02x", c);
            strLower += sz;
        }
        spellings.push_back(strUpper);
        spellings.push_back(strLower);
    }
    // The longest first, so that "/a/b?x" is replaced whole before "/a/b".
    std::ranges::sort(
        spellings, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& strSpelling : spellings) {
        for (std::size_t n = strText.find(strSpelling); n != std::string::npos;
             n = strText.find(strSpelling, n + 1))
            strText.replace(n, strSpelling.size(), "\x01");
    }
    return strOrigin + strText;
}

bool Is2xx(int nStatus) {
    return nStatus >= 200 && nStatus <= 299;
}

}  // namespace

bool TitleSaysNotFound(std::string_view strTitle) {
    for (const std::string& strSegment : Segments(strTitle))
        if (!strSegment.empty() && SegmentSaysNotFound(strSegment)) return true;
    return false;
}

bool SameAsProbe(const CPageSummary& link, const CPageSummary& probe) {
    if (!Is2xx(link.nStatus) || !Is2xx(probe.nStatus)) return false;
    CWebAddress linkAsked, linkFinal, probeAsked, probeFinal;
    if (!ParseWebAddress(link.strURL, &linkAsked) || !ParseWebAddress(probe.strURL, &probeAsked))
        return false;
    // A site's home page is never its "not found" page, whatever the site
    // answers a random path with.
    if (IsSiteRoot(linkAsked.strPath) && !linkAsked.bQuery) return false;
    if (!ParseWebAddress(link.strFinalURL.empty() ? link.strURL : link.strFinalURL, &linkFinal) ||
        !ParseWebAddress(probe.strFinalURL.empty() ? probe.strURL : probe.strFinalURL, &probeFinal))
        return false;

    bool bLinkMoved = linkFinal.strHost != linkAsked.strHost ||
                      linkFinal.PathAndQuery() != linkAsked.PathAndQuery() ||
                      linkFinal.strScheme != linkAsked.strScheme;
    bool bProbeMoved = probeFinal.strHost != probeAsked.strHost ||
                       probeFinal.PathAndQuery() != probeAsked.PathAndQuery() ||
                       probeFinal.strScheme != probeAsked.strScheme;
    // Ending on its own path (an upgrade to https, another host name, a
    // slash added or taken) is no move away from the page.
    auto trimmed = [](const std::string& str) {
        return str.size() > 1 && str.back() == '/' ? str.substr(0, str.size() - 1) : str;
    };
    bool bLinkLeftPath = trimmed(linkFinal.strPath) != trimmed(linkAsked.strPath) ||
                         linkFinal.strQuery != linkAsked.strQuery;
    // A site that sends every path to its sign-in page says nothing of the
    // page: that move is suspect (move_signs.h), not a soft 404.
    if (bLinkMoved && bProbeMoved && bLinkLeftPath && !IsSignInPage(link.strFinalURL) &&
        WithoutOwnPath(linkFinal, linkAsked) == WithoutOwnPath(probeFinal, probeAsked))
        return true;

    return link.nWords >= kMinSoft404Words && CPageText::SameTitle(link.strTitle, probe.strTitle) &&
           FingerprintDistance(link.fingerprint, probe.fingerprint) <= kSoft404Distance;
}

std::string ProbePath() {
    std::random_device random;
    std::uint64_t nBits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char sz[40];
    std::snprintf(sz, sizeof sz, "/linkpeek-check-%016llx", static_cast<unsigned long long>(nBits));
    return sz;
}

std::string ProbeURL(std::string_view strLinkURL) {
    CWebAddress address;
    if (!ParseWebAddress(strLinkURL, &address)) return {};
    long nDefault;
    if (address.strScheme == "http")
        nDefault = 80;
    else if (address.strScheme == "https")
        nDefault = 443;
    else
        return {};
    std::string strURL = address.strScheme + "://";
    if (address.strHost.find(':') != std::string::npos)
        strURL += "[" + address.strHost + "]";
    else
        strURL += address.strHost;
    if (address.nPort != nDefault) strURL += ":" + std::to_string(address.nPort);
    return strURL + ProbePath();
}

bool HostAnswersHonestly(int nProbeStatus) {
    return nProbeStatus == 404 || nProbeStatus == 410;
}
