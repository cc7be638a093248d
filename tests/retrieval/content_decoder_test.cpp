// CContentDecoder: coded bodies whole, one byte at a time and cut in two at
// every byte; limits below, at and past the decoded size; corrupt and cut
// streams; a body that inflates to a gigabyte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "retrieval/content_decoder.h"

namespace {

using Coding = CContentDecoder::Coding;
using Step = CContentDecoder::Step;

constexpr int kGzip = 15 + 16;
constexpr int kZlib = 15;
constexpr int kRaw = -15;

// The parts deflated one after another into one stream; every part but the
// last ends with a full flush (byte-aligned, no reference back).
std::string Deflate(const std::vector<std::string>& parts, int nWindowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string strOut;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(parts[i].data()));
        z.avail_in = static_cast<uInt>(parts[i].size());
        const int nFlush = i + 1 == parts.size() ? Z_FINISH : Z_FULL_FLUSH;
        int nResult;
        do {
            char buffer[4096];
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            nResult = deflate(&z, nFlush);
            strOut.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (nFlush == Z_FINISH && nResult != Z_STREAM_END));
    }
    deflateEnd(&z);
    return strOut;
}

std::string Deflate(const std::string& strPlain, int nWindowBits) {
    return Deflate(std::vector<std::string>{strPlain}, nWindowBits);
}

std::string Text() {
    std::string str;
    for (int i = 0; i < 40; ++i)
        str += "Linkpeek reads page " + std::to_string(i) + ". ";
    return str;
}

const std::string kText = Text();

struct DecoderCase {
    const char* pszName;
    Coding coding;
    std::string strCoded;
    // expected, with room for all of it
    Step step = Step::done;
    std::string strOutput = kText;
    const char* pszReason = "";  // found in the reason
};

std::string WithByte(std::string str, std::size_t nAt, char c) {
    str[nAt] = c;
    return str;
}

std::vector<DecoderCase> Cases() {
    const std::string strGzip = Deflate(kText, kGzip);
    const std::string strFirst = kText.substr(0, 100);
    const std::string strTwoBlocks = Deflate({strFirst, kText.substr(100)}, kRaw);
    // Where the second block starts: the first with its flush, less the final empty block.
    const std::size_t nSecondBlock =
        Deflate({strFirst, ""}, kRaw).size() - Deflate(std::string(), kRaw).size();
    return {
        {.pszName = "gzip", .coding = Coding::gzip, .strCoded = strGzip},
        {.pszName = "gzip holding a zlib stream",
         .coding = Coding::gzip,
         .strCoded = Deflate(kText, kZlib)},
        {.pszName = "gzip in two members",
         .coding = Coding::gzip,
         .strCoded = Deflate(kText.substr(0, 300), kGzip) + Deflate(kText.substr(300), kGzip)},
        {.pszName = "bytes after the gzip stream are ignored",
         .coding = Coding::gzip,
         .strCoded = strGzip + std::string("\0\0junk", 6)},
        {.pszName = "deflate as zlib",
         .coding = Coding::deflate,
         .strCoded = Deflate(kText, kZlib)},
        {.pszName = "deflate bare", .coding = Coding::deflate, .strCoded = Deflate(kText, kRaw)},
        {.pszName = "identity", .coding = Coding::identity, .strCoded = kText},
        {.pszName = "empty gzip body", .coding = Coding::gzip, .strCoded = "", .strOutput = ""},
        {.pszName = "gzip cut short",
         .coding = Coding::gzip,
         .strCoded = strGzip.substr(0, strGzip.size() - 8),  // no trailer
         .step = Step::failed,
         .pszReason = "cut short"},
        {.pszName = "gzip with a wrong check value",
         .coding = Coding::gzip,
         .strCoded = WithByte(strGzip, strGzip.size() - 8,
                              static_cast<char>(strGzip[strGzip.size() - 8] ^ 1)),
         .step = Step::failed,
         .pszReason = "incorrect data check"},
        {.pszName = "a corrupt block: what came before it stays",
         .coding = Coding::deflate,
         .strCoded = WithByte(strTwoBlocks, nSecondBlock, '\x07'),  // block type 3
         .step = Step::failed,
         .strOutput = strFirst,
         .pszReason = "invalid block type"},
        {.pszName = "not gzip at all",
         .coding = Coding::gzip,
         .strCoded = "<html>plain</html>",
         .step = Step::failed,
         .strOutput = "",
         .pszReason = "Corrupt gzip data"},
        {.pszName = "deflate of one byte",
         .coding = Coding::deflate,
         .strCoded = "x",
         .step = Step::failed,
         .strOutput = "",
         .pszReason = "cut short"},
    };
}

