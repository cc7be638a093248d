/*
 * Checks that trace lines reach a file only while LINKPEEK_TRACE names it, tracing with the
 * variable unset, then set, and comparing the whole file.
 */
#include "platform/trace.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

TEST(Trace, AppendsLinesToTheNamedFileOnly) {
    std::string strPath = testing::TempDir() + "trace_test_" + std::to_string(getpid()) + ".log";
    std::filesystem::remove(strPath);
    unsetenv("LINKPEEK_TRACE");
    Trace("dropped %d", 1);  // nowhere to write: nothing happens
    setenv("LINKPEEK_TRACE", strPath.c_str(), 1);
    TraceSocketError("Connect", 10061);
    Trace("general %s", "note\n");
    unsetenv("LINKPEEK_TRACE");
    std::ifstream in(strPath);
    std::stringstream ss;
    ss << in.rdbuf();
    // The note brings its own newline and gets no second one; the socket error is given one.
    EXPECT_EQ(ss.str(), "socket error: Connect 10061\ngeneral note\n");
    std::filesystem::remove(strPath);
}

}  // namespace
