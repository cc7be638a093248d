// The Qt backend of the event loop keeps the loop's rules: posted messages in
// order, one number taken out; timers that restart and never fire once
// killed; descriptor watches; calls from other threads; nested runs that keep
// everything flowing and end one at a time; the idle handler.
#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wnd.h"
#include "qt_test_env.h"

namespace {

CQtEventLoop& Loop() {
    return dynamic_cast<CQtEventLoop&>(CEventLoop::Current());
}

// Records every message and timer it receives.
class CRecorder : public CWnd {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        m_got.push_back({message, wParam, lParam});
        if (m_onMessage) m_onMessage(message, wParam);
        return 0;
    }
    struct SGot {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const SGot&) const = default;
    };
    int Count(UINT message) const {
        int n = 0;
        for (const SGot& got : m_got)
            n += got.message == message;
        return n;
    }
    std::vector<SGot> m_got;
    std::function<void(UINT, WPARAM)> m_onMessage;
};

constexpr UINT WM_ONE = WM_USER + 10;
constexpr UINT WM_TWO = WM_USER + 11;

TEST(QtEventLoop, PostedMessagesInOrderAndRemovalOfOneNumber) {
    CRecorder wnd;
    wnd.PostMessage(WM_ONE, 1, 10);
    wnd.PostMessage(WM_TWO, 2, 20);
    wnd.PostMessage(WM_ONE, 3, 30);
    wnd.PostMessage(WM_TWO, 4, 40);
    EXPECT_TRUE(Loop().HasMessage(WM_ONE));
    EXPECT_EQ(Loop().RemoveMessages(WM_ONE), 2);
    EXPECT_FALSE(Loop().HasMessage(WM_ONE));
    ASSERT_TRUE(WaitFor([&] { return wnd.m_got.size() == 2; }));
    EXPECT_EQ(wnd.m_got, (std::vector<CRecorder::SGot>{{WM_TWO, 2, 20}, {WM_TWO, 4, 40}}));
}

// The messages waiting when a turn of Qt's loop begins go out together, ahead
// of Qt's own events queued behind them; what their handlers post waits for
// the next turn, so Qt's events still come between. A handler that ends a
// run ends the batch: the rest goes out in a later turn, in order.
TEST(QtEventLoop, WaitingMessagesGoOutInOneTurnOfQt) {
    QObject context;
    std::vector<std::string> order;
    CRecorder wnd;
    wnd.m_onMessage = [&](UINT message, WPARAM wParam) {
        order.push_back(std::to_string(wParam));
        if (message == WM_ONE && wParam == 1) wnd.PostMessage(WM_ONE, 4);
        if (message == WM_TWO) Loop().Quit(0);
    };
    wnd.PostMessage(WM_ONE, 1);
    wnd.PostMessage(WM_ONE, 2);
    wnd.PostMessage(WM_ONE, 3);
    QMetaObject::invokeMethod(
        &context, [&] { order.push_back("qt"); }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "qt", "4"}));

    order.clear();
    wnd.PostMessage(WM_TWO, 5);
    wnd.PostMessage(WM_ONE, 6);
    EXPECT_EQ(Loop().Run(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"5"}));
    ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(order.back(), "6");
}

// What a socket's handler posts goes out at the end of that turn, ahead of a
// Qt call it queued before; and a run that a handler starts (a modal box) delivers
// what was posted before it started.
TEST(QtEventLoop, MessagesPostedByAWatchGoOutAtTheEndOfItsTurn) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    QObject context;
    std::vector<std::string> order;
    CRecorder wnd;
    wnd.m_onMessage = [&](UINT, WPARAM wParam) { order.push_back(std::to_string(wParam)); };
    int nCalls = 0;
    CEventLoop::WatchId id = 0;
    id = Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned) {
        char c;
        while (read(fds[0], &c, 1) == 1) {
        }
        if (++nCalls == 1) {
            QMetaObject::invokeMethod(
                &context, [&] { order.push_back("qt"); }, Qt::QueuedConnection);
            wnd.PostMessage(WM_ONE, 1);
            order.push_back("watch");
            return;
        }
        wnd.PostMessage(WM_ONE, 2);
        When([&] { return order.size() == 4; }, [] { Loop().Quit(7); });
        EXPECT_EQ(Loop().Run(), 7);
        Loop().Unwatch(id);
    });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"watch", "1", "qt"}));
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return order.size() == 4; }));
    EXPECT_EQ(order.back(), "2");
    close(fds[0]);
    close(fds[1]);
}

