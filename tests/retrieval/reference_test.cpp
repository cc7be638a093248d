/*
 * Checks the way from a Location header to an address that can be fetched. ResolveReference merges
 * a reference with its base and normalizes the result, CheckRedirectTarget decides whether an
 * absolute address is usable and says why not, and ResolveRedirect does both for one raw header
 * value. Each function has its own table. Reasons are compared word for word, so changing a
 * message in the code means changing it here.
 */
#include "retrieval/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ResolveCase {
    std::string strBase;
    std::string strRef;
    std::string strExpected;
};

TEST(ReferenceTest, ResolvesAgainstTheBase) {
    // The path of this base is /b/c/d;p. Its last segment is dropped before a relative path is
    // added, so "../g" becomes /b/c/../g and then /b/g. Further ".." steps at the root are
    // discarded: "../../../g" gives /g.
    const std::string a = "http://a/b/c/d;p?q";
    // Dot segments are removed from the path only, so "g?y/../x" keeps its dots, while in
    // "g;x=1/../y" the whole segment "g;x=1" goes, as a semicolon does not end the path. A query
    // that is present but empty counts as a query: "?" replaces "?q" by a bare "?", whereas an
    // empty reference keeps the base's query. A slash is put between a host and a query, but a
    // host with nothing after it gets none.
    const std::vector<ResolveCase> cases = {
        // The RFC's normal examples; fragments are dropped from every result.
        {a, "g:h", "g:h"},
        {a, "g", "http://a/b/c/g"},
        {a, "./g", "http://a/b/c/g"},
        {a, "g/", "http://a/b/c/g/"},
        {a, "/g", "http://a/g"},
        {a, "//g", "http://g"},
        {a, "?y", "http://a/b/c/d;p?y"},
        {a, "g?y", "http://a/b/c/g?y"},
        {a, "#s", "http://a/b/c/d;p?q"},
        {a, "g#s", "http://a/b/c/g"},
        {a, "g?y#s", "http://a/b/c/g?y"},
        {a, ";x", "http://a/b/c/;x"},
        {a, "g;x", "http://a/b/c/g;x"},
        {a, "g;x?y#s", "http://a/b/c/g;x?y"},
        {a, "", "http://a/b/c/d;p?q"},
        {a, ".", "http://a/b/c/"},
        {a, "./", "http://a/b/c/"},
        {a, "..", "http://a/b/"},
        {a, "../", "http://a/b/"},
        {a, "../g", "http://a/b/g"},
        {a, "../..", "http://a/"},
        {a, "../../", "http://a/"},
        {a, "../../g", "http://a/g"},
        // The RFC's abnormal examples.
        {a, "../../../g", "http://a/g"},
        {a, "../../../../g", "http://a/g"},
        {a, "/./g", "http://a/g"},
        {a, "/../g", "http://a/g"},
        {a, "g.", "http://a/b/c/g."},
        {a, ".g", "http://a/b/c/.g"},
        {a, "g..", "http://a/b/c/g.."},
        {a, "..g", "http://a/b/c/..g"},
        {a, "./../g", "http://a/b/g"},
        {a, "./g/.", "http://a/b/c/g/"},
        {a, "g/./h", "http://a/b/c/g/h"},
        {a, "g/../h", "http://a/b/c/h"},
        {a, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {a, "g;x=1/../y", "http://a/b/c/y"},
        {a, "g?y/./x", "http://a/b/c/g?y/./x"},
        {a, "g?y/../x", "http://a/b/c/g?y/../x"},
        {a, "g#s/./x", "http://a/b/c/g"},
        {a, "g#s/../x", "http://a/b/c/g"},
        {a, "http:g", "http:g"},  // the strict reading: a scheme makes it absolute
        // Redirects as servers send them.
        {"http://www.example.com/old/index.html", "/releases/v2.html",
         "http://www.example.com/releases/v2.html"},
        {"http://www.example.com/a", "//other.example/x", "http://other.example/x"},
        {"https://www.example.com/a", "//other.example/x", "https://other.example/x"},
        {"http://h.example/p/a.html", "?q=1", "http://h.example/p/a.html?q=1"},
        {"http://h.example/x/y/z", "../a", "http://h.example/x/a"},
        {"http://h.example/", "../a", "http://h.example/a"},
        {"http://h.example/a", "https://other.example/b/./c/../d", "https://other.example/b/d"},
        // A base with a query and a fragment: neither survives a new path.
        {"http://h.example/dir/page?x=1#top", "other", "http://h.example/dir/other"},
        {"http://h.example/dir/page?x=1#top", "?y=2", "http://h.example/dir/page?y=2"},
        {"http://h.example/dir/page?x=1#top", "#new", "http://h.example/dir/page?x=1"},
        {"http://h.example/dir/page?x=1#top", "", "http://h.example/dir/page?x=1"},
        {"http://h.example/b?q", "?", "http://h.example/b?"},
        {"https://secure.example/a/b", "c", "https://secure.example/a/c"},
        // IPv6 hosts keep their brackets and port.
        {"http://[2001:DB8::1]:8080/a/b", "../c", "http://[2001:db8::1]:8080/c"},
        {"https://h.example/", "//[::1]/x", "https://[::1]/x"},
        {"http://[::1]/a", "http://[FE80::1]:81", "http://[fe80::1]:81"},
        // A base without a path.
        {"http://example.com", "g", "http://example.com/g"},
        {"http://example.com", "./", "http://example.com/"},
        {"http://example.com", "", "http://example.com"},
        {"http://example.com", "?q=1", "http://example.com/?q=1"},
        {"http://a/b", "http://other.example?x", "http://other.example/?x"},
        // Scheme and host in lower case; user name, port, path and query as sent.
        {a, "HTTP://User:PW@WWW.Example.COM:80/A/%7E?Q=B#F",
         "http://User:PW@www.example.com:80/A/%7E?Q=B"},
        {"HTTPS://Www.Example.COM/A/b", "c", "https://www.example.com/A/c"},
        // Only a letter starts a scheme: the rest is a relative path.
        {a, "1a:b", "http://a/b/c/1a:b"},
        {a, "./this:that", "http://a/b/c/this:that"},
        {a, "mailto:Someone@Example.com", "mailto:Someone@Example.com"},
    };
    for (const auto& [strBase, strRef, strExpected] : cases) {
        SCOPED_TRACE("base " + strBase + ", reference " + strRef);
        EXPECT_EQ(ResolveReference(strBase, strRef), strExpected);
    }
}

// One column serves two checks: an empty reason also means that the call must return true.
struct TargetCase {
    std::string strTarget;
    std::string strWhy;  // empty: a usable target
};

TEST(ReferenceTest, ChecksRedirectTargets) {
    const std::string strLong = "http://h.example/" + std::string(8192 - 17, 'x');
    const std::vector<TargetCase> cases = {
        {"http://a/b", ""},
        {"HTTPS://A.EXAMPLE/", ""},
        {"Http://[::1]:8080/x", ""},
        {"http://user@h.example", ""},
        {strLong, ""},
        {strLong + "x", "longer than 8 KiB"},
        {"", "empty location"},
        {"javascript:alert(1)", "javascript: is not a web address"},
        {"JavaScript:void(0)", "javascript: is not a web address"},
        {"file:///etc/passwd", "file: is not a web address"},
        {"mailto:a@b.example", "mailto: is not a web address"},
        {"ftp://ftp.example/", "ftp: is not a web address"},
        {"http:g", "no host"},
        {"http:///x", "no host"},
        {"https://user@:443/", "no host"},
        {"http://?q", "no host"},
        {"//h.example/x", "not an absolute address"},
        {"/x", "not an absolute address"},
    };
    for (const auto& [strTarget, strWhy] : cases) {
        // Cutting the trace keeps the 8 KiB addresses out of the test output.
        SCOPED_TRACE(strTarget.substr(0, 40));
        // The old text must be gone even after success, where the expected reason is empty.
        std::string strGot = "left over";
        EXPECT_EQ(CheckRedirectTarget(strTarget, &strGot), strWhy.empty());
        EXPECT_EQ(strGot, strWhy);
    }
    // A caller that wants only the verdict may pass no place for the reason.
    EXPECT_FALSE(CheckRedirectTarget("file:x", nullptr));
}

struct RedirectCase {
    std::string strLocation;
    std::string strTarget;
    std::string strWhy;
};

// The one call the run makes for a Location: an empty one is a bad redirect,
// not the answering address again.
TEST(ReferenceTest, ResolvesAndChecksALocation) {
    const std::string strBase = "http://h.example/a/b?x#y";
    // Blanks around the value are cut off first, so " \t" counts as empty and " /c " resolves like
    // "/c". A refused address is still handed back as the target next to its reason; just the
    // empty location leaves the target empty.
    const std::vector<RedirectCase> cases = {
        {"", "", "empty location"},
        {" \t", "", "empty location"},
        {" /c ", "http://h.example/c", ""},
        {"d", "http://h.example/a/d", ""},
        {"https://Other.Example", "https://other.example", ""},
        {"javascript:void(0)", "javascript:void(0)", "javascript: is not a web address"},
        {"file:/etc/passwd", "file:/etc/passwd", "file: is not a web address"},
        {"http:g", "http:g", "no host"},
    };
    for (const auto& [strLocation, strTarget, strWhy] : cases) {
        SCOPED_TRACE(strLocation);
        std::string strGotTarget = "left over";
        std::string strGotWhy = "left over";
        EXPECT_EQ(ResolveRedirect(strBase, strLocation, &strGotTarget, &strGotWhy), strWhy.empty());
        EXPECT_EQ(strGotTarget, strTarget);
        EXPECT_EQ(strGotWhy, strWhy);
    }
}

}  // namespace
