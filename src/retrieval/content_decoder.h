// CContentDecoder: a body in its content coding (Content-Encoding) to the
// bytes it stands for, fed the coded body in pieces as they come, the output
// held to a limit the owner gives.
//
// - Codings: gzip and x-gzip (several members one after another are one
//   body; a zlib stream is taken too), deflate (the zlib stream it names, and
//   a bare deflate stream as some servers send it, told apart by the first
//   two bytes), identity. One coding only: a list of more than one that is
//   not identity is refused (we ask for gzip alone), as is any other coding.
// - The output never passes the limit, and nothing is allocated for more:
//   the decoder stops at it and says so (Step::cut), so a small body that
//   inflates to gigabytes costs the limit and no more.
// - Corrupt data ends the decoding with Step::failed and a reason; what was
//   decoded before the fault stays in Output(). A stream that ends before its
//   end (Finish) fails the same way. Bytes after the end of a deflate stream
//   (or after the last gzip member) are ignored.
// The output is the same whatever the pieces the body comes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CContentDecoder {
  public:
    enum class Coding { identity, gzip, deflate };
    enum class Step {
        more,    // feed more, or Finish() at the body's end
        done,    // the coded stream ended; Output() is all of it
        cut,     // the output reached the limit with more to come
        failed,  // corrupt or cut short: see Reason(); Output() holds what came before
    };

    // The coding a Content-Encoding value names ("gzip", "x-gzip",
    // "deflate", "identity" or none, in any letter case; identity in a list
    // dropped). FALSE, with the reason, for one that cannot be decoded.
    static bool CodingOf(std::string_view strValue, Coding* pCoding, std::string* pstrWhy);

    CContentDecoder(Coding coding, std::size_t nLimit);
    ~CContentDecoder();
    CContentDecoder(const CContentDecoder&) = delete;
    CContentDecoder& operator=(const CContentDecoder&) = delete;

    // Decodes a piece of the body. Once the step is no longer more, further
    // pieces are ignored.
    Step Feed(std::string_view piece);
    // The body has ended: a coded stream not at its end fails ("cut short").
    // An empty body is an empty output.
    Step Finish();

    Step CurrentStep() const { return m_step; }
    const std::string& Reason() const { return m_strReason; }
    const std::string& Output() const { return m_strOut; }
    // Hands over the output so far; the limit still counts it.
    std::string TakeOutput();
    std::uint64_t Produced() const { return m_nProduced; }

  private:
    class CInflater;  // the zlib stream

    Step FeedIdentity(std::string_view piece);
    Step FeedCoded(std::string_view piece);
    // Makes room for n more bytes of output without growing past the limit.
    void Reserve(std::size_t n);
    void Fail(std::string strReason);

    const Coding m_coding;
    const std::size_t m_nLimit;
    Step m_step = Step::more;
    std::string m_strReason;
    std::string m_strOut;
    std::uint64_t m_nProduced = 0;
    std::uint64_t m_nFed = 0;
    std::string m_strStart;  // deflate: the first byte, until the second tells the kind
    std::unique_ptr<CInflater> m_pInflater;
};