TEST(QtEventLoop, MessageForADestroyedWindowIsDropped) {
    CRecorder kept;
    {
        CRecorder gone;
        gone.PostMessage(WM_ONE);
    }
    kept.PostMessage(WM_TWO);
    ASSERT_TRUE(WaitFor([&] { return kept.Count(WM_TWO) == 1; }));
    EXPECT_FALSE(Loop().HasMessage(WM_ONE));
}

TEST(QtEventLoop, TimersRepeatRestartAndNeverFireOnceKilled) {
    CRecorder wnd;
    ASSERT_EQ(wnd.SetTimer(7, 10), 7u);
    ASSERT_TRUE(WaitFor([&] { return wnd.Count(WM_TIMER) >= 3; }));
    EXPECT_EQ(wnd.m_got.front().wParam, 7u);

    // Set again with a long period: the short one is gone.
    wnd.m_got.clear();
    wnd.SetTimer(7, 60000);
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(wnd.Count(WM_TIMER), 0);

    // Killed inside its own handler: no further message, even if one was due.
    wnd.SetTimer(8, 5);
    wnd.m_onMessage = [&](UINT message, WPARAM wParam) {
        if (message == WM_TIMER && wParam == 8) wnd.KillTimer(8);
    };
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(wnd.Count(WM_TIMER), 1);
    EXPECT_TRUE(wnd.KillTimer(7));
    EXPECT_FALSE(wnd.KillTimer(7));
}

TEST(QtEventLoop, TimerOfAWindowThatIsGoneIsRefusedOrDropped) {
    HWND hGone;
    {
        CRecorder wnd;
        hGone = wnd.GetSafeHwnd();
        EXPECT_TRUE(Loop().SetTimer(hGone, 1, 5));
    }
    EXPECT_FALSE(Loop().SetTimer(hGone, 2, 5));
    EXPECT_FALSE(Loop().SetTimer(0, 1, 5));
    WaitFor([] { return false; }, 50);
    EXPECT_FALSE(Loop().KillTimer(hGone, 1));  // dropped when it came due
}

TEST(QtEventLoop, WatchesReportReadinessAndStopWhenUnwatched) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::vector<unsigned> reports;
    CEventLoop::WatchId idRead = Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned revents) {
        reports.push_back(revents);
        char buf[16];
        [[maybe_unused]] ssize_t n = read(fds[0], buf, sizeof buf);
        // Unwatching inside its own callback is allowed.
        Loop().Unwatch(idRead);
    });
    bool bWritable = false;
    CEventLoop::WatchId idWrite = Loop().Watch(
        fds[1], 0, [&](unsigned revents) { bWritable = (revents & CEventLoop::kWrite) != 0; });
    EXPECT_FALSE(Loop().IsIdle());

    WaitFor([] { return false; }, 30);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(bWritable);  // no events asked for yet
    Loop().SetWatchEvents(idWrite, CEventLoop::kWrite);
    ASSERT_TRUE(WaitFor([&] { return bWritable; }));
    Loop().Unwatch(idWrite);

    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }));
    ASSERT_EQ(write(fds[1], "z", 1), 1);
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(reports, std::vector<unsigned>{CEventLoop::kRead | CEventLoop::kNoError});
    close(fds[0]);
    close(fds[1]);
}

TEST(QtEventLoop, CallsFromAnotherThreadRunOnTheLoopThread) {
    const std::thread::id idLoop = std::this_thread::get_id();
    std::atomic<bool> bRan{false};
    std::thread::id idRanOn;
    Loop().BeginThreadWork();
    EXPECT_FALSE(Loop().IsIdle());
    std::thread helper([&] {
        Loop().PostFromThread([&] {
            idRanOn = std::this_thread::get_id();
            bRan = true;
        });
    });
    helper.join();
    ASSERT_TRUE(WaitFor([&] { return bRan.load(); }));
    EXPECT_EQ(idRanOn, idLoop);
    Loop().EndThreadWork();
    EXPECT_TRUE(Loop().IsIdle());
}

// A handler that runs a nested loop (as a modal dialog does) still gets the
// timer, the posted messages and the descriptor; Quit ends the inner run only.
TEST(QtEventLoop, NestedRunKeepsEverythingFlowingAndQuitEndsTheInnermost) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    CRecorder timerWnd, postWnd;
    bool bReadable = false;
    CEventLoop::WatchId id =
        Loop().Watch(fds[0], CEventLoop::kRead, [&](unsigned) { bReadable = true; });
    int nInnerDepth = 0;
    int nInnerResult = -1;
    CRecorder outer;
    outer.m_onMessage = [&](UINT message, WPARAM) {
        if (message != WM_ONE) return;
        timerWnd.SetTimer(1, 5);
        postWnd.PostMessage(WM_TWO);
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        When(
            [&] {
                return timerWnd.Count(WM_TIMER) >= 2 && postWnd.Count(WM_TWO) == 1 && bReadable;
            },
            [&] {
                nInnerDepth = Loop().Depth();
                Loop().Quit(5);
            });
        nInnerResult = Loop().Run();
        Loop().Quit(9);  // now the outer one
    };
    outer.PostMessage(WM_ONE);
    EXPECT_EQ(Loop().Run(), 9);
    EXPECT_EQ(nInnerDepth, 2);
    EXPECT_EQ(nInnerResult, 5);
    EXPECT_EQ(Loop().Depth(), 0);
    timerWnd.KillTimer(1);
    Loop().Unwatch(id);
    close(fds[0]);
    close(fds[1]);
}

