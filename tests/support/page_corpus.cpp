/*
 * Makes invented news pages from a seed, and variants of the same page in which one chosen thing
 * differs. The constructor draws the site's fixed parts and one article and keeps them; Page
 * alters a copy of that article as asked, NotFoundPage takes it as it is, and both leave the
 * writing of the HTML to Render. Each generator's draws are used in turn, so adding, dropping or
 * moving one draw changes whatever is drawn from that generator afterwards. Tokens come from a
 * separate generator in Render, which keeps them apart from the article's words.
 */
#include "support/page_corpus.h"

#include <array>
#include <cctype>
#include <functional>
#include <string_view>

namespace {

// splitmix64: the same numbers everywhere, unlike the library's distributions.
class CRandom {
  public:
    explicit CRandom(std::uint64_t nSeed) : m_n(nSeed) {}
    // The state moves on by a fixed step and only the returned copy is mixed, so the sequence
    // depends on nothing but the seed and the number of calls made.
    std::uint64_t Next() {
        std::uint64_t z = (m_n += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // n must be above zero, as it is the divisor. The remainder favours low numbers slightly,
    // which does not matter for ranges this small beside 64 bits.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    // Both ends are included: Between(2, 4) is 2 + Below(3), which gives 2, 3 or 4.
    int Between(int nLow, int nHigh) { return nLow + Below(nHigh - nLow + 1); }

  private:
    std::uint64_t m_n;
};

// The order matters: Word picks low positions far more often, so moving an entry changes its
// frequency and the text of the pages. There are 120 entries, and the byline in Render counts on
// positions from 200 up being made-up words.
constexpr std::string_view kCommonWords[] = {
    "the",     "of",       "and",      "to",        "in",      "a",        "is",       "that",
    "for",     "it",       "as",       "was",       "with",    "be",       "by",       "on",
    "not",     "he",       "this",     "are",       "or",      "his",      "from",     "at",
    "which",   "but",      "have",     "an",        "had",     "they",     "you",      "were",
    "their",   "one",      "all",      "we",        "can",     "her",      "has",      "there",
    "been",    "if",       "more",     "when",      "will",    "would",    "who",      "so",
    "no",      "she",      "other",    "its",       "may",     "these",    "what",     "them",
    "than",    "some",     "him",      "time",      "into",    "only",     "do",       "could",
    "new",     "about",    "two",      "people",    "after",   "first",    "also",     "years",
    "city",    "council",  "water",    "report",    "school",  "market",   "budget",   "plan",
    "public",  "minister", "police",   "company",   "health",  "season",   "project",  "river",
    "energy",  "street",   "board",    "record",    "results", "research", "students", "workers",
    "program", "service",  "court",    "weather",   "players", "election", "village",  "museum",
    "said",    "told",     "expected", "announced", "during",  "because",  "while",    "still",
    "however", "local",    "national", "last",      "week",    "month",    "year",     "today",
};

constexpr std::string_view kSyllables[] = {
    "ka",  "lo",  "mi",  "ter", "vo",  "ran", "sel", "du",   "pra", "gen",
    "tor", "bel", "nis", "qua", "fer", "mon", "lan", "ric",  "sto", "val",
    "ben", "cor", "dit", "el",  "fa",  "ing", "ion", "ment", "ous", "ber",
    "sha", "pli", "gro", "tan", "wes", "mar", "hol", "den",  "ca",  "ly",
};

constexpr std::string_view kSites[] = {
    "The Daily Example", "Example Herald",     "Northfield Gazette",
    "Riverside Courier", "Metro Example News", "The Valley Observer",
};

constexpr std::string_view kSections[] = {
    "World",   "Politics",   "Business", "Technology", "Science", "Health",      "Sports",
    "Culture", "Opinion",    "Travel",   "Food",       "Style",   "Climate",     "Education",
    "Local",   "Obituaries", "Podcasts", "Video",      "Photos",  "Newsletters",
};

constexpr std::string_view kBanners[] = {
    "Subscribe today and save half",
    "Get unlimited access for one dollar a week",
    "Our newsletter brings the best stories to your inbox every morning",
    "Support independent local journalism",
    "Try the new app for iPhone and Android",
    "Listen to our podcast wherever you get yours",
    "Black Friday sale ends soon",
    "Give the gift of news this holiday season to someone you love",
    "Join our readers panel and tell us what you think",
    "Sign up for breaking news alerts",
    "Download the crossword app and play daily",
    "Limited offer for students and teachers only",
};

// The constructor takes the first 10 to 20 of these by position without a bounds check, so the
// table must keep at least 20 entries.
constexpr std::string_view kFooterLinks[] = {
    "About us",
    "Contact",
    "Careers",
    "Advertise",
    "Privacy policy",
    "Terms of use",
    "Cookie settings",
    "Accessibility",
    "Corrections",
    "Newsletters",
    "Archive",
    "Site map",
    "Help",
    "Subscriptions",
    "Gift subscriptions",
    "Reprints",
    "Ethics policy",
    "Staff directory",
    "Press releases",
    "RSS feeds",
};

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The vocabulary of every page: common words first, then made-up ones.
const std::vector<std::string>& Vocabulary() {
    // Built once, on first use, with a fixed seed of its own, so every corpus shares one word list
    // whatever its seed. Made-up words are not checked against those already there, so the 4000
    // entries may hold repeats.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> v(std::begin(kCommonWords), std::end(kCommonWords));
        CRandom rng(7);
        while (v.size() < 4000) {
            std::string str;
            int nSyllables = rng.Between(2, 4);
            for (int i = 0; i < nSyllables; ++i)
                str += kSyllables[rng.Below(static_cast<int>(std::size(kSyllables)))];
            v.push_back(str);
        }
        return v;
    }();
    return words;
}

// A word, frequent ones more often (about as in text: the rank is spread
// evenly over powers of two).
const std::string& Word(CRandom& rng) {
    // Each of the 12 bands is equally likely and twice as wide as the one before: band 0 is rank 0
    // alone, band 3 is ranks 7 to 14, band 11 is ranks 2047 to 4094. The first word thus comes up
    // about once in twelve, while one in the last band is rare. Ranks from 4000 up wrap round to
    // the start of the list.
    const auto& words = Vocabulary();
    int nBand = rng.Below(12);
    int nLow = (1 << nBand) - 1;
    int nRank = nLow + rng.Below(1 << nBand);
    return words[static_cast<std::size_t>(nRank) % words.size()];
}

// nWords words in sentences; now and then a number, an apostrophe ("’" in
// UTF-8) or an ampersand, which the markup writes in several ways.
std::string Paragraph(CRandom& rng, int nWords) {
    std::string str;
    int nInSentence = 0;
    int nSentence = rng.Between(6, 22);
    for (int i = 0; i < nWords; ++i) {
        if (!str.empty()) str += ' ';
        std::string strWord = Word(rng);
        // Of a hundred words about two become numbers, two get the apostrophe and one becomes
        // "R&D". The last two are what Escape writes differently in each markup style.
        int nRoll = rng.Below(100);
        if (nRoll < 2) {
            strWord = std::to_string(rng.Between(2, 2000));
        } else if (nRoll < 4) {
            strWord += "\xE2\x80\x99s";
        } else if (nRoll < 5) {
            strWord = "R&D";
        }
        if (nInSentence == 0) strWord[0] = static_cast<char>(std::toupper(strWord[0]));
        str += strWord;
        // The last word always closes its sentence, however short that is. Headline relies on this
        // when it removes the final character.
        if (++nInSentence == nSentence || i + 1 == nWords) {
            str += '.';
            nInSentence = 0;
            nSentence = rng.Between(6, 22);
        } else if (rng.Below(10) == 0) {
            str += ',';
        }
    }
    return str;
}

std::string Headline(CRandom& rng) {
    std::string str = Paragraph(rng, rng.Between(6, 12));
    str.pop_back();  // no full stop
    return str;
}

std::string Hex(CRandom& rng, int nDigits) {
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    for (int i = 0; i < nDigits; ++i)
        str += kDigits[rng.Below(16)];
    return str;
}

// A run of other characters gives a single dash, and none at the start: "R&D plan" becomes
// "r-d-plan". The three bytes of a curly apostrophe likewise make one dash in the default locale.
std::string Slug(const std::string& strText) {
    std::string str;
    for (char c : strText) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            str += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!str.empty() && str.back() != '-') {
            str += '-';
        }
    }
    return str;
}

