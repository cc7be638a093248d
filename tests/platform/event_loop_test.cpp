/*
 * Exercises the event loop from the thread that runs it: posted messages, timers, descriptor
 * watches, nested runs, idle notices, work from other threads and sockets with slow name lookups.
 * Each test begins on a freshly installed poll loop, hangs lambdas on windows, sockets or watches,
 * then drives the loop with Run, RunFor or RunUntil. The callbacks record what happened in locals
 * of the test, and the expectations compare order, counts or elapsed time afterwards. Those locals
 * are captured by reference, so a handler given to the loop or to the process must not be called
 * once its test has returned.
 */
#include "platform/event_loop.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/loop_helpers.h"
#include "platform/resolver.h"
#include "support/scripted_resolver.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

// Numbers above WM_USER cannot collide with WM_TIMER, which arrives through the same window
// function and is told apart only by its number.
constexpr UINT WM_A = WM_USER + 10;
constexpr UINT WM_B = WM_USER + 11;
constexpr UINT WM_C = WM_USER + 12;

class EventLoopTest : public testing::Test {
  protected:
    void SetUp() override { CEventLoop::Install(CEventLoop::CreatePollLoop()); }
    // Process-wide hooks are cleared here because a test's out-of-memory handler refers to locals
    // that are already gone. The fresh loop keeps leftover watches, timers or messages from
    // reaching the next test.
    void TearDown() override {
        SetOutOfMemoryHandler({});
        CResolver::Install(nullptr);
        CEventLoop::Install(CEventLoop::CreatePollLoop());
    }
    CEventLoop& Loop() { return CEventLoop::Current(); }
};

TEST_F(EventLoopTest, MessagesInOrderAndRemovalOfOneNumber) {
    CFnWnd wnd;
    std::vector<std::pair<UINT, WPARAM>> got;
    wnd.fn = [&](UINT m, WPARAM w, LPARAM) { got.push_back({m, w}); };
    wnd.PostMessage(WM_A, 1);
    wnd.PostMessage(WM_B, 2);
    wnd.PostMessage(WM_A, 3);
    {
        CFnWnd other;  // gone before dispatch: its messages are dropped
        other.fn = [&](UINT m, WPARAM w, LPARAM) { got.push_back({m, w + 100}); };
        other.PostMessage(WM_C, 4);
        other.PostMessage(WM_A, 5);
    }
    wnd.PostMessage(WM_C, 6);
    EXPECT_TRUE(Loop().HasMessage(WM_A));
    // Two, not three: the messages with 1 and 3 are counted, while the WM_A with 5 went away with
    // its window.
    EXPECT_EQ(Loop().RemoveMessages(WM_A), 2);
    EXPECT_FALSE(Loop().HasMessage(WM_A));
    EXPECT_EQ(Loop().RemoveMessages(WM_A), 0);
    // Removal affects only what is already queued; this later message of the same number must
    // still arrive, behind WM_B and WM_C.
    wnd.PostMessage(WM_A, 7);
    ASSERT_TRUE(RunUntil([&] { return got.size() >= 3; }));
    // Runs on past the third message so that a wrongly kept one, such as 104 or 105 from the
    // destroyed window, would show up in the comparison.
    RunFor(20ms);
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_B, 2}, {WM_C, 6}, {WM_A, 7}}));
}

TEST_F(EventLoopTest, MessagesPostedByAHandlerWaitForTheNextStep) {
    CFnWnd wnd;
    std::vector<WPARAM> got;
    wnd.fn = [&](UINT m, WPARAM w, LPARAM) {
        if (m != WM_A) return;
        got.push_back(w);
        // The controller's pattern: drop any waiting step, post exactly one.
        Loop().RemoveMessages(WM_A);
        // The first handler sees 1, drops the duplicate 1 and posts 2; that one posts 3, which
        // posts nothing. Without the removal the second 1 would be handled too and start a chain
        // of its own.
        if (w < 3) wnd.PostMessage(WM_A, w + 1);
    };
    wnd.PostMessage(WM_A, 1);
    wnd.PostMessage(WM_A, 1);  // removed by the first handler
    ASSERT_TRUE(RunUntil([&] { return got.size() >= 3; }));
    RunFor(20ms);
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2, 3}));
}

