// The page fingerprint over made-up news pages (tests/support/page_corpus):
// what moves on a page that stays the same stays within
// kDefaultChangeThreshold, an edit of the article passes it.
#include <gtest/gtest.h>

#include <string>

#include "retrieval/page_text.h"
#include "retrieval/text_fingerprint.h"
#include "support/page_corpus.h"

namespace {

using Change = CPageCorpus::Change;

struct CRead {
    CTextFingerprint fingerprint;
    std::string strTitle;
};

CRead Read(const std::string& strPage) {
    CPageText text;
    text.Parse(strPage);
    text.Finish();
    return {text.Fingerprint(), text.Title()};
}

TEST(PageChangeTest, WhatMovesStaysWithinTheThresholdAndEditsPassIt) {
    for (std::uint32_t nSeed = 1; nSeed <= 40; ++nSeed) {
        CPageCorpus corpus(nSeed);
        CRead base = Read(corpus.Page());
        for (Change change : CPageCorpus::kChanges) {
            SCOPED_TRACE(std::string(CPageCorpus::NameOf(change)) + ", page " +
                         std::to_string(nSeed));
            CRead changed = Read(corpus.Page(change));
            int nDistance = FingerprintDistance(base.fingerprint, changed.fingerprint);
            switch (change) {
                case Change::date:
                case Change::time:
                case Change::counter:
                case Change::markup:
                    EXPECT_EQ(nDistance, 0);
                    break;
                case Change::comments:  // "1 comment" may become "2 comments"
                case Change::banner:
                case Change::benign:
                    EXPECT_LE(nDistance, kDefaultChangeThreshold);
                    break;
                case Change::rewritten:
                case Change::added:
                case Change::removed:
                case Change::other:
                    EXPECT_GT(nDistance, kDefaultChangeThreshold);
                    break;
                case Change::title:
                    EXPECT_FALSE(CPageText::SameTitle(base.strTitle, changed.strTitle));
                    break;
                case Change::none:
                case Change::related:  // either, by how many links it has
                    break;
            }
        }
    }
}

// A site that answers every path with its "not found" page, naming the path:
// the pages of two paths read as one page, and not as an article of the site.
TEST(PageChangeTest, NotFoundPagesOfTwoPathsAreTheSamePage) {
    for (std::uint32_t nSeed = 1; nSeed <= 10; ++nSeed) {
        SCOPED_TRACE(nSeed);
        CPageCorpus corpus(nSeed);
        CRead gone = Read(corpus.NotFoundPage("/news/old-story"));
        CRead probe = Read(corpus.NotFoundPage("/lp-probe-qxztwbk"));
        EXPECT_EQ(gone.strTitle, probe.strTitle);
        EXPECT_LE(FingerprintDistance(gone.fingerprint, probe.fingerprint),
                  kDefaultChangeThreshold);
        EXPECT_GT(FingerprintDistance(gone.fingerprint, Read(corpus.Page()).fingerprint),
                  kDefaultChangeThreshold);
    }
}

}  // namespace