// The text as markup writes it: "&" and "’" as references in one style, as
// a numeric reference and the character itself in the other.
std::string Escape(const std::string& strText, int nMarkup) {
    std::string str;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        if (strText[i] == '&') {
            str += nMarkup == 0 ? "&amp;" : "&#38;";
        } else if (strText.compare(i, 3, "\xE2\x80\x99") == 0 && nMarkup == 0) {
            str += "&rsquo;";
            i += 2;
        } else {
            str += strText[i];
        }
    }
    return str;
}

std::string WithCommas(int n) {
    std::string str = std::to_string(n);
    // Goes from the right so that an insertion does not shift the places still to come: 1234567
    // becomes 1234,567 at place 4 and then 1,234,567 at place 1. With three digits or fewer the
    // loop does not run. The number must not be negative, since a sign would be counted as a
    // digit.
    for (int i = static_cast<int>(str.size()) - 3; i > 0; i -= 3)
        str.insert(static_cast<std::size_t>(i), ",");
    return str;
}

struct CCivil {
    int nYear, nMonth, nDay, nHour, nMinute;
};

// Howard Hinnant's days-to-civil algorithm.
CCivil CivilOf(std::int64_t t) {
    std::int64_t nDays = t / 86400;
    int nSeconds = static_cast<int>(t % 86400);
    // Moves the count to start on 1 March of year 0. With years beginning in March the leap day is
    // the last of its year, so month lengths follow one formula.
    nDays += 719468;
    std::int64_t nEra = nDays / 146097;
    auto nDoe = static_cast<unsigned>(nDays - nEra * 146097);
    unsigned nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
    unsigned nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
    unsigned nMp = (5 * nDoy + 2) / 153;
    int nDay = static_cast<int>(nDoy - (153 * nMp + 2) / 5 + 1);
    // Months are counted from March, so 10 and 11 are January and February, which belong to the
    // next calendar year; the line below adds that year.
    int nMonth = static_cast<int>(nMp < 10 ? nMp + 3 : nMp - 9);
    int nYear = static_cast<int>(nYoe + nEra * 400 + (nMonth <= 2 ? 1 : 0));
    return {nYear, nMonth, nDay, nSeconds / 3600, nSeconds / 60 % 60};
}