TEST_F(EventLoopTest, TimersRepeatRestartAndNeverFireOnceKilled) {
    CFnWnd wnd;
    std::vector<WPARAM> ticks;
    wnd.fn = [&](UINT m, WPARAM w, LPARAM) {
        if (m != WM_TIMER) return;
        ticks.push_back(w);
        if (w == 2 || w == 3) {
            // Two timers due in the same step: whichever comes first kills the other.
            wnd.KillTimer(2);
            wnd.KillTimer(3);
        }
    };
    EXPECT_EQ(wnd.SetTimer(1, 400), 1u);
    // Setting an id that is already in use replaces its period instead of adding a second timer,
    // and returns the same id.
    EXPECT_EQ(wnd.SetTimer(1, 5), 1u);  // restarted with the shorter period
    EXPECT_EQ(wnd.SetTimer(2, 30), 2u);
    EXPECT_EQ(wnd.SetTimer(3, 30), 3u);
    // Far too long to fire within the test; it shows that a timer can be killed before its first
    // tick.
    EXPECT_EQ(wnd.SetTimer(4, 10000), 4u);
    EXPECT_EQ(wnd.SetTimer(5, 200), 5u);  // would come before timer 1 had it not restarted
    ASSERT_TRUE(RunUntil([&] { return std::count(ticks.begin(), ticks.end(), 5) >= 1; }));
    EXPECT_TRUE(wnd.KillTimer(5));
    // The index of the first 5 is the number of ticks before it. With a 5 ms period timer 1 has
    // about 40 chances in 200 ms; still at 400 ms it would have none, and only the single tick of
    // timer 2 or 3 would come first, giving index 1.
    EXPECT_GE(std::find(ticks.begin(), ticks.end(), 5) - ticks.begin(), 5);
    RunFor(50ms);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 2) + std::count(ticks.begin(), ticks.end(), 3),
              1);
    EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 4), 0);
    // Already killed from inside the handler, so there is nothing left to kill. Timers 1 and 4 are
    // still set and report true.
    EXPECT_FALSE(wnd.KillTimer(2));
    EXPECT_TRUE(wnd.KillTimer(1));
    EXPECT_TRUE(wnd.KillTimer(4));
    std::size_t nBefore = ticks.size();
    RunFor(50ms);
    EXPECT_EQ(ticks.size(), nBefore);
}

TEST_F(EventLoopTest, TimerDeliveredByANestedRunIsNotDeliveredAgainByTheOuterStep) {
    CFnWnd wnd;
    std::map<WPARAM, std::vector<std::chrono::steady_clock::time_point>> ticks;
    bool bNested = false;
    wnd.fn = [&](UINT m, WPARAM w, LPARAM) {
        if (m != WM_TIMER) return;
        ticks[w].push_back(std::chrono::steady_clock::now());
        if (!bNested) {
            // The first tick opens a modal loop; the other timer, due in the
            // same step, ticks inside it.
            bNested = true;
            RunFor(10ms);
        }
    };
    wnd.SetTimer(1, 30);
    wnd.SetTimer(2, 30);
    // Longer than the 30 ms period, so neither timer can be handled alone in an earlier step.
    std::this_thread::sleep_for(40ms);  // both due in the first step
    RunFor(100ms);
    for (const auto& [id, times] : ticks) {
        SCOPED_TRACE(id);
        // A true repeat comes about 30 ms after the last tick. If the outer step still delivered
        // the timer that already ticked inside, the gap would be only the 10 ms or so of the
        // nested run, so 15 ms separates the two cases.
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 15ms);
    }
    // Guards the loop above, which would pass without checking anything if a timer had never
    // ticked.
    EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(EventLoopTest, TimerOfADestroyedWindowIsGone) {
    auto pWnd = std::make_unique<CFnWnd>();
    int nTicks = 0;
    pWnd->fn = [&](UINT, WPARAM, LPARAM) { ++nTicks; };
    pWnd->SetTimer(1, 1);
    pWnd->PostMessage(WM_A);
    // Kept because the handle outlives the object here: the checks below use it to show that a
    // stale handle finds no window and cannot get a timer.
    HWND hWnd = pWnd->GetSafeHwnd();
    pWnd.reset();
    EXPECT_EQ(CWnd::FromHandle(hWnd), nullptr);
    EXPECT_FALSE(Loop().SetTimer(hWnd, 1, 1));
    // Neither the 1 ms timer nor the queued message may remain as pending work after the window is
    // gone.
    EXPECT_TRUE(Loop().IsIdle());
    RunFor(20ms);
    EXPECT_EQ(nTicks, 0);
}

