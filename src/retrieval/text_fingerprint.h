// CTextFingerprint: what a page's visible text is reduced to, so that a later
// check can tell whether the text changed without keeping it, and a page can
// be told to be another page over again (a site's "not found" page). Made by
// CTextFingerprinter from words, and by CPageText from an HTML page.
//
// It is an odd sketch of the text's masked shingles (words three at a time):
// each shingle flips bits picked by its hash, so two fingerprints differ in
// about as many bits as the two texts differ in shingles, however long the
// page is: a word rewritten in a paragraph moves it by at most 12 bits, a
// paragraph rewritten, added or removed by 22 or more, a line of up to a dozen
// words that rotates in the page's chrome by 0 to 5 (see CTextFingerprinter
// for the weights); it saturates near 64, the distance of two texts that
// share nothing. A SimHash, whose distance follows the share of the text that
// changed and not its amount, may move by no bit at all for a paragraph
// rewritten in a long page (bench/page_text_bench.cpp shows both). An empty
// text has the zero fingerprint.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

struct CTextFingerprint {
    std::array<std::uint64_t, 2> anBits{};

    bool operator==(const CTextFingerprint&) const = default;
};

// The text changed when its fingerprint moved by more than this many bits,
// and two pages are the same page when theirs are at most this far apart:
// above a word or two rewritten and the words that come and go on a page that
// stays the same, below one paragraph. Chosen from the distances
// bench/page_text_bench.cpp measures (benign changes at most 5, edits at
// least 22).
constexpr int kDefaultChangeThreshold = 14;

// Bits in which two fingerprints differ: 0..128.
inline int FingerprintDistance(const CTextFingerprint& a, const CTextFingerprint& b) {
    return std::popcount(a.anBits[0] ^ b.anBits[0]) + std::popcount(a.anBits[1] ^ b.anBits[1]);
}