std::string TwoDigits(int n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// The points are drawn from the caller's generator, and Render passes the one seeded with the
// tokens, so an icon's shape changes whenever the tokens do while its title stays the same.
std::string Icon(CRandom& rng, const std::string& strTitle) {
    std::string str = "<svg class=\"icon\" viewBox=\"0 0 24 24\" aria-hidden=\"true\"><title>" +
                      strTitle + "</title><path d=\"M";
    int nPoints = rng.Between(20, 60);
    for (int i = 0; i < nPoints; ++i)
        str += std::to_string(rng.Below(24)) + "." + std::to_string(rng.Below(100)) + " " +
               std::to_string(rng.Below(24)) + (i % 3 == 0 ? "L" : "l");
    return str + "z\"/></svg>";
}

}  // namespace

const char* CPageCorpus::NameOf(Change change) {
    switch (change) {
        case Change::none:
            return "none";
        case Change::date:
            return "date";
        case Change::time:
            return "time";
        case Change::counter:
            return "counter";
        case Change::comments:
            return "comments";
        case Change::banner:
            return "banner";
        case Change::benign:
            return "all benign";
        case Change::markup:
            return "markup";
        case Change::rewritten:
            return "paragraph rewritten";
        case Change::added:
            return "paragraph added";
        case Change::removed:
            return "paragraph removed";
        case Change::title:
            return "title";
        case Change::other:
            return "other article";
        case Change::related:
            return "related links";
    }
    // Reached only with a value outside the cases above. Having no default label lets a compiler
    // warn when a new Change is added without a name.
    return "?";
}

