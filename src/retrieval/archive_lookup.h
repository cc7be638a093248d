// The lookup of a link's archived copy in a Wayback availability service:
// the request's address, and what its JSON answer says.
//
//   ArchiveLookupURL("https://archive.org/wayback/available",
//                    "http://example.com/a b?x=1", 1136214245)
//   -> https://archive.org/wayback/available?url=http%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1
//        &timestamp=20060102150405
//
//   {"url": "...", "archived_snapshots": {"closest": {"available": true,
//    "url": "http://web.archive.org/web/20060101000000/http://example.com/",
//    "timestamp": "20060101000000", "status": "200"}}}
//   -> found: that url, 1 January 2006 00:00:00 GMT
//
// The answer is outside input: at most kMaxArchiveAnswer bytes, at most
// kMaxArchiveNesting deep; a field of the wrong type, a snapshot address that
// is no http(s) address (it becomes a link on the page) or a timestamp that
// is no 14-digit moment make it unreadable (bad), never a crash. No closest
// snapshot, one not available, or one whose capture was no success (a
// status that is not 2xx or 3xx) is none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types.h"

constexpr const char* kDefaultArchiveService = "https://archive.org/wayback/available";
constexpr std::size_t kMaxArchiveAnswer = 64 * 1024;
constexpr int kMaxArchiveNesting = 16;

struct CArchivedCopy {
    std::string strURL;  // the snapshot's address
    time64 tTime = 0;    // when it was taken
};

enum class ArchiveAnswer { found, none, bad };

// The address that asks strService (an http or https address, with or
// without a query of its own) for the snapshot of strLinkURL nearest tNear:
// `url` and `timestamp` added as query parameters, percent-encoded. The
// link goes without its user name and password and without its fragment;
// the timestamp is left out for a time whose year is not 1-9999. False
// (and *pstrURL untouched) when strService is no usable http(s) address
// (CheckRedirectTarget) or holds a blank or a control byte.
bool ArchiveLookupURL(const std::string& strService, const std::string& strLinkURL, time64 tNear,
                      std::string* pstrURL);

// A time as the service writes it: "YYYYMMDDhhmmss" in GMT; empty for a
// year outside 1-9999.
std::string ArchiveTimestamp(time64 t);
// The inverse: exactly 14 digits making a real moment, else false.
bool ParseArchiveTimestamp(std::string_view strTimestamp, time64* pt);

// What the service's answer (the body, decoded) says; *pCopy is filled for
// found only.
ArchiveAnswer ReadArchiveAnswer(std::string_view strBody, CArchivedCopy* pCopy);