// The run of a dialog below can be ended while a box runs above it: that run
// returns once the inner one has, without waiting for another event.
TEST(QtEventLoop, QuitDepthEndsAnOuterRunAfterTheInnerReturns) {
    std::vector<std::string> order;
    CRecorder wnd;
    wnd.m_onMessage = [&](UINT message, WPARAM) {
        if (message != WM_ONE) return;
        Loop().QuitDepth(1, 3);  // the outer run
        When([] { return true; },
             [&] {
                 order.push_back("inner quit");
                 Loop().Quit(4);
             });
        EXPECT_EQ(Loop().Run(), 4);
        order.push_back("inner returned");
    };
    wnd.PostMessage(WM_ONE);
    EXPECT_EQ(Loop().Run(), 3);
    EXPECT_EQ(order, (std::vector<std::string>{"inner quit", "inner returned"}));
}

TEST(QtEventLoop, QuitBeforeRunMakesTheNextRunReturnAtOnce) {
    Loop().Quit(6);
    EXPECT_EQ(Loop().Run(), 6);
}

TEST(QtEventLoop, IdleHandlerIsCalledOncePerIdleMoment) {
    int nIdle = 0;
    CRecorder wnd;
    Loop().SetIdleHandler([&] {
        ++nIdle;
        if (nIdle == 1) wnd.PostMessage(WM_ONE);  // busy again: a later idle moment counts
        if (nIdle == 2) Loop().Quit(0);
    });
    Loop().Run();
    Loop().SetIdleHandler(nullptr);
    EXPECT_EQ(nIdle, 2);
    EXPECT_EQ(wnd.Count(WM_ONE), 1);
}

}  // namespace

namespace {

// The helper's work ending on its own thread makes an idle moment the loop
// notices, without anything else waking it.
TEST(QtEventLoop, IdleAfterHelperThreadWorkEnds) {
    bool bIdle = false;
    Loop().BeginThreadWork();
    Loop().SetIdleHandler([&] {
        bIdle = true;
        Loop().Quit(0);
    });
    std::thread helper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Loop().EndThreadWork();
    });
    Loop().Run();
    helper.join();
    Loop().SetIdleHandler(nullptr);
    EXPECT_TRUE(bIdle);
}

// A loop is not torn down under a helper thread that still has work.
TEST(QtEventLoop, DestructionWaitsForHelperThreadWork) {
    auto pLoop = std::make_unique<CQtEventLoop>();
    std::atomic<bool> bEnded{false};
    pLoop->BeginThreadWork();
    std::thread helper([&, p = pLoop.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p->PostFromThread([] {});
        bEnded = true;
        p->EndThreadWork();
    });
    pLoop.reset();
    EXPECT_TRUE(bEnded.load());
    helper.join();
}

// At the program's end the loop is retired without waiting for a helper
// thread still at work (a name lookup that outlived its link): the helper is
// let go only after Retire has returned, and what it posts then goes nowhere.
TEST(QtEventLoop, RetiredWithoutWaitingForHelperThreadWork) {
    auto pLoop = std::make_unique<CQtEventLoop>();
    std::mutex mutex;
    std::condition_variable cv;
    bool bRetired = false, bLetGo = false;
    std::atomic<bool> bPostedRan{false};
    pLoop->BeginThreadWork();
    std::thread helper([&, p = pLoop.get()] {
        {
            std::unique_lock lock(mutex);
            bLetGo = cv.wait_for(lock, std::chrono::seconds(10), [&] { return bRetired; });
        }
        p->PostFromThread([&] { bPostedRan = true; });
        p->EndThreadWork();
    });
    CQtEventLoop::Retire(std::move(pLoop));
    {
        std::lock_guard lock(mutex);
        bRetired = true;
    }
    cv.notify_all();
    helper.join();
    EXPECT_TRUE(bLetGo) << "Retire waited for the helper";
    QCoreApplication::processEvents();
    EXPECT_FALSE(bPostedRan.load());
}

}  // namespace