CPageCorpus::CPageCorpus(std::uint32_t nSeed) : m_nSeed(nSeed) {
    // The multiplication puts the 32-bit seed in both halves of the 64-bit state. The 17 keeps
    // this stream apart from those in Page, which add 1000 and the number of the change to the
    // same product.
    CRandom rng(nSeed * 0x100000001ull + 17);
    m_strSite = kSites[rng.Below(static_cast<int>(std::size(kSites)))];
    int nSections = rng.Between(8, 16);
    // Seven has no factor in common with the 20 section names, so up to 16 steps give no name
    // twice, short of a wrap in the 32-bit sum. With seed 1 the positions are 1, 8, 15, then 22,
    // which wraps to 2.
    for (int i = 0; i < nSections; ++i)
        m_sections.emplace_back(kSections[(i * 7 + nSeed) % std::size(kSections)]);
    int nRelated = rng.Between(6, 12);
    for (int i = 0; i < nRelated; ++i)
        m_article.related.push_back(Headline(rng));
    int nFooter = rng.Between(10, 20);
    for (int i = 0; i < nFooter; ++i)
        m_footer.emplace_back(kFooterLinks[i]);
    // The style sheet: {P} stands for the prefix of the markup's class names.
    int nRules = rng.Between(100, 400);
    for (int i = 0; i < nRules; ++i) {
        m_strStyle +=
            ".{P}" + Slug(Word(rng) + " " + Word(rng)) +
            "{margin:" + std::to_string(rng.Below(32)) + "px " + std::to_string(rng.Below(32)) +
            "px;padding:0 " + std::to_string(rng.Below(16)) + "px;color:#" + Hex(rng, 6) +
            ";font:" + std::to_string(rng.Between(10, 24)) + "px/1.4 system-ui,sans-serif}";
        // Every ninth rule brings a nested block with it, so the style sheet also has braces
        // within braces.
        if (i % 9 == 0)
            m_strStyle += "@media (max-width:" + std::to_string(rng.Between(400, 1200)) +
                          "px){.{P}" + Word(rng) + "{display:none}}";
    }
    int nItems = rng.Between(60, 300);
    // A block of script data holding words and escaped HTML that are in the file but are not
    // visible text. It is made once and kept, so it is the same in every variant of the page.
    m_strState = "{\"user\":null,\"edition\":\"us\",\"items\":[";
    for (int i = 0; i < nItems; ++i) {
        if (i > 0) m_strState += ',';
        m_strState += "{\"id\":" + std::to_string(rng.Next() % 1000000) + ",\"slug\":\"" +
                      Slug(Headline(rng)) + "\",\"html\":\"<p class=\\\"teaser\\\">" + Word(rng) +
                      "<\\/p>\",\"score\":" + std::to_string(rng.Below(1000)) + "}";
    }
    m_strState += "]}";
    m_nParagraphs = rng.Between(8, 30);
    m_nIcons = rng.Between(3, 8);

    m_article.strHeadline = Headline(rng);
    for (int i = 0; i < m_nParagraphs; ++i)
        m_article.paragraphs.push_back(Paragraph(rng, rng.Between(20, 120)));
    // Some time in 2024-2027.
    m_article.tPublished =
        1704067200 + static_cast<std::int64_t>(rng.Next() % (4 * 365 * 86400ull));
    m_article.nUpdatedAgo = rng.Between(1, 600);
    m_article.nViews = rng.Between(0, 2000000);
    m_article.nComments = rng.Between(0, 400);
    m_article.nBanner = rng.Below(static_cast<int>(std::size(kBanners)));
    m_article.nTokens = static_cast<std::uint32_t>(rng.Next());
}

