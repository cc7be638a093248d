// The page fingerprint. First, printed before the benchmarks run (unless
// --no-distances is given): the distances between made-up news pages
// (tests/support/page_corpus) and the same page after each kind of change,
// in every measure considered, which is what chose kDefaultChangeThreshold. Then the throughput of
// CPageText (text extraction and fingerprint, one core) over those pages as they come from a
// socket, of the words alone, and over hostile input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/page_text.h"
#include "retrieval/text_fingerprint.h"
#include "support/page_corpus.h"

namespace {

constexpr int kMeasuredPages = 1000;
constexpr int kBenchPages = 40;
constexpr std::size_t kBlock = 16 * 1024;  // the answer arrives in blocks

using Change = CPageCorpus::Change;

// An empty page makes no Parse call at all, only Finish. The last block carries just the
// remainder, so a page of 40,000 bytes goes in as 16,384, 16,384 and 7,232. Callers ask for the
// fingerprint only after this returns.
void Feed(CPageText* pText, const std::string& strPage) {
    for (std::size_t i = 0; i < strPage.size(); i += kBlock)
        pText->Parse(strPage.data() + i, std::min(kBlock, strPage.size() - i));
    pText->Finish();
}

// The measures, made again from the kept text (words with one space between,
// blocks on lines of their own) with the component's word and shingle
// hashes, for other widths and rules than the component's: flat (shingles
// run on over blocks, each flips one bit) or by blocks as CTextFingerprinter
// reads them (shingles within a block, two bits each in a long block, a
// sample of one bit each in a short one).
constexpr std::uint64_t Mix(std::uint64_t n) {
    // Each step, an xor with a right shift or a multiplication by an odd number, can be undone, so
    // two different inputs never give the same output. Any change here alters every shingle, and
    // Read would then find the sketches unlike the component's.
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdull;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ull;
    n ^= n >> 33;
    return n;
}

// nSimHash holds the majority vote of the shingles on each bit, while a sketch bit holds the
// parity of the flips that hit it. The three widths use the first one, two or four words of their
// array; the rest stay zero, so Bits can count all four.
struct CSketches {
    std::uint64_t nSimHash = 0;
    std::array<std::array<std::uint64_t, 4>, 3> aSketch{};  // 64, 128, 256 bits
};

// bTitle: the first block is the page's title, which counts as long.
CSketches SketchesOf(std::string_view strText, bool bBlocks, bool bTitle) {
    // One pass over the words: each is hashed, joined with the two before it into a shingle,
    // counted in the votes at once and kept in block until the block ends, since only then is it
    // known how the sketches must treat it.
    CSketches m;
    std::array<std::uint64_t, 64> anVotes{};
    std::uint64_t nShingles = 0;
    std::uint64_t nPrev1 = 0;
    std::uint64_t nPrev2 = 0;
    std::vector<std::uint64_t> block;
    // In 2^n bits: the top n bits of the hash, and with bTwice the n below.
    auto flip = [&](std::uint64_t s, bool bTwice) {
        // The top bits of the hash pick the bit to flip. If s begins with the bits 10100101, the
        // index is 41 in 64 bits (word 0, bit 41), 82 in 128 (word 1, bit 18) and 165 in 256 (word
        // 2, bit 37).
        for (int n = 6; n <= 8; ++n) {
            std::array<std::uint64_t, 4>& a = m.aSketch[n - 6];
            unsigned nBit = static_cast<unsigned>(s >> (64 - n));
            // Flipping makes the result independent of the order of the shingles, and a shingle
            // that occurs twice cancels itself out.
            a[nBit >> 6] ^= std::uint64_t{1} << (nBit & 63);
            nBit = static_cast<unsigned>(s >> (64 - 2 * n)) & ((1u << n) - 1);
            if (bTwice) a[nBit >> 6] ^= std::uint64_t{1} << (nBit & 63);
        }
    };
    bool bFirst = true;
    auto endBlock = [&] {
        // Each word adds one shingle, so the size of block is its count of words. The title is
        // exempt from the sampling however few words it has.
        bool bShort = block.size() < CTextFingerprinter::kLongBlock && !(bFirst && bTitle);
        bFirst = false;
        for (std::uint64_t s : block) {
            if (!bBlocks) {
                flip(s, false);
            } else if (!bShort) {
                // The sample goes by the hash and not by position, so the same shingle is kept or
                // dropped alike in both versions of a page, even when text before it has moved.
                flip(s, true);
            } else if (s % CTextFingerprinter::kShortBlockSampling == 0) {
                flip(s, false);
            }
        }
        block.clear();
        // Without this the first two shingles of a block would depend on the end of the block
        // before, and an edit there would spread into this one. The flat measures let it spread on
        // purpose.
        if (bBlocks) nPrev1 = nPrev2 = 0;
    };
    std::size_t i = 0;
    while (i < strText.size()) {
        // The text must have exactly one separator between words: two in a row would give an empty
        // word, which is hashed and counted like any other.
        std::size_t j = strText.find_first_of(" \n", i);
        if (j == std::string_view::npos) j = strText.size();
        std::string_view strWord = strText.substr(i, j - i);
        std::uint64_t nWord = 0xcbf29ce484222325ull;
        for (char c : strWord) {
            // Through unsigned char, so that a byte from 0x80 up is not sign-extended into the
            // high bits of the hash.
            auto u = static_cast<unsigned char>(c);
            // Lowers A to Z with one comparison: 'Q' is 81, 81 - 65 = 16 is below 26, and it
            // becomes 113, 'q'. For '5' the difference is negative and wraps to a huge unsigned
            // number, so it stays as it is, as do bytes outside ASCII.
            if (static_cast<unsigned>(u - 'A') < 26u) u = static_cast<unsigned char>(u + 32);
            nWord = (nWord ^ u) * 0x100000001b3ull;
        }
        // A word that is just # takes a fixed value instead of its own hash. The masked text is
        // compared with the component's fingerprint, so this value has to agree with the
        // component's.
        nWord = strWord == "#" ? 0x6a09e667f3bcc908ull : Mix(nWord);
        // The rotations make word order count. With a plain xor, "a b c" and "c b a" would give
        // the same shingle, and in "a a b" the two equal words would cancel. At the start of a
        // block the missing words count as zero.
        std::uint64_t s = Mix(nWord ^ std::rotl(nPrev1, 21) ^ std::rotl(nPrev2, 42));
        nPrev2 = nPrev1;
        nPrev1 = nWord;
        ++nShingles;
        // The SimHash counts every shingle once, whatever the length of its block; sampling and
        // double flips touch only the sketches.
        for (int k = 0; k < 64; ++k)
            anVotes[k] += (s >> k) & 1;
        block.push_back(s);
        if (j == strText.size() || strText[j] == '\n') endBlock();
        i = j + 1;
    }
    // Does something only when the text ends in a space; otherwise the last block was ended in the
    // loop and block is empty.
    endBlock();
    // A bit is set only by a strict majority: 3 votes of 5 shingles set it (6 > 5), 2 of 4 do not
    // (4 > 4). An empty text gives 0.
    for (int k = 0; k < 64; ++k)
        if (2 * anVotes[k] > nShingles) m.nSimHash |= std::uint64_t{1} << k;
    return m;
}

int Bits(const std::array<std::uint64_t, 4>& a, const std::array<std::uint64_t, 4>& b) {
    int n = 0;
    for (std::size_t k = 0; k < 4; ++k)
        n += std::popcount(a[k] ^ b[k]);
    return n;
}

struct CRead {
    CTextFingerprint fingerprint;
    std::string strTitle;
    CSketches plain;   // of the text as read, flat
    CSketches flat;    // of the masked text, flat
    CSketches blocks;  // of the masked text, by blocks
    std::size_t nBytes = 0;
    std::size_t nWords = 0;
    bool bSameAsComponent = false;
};

// The text has to be kept for this, as the measures are made again from Text and MaskedText after
// the component has made its own fingerprint.
CRead Read(const std::string& strPage) {
    CPageText text(CTextFingerprinter::KeepText::yes);
    Feed(&text, strPage);
    CRead read;
    read.fingerprint = text.Fingerprint();
    read.strTitle = text.Title();
    bool bTitle = !text.Title().empty();
    read.plain = SketchesOf(text.Text(), false, bTitle);
    read.flat = SketchesOf(text.MaskedText(), false, bTitle);
    read.blocks = SketchesOf(text.MaskedText(), true, bTitle);
    read.nBytes = strPage.size();
    for (char c : text.MaskedText())
        read.nWords += c == ' ' || c == '\n';
    // Checks the rebuilt measures against the component: the 128-bit sketch by blocks must equal
    // the fingerprint in both words. PrintDistances reports a mismatch in the table's heading, and
    // the other columns are then no guide to the component.
    read.bSameAsComponent = read.blocks.aSketch[1][0] == read.fingerprint.anBits[0] &&
                            read.blocks.aSketch[1][1] == read.fingerprint.anBits[1];
    return read;
}

// The order is that of the values in Distances, and kChangeMeasure is the index of "fingerprint"
// here. A name added without its distance would still compile and show a column of zeros.
constexpr const char* kMeasureNames[] = {"SimHash plain", "SimHash masked", "odd 128 flat",
                                         "odd 64 blocks", "fingerprint",    "odd 256 blocks"};
constexpr int kMeasures = std::size(kMeasureNames);
constexpr int kChangeMeasure = 4;

// The masked SimHash comes from the sketches by blocks, so its shingles stop at the ends of
// blocks, unlike those of the plain one.
std::array<int, kMeasures> Distances(const CRead& a, const CRead& b) {
    return {std::popcount(a.plain.nSimHash ^ b.plain.nSimHash),
            std::popcount(a.blocks.nSimHash ^ b.blocks.nSimHash),
            Bits(a.flat.aSketch[1], b.flat.aSketch[1]),
            Bits(a.blocks.aSketch[0], b.blocks.aSketch[0]),
            FingerprintDistance(a.fingerprint, b.fingerprint),
            Bits(a.blocks.aSketch[2], b.blocks.aSketch[2])};
}

struct CSpread {
    std::vector<int> values;
    // Takes q from 0 to 1 and rounds the index down: of 1000 values, 0.5 gives index 499 and 0.95
    // gives 949. There must be at least one value, as size() - 1 would wrap on none. Sorting in
    // place loses the order of the seeds.
    int At(double q) {
        std::sort(values.begin(), values.end());
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    }
};

// A title change is in neither this group nor IsEdit's, so it has its row in the table but does
// not move the limits in the last line.
bool IsBenign(Change change) {
    return change == Change::date || change == Change::time || change == Change::counter ||
           change == Change::comments || change == Change::banner || change == Change::benign ||
           change == Change::markup;
}
bool IsEdit(Change change) {
    return change == Change::rewritten || change == Change::added || change == Change::removed;
}

// Every seed gives one base page, which is compared with the same corpus's page after each change.
// The distances are gathered by kind and measure first, since the percentiles need all the values,
// and printed afterwards.
void PrintDistances() {
    constexpr int kKinds = std::size(CPageCorpus::kChanges) + 1;  // and "not found"
    std::vector<std::array<CSpread, kMeasures>> spreads(kKinds);
    std::size_t nMinBytes = SIZE_MAX, nMaxBytes = 0, nSumBytes = 0;
    std::size_t nMinWords = SIZE_MAX, nMaxWords = 0, nSumWords = 0;
    int nTitlesSame = 0, nTitlesMasked = 0;
    bool bSame = true;
    for (int nSeed = 1; nSeed <= kMeasuredPages; ++nSeed) {
        CPageCorpus corpus(static_cast<std::uint32_t>(nSeed));
        CRead base = Read(corpus.Page());
        bSame = bSame && base.bSameAsComponent;
        nMinBytes = std::min(nMinBytes, base.nBytes);
        nMaxBytes = std::max(nMaxBytes, base.nBytes);
        nSumBytes += base.nBytes;
        nMinWords = std::min(nMinWords, base.nWords);
        nMaxWords = std::max(nMaxWords, base.nWords);
        nSumWords += base.nWords;
        for (std::size_t k = 0; k < std::size(CPageCorpus::kChanges); ++k) {
            Change change = CPageCorpus::kChanges[k];
            CRead changed = Read(corpus.Page(change));
            bSame = bSame && changed.bSameAsComponent;
            auto d = Distances(base, changed);
            for (int m = 0; m < kMeasures; ++m)
                spreads[k][m].values.push_back(d[m]);
            // Counts the titles that are equal as they stand and those SameTitle takes as equal,
            // to show what masking adds.
            if (change == Change::title) {
                nTitlesSame += base.strTitle == changed.strTitle;
                nTitlesMasked += CPageText::SameTitle(base.strTitle, changed.strTitle);
            }
        }
        // Two paths of a site that answers "not found" with 200.
        CRead a = Read(corpus.NotFoundPage("/news/old-story"));
        CRead b = Read(corpus.NotFoundPage("/lp-probe-qxztwbk"));
        auto d = Distances(a, b);
        for (int m = 0; m < kMeasures; ++m)
            spreads[kKinds - 1][m].values.push_back(d[m]);
    }
    std::printf(
        "Page fingerprint distances, %d pages of %zu-%zu bytes (mean %zu), %zu-%zu words "
        "of text (mean %zu)\n",
        kMeasuredPages, nMinBytes, nMaxBytes, nSumBytes / kMeasuredPages, nMinWords, nMaxWords,
        nSumWords / kMeasuredPages);
    std::printf(
        "each cell: min / median / 95th percentile / max, in bits; the reference "
        "measures %s the component's\n",
        bSame ? "match" : "DO NOT MATCH");
    std::printf("%-22s", "change");
    for (const char* pszName : kMeasureNames)
        std::printf("%16s", pszName);
    std::printf("\n");
    std::array<int, kMeasures> anBenignMax{};
    std::array<int, kMeasures> anEditMin;
    // Starts above any possible distance, which is at most 256 bits, so the first edit row
    // replaces it.
    anEditMin.fill(1 << 20);
    for (int k = 0; k < kKinds; ++k) {
        bool bNotFound = k == kKinds - 1;
        // The last row has no Change of its own; none only fills the variable, and the tests of
        // bNotFound keep the row out of the limits.
        Change change = bNotFound ? Change::none : CPageCorpus::kChanges[k];
        std::printf("%-22s", bNotFound ? "not found, 2 paths" : CPageCorpus::NameOf(change));
        for (int m = 0; m < kMeasures; ++m) {
            CSpread& spread = spreads[k][m];
            int nMin = spread.At(0), nMed = spread.At(0.5), n95 = spread.At(0.95),
                nMax = spread.At(1);
            char szCell[40];
            std::snprintf(szCell, sizeof szCell, "%d/%d/%d/%d", nMin, nMed, n95, nMax);
            std::printf("%16s", szCell);
            if (!bNotFound && IsBenign(change)) anBenignMax[m] = std::max(anBenignMax[m], nMax);
            if (!bNotFound && IsEdit(change)) anEditMin[m] = std::min(anEditMin[m], nMin);
        }
        std::printf("\n");
    }
    std::printf("%-22s", "benign max, edit min");
    for (int m = 0; m < kMeasures; ++m) {
        char szCell[40];
        // The mark " !" shows that the groups overlap or touch, so that no threshold parts them:
        // "9, 14" has no mark, "14, 14 !" has one.
        std::snprintf(szCell, sizeof szCell, "%d, %d%s", anBenignMax[m], anEditMin[m],
                      anBenignMax[m] < anEditMin[m] ? "" : " !");
        std::printf("%16s", szCell);
    }
    // The range includes the benign maximum and excludes the edit minimum, which suits a change
    // being a distance above the threshold: with 9 and 14, any value from 9 to 13 parts the
    // groups.
    std::printf(
        "\nthe fingerprint separates benign changes from edits at any threshold in [%d, %d); "
        "kDefaultChangeThreshold = %d\n",
        anBenignMax[kChangeMeasure], anEditMin[kChangeMeasure], kDefaultChangeThreshold);
    std::printf("titles changed: %d of %d read the same, %d of %d the same once masked\n\n",
                nTitlesSame, kMeasuredPages, nTitlesMasked, kMeasuredPages);
    std::fflush(stdout);
}

std::vector<std::string> BenchPages() {
    std::vector<std::string> pages;
    for (int nSeed = 1; nSeed <= kBenchPages; ++nSeed)
        pages.push_back(CPageCorpus(static_cast<std::uint32_t>(nSeed)).Page());
    return pages;
}

// Extraction and both hashes, page after page, fed in blocks.
void BM_PageText(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the number
    // of iterations; the pages are made once and outside the timed loop.
    static const std::vector<std::string> pages = BenchPages();
    std::size_t nBytes = 0;
    for (auto _ : state) {
        for (const auto& strPage : pages) {
            CPageText text;
            Feed(&text, strPage);
            benchmark::DoNotOptimize(text.Fingerprint());
            nBytes += strPage.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(nBytes));
}
BENCHMARK(BM_PageText);

// The words alone (the text the pages give), to tell the hashing's share.
void BM_TextFingerprinter(benchmark::State& state) {
    static const std::string strText = [] {
        std::string str;
        for (const auto& strPage : BenchPages()) {
            CPageText text(CTextFingerprinter::KeepText::yes);
            text.Parse(strPage);
            text.Finish();
            // The line break keeps the last word of one page from running into the first of the
            // next.
            str += text.Text() + "\n";
        }
        return str;
    }();
    for (auto _ : state) {
        CTextFingerprinter words;
        words.AddText(strText);
        benchmark::DoNotOptimize(words.Finish());
    }
    // These are bytes of extracted text, not of HTML, so the rate can't be set directly beside
    // BM_PageText's; compare the time per page instead.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * strText.size()));
}
BENCHMARK(BM_TextFingerprinter);

// Hostile pages of 4 MB: time in proportion to the bytes, whatever they are.
std::string Hostile(int nKind) {
    constexpr std::size_t kSize = 4 << 20;
    std::string str;
    // Adds whole units until the size is reached, so the page may run over by less than one unit:
    // "<div>" stops at 4,194,305 bytes.
    auto repeat = [&](std::string_view strUnit) {
        while (str.size() < kSize)
            str += strUnit;
    };
    switch (nKind) {
        case 0:
            repeat("<div>");  // nesting without end
            break;
        case 1:
            str = "<a title=\"";  // one huge attribute
            repeat("x>y ");
            break;
        case 2:
            // The repeated unit comes close to "-->" but the space in "- ->" keeps it from ever
            // closing the comment.
            str = "<!--";  // a comment never closed
            repeat("- -> <!-- ");
            break;
        case 3:
            str = "<script>";  // a script never closed
            repeat("</scrip</ if(a<b) ");
            break;
        case 4:
            repeat("&amp;&#x41;&nosuchname;& ");
            break;
        case 5:
            repeat("<a <b <c ");
            break;
        case 6:
            repeat("12:34 Dec 1 \xC2\xA0\xE2\x80\x8B\xFF ");
            break;
        default:
            break;
    }
    return str;
}

void BM_PageTextHostile(benchmark::State& state) {
    // Indexed by the same number as the cases of Hostile, and DenseRange includes both its ends,
    // so a new case needs a name here and a higher upper limit there.
    static const char* const kNames[] = {"nesting",    "attribute", "comment",           "script",
                                         "references", "tag opens", "numbers and spaces"};
    const std::string strPage = Hostile(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        CPageText text;
        Feed(&text, strPage);
        benchmark::DoNotOptimize(text.Fingerprint());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * strPage.size()));
}
BENCHMARK(BM_PageTextHostile)->DenseRange(0, 6);

}  // namespace

int main(int argc, char** argv) {
    // --no-distances: the benchmarks alone.
    bool bDistances = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-distances") {
            bDistances = false;
            // The flag must be gone before ReportUnrecognizedArguments sees it, or the program
            // would end with 1. Later arguments move down one place; only the first occurrence is
            // removed.
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    if (bDistances) PrintDistances();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
