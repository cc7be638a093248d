// What the checks of an answer read of outside bytes: the bot-protection
// marks of a header and body, the parking services of a page's frames and
// scripts, its for-sale and not-found words, and the suspect moves between
// two addresses. None crashes or reads past its input, each gives the same
// answer twice, and whatever it finds carries its evidence.
//
// Input: a header and a body, split at the first empty line ("\r\n\r\n");
// the first byte picks the status among those the marks count on.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "run/block_signs.h"
#include "run/move_signs.h"
#include "run/parking_signs.h"
#include "run/soft404_signs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string_view input(reinterpret_cast<const char*>(pData), nSize);
    if (input.empty()) return 0;
    static constexpr int kStatuses[] = {403, 503, 429, 405, 202, 200, 404, 999};
    int nStatus = kStatuses[static_cast<unsigned char>(input.front()) % std::size(kStatuses)];
    input.remove_prefix(1);
    std::size_t nEnd = input.find("\r\n\r\n");
    std::string_view header = input.substr(0, nEnd);
    std::string_view body =
        nEnd == std::string_view::npos ? std::string_view() : input.substr(nEnd + 4);

    auto sign = FindBlockSign(nStatus, header, body);
    auto again = FindBlockSign(nStatus, header, body);
    Require(sign.has_value() == again.has_value(), "the same marks twice");
    if (sign) Require(!sign->strEvidence.empty(), "a mark's evidence");
    if (nStatus == 999) Require(sign.has_value(), "999 is always a refusal");
    if (nStatus == 200) Require(!sign.has_value(), "no mark on a 200");

    auto frame = FindParkingFrame("http://example.com/", body);
    if (frame) Require(!frame->strService.empty(), "a parking frame names its service");
    auto sale = FindForSaleText(header, body);
    if (sale) Require(!sale->strEvidence.empty(), "for-sale evidence");
    Require(TitleSaysNotFound(header) == TitleSaysNotFound(header), "the same title twice");

    std::string strLink(header.substr(0, header.find('\n')));
    std::string strTarget(body.substr(0, body.find('\n')));
    SuspectMove suspect = SuspectOf(strLink, strTarget);
    Require(suspect == SuspectMove::none || *SuspectText(suspect) != '\0', "a suspect's text");
    if (IsSchemeUpgrade(strLink, strTarget))
        Require(suspect == SuspectMove::none, "an upgrade is fine");
    return 0;
}
