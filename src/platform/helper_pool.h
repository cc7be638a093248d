// CHelperPool: helper threads that take jobs from one queue, oldest first.
// A job is one call that must not hold up the loop (a connect call, a send,
// the end of a socket, a name lookup); it posts what the loop must know back
// through PostFromThread and never touches the loop's state itself.
// - A thread is added while jobs wait and every thread is busy, up to the
//   pool's number; a thread with nothing to do sleeps on the queue (a
//   condition variable) until a job comes. Nothing spins, and the loop's
//   thread never waits for a helper.
// - A job given a loop counts as that loop's thread work from Enqueue until
//   it has run (or was cancelled), so the loop is not idle meanwhile and is
//   not destroyed under it; the job may post to that loop, and to no other.
// - Cancel takes a job that has not started out of the queue.
// The threads are never joined: one may be inside a call when the program
// exits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

class CEventLoop;

class CHelperPool {
  public:
    struct CJob {
        std::function<void()> fnWork;  // runs on a helper thread
        CEventLoop* pLoop = nullptr;   // the loop it may post to; none: it posts nothing
        const void* pKey = nullptr;    // what Cancel finds it by; none: it cannot be cancelled
    };

    explicit CHelperPool(int nMaxThreads) : m_nMaxThreads(nMaxThreads) {}
    CHelperPool(const CHelperPool&) = delete;
    CHelperPool& operator=(const CHelperPool&) = delete;

    void Enqueue(CJob job);
    // Takes the waiting jobs with this key out; true when there was one.
    bool Cancel(const void* pKey);

    // The sockets' calls: connects, first sends, ends. Two threads: a third
    // and a fourth beside the loop took more of the processors from the loop
    // and the history's writer than they saved.
    static CHelperPool& Sockets();
    // The name lookups, kLookupThreads of them, apart from the sockets' calls:
    // a name that takes long to fail holds up neither another name nor
    // another socket's connect.
    static CHelperPool& Lookups();

  private:
    void Serve();

    const int m_nMaxThreads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<CJob> m_jobs;
    std::size_t m_nIdle = 0;  // threads asleep on the queue
    int m_nThreads = 0;
};