struct Outcome {
    Step step;
    std::string strOutput;
    std::string strReason;
    bool operator==(const Outcome&) const = default;
};

Outcome Decode(Coding coding, std::size_t nLimit, const std::vector<std::string_view>& pieces) {
    CContentDecoder decoder(coding, nLimit);
    for (std::string_view piece : pieces)
        decoder.Feed(piece);
    decoder.Finish();
    EXPECT_LE(decoder.Output().size(), nLimit);
    return {decoder.CurrentStep(), decoder.Output(), decoder.Reason()};
}

TEST(ContentDecoderTest, BodiesWholeByteByByteAndCutAnywhere) {
    for (const DecoderCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        const std::string_view coded(c.strCoded);
        const Outcome whole = Decode(c.coding, 1 << 20, {coded});
        EXPECT_EQ(whole.step, c.step);
        EXPECT_EQ(whole.strOutput, c.strOutput);
        EXPECT_NE(whole.strReason.find(c.pszReason), std::string::npos) << whole.strReason;
        EXPECT_EQ(whole.strReason.empty(), c.step != Step::failed);

        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < coded.size(); ++i)
            bytes.push_back(coded.substr(i, 1));
        EXPECT_EQ(Decode(c.coding, 1 << 20, bytes), whole) << "one byte at a time";
        for (std::size_t n = 0; n <= coded.size(); ++n)
            EXPECT_EQ(Decode(c.coding, 1 << 20, {coded.substr(0, n), coded.substr(n)}), whole)
                << "cut at " << n;
    }
}

TEST(ContentDecoderTest, OutputHeldToTheLimit) {
    for (const DecoderCase& c : Cases()) {
        if (c.step != Step::done || c.strOutput.empty()) continue;
        SCOPED_TRACE(c.pszName);
        const std::size_t nSize = c.strOutput.size();
        for (std::size_t nLimit :
             {std::size_t{0}, std::size_t{1}, nSize / 2, nSize - 1, nSize, nSize + 1}) {
            SCOPED_TRACE(nLimit);
            const Outcome whole = Decode(c.coding, nLimit, {c.strCoded});
            EXPECT_EQ(whole.step, nLimit < nSize ? Step::cut : Step::done);
            EXPECT_EQ(whole.strOutput, c.strOutput.substr(0, nLimit));
            std::vector<std::string_view> bytes;
            for (std::size_t i = 0; i < c.strCoded.size(); ++i)
                bytes.push_back(std::string_view(c.strCoded).substr(i, 1));
            EXPECT_EQ(Decode(c.coding, nLimit, bytes), whole) << "one byte at a time";
        }
    }
}

