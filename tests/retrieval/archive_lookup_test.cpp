// The archive's availability lookup: the request's address and the answer.
#include "retrieval/archive_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr time64 t2006 = 1136214245;  // 2006-01-02 15:04:05 GMT

TEST(ArchiveLookupTest, TheLookupAddress) {
    struct {
        const char* pszService;
        const char* pszLink;
        time64 tNear;
        const char* pszExpected;  // nullptr: refused
    } const cases[] = {
        {kDefaultArchiveService, "http://example.com/a b?x=1&y=2#frag", t2006,
         "https://archive.org/wayback/available?url=http%3A%2F%2Fexample.com%2Fa%20b%3Fx%3D1%26y%"
         "3D2&timestamp=20060102150405"},
        {"http://127.0.0.1:8080/available?key=k", "https://ann:secret@example.com/p", t2006,
         "http://127.0.0.1:8080/available?key=k&url=https%3A%2F%2Fexample.com%2Fp&timestamp="
         "20060102150405"},
        {"http://stub/available?", "http://example.com/~u/", 0,
         "http://stub/available?url=http%3A%2F%2Fexample.com%2F~u%2F&timestamp=19700101000000"},
        {"http://stub/a", "http://example.com/\xC3\xA9", 400000000000,  // year 14645: no timestamp
         "http://stub/a?url=http%3A%2F%2Fexample.com%2F%C3%A9"},
        {"ftp://stub/a", "http://example.com/", t2006, nullptr},
        {"archive.org/wayback", "http://example.com/", t2006, nullptr},
        {"http://stub/a\r\nX: y", "http://example.com/", t2006, nullptr},
        {"", "http://example.com/", t2006, nullptr},
    };
    for (const auto& [pszService, pszLink, tNear, pszExpected] : cases) {
        SCOPED_TRACE(pszService);
        std::string strURL = "untouched";
        ASSERT_EQ(ArchiveLookupURL(pszService, pszLink, tNear, &strURL), pszExpected != nullptr);
        EXPECT_EQ(strURL, pszExpected != nullptr ? pszExpected : "untouched");
    }
}

TEST(ArchiveLookupTest, Timestamps) {
    EXPECT_EQ(ArchiveTimestamp(t2006), "20060102150405");
    time64 t = 0;
    EXPECT_TRUE(ParseArchiveTimestamp("20060102150405", &t));
    EXPECT_EQ(t, t2006);
    for (const char* psz : {"2006010215040", "200601021504055", "20061302150405", "20060230150405",
                            "2006010215040x", "-2006010215040", "00000709114955"})
        EXPECT_FALSE(ParseArchiveTimestamp(psz, &t)) << psz;
}

TEST(ArchiveLookupTest, ReadsTheAnswer) {
    const std::string kSnapshot = "http://web.archive.org/web/20060101000000/http://example.com/";
    auto closest = [](const std::string& strInner) {
        return R"({"url": "example.com", "archived_snapshots": {"closest": {)" + strInner + "}}}";
    };
    const std::string kGood = R"("available": true, "url": ")" + kSnapshot +
                              R"(", "timestamp": "20060101000000", "status": "200")";
    struct {
        std::string strBody;
        ArchiveAnswer expected;
    } const cases[] = {
        {closest(kGood), ArchiveAnswer::found},
        {closest(R"("timestamp": "20060101000000", "url": ")" + kSnapshot +
                 R"(", "available": true)"),
         ArchiveAnswer::found},  // no status, keys in another order
        {closest(kGood).replace(closest(kGood).find("\"200\""), 5, "\"301\""),
         ArchiveAnswer::found},
        {R"({"url": "example.com", "archived_snapshots": {}})", ArchiveAnswer::none},
        {R"({"archived_snapshots": {"closest": null}})", ArchiveAnswer::none},
        {closest(R"("available": false)"), ArchiveAnswer::none},
        {closest(kGood).replace(closest(kGood).find("\"200\""), 5, "\"404\""), ArchiveAnswer::none},
        // Hostile or broken.
        {"", ArchiveAnswer::bad},
        {"<html>Service unavailable</html>", ArchiveAnswer::bad},
        {R"({"archived_snapshots": [1, 2]})", ArchiveAnswer::bad},
        {R"([{"archived_snapshots": {}}])", ArchiveAnswer::bad},
        {R"({"archived_snapshots": {"closest": "yes"}})", ArchiveAnswer::bad},
        {closest(R"("available": "true", "url": "http://a/", "timestamp": "20060101000000")"),
         ArchiveAnswer::bad},
        {closest(R"("available": true, "url": 7, "timestamp": "20060101000000")"),
         ArchiveAnswer::bad},
        {closest(
             R"j("available": true, "url": "javascript:alert(1)", "timestamp": "20060101000000")j"),
         ArchiveAnswer::bad},
        {closest(R"("available": true, "url": "http://a/ b", "timestamp": "20060101000000")"),
         ArchiveAnswer::bad},
        {closest(R"("available": true, "url": "http://a/", "timestamp": 20060101000000)"),
         ArchiveAnswer::bad},
        {closest(R"("available": true, "url": "http://a/", "timestamp": "2006")"),
         ArchiveAnswer::bad},
        {closest(
             R"("available": true, "url": "http://a/", "timestamp": "20060101000000", "status": 200)"),
         ArchiveAnswer::bad},
        {closest(kGood).substr(0, 60), ArchiveAnswer::bad},
        {std::string(100, '[') + std::string(100, ']'), ArchiveAnswer::bad},
        {closest(kGood) + std::string(kMaxArchiveAnswer, ' '), ArchiveAnswer::bad},
        {"{\"archived_snapshots\": {\"closest\": {\"url\": \"\xFF\"}}}", ArchiveAnswer::bad},
    };
    for (const auto& [strBody, expected] : cases) {
        SCOPED_TRACE(strBody.substr(0, 200));
        CArchivedCopy copy;
        copy.strURL = "untouched";
        EXPECT_EQ(ReadArchiveAnswer(strBody, &copy), expected);
        if (expected == ArchiveAnswer::found) {
            EXPECT_EQ(copy.strURL, kSnapshot);
            EXPECT_EQ(copy.tTime, 1136073600);
        } else {
            EXPECT_EQ(copy.strURL, "untouched");
        }
    }
}

}  // namespace
