// A coded body decoded by CContentDecoder. The same body gives the same
// output, step and reason whatever pieces it comes in (zero-byte pieces
// included); the output never passes the limit and is the start of what an
// unlimited decoder gives: cut exactly when that is longer, else the same
// answer. A body the target codes itself decodes to what it coded.
//
// Input: the body (or, with the flag, the bytes the target codes first),
// then (read from the end) flags (the coding, whether to code, zlib or bare
// deflate, two gzip members), the limit and the seed of the cuts.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

#include "fuzz_check.h"
#include "retrieval/content_decoder.h"

namespace {

using Coding = CContentDecoder::Coding;
using Step = CContentDecoder::Step;

constexpr std::size_t kUnlimited = 64u << 20;

struct CDecoded {
    Step step;
    std::string strOutput;
    std::string strReason;
    bool operator==(const CDecoded&) const = default;
};

std::string Deflate(const std::string& strPlain, int nWindowBits) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string strOut(deflateBound(&z, strPlain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strPlain.data()));
    z.avail_in = static_cast<uInt>(strPlain.size());
    z.next_out = reinterpret_cast<Bytef*>(strOut.data());
    z.avail_out = static_cast<uInt>(strOut.size());
    Require(deflate(&z, Z_FINISH) == Z_STREAM_END, "the test's own deflate");
    strOut.resize(strOut.size() - z.avail_out);
    deflateEnd(&z);
    return strOut;
}

CDecoded Decode(Coding coding, std::size_t nLimit, const std::string& strBody, std::uint32_t nSeed,
                bool bWhole) {
    CContentDecoder decoder(coding, nLimit);
    if (bWhole) {
        decoder.Feed(strBody);
    } else {
        std::minstd_rand rng(nSeed);
        for (std::size_t nAt = 0; nAt < strBody.size();) {
            const std::size_t nPiece = rng() % 8 == 0 ? rng() % 300 : rng() % 5;
            decoder.Feed(std::string_view(strBody).substr(nAt, nPiece));
            nAt += nPiece;
        }
    }
    decoder.Finish();
    Require(decoder.Output().size() <= nLimit, "the output within the limit");
    Require(decoder.Produced() == decoder.Output().size(), "all produced is held");
    Require(decoder.CurrentStep() != Step::more, "Finish ends it");
    Require(decoder.Reason().empty() == (decoder.CurrentStep() != Step::failed),
            "a reason for a failure only");
    Require(decoder.CurrentStep() != Step::cut || decoder.Output().size() == nLimit,
            "cut at the limit");
    return {decoder.CurrentStep(), decoder.Output(), decoder.Reason()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const auto nFlags = provider.ConsumeIntegral<std::uint8_t>();
    const auto nLimit = provider.ConsumeIntegralInRange<std::size_t>(0, 70000);
    const auto nSeed = provider.ConsumeIntegral<std::uint32_t>();
    const std::string strData = provider.ConsumeRemainingBytesAsString();
    const Coding coding = (nFlags & 0x03) == 0   ? Coding::identity
                          : (nFlags & 0x03) == 1 ? Coding::gzip
                                                 : Coding::deflate;
    const bool bCode = (nFlags & 0x04) != 0;

    std::string strBody = strData;
    if (bCode && coding == Coding::gzip) {
        strBody = Deflate(strData, 15 + 16);
        if ((nFlags & 0x10) != 0) strBody += Deflate(strData, 15 + 16);  // a second member
    } else if (bCode && coding == Coding::deflate) {
        strBody = Deflate(strData, (nFlags & 0x08) != 0 ? -15 : 15);
    }

    const CDecoded whole = Decode(coding, nLimit, strBody, nSeed, true);
    Require(Decode(coding, nLimit, strBody, nSeed, false) == whole,
            "the same output in pieces as whole");
    const CDecoded all = Decode(coding, kUnlimited, strBody, nSeed, true);
    Require(all.strOutput.substr(0, nLimit) == whole.strOutput, "the start of the whole output");
    if (all.strOutput.size() > nLimit)
        Require(whole.step == Step::cut, "cut when there is more");
    else
        Require(whole == all, "the same answer when the limit leaves room");

    if (bCode) {
        std::string strPlain = strData;
        if (coding == Coding::gzip && (nFlags & 0x10) != 0) strPlain += strData;
        Require(all.step == Step::done && all.strOutput == strPlain, "decodes what was coded");
    }
    return 0;
}
