// Reading answers off a connection and decoding their bodies: MB/s of the
// response reader over HEAD answers back to back, a body framed by length
// and a chunked one; of the content decoder over a gzip page (MB/s of
// decoded HTML); and of both together, as a GET of a compressed page goes.
// Bytes come in pieces of a TCP segment's size, as a socket hands them over.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "retrieval/content_decoder.h"
#include "retrieval/response_reader.h"

namespace {

constexpr std::size_t kPiece = 1448;  // one segment's payload
constexpr std::size_t kPage = 1 << 20;

// A page of markup and words, compressible about as a real one.
std::string MakePage(std::size_t nSize) {
    static const char* const kWords[] = {"the",   "link",   "page",  "checker", "modified",
                                         "since", "server", "moved", "archive", "bookmark",
                                         "of",    "and",    "to",    "news",    "2024"};
    std::mt19937 rng(11);
    std::string strPage = "<!DOCTYPE html><html><head><title>A page</title></head><body>\n";
    while (strPage.size() < nSize) {
        strPage += "<p class=\"item\"><a href=\"/a/" + std::to_string(rng() % 5000) + "\">";
        for (int i = 0, n = 5 + static_cast<int>(rng() % 20); i < n; ++i) {
            strPage += kWords[rng() % std::size(kWords)];
            strPage += ' ';
        }
        strPage += "</a></p>\n";
    }
    strPage.resize(nSize);
    return strPage;
}

std::string Gzip(const std::string& strPlain) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string strOut(deflateBound(&z, strPlain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strPlain.data()));
    z.avail_in = static_cast<uInt>(strPlain.size());
    z.next_out = reinterpret_cast<Bytef*>(strOut.data());
    z.avail_out = static_cast<uInt>(strOut.size());
    deflate(&z, Z_FINISH);
    strOut.resize(strOut.size() - z.avail_out);
    deflateEnd(&z);
    return strOut;
}

std::string Chunked(const std::string& strBody, std::size_t nChunk) {
    std::string strOut;
    char szSize[32];
    for (std::size_t nAt = 0; nAt < strBody.size(); nAt += nChunk) {
        const std::size_t n = std::min(nChunk, strBody.size() - nAt);
        std::snprintf(szSize, sizeof szSize, "%zx\r\n", n);
        strOut += szSize;
        strOut.append(strBody, nAt, n);
        strOut += "\r\n";
    }
    return strOut + "0\r\n\r\n";
}

// Reads one answer per pass, in segments; the answer's bytes per second.
void ReadAnswer(benchmark::State& state, const std::string& strAnswer, const char* pszMethod) {
    const CResponseReader::CLimits limits{.m_nKeep = 2 * kPage};
    for (auto _ : state) {
        CResponseReader reader(pszMethod, limits);
        std::string_view rest(strAnswer);
        while (!rest.empty() && reader.CurrentStep() == CResponseReader::Step::more) {
            reader.Feed(rest.substr(0, kPiece));
            rest.remove_prefix(std::min(kPiece, rest.size()));
        }
        if (reader.CurrentStep() != CResponseReader::Step::done) state.SkipWithError("not done");
        benchmark::DoNotOptimize(reader.Body().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * strAnswer.size()));
}

void BM_ReaderHeadAnswers(benchmark::State& state) {
    // A typical HEAD answer of a few hundred bytes, read whole.
    const std::string strAnswer =
        "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: 53211\r\n"
        "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: keep-alive\r\n"
        "ETag: \"5e1f-4a2b\"\r\nCache-Control: max-age=600\r\nAccept-Ranges: bytes\r\n\r\n";
    ReadAnswer(state, strAnswer, "HEAD");
    state.counters["answers/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderHeadAnswers);

void BM_ReaderLength(benchmark::State& state) {
    const std::string strBody = MakePage(kPage);
    ReadAnswer(state,
               "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" +
                   strBody,
               "GET");
}
BENCHMARK(BM_ReaderLength);

void BM_ReaderChunked(benchmark::State& state) {
    const std::string strBody = MakePage(kPage);
    ReadAnswer(state,
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   Chunked(strBody, static_cast<std::size_t>(state.range(0))),
               "GET");
}
BENCHMARK(BM_ReaderChunked)->Arg(512)->Arg(8192);

// MB/s of decoded page.
void BM_DecoderGzip(benchmark::State& state) {
    const std::string strCoded = Gzip(MakePage(kPage));
    for (auto _ : state) {
        CContentDecoder decoder(CContentDecoder::Coding::gzip, kPage);
        std::string_view rest(strCoded);
        while (!rest.empty() && decoder.CurrentStep() == CContentDecoder::Step::more) {
            decoder.Feed(rest.substr(0, kPiece));
            rest.remove_prefix(std::min(kPiece, rest.size()));
        }
        if (decoder.Finish() != CContentDecoder::Step::done) state.SkipWithError("not done");
        benchmark::DoNotOptimize(decoder.Output().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
    state.counters["ratio"] = static_cast<double>(kPage) / static_cast<double>(strCoded.size());
}
BENCHMARK(BM_DecoderGzip);

// A chunked gzip answer read and decoded as it comes; MB/s of decoded page.
void BM_ReaderAndDecoder(benchmark::State& state) {
    const std::string strAnswer =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
        Chunked(Gzip(MakePage(kPage)), 16384);
    const CResponseReader::CLimits limits{.m_nKeep = 2 * kPage};
    for (auto _ : state) {
        CResponseReader reader("GET", limits);
        CContentDecoder decoder(CContentDecoder::Coding::gzip, kPage);
        std::string_view rest(strAnswer);
        while (!rest.empty() && reader.CurrentStep() == CResponseReader::Step::more) {
            reader.Feed(rest.substr(0, kPiece));
            rest.remove_prefix(std::min(kPiece, rest.size()));
            decoder.Feed(reader.TakeBody());
        }
        if (decoder.Finish() != CContentDecoder::Step::done) state.SkipWithError("not done");
        benchmark::DoNotOptimize(decoder.Output().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_ReaderAndDecoder);

}  // namespace

BENCHMARK_MAIN();
