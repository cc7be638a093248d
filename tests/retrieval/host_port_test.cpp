/*
 * Checks how SplitHostPort cuts one text into a host and a port, with the caller's default used
 * where the text names no port. The function answers through a bool and two out parameters, and
 * the table compares all three for every row. The second test repeats the portless case with
 * another default, so 80 cannot be built in.
 */
#include "retrieval/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SplitHostPortTest, NamesAddressesAndPorts) {
    struct Case {
        const char* pszIn;
        const char* pszHost;
        long nPort;
        bool bOk;
    };
    // The two kinds of failure leave different ports: a number out of range gives -1, while a
    // bracket fault keeps the default, so "[::1]8080" gives 80 and not 8080.
    const Case cases[] = {
        {"www.example.com", "www.example.com", 80, true},
        {"www.example.com:8080", "www.example.com", 8080, true},
        {"127.0.0.1:81", "127.0.0.1", 81, true},
        {"[::1]", "::1", 80, true},
        {"[::1]:8443", "::1", 8443, true},
        {"[2001:db8::7]:65535", "2001:db8::7", 65535, true},
        {"::1", "::1", 80, true},  // bare IPv6: not split at its colons
        {"2001:db8::7", "2001:db8::7", 80, true},
        {"", "", 80, true},
        {":8080", "", 8080, true},
        // The port as atoi reads it.
        {"host:", "host", 0, true},
        {"host:abc", "host", 0, true},
        {"host: \t42", "host", 42, true},
        {"host:+42", "host", 42, true},
        {"host:42abc", "host", 42, true},
        {"host:-0", "host", 0, true},
        {"host:0080", "host", 80, true},
        {"[::1]:", "::1", 0, true},
        // What cannot be a port at all.
        {"host:-1", "host", -1, false},
        {"host:65536", "host", -1, false},
        {"host:99999999999999999999", "host", -1, false},
        {"[::1]:70000", "::1", -1, false},
        // Brackets that do not close, or junk after them.
        {"[::1", "::1", 80, false},
        {"[::1]8080", "::1", 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszIn);
        // Neither start value is expected in the table, so a failing call must write both outputs
        // too.
        std::string strHost = "unset";
        long nPort = -2;
        EXPECT_EQ(SplitHostPort(c.pszIn, 80, &strHost, &nPort), c.bOk);
        EXPECT_EQ(strHost, c.pszHost);
        EXPECT_EQ(nPort, c.nPort);
    }
}

TEST(SplitHostPortTest, DefaultPortIsTheCallers) {
    std::string strHost;
    long nPort = 0;
    EXPECT_TRUE(SplitHostPort("[::1]", 443, &strHost, &nPort));
    EXPECT_EQ(nPort, 443);
    EXPECT_TRUE(SplitHostPort("secure.example", 443, &strHost, &nPort));
    EXPECT_EQ(nPort, 443);
}

}  // namespace
