// The archive service's answer, and the lookup's address. An answer that
// reads as found gives an http(s) address without blanks or controls and a
// time whose timestamp reads back to it; one that does not leaves the copy
// alone. A lookup address that is made starts with the service's address
// and holds no blank or control, whatever the link holds.
//
// Input: the answer; also, split at its first NUL, the service's address
// and the link for the lookup.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "retrieval/archive_lookup.h"
#include "retrieval/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string_view input(reinterpret_cast<const char*>(pData), nSize);

    CArchivedCopy copy;
    copy.strURL = "untouched";
    ArchiveAnswer answer = ReadArchiveAnswer(input, &copy);
    if (answer == ArchiveAnswer::found) {
        Require(CheckRedirectTarget(copy.strURL, nullptr), "an http(s) address");
        for (char c : copy.strURL)
            Require(static_cast<unsigned char>(c) > 0x20 && c != 0x7F, "no blank or control");
        time64 tBack = 0;
        Require(ParseArchiveTimestamp(ArchiveTimestamp(copy.tTime), &tBack) && tBack == copy.tTime,
                "the time reads back");
    } else {
        Require(copy.strURL == "untouched", "the copy left alone");
    }

    std::size_t nNul = input.find('\0');
    std::string strService(input.substr(0, nNul));
    std::string strLink(nNul == std::string_view::npos ? std::string_view()
                                                       : input.substr(nNul + 1));
    std::string strURL;
    if (ArchiveLookupURL(strService, strLink, 1136214245, &strURL)) {
        Require(strURL.starts_with(strService.substr(0, strService.find('#'))),
                "the service's address first");
        for (char c : strURL)
            Require(static_cast<unsigned char>(c) > 0x20 && c != 0x7F, "no blank or control");
    }
    return 0;
}