TEST_F(EventLoopTest, FunctionsFromAnotherThreadRunOnTheLoopThread) {
    std::thread::id idLoop = std::this_thread::get_id();
    std::thread::id idRan;
    int nIdle = 0;
    // Going idle is what ends Run here, with 7 as its result, so the loop must not count as idle
    // before the helper is done.
    Loop().SetIdleHandler([&] {
        ++nIdle;
        Loop().Quit(7);
    });
    // Called before the thread starts. Otherwise Run could find nothing to do during the helper's
    // 50 ms sleep and quit before the function was posted.
    Loop().BeginThreadWork();  // outstanding work: the loop is not idle
    EXPECT_FALSE(Loop().IsIdle());
    std::thread helper([&loop = Loop(), &idRan] {
        std::this_thread::sleep_for(50ms);
        // Posted before the work is declared finished; in the opposite order the loop could become
        // idle in between and quit without running the function.
        loop.PostFromThread([&idRan] { idRan = std::this_thread::get_id(); });
        loop.EndThreadWork();
    });
    EXPECT_EQ(Loop().Run(), 7);
    helper.join();
    EXPECT_EQ(idRan, idLoop);
    EXPECT_EQ(nIdle, 1);
    Loop().SetIdleHandler({});
}

TEST_F(EventLoopTest, IdleHandlerOncePerIdleMoment) {
    CFnWnd wnd;
    std::vector<std::string> events;
    wnd.fn = [&](UINT, WPARAM, LPARAM) { events.push_back("message"); };
    Loop().SetIdleHandler([&] {
        events.push_back("idle");
        // The handler has just added its own entry, so size 1 means the first idle moment. The
        // posted message makes the loop busy; the next idle call finds three entries and quits.
        if (events.size() == 1) {
            wnd.PostMessage(WM_A);  // busy again, then idle again
        } else {
            Loop().Quit(0);
        }
    });
    Loop().Run();
    Loop().SetIdleHandler({});
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "message", "idle"}));
}

TEST_F(EventLoopTest, QuitBeforeRunEndsTheNextRunAtOnce) {
    // A quit requested while no run is active is remembered, code included, and used up by the
    // next Run.
    Loop().Quit(3);
    EXPECT_EQ(Loop().Run(), 3);
    EXPECT_EQ(Loop().Depth(), 0);
}

TEST_F(EventLoopTest, NestedRunKeepsEverythingFlowingAndQuitEndsOnlyIt) {
    CScriptedServer server;
    server.Push(CScript::Reply("HTTP/1.0 200 OK\r\n\r\n"));
    CFnWnd wnd;
    std::vector<std::string> events;
    bool bClosed = false;
    int nTicks = 0;
    CTestSocket sock;
    sock.onConnect = [](CTestSocket& s, int) { s.Send("HEAD / HTTP/1.0\r\n\r\n", 20); };
    sock.onReceive = [](CTestSocket& s, int) { s.ReadAvailable(); };
    sock.onClose = [&](CTestSocket&, int) { bClosed = true; };
    wnd.fn = [&](UINT m, WPARAM, LPARAM) {
        if (m == WM_A) {
            // A modal dialog opened inside a handler.
            events.push_back("nested start");
            ASSERT_TRUE(sock.Create());
            // False because the connection is still under way; its outcome arrives through
            // onConnect, delivered by the nested run below.
            EXPECT_FALSE(sock.Connect("127.0.0.1", server.Port()));
            wnd.SetTimer(1, 5);
            wnd.PostMessage(WM_B);
            // Blocks this handler until Quit(2), while the outer Run is still on the stack. That
            // makes the depth 2 inside and 1 again once this call returns.
            int nCode = Loop().Run();
            events.push_back("nested end " + std::to_string(nCode) + " depth " +
                             std::to_string(Loop().Depth()));
        } else if (m == WM_B) {
            events.push_back("posted in nested, depth " + std::to_string(Loop().Depth()));
        } else if (m == WM_TIMER && ++nTicks >= 3 && bClosed) {
            events.push_back("timer and socket in nested");
            wnd.KillTimer(1);
            // Posted before Quit, yet it must not be handled by the nested loop: Quit takes effect
            // before another message is dispatched, and the outer run picks this one up at depth
            // 1.
            wnd.PostMessage(WM_C);  // for the outer run, after the nested one has ended
            Loop().Quit(2);
        } else if (m == WM_C) {
            events.push_back("after nested, depth " + std::to_string(Loop().Depth()));
            Loop().Quit(1);
        }
    };
    wnd.PostMessage(WM_A);
    EXPECT_EQ(Loop().Run(), 1);
    EXPECT_EQ(sock.strData, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"nested start", "posted in nested, depth 2",
                                                "timer and socket in nested",
                                                "nested end 2 depth 1", "after nested, depth 1"}));
}

