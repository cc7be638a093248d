// CPageCorpus: made-up article pages of a news site, 30-100 KB each as a
// server sends them (head with metadata, an inline style sheet and scripts,
// navigation, icons, a promotion line, the article with its date line and
// counters, related links, a footer, more scripts), and the same page after
// one kind of change. The same seed gives the same bytes on every machine.
// Used by the tests of the page fingerprint and by its benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPageCorpus {
  public:
    enum class Change {
        none,
        // What moves on a page that stays the same:
        date,      // the publication date (the time stays)
        time,      // the time of day, and "updated N minutes ago"
        counter,   // the visit counter
        comments,  // "N comments"
        banner,    // another promotion line (4 to 12 words)
        benign,    // all of the above at once, and fresh tokens in scripts and attributes
        markup,    // the same text in other markup: classes, indentation, references
                   // written as characters, wrappers, scripts, styles
        // What a reader calls a change:
        rewritten,  // one paragraph rewritten with as many words
        added,      // a paragraph added
        removed,    // a paragraph removed
        title,      // another headline (title and heading)
        // Not the same page:
        other,  // another article of the same site
        // Neither: the links to related articles replaced by others.
        related,
    };
    static constexpr Change kChanges[] = {
        Change::date,   Change::time,   Change::counter,   Change::comments, Change::banner,
        Change::benign, Change::markup, Change::rewritten, Change::added,    Change::removed,
        Change::title,  Change::other,  Change::related,
    };
    static const char* NameOf(Change change);

    explicit CPageCorpus(std::uint32_t nSeed);

    // The page, after the change.
    std::string Page(Change change = Change::none) const;
    // The site's "not found" page for a path, as a server answers a link
    // that is gone with 200.
    std::string NotFoundPage(const std::string& strPath) const;

  private:
    struct CArticle {
        std::string strHeadline;
        std::vector<std::string> paragraphs;
        std::vector<std::string> related;
        std::int64_t tPublished = 0;  // seconds since 1970, GMT
        int nUpdatedAgo = 0;          // minutes
        int nViews = 0;
        int nComments = 0;
        int nBanner = 0;
        std::uint32_t nTokens = 0;  // seeds the nonces and ids of one answer
        int nMarkup = 0;            // 0 or 1: the markup it is written in
    };

    std::string Render(const CArticle& article, bool bNotFound, const std::string& strPath) const;

    std::uint32_t m_nSeed;
    std::string m_strSite;
    std::vector<std::string> m_sections;
    std::vector<std::string> m_footer;
    std::string m_strStyle;
    std::string m_strState;  // the inline JSON of the page's script
    int m_nParagraphs = 0;
    int m_nIcons = 0;
    CArticle m_article;
};