// A gzip body of about a megabyte that inflates to nMiB MiB of zeros: one
// block of a MiB, repeated (each ends byte-aligned and refers to nothing
// before it), the check value of all of it. Deflate shrinks at most about
// 1000 to 1, so a gigabyte takes a megabyte.
std::string ZeroBomb(std::size_t nMiB) {
    const std::string strZeros(1 << 20, '\0');
    const std::string strStream = Deflate({strZeros, ""}, kRaw);
    const std::string strFinal = Deflate(std::string(), kRaw);  // the last, empty block
    const std::string strBlock = strStream.substr(0, strStream.size() - strFinal.size());
    const uLong nBlockCrc = crc32(0, reinterpret_cast<const Bytef*>(strZeros.data()),
                                  static_cast<uInt>(strZeros.size()));
    uLong nCrc = nBlockCrc;
    std::string strBomb("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    strBomb.reserve(10 + nMiB * strBlock.size() + strFinal.size() + 8);
    for (std::size_t i = 0; i < nMiB; ++i) {
        strBomb += strBlock;
        if (i > 0) nCrc = crc32_combine(nCrc, nBlockCrc, static_cast<z_off_t>(strZeros.size()));
    }
    strBomb += strFinal;
    const std::uint64_t nSize = nMiB << 20;
    for (int i = 0; i < 4; ++i)
        strBomb += static_cast<char>((nCrc >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        strBomb += static_cast<char>((nSize >> (8 * i)) & 0xFF);
    return strBomb;
}

TEST(ContentDecoderTest, GigabyteBombStopsAtTheLimit) {
    // The bomb is well made: a small one decodes whole.
    const std::string strSmall = ZeroBomb(3);
    CContentDecoder small(Coding::gzip, 4 << 20);
    small.Feed(strSmall);
    EXPECT_EQ(small.Finish(), Step::done) << small.Reason();
    EXPECT_EQ(small.Output(), std::string(3 << 20, '\0'));

    const std::string strBomb = ZeroBomb(1024);
    EXPECT_LT(strBomb.size(), 2u << 20);
    constexpr std::size_t kLimit = 1 << 20;
    CContentDecoder decoder(Coding::gzip, kLimit);
    std::size_t nFed = 0;
    while (decoder.CurrentStep() == Step::more && nFed < strBomb.size()) {
        decoder.Feed(std::string_view(strBomb).substr(nFed, 4096));
        nFed += 4096;
    }
    EXPECT_EQ(decoder.CurrentStep(), Step::cut);
    EXPECT_EQ(decoder.Produced(), kLimit);
    EXPECT_EQ(decoder.Output(), std::string(kLimit, '\0'));
    EXPECT_LE(decoder.Output().capacity(), kLimit);
    EXPECT_LT(nFed, 8192u) << "stopped at the first megabyte's block";
    EXPECT_EQ(decoder.Finish(), Step::cut);
}

TEST(ContentDecoderTest, TakenOutputStillCounts) {
    const std::string strCoded = Deflate(kText, kGzip);
    CContentDecoder decoder(Coding::gzip, 600);
    decoder.Feed(std::string_view(strCoded).substr(0, strCoded.size() / 2));
    std::string strOut = decoder.TakeOutput();
    decoder.Feed(std::string_view(strCoded).substr(strCoded.size() / 2));
    strOut += decoder.TakeOutput();
    EXPECT_EQ(decoder.CurrentStep(), Step::cut);
    EXPECT_EQ(strOut, kText.substr(0, 600));
}

TEST(ContentDecoderTest, CodingOfContentEncoding) {
    struct {
        const char* pszValue;
        bool bKnown;
        Coding coding;
        const char* pszWhy;
    } const cases[] = {
        {"", true, Coding::identity, ""},
        {"identity", true, Coding::identity, ""},
        {"gzip", true, Coding::gzip, ""},
        {" X-GZip ", true, Coding::gzip, ""},
        {"Deflate", true, Coding::deflate, ""},
        {"identity, gzip", true, Coding::gzip, ""},
        {"br", false, Coding::identity, "Unsupported Content-Encoding (br)"},
        {"deflate, gzip", false, Coding::identity,
         "More than one Content-Encoding (deflate, gzip)"},
        {"gzip,gzip", false, Coding::identity, "More than one Content-Encoding (gzip, gzip)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszValue);
        Coding coding = Coding::deflate;
        std::string strWhy;
        EXPECT_EQ(CContentDecoder::CodingOf(c.pszValue, &coding, &strWhy), c.bKnown);
        if (c.bKnown) {
            EXPECT_EQ(coding, c.coding);
        }
        EXPECT_EQ(strWhy, c.pszWhy);
    }
}

}  // namespace