TEST_F(EventLoopTest, WatchCallbacksOnlyWhileTheWatchExists) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // This byte is never read, so the descriptor stays readable for every watch made in this test.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    std::vector<int> calls;
    // Declared ahead of the watches so the callbacks can capture the ids by reference and read
    // them after both have been assigned.
    CEventLoop::WatchId idA = 0, idB = 0;
    // Both are ready in the same step; the first to run removes the other.
    idA = Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned) {
        calls.push_back(1);
        Loop().Unwatch(idA);
        Loop().Unwatch(idB);
    });
    idB = Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned) {
        calls.push_back(2);
        Loop().Unwatch(idA);
        Loop().Unwatch(idB);
    });
    RunFor(30ms);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Loop().IsIdle());

    // A watch with no events is not polled, and counts as work in flight.
    CEventLoop::WatchId idC = Loop().Watch(fds[0], 0, [&](unsigned) { calls.push_back(3); });
    EXPECT_FALSE(Loop().IsIdle());
    RunFor(20ms);
    // Turning the events on is enough for the callback to run, since the byte written at the start
    // is still waiting.
    Loop().SetWatchEvents(idC, CEventLoop::kRead);
    ASSERT_TRUE(RunUntil([&] { return calls.size() >= 2; }));
    Loop().Unwatch(idC);
    close(fds[0]);
    close(fds[1]);
}

// With many descriptors waiting the loop waits differently (epoll, not poll);
// the watches behave the same: ready ones in the order they were made, a
// watch removed or turned off by an earlier callback of the step not called,
// two watches on one descriptor, one turned on again hears of what waited,
// and the same once most are gone.
TEST_F(EventLoopTest, ManyWatchesBehaveAsFew) {
    constexpr int kPipes = 40;
    std::vector<std::array<int, 2>> pipes(kPipes);
    std::vector<CEventLoop::WatchId> ids(kPipes);
    std::vector<int> calls;
    std::function<void()> fnAfterFirst;  // what the callback of pipe 0 does besides
    // Relies on O_NONBLOCK: on an empty pipe the read fails and ends the loop, where a blocking
    // one would hang the test.
    auto drain = [&](int i) {
        char c;
        while (read(pipes[i][0], &c, 1) == 1) {
        }
    };
    auto watch = [&](int i) {
        return Loop().Watch(pipes[i][0], CEventLoop::kRead, [&, i](unsigned) {
            drain(i);
            calls.push_back(i);
            // Emptied before it is called, so the extra action happens once per pass even if pipe
            // 0 becomes ready again.
            if (i == 0 && fnAfterFirst) std::exchange(fnAfterFirst, {})();
        });
    };
    for (int i = 0; i < kPipes; ++i) {
        ASSERT_EQ(pipe2(pipes[i].data(), O_NONBLOCK), 0);
        ids[i] = watch(i);
    }
    auto readable = [&](int i) { ASSERT_EQ(write(pipes[i][1], "x", 1), 1); };
    // The first pass watches all 40 pipes, the second only the first 5, after the rest have been
    // unwatched. Both must give the same results on the same loop.
    for (int nWatched : {kPipes, 5}) {
        SCOPED_TRACE(nWatched);
        for (int i = nWatched; i < kPipes; ++i) {
            if (ids[i] == 0) continue;
            Loop().Unwatch(ids[i]);
            ids[i] = 0;
        }
        // The last pipe still watched gets the second watch, so the expected calls are 0, 1, 39,
        // -1 in the first pass and 0, 1, 4, -1 in the second.
        const int nLast = nWatched - 1;
        calls.clear();
        CEventLoop::WatchId idShared = 0;
        idShared = Loop().Watch(pipes[nLast][0], CEventLoop::kRead, [&](unsigned) {
            calls.push_back(-1);
            Loop().Unwatch(idShared);
        });
        // Runs inside the callback of pipe 0, when 2 and 3 are ready in the same wait but have not
        // been called yet.
        fnAfterFirst = [&] {
            Loop().SetWatchEvents(ids[2], 0);
            Loop().Unwatch(ids[3]);
            ids[3] = 0;
        };
        RunFor(5ms);  // in place before they become ready, in another order
        for (int i : {nLast, 3, 2, 0, 1})
            readable(i);
        RunFor(30ms);
        // The shared one found its descriptor drained by the watch before it,
        // but was ready in the same wait.
        EXPECT_EQ(calls, (std::vector<int>{0, 1, nLast, -1}));

        calls.clear();
        // Neither callback ran, so the bytes in pipes 2 and 3 were never drained. The watch turned
        // on again and the newly made one must both report them without another write.
        Loop().SetWatchEvents(ids[2], CEventLoop::kRead);
        ids[3] = watch(3);
        RunFor(30ms);
        EXPECT_EQ(calls, (std::vector<int>{2, 3}));
    }
    for (int i = 0; i < kPipes; ++i) {
        if (ids[i] != 0) Loop().Unwatch(ids[i]);
        close(pipes[i][0]);
        close(pipes[i][1]);
    }
    EXPECT_TRUE(Loop().IsIdle());
}

