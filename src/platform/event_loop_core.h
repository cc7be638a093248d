// CEventLoopCore: what both backends of the event loop hold alike, so that the
// rules at the top of event_loop.h are kept by one piece of code: the queue of
// posted messages, the table of descriptor watches with the epoll set behind
// it, and the call of ready watches. A backend owns one core, waits (poll(2)
// or epoll in platform/poll_loop, Qt's loop in ui/qt_event_loop) and drives
// the core's steps in the order the rules give; its timers and the calls from
// other threads are its own.
//
// - The queue numbers each message as it is posted; a step delivers what was
//   waiting when it began (DeliverNext up to LastPosted() read then).
// - Several watches may share a descriptor; what they wait for together is
//   what the descriptor waits for. While the set is in use, what a descriptor
//   newly waits for goes into it at once, what it no longer waits for only at
//   the next wait on the set, so that what a handler turns off and on again
//   (a socket's handler runs with its events off) costs nothing; a descriptor
//   whose last watch goes leaves the set at once (its number is usually taken
//   by the next socket). A descriptor that waits for nothing is not in the
//   set: not even errors reach it.
// - Ready watches are called in the order they were made, whatever order the
//   kernel gave, each only while it exists and only with what it waits for
//   (CEventLoop::ForWatch). A step stops calling them once a nested run has
//   waited meanwhile, since what its own wait saw may be stale then.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

class CEventLoopCore {
  public:
    using WatchId = CEventLoop::WatchId;
    // Ready watches with what their descriptor reported.
    using Ready = std::vector<std::pair<WatchId, unsigned>>;

    CEventLoopCore();  // makes the epoll set; nothing sensible can run without it
    ~CEventLoopCore();
    CEventLoopCore(const CEventLoopCore&) = delete;
    CEventLoopCore& operator=(const CEventLoopCore&) = delete;

    // ---------------------------------------------------------- messages
    void Post(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    int RemoveMessages(UINT message);
    bool HasMessage(UINT message) const;
    bool HasMessages() const { return !m_queue.empty(); }
    void ForgetMessages(HWND hWnd);
    // The number of the message posted last (0 before any).
    std::uint64_t LastPosted() const { return m_nNextSeq - 1; }
    // Delivers the oldest waiting message if it was posted up to nLast; false
    // when there is none. A message for a window that is gone is dropped.
    bool DeliverNext(std::uint64_t nLast);
    // One message to a window, through its handle; out of memory ends only it.
    static void DeliverTo(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    // ----------------------------------------------------------- watches
    WatchId Watch(int fd, unsigned events, std::function<void(unsigned revents)> fn);
    void SetWatchEvents(WatchId id, unsigned events);
    void Unwatch(WatchId id);
    bool HasWatches() const { return !m_mapWatches.empty(); }
    // Descriptors that wait for something.
    int Waiting() const { return m_nWaiting; }
    // Calls fn(fd, events) for each descriptor that waits for something (a
    // wait with poll).
    template <typename Fn>
    void ForEachWaiting(Fn fn) const {
        for (const auto& [fd, desc] : m_mapFds)
            if (desc.wanted != 0) fn(fd, desc.wanted);
    }
    // A descriptor closed under its watches: they wait for nothing from now on.
    void Mute(int fd);

    // The epoll set, in use from the start. A backend that waits with poll
    // while few descriptors wait turns it off meanwhile.
    void UseSet(bool bUse);
    bool UsingSet() const { return m_bUseSet; }
    int SetDescriptor() const { return m_fdEpoll; }
    // Waits on the set at most nTimeoutMs (-1: until something is ready; 0:
    // only looks) and appends the ready watches. *pbOwnReady tells whether
    // fdOwn, a descriptor the backend put into the set itself, was ready.
    // False when the wait failed.
    bool WaitOnSet(int nTimeoutMs, int fdOwn, Ready* pReady, bool* pbOwnReady);
    // Appends the watches of a descriptor the backend found ready.
    void AddReady(int fd, unsigned revents, Ready* pReady) const;
    // In the order the watches were made.
    static void Sort(Ready* pReady);

    // Counts a wait; a step calls what its wait saw only while that wait is
    // the last one counted.
    std::uint64_t CountWait() { return ++m_nWaits; }
    // Calls the ready watches of the wait numbered nWait until a nested run
    // has waited or stop() says the step is to end; true when one was called.
    template <typename Stop>
    bool CallReady(const Ready& ready, std::uint64_t nWait, Stop stop) {
        bool bCalled = false;
        for (const auto& entry : ready) {
            if (m_nWaits != nWait || stop()) break;
            bCalled |= CallWatch(entry.first, entry.second);
        }
        return bCalled;
    }

  private:
    struct CMessage {
        HWND hWnd;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::uint64_t nSeq;
    };
    struct CWatchEntry {
        int fd;
        unsigned events;
        std::function<void(unsigned)> fn;
    };
    // One watched descriptor: its watches, what they wait for together, and
    // what the epoll set has for it (0: not in it).
    struct CDescriptor {
        std::vector<WatchId> ids;
        unsigned wanted = 0;
        unsigned registered = 0;
    };

    // True when the watch existed and waited for some of revents.
    bool CallWatch(WatchId id, unsigned revents);
    // The descriptor's watches have changed what they wait for.
    void Changed(int fd);
    // Brings the set in line with what the descriptor waits for.
    void Register(int fd, CDescriptor& desc);

    std::deque<CMessage> m_queue;
    std::uint64_t m_nNextSeq = 1;
    std::map<WatchId, std::shared_ptr<CWatchEntry>> m_mapWatches;
    std::map<int, CDescriptor> m_mapFds;
    WatchId m_nNextWatch = 1;
    int m_nWaiting = 0;
    int m_fdEpoll = -1;
    bool m_bUseSet = true;
    std::set<int> m_setDirty;  // descriptors the set has events for that they gave up
    std::uint64_t m_nWaits = 0;
};