// Works on a copy, so calls do not build on one another. The generator's seed includes the change,
// so each variant has its own stream, and asking for the same one again gives the same page.
std::string CPageCorpus::Page(Change change) const {
    CArticle article = m_article;
    CRandom rng(m_nSeed * 0x100000001ull + 1000 + static_cast<int>(change));
    // Every answer has tokens of its own, as a server that makes the page on
    // request gives it.
    if (change != Change::none) article.nTokens = static_cast<std::uint32_t>(rng.Next());
    auto moveDate = [&] { article.tPublished += 86400 * rng.Between(1, 400); };
    auto moveTime = [&] {
        // At most 719 minutes, one short of twelve hours, so the time shown on the 12-hour clock
        // is sure to differ. The move may still carry the date into the next day.
        article.tPublished += 60 * rng.Between(1, 719);
        article.nUpdatedAgo = rng.Between(1, 600);
    };
    auto moveCounter = [&] { article.nViews += rng.Between(1, 5000); };
    auto moveComments = [&] { article.nComments += rng.Between(1, 20); };
    auto moveBanner = [&] {
        // Adds 1 to 11 modulo the 12 banners, so the result is never the banner it started from:
        // 10 and a step of 5 give 15, which wraps to 3.
        article.nBanner =
            (article.nBanner + rng.Between(1, static_cast<int>(std::size(kBanners)) - 1)) %
            static_cast<int>(std::size(kBanners));
    };
    // n is how many places may be chosen. With m_nParagraphs the iterator is on an existing
    // paragraph and can be read or erased; with one more it can also be the end, which only insert
    // accepts.
    auto at = [&](int n) { return article.paragraphs.begin() + rng.Below(n); };
    switch (change) {
        case Change::none:
            break;
        case Change::date:
            moveDate();
            break;
        case Change::time:
            moveTime();
            break;
        case Change::counter:
            moveCounter();
            break;
        case Change::comments:
            moveComments();
            break;
        case Change::banner:
            moveBanner();
            break;
        case Change::benign:
            // The date and time moves both add to tPublished, so their shifts sum up. The
            // headline, the paragraphs and the related links are left alone.
            moveDate();
            moveTime();
            moveCounter();
            moveComments();
            moveBanner();
            break;
        case Change::markup:
            article.nMarkup = 1;
            break;
        case Change::rewritten: {
            auto it = at(m_nParagraphs);
            // Paragraph puts one space between words, so the spaces plus one are the word count,
            // and the new text is as long as the old one in words.
            int nWords = 1;
            for (char c : *it)
                nWords += c == ' ';
            *it = Paragraph(rng, nWords);
            break;
        }
        case Change::added:
            article.paragraphs.insert(at(m_nParagraphs + 1), Paragraph(rng, rng.Between(20, 120)));
            break;
        case Change::removed:
            article.paragraphs.erase(at(m_nParagraphs));
            break;
        case Change::title:
            article.strHeadline = Headline(rng);
            break;
        // Everything around the article stays: the site, menu, banner, related links and markup
        // style. The number of paragraphs may change too, which is fine because Render goes by the
        // list itself and not by m_nParagraphs.
        case Change::other: {
            article.strHeadline = Headline(rng);
            int nParagraphs = rng.Between(8, 24);
            article.paragraphs.clear();
            for (int i = 0; i < nParagraphs; ++i)
                article.paragraphs.push_back(Paragraph(rng, rng.Between(20, 120)));
            moveDate();
            moveTime();
            moveCounter();
            moveComments();
            break;
        }
        case Change::related:
            for (auto& strRelated : article.related)
                strRelated = Headline(rng);
            break;
    }
    return Render(article, false, "");
}

std::string CPageCorpus::NotFoundPage(const std::string& strPath) const {
    CArticle article = m_article;
    // Tokens made from the path give the same page for a repeated request and, as a rule, others
    // for another path. The standard promises equal hashes only within one run of the program, so
    // these bytes should not be stored and compared with those of a later run.
    article.nTokens = static_cast<std::uint32_t>(std::hash<std::string>{}(strPath));
    return Render(article, true, strPath);
}