// A descriptor that is simply ready says so with kNoError; one that has hung
// up does not (a connecting socket is judged by it).
TEST_F(EventLoopTest, ReadinessWithoutAnErrorIsToldApart) {
    for (bool bHangUp : {false, true}) {
        SCOPED_TRACE(bHangUp ? "hung up" : "readable");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        if (bHangUp) {
            // Closing the only write end hangs up the pipe with nothing in it; the read end then
            // reports kRead but not kNoError. The -1 keeps the cleanup from closing this
            // descriptor twice.
            close(fds[1]);
            fds[1] = -1;
        } else {
            ASSERT_EQ(write(fds[1], "x", 1), 1);
        }
        unsigned got = 0;
        CEventLoop::WatchId id = 0;
        id = Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned events) {
            got = events;
            Loop().Unwatch(id);
        });
        ASSERT_TRUE(RunUntil([&] { return got != 0; }));
        EXPECT_EQ(got, bHangUp ? CEventLoop::kRead : CEventLoop::kRead | CEventLoop::kNoError);
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
}

TEST_F(EventLoopTest, OutOfMemoryInAHandlerIsReportedAndTheLoopGoesOn) {
    int nReports = 0;
    SetOutOfMemoryHandler([&] { ++nReports; });
    CFnWnd wnd;
    std::vector<UINT> got;
    wnd.fn = [&](UINT m, WPARAM, LPARAM) {
        // Recorded before the throw, so the failed WM_A counts as delivered and the expected list
        // holds both messages.
        got.push_back(m);
        if (m == WM_A) throw std::bad_alloc();
    };
    wnd.PostMessage(WM_A);
    wnd.PostMessage(WM_B);
    ASSERT_TRUE(RunUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(nReports, 1);
    EXPECT_EQ(got, (std::vector<UINT>{WM_A, WM_B}));
}

TEST_F(EventLoopTest, SlowNameLookupDoesNotDelayATimer) {
    CScriptedServer server;
    server.Push(CScript::Reply("x"));
    CScriptedResolver resolver;
    // The lookup stays stalled until Release, which only the fifth timer tick calls. If it blocked
    // the loop, that tick would never come and the connection would never complete.
    resolver.Map("slow.example", {"127.0.0.1"}).Stall("slow.example").Install();
    CFnWnd wnd;
    int nTicks = 0;
    // Stays -1 until onConnect runs, so that a connect after zero ticks would still be noticed and
    // then fail the check for 5.
    int nTicksAtConnect = -1;
    wnd.fn = [&](UINT m, WPARAM, LPARAM) {
        if (m == WM_TIMER && ++nTicks == 5) resolver.Release();
    };
    CTestSocket sock;
    sock.onConnect = [&](CTestSocket&, int) { nTicksAtConnect = nTicks; };
    ASSERT_TRUE(sock.Create());
    EXPECT_FALSE(sock.Connect("slow.example", server.Port()));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    wnd.SetTimer(1, 10);
    ASSERT_TRUE(RunUntil([&] { return nTicksAtConnect >= 0; }));
    EXPECT_GE(nTicksAtConnect, 5);  // the timer kept ticking while the lookup waited
    EXPECT_EQ(sock.log.front(), "connect 0");
}

TEST_F(EventLoopTest, IdleLoopWithASecondTimerUsesAlmostNoCpu) {
    CFnWnd wnd;
    int nTicks = 0;
    wnd.fn = [&](UINT m, WPARAM, LPARAM) {
        if (m == WM_TIMER && ++nTicks == 3) Loop().Quit(0);
    };
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto tStart = std::chrono::steady_clock::now();
    wnd.SetTimer(1, 1000);
    Loop().Run();
    auto tWall = std::chrono::steady_clock::now() - tStart;
    getrusage(RUSAGE_SELF, &after);
    // Adds user and system time, since a loop that spins on a system call spends much of its time
    // in the kernel.
    auto cpu = [](const rusage& r) {
        return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    // Three ticks of 1000 ms take about 3 s; the 100 ms of slack allows for timer rounding. It
    // also proves the CPU limit below was measured over a long wait.
    EXPECT_GE(tWall, 2900ms);
    EXPECT_LT(cpu(after) - cpu(before), 300ms);  // a busy wait would take about 3 s
}

}  // namespace
