#include "retrieval/archive_lookup.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "dates/gmt_time.h"
#include "platform/clock.h"
#include "retrieval/reference.h"
#include "retrieval/url.h"

namespace {

using json = nlohmann::json;

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Every byte but the unreserved ones as %XX, so that the value stays one
// query parameter whatever it holds.
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string strOut;
    strOut.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (IsUnreserved(u)) {
            strOut += c;
        } else {
            strOut += '%';
            strOut += kHex[u >> 4];
            strOut += kHex[u & 15];
        }
    }
    return strOut;
}

// Whether the JSON text nests deeper than nMax arrays and objects (strings
// read over, escapes included).
bool NestsDeeper(std::string_view text, int nMax) {
    int nDepth = 0;
    bool bInString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (bInString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                bInString = false;
        } else if (c == '"') {
            bInString = true;
        } else if (c == '[' || c == '{') {
            if (++nDepth > nMax) return true;
        } else if (c == ']' || c == '}') {
            --nDepth;
        }
    }
    return false;
}

// A byte no address may carry as it stands: a control, a blank, DEL.
bool HasBlankOrControl(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

bool IsSuccessStatus(const std::string& strStatus) {
    return strStatus.size() == 3 && (strStatus[0] == '2' || strStatus[0] == '3') &&
           strStatus[1] >= '0' && strStatus[1] <= '9' && strStatus[2] >= '0' && strStatus[2] <= '9';
}

}  // namespace

std::string ArchiveTimestamp(time64 t) {
    CalendarFields fields;
    if (!GmtFields(t, &fields) || fields.nYear < 1 || fields.nYear > 9999) return {};
    char sz[32];
    std::snprintf(sz, sizeof sz, "%04d%02d%02d%02d%02d%02d", fields.nYear, fields.nMonth + 1,
                  fields.nDay, fields.nHour, fields.nMinute, fields.nSecond);
    return sz;
}

bool ParseArchiveTimestamp(std::string_view strTimestamp, time64* pt) {
    if (strTimestamp.size() != 14) return false;
    int anValues[6] = {};
    static constexpr int anWidths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < anWidths[i]; ++k, ++n) {
            char c = strTimestamp[n];
            if (c < '0' || c > '9') return false;
            anValues[i] = anValues[i] * 10 + (c - '0');
        }
    }
    if (anValues[0] < 1) return false;  // no year 0: nothing could be written back
    CalendarFields fields;
    fields.nYear = anValues[0];
    fields.nMonth = anValues[1] - 1;
    fields.nDay = anValues[2];
    fields.nHour = anValues[3];
    fields.nMinute = anValues[4];
    fields.nSecond = anValues[5];
    return GmtTimeOf(fields, pt);
}

bool ArchiveLookupURL(const std::string& strService, const std::string& strLinkURL, time64 tNear,
                      std::string* pstrURL) {
    std::string strBase = strService.substr(0, strService.find('#'));
    if (!CheckRedirectTarget(strBase, nullptr) || HasBlankOrControl(strBase)) return false;
    std::string strLink = WithoutUserInfo(strLinkURL);
    strLink.erase(std::min(strLink.find('#'), strLink.size()));

    std::string strURL = strBase;
    if (strURL.find('?') == std::string::npos)
        strURL += '?';
    else if (strURL.back() != '?' && strURL.back() != '&')
        strURL += '&';
    strURL += "url=";
    strURL += PercentEncoded(strLink);
    std::string strTimestamp = ArchiveTimestamp(tNear);
    if (!strTimestamp.empty()) {
        strURL += "&timestamp=";
        strURL += strTimestamp;
    }
    *pstrURL = std::move(strURL);
    return true;
}

ArchiveAnswer ReadArchiveAnswer(std::string_view strBody, CArchivedCopy* pCopy) {
    if (strBody.size() > kMaxArchiveAnswer || NestsDeeper(strBody, kMaxArchiveNesting))
        return ArchiveAnswer::bad;
    const json answer = json::parse(strBody.begin(), strBody.end(), nullptr, false);
    if (!answer.is_object()) return ArchiveAnswer::bad;  // also what did not parse
    auto snapshots = answer.find("archived_snapshots");
    if (snapshots == answer.end() || !snapshots->is_object()) return ArchiveAnswer::bad;
    auto closest = snapshots->find("closest");
    if (closest == snapshots->end() || closest->is_null()) return ArchiveAnswer::none;
    if (!closest->is_object()) return ArchiveAnswer::bad;

    auto available = closest->find("available");
    if (available == closest->end() || !available->is_boolean()) return ArchiveAnswer::bad;
    if (!available->get<bool>()) return ArchiveAnswer::none;
    auto status = closest->find("status");
    if (status != closest->end()) {
        if (!status->is_string()) return ArchiveAnswer::bad;
        if (!IsSuccessStatus(status->get<std::string>())) return ArchiveAnswer::none;
    }
    auto url = closest->find("url");
    auto timestamp = closest->find("timestamp");
    if (url == closest->end() || !url->is_string() || timestamp == closest->end() ||
        !timestamp->is_string())
        return ArchiveAnswer::bad;
    CArchivedCopy copy;
    copy.strURL = url->get<std::string>();
    if (!CheckRedirectTarget(copy.strURL, nullptr) || HasBlankOrControl(copy.strURL))
        return ArchiveAnswer::bad;
    if (!ParseArchiveTimestamp(timestamp->get<std::string>(), &copy.tTime))
        return ArchiveAnswer::bad;
    *pCopy = std::move(copy);
    return ArchiveAnswer::found;
}