std::string CPageCorpus::Render(const CArticle& article, bool bNotFound,
                                const std::string& strPath) const {
    // All tokens and icon shapes come from this one stream in page order. A part that only some
    // pages have, such as the hex digits in the second style's body comment, shifts the tokens
    // after it.
    CRandom rng(article.nTokens);
    const int m = article.nMarkup;
    const std::string strP = m == 0 ? "c-" : "x9-";  // class name prefix
    const std::string strNl = m == 0 ? "\n" : "\n    ";
    auto cls = [&](const char* pszName) { return " class=\"" + strP + pszName + "\""; };
    std::string strStyle = m_strStyle;
    // The search goes on from the replaced text. Neither prefix contains the placeholder, so each
    // pass leaves one fewer and the loop ends.
    for (std::size_t i = strStyle.find("{P}"); i != std::string::npos; i = strStyle.find("{P}", i))
        strStyle.replace(i, 3, strP);
    if (m == 1) {
        // Continues two characters on, past the brace and the line break just put in, so that the
        // same brace is not found again. After the last brace that is the end of the string, where
        // find gives npos.
        for (std::size_t i = strStyle.find('}'); i != std::string::npos;
             i = strStyle.find('}', i + 2))
            strStyle.insert(i + 1, "\n");
    }
    const std::string strHeadline = bNotFound ? "Page not found" : article.strHeadline;

    std::string s;
    s.reserve(128 * 1024);
    s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">" + strNl;
    s += "<title>" + Escape(strHeadline, m) + " | " + m_strSite + "</title>" + strNl;
    s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" + strNl;
    if (!bNotFound && !article.paragraphs.empty())
        s += "<meta name=\"description\" content=\"" +
             Escape(article.paragraphs[0].substr(0, 150), m) + "\">" + strNl;
    s += "<meta name=\"csrf-token\" content=\"" + Hex(rng, 40) + "\">" + strNl;
    s += "<meta property=\"og:site_name\" content=\"" + m_strSite + "\">" + strNl;
    for (int i = 0; i < 6; ++i)
        s += "<link rel=\"preload\" as=\"font\" href=\"/static/fonts/f" + std::to_string(i) + "." +
             Hex(rng, 12) + ".woff2\" crossorigin>" + strNl;
    s += "<link rel=\"stylesheet\" href=\"/static/site." + Hex(rng, 16) + ".css\">" + strNl;
    s += "<style>" + strStyle + "</style>" + strNl;
    // Kept in a variable because the attribute and the script must carry the same value; a second
    // draw would give another.
    std::string strNonce = Hex(rng, 24);
    s += "<script nonce=\"" + strNonce + "\">window.__STATE__=" + m_strState +
         ";window.__NONCE__=\"" + strNonce + "\";</script>" + strNl;
    s += "</head>\n<body" + cls("page") + ">\n";
    s += m == 0 ? "<!-- page rendered by frontend -->\n"
                : "<!-- rendered " + Hex(rng, 8) + " by edge cache -->\n";
    s += "<header" + cls("header") + "><a" + cls("logo") + " href=\"/\">" + Icon(rng, m_strSite) +
         "<span>" + m_strSite + "</span></a>" + strNl;
    s += "<nav" + cls("nav") + "><ul>";
    for (std::size_t i = 0; i < m_sections.size(); ++i)
        s += strNl + "<li" + cls("nav-item") + "><a href=\"/section/" + Slug(m_sections[i]) +
             "\" data-track=\"nav-" + std::to_string(i) + "-" + Hex(rng, 6) + "\">" +
             m_sections[i] + "</a></li>";
    s += "</ul></nav>" + strNl;
    // The banner number is used as an index with no check, which is why Page keeps it below the
    // table's size.
    s += "<div" + cls("promo") + " data-slot=\"" + Hex(rng, 10) + "\">" +
         std::string(kBanners[article.nBanner]) + "</div>" + strNl +
         "</header>\n<main>\n<article>" + strNl;
    s += "<h1" + cls("headline") + ">" +
         (m == 0 ? Escape(strHeadline, m)
                 : "<span class=\"hl\">" + Escape(strHeadline, m) + "</span>") +
         "</h1>" + strNl;
    if (bNotFound) {
        s += "<p>Sorry, the page " + strPath +
             " could not be found. It may have been moved or deleted. Try the search, or go "
             "back to the <a href=\"/\">home page</a>.</p>" +
             strNl;
    } else {
        CCivil c = CivilOf(article.tPublished);
        // Hours 0 and 12 both show as 12, and hour 13 shows as 1; AM or PM is then taken from the
        // 24-hour value.
        int nHour12 = c.nHour % 12 == 0 ? 12 : c.nHour % 12;
        const std::string strNbsp = m == 0 ? "&nbsp;" : "\xC2\xA0";
        // The author is picked by the seed from positions 200 to 299 of the word list, so the name
        // holds across variants while the token in its link changes. The age is cut down to whole
        // hours from 60 minutes on: 90 gives "1 hour" and 600 gives "10 hours".
        s += "<div" + cls("byline") + ">By <a href=\"/authors/" + Hex(rng, 4) + "\">" +
             Vocabulary()[200 + m_nSeed % 100] + "</a> &middot; <time datetime=\"" +
             std::to_string(c.nYear) + "-" + TwoDigits(c.nMonth) + "-" + TwoDigits(c.nDay) + "T" +
             TwoDigits(c.nHour) + ":" + TwoDigits(c.nMinute) + ":00Z\">" +
             std::string(kMonths[c.nMonth - 1]) + strNbsp + std::to_string(c.nDay) + ", " +
             std::to_string(c.nYear) + " at " + std::to_string(nHour12) + ":" +
             TwoDigits(c.nMinute) + strNbsp + (c.nHour < 12 ? "AM" : "PM") +
             "</time> &middot; Updated " +
             (article.nUpdatedAgo < 60 ? std::to_string(article.nUpdatedAgo) + " minutes"
                                       : std::to_string(article.nUpdatedAgo / 60) +
                                             (article.nUpdatedAgo < 120 ? " hour" : " hours")) +
             " ago</div>" + strNl;
        s += "<div" + cls("meta") + "><span" + cls("views") + ">" + WithCommas(article.nViews) +
             " views</span> &middot; <a href=\"#comments\">" + std::to_string(article.nComments) +
             (article.nComments == 1 ? " comment" : " comments") + "</a></div>" + strNl;
        for (int i = 0; i < m_nIcons; ++i)
            s += "<a" + cls("share") + " href=\"#share-" + std::to_string(i) + "\">" +
                 Icon(rng, "Share on network " + std::to_string(i)) + "</a>";
        s += strNl;
        for (std::size_t i = 0; i < article.paragraphs.size(); ++i) {
            // The second style writes every other paragraph tag in capitals, which means the same
            // in HTML but differs byte for byte.
            s += (m == 1 && i % 2 == 1 ? "<P>" : "<p>") + Escape(article.paragraphs[i], m) +
                 "</p>" + strNl;
            // An advertisement follows the 5th, 10th, 15th paragraph and so on. Its script holds
            // bare less-than signs and ampersands, which a reader must not take for tags or
            // references; from the 15th paragraph on the lazy flag is true.
            if (i % 5 == 4)
                s += "<div class=\"ad\" id=\"ad-" + Hex(rng, 8) +
                     "\"><script>(window.ads=window.ads||[]).push({slot:\"" + Hex(rng, 8) +
                     "\",sizes:[[300,250],[728,90]],lazy:" + (i < 10 ? "false" : "true") +
                     "});if(window.innerWidth<768&&document.readyState!=='complete'){}</script></"
                     "div>" +
                     strNl;
        }
    }
    // The not-found page shows the same links under another heading. With the menu, banner and
    // footer it shares much of its text with a real article of the site.
    s += "</article>" + strNl + "<aside" + cls("related") + "><h2>" +
         (bNotFound ? "Popular now" : "Related") + "</h2><ul>";
    for (const auto& strRelated : article.related)
        s += strNl + "<li><a href=\"/a/" + Slug(strRelated) + "\">" + Escape(strRelated, m) +
             "</a></li>";
    s += "</ul></aside>\n</main>\n<footer" + cls("footer") + "><ul>";
    for (const auto& strLink : m_footer)
        s += "<li><a href=\"/" + Slug(strLink) + "\">" + strLink + "</a></li>";
    // The year is fixed and does not follow the publication date, so moving the date leaves the
    // footer as it was.
    s += "</ul>" + strNl + "<p>" + (m == 0 ? "&copy;" : "\xC2\xA9") + " 2026 " + m_strSite +
         ". All rights reserved.</p></footer>" + strNl;
    s += "<script src=\"/static/app." + Hex(rng, 16) + ".js\" defer></script>" + strNl;
    s += "<script>!function(w,d){var q=w.dataLayer=w.dataLayer||[];function t(){q.push(arguments)}"
         "t('js',new Date());t('config','G-" +
         Hex(rng, 10) +
         "');for(var i=0;i<q.length&&i<50;i++){if(q[i]&&q[i].length<3)continue}"
         "d.addEventListener('click',function(e){var a=e.target.closest('a');if(a&&a.href)"
         "t('event','click',{href:a.href})})}(window,document);</script>\n";
    s += "</body>\n</html>\n";
    return s;
}
