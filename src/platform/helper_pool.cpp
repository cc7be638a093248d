#include "platform/helper_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/event_loop.h"
#include "platform/resolver.h"

void CHelperPool::Enqueue(CJob job) {
    if (job.pLoop != nullptr) job.pLoop->BeginThreadWork();
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_jobs.size() > m_nIdle && m_nThreads < m_nMaxThreads) {
        ++m_nThreads;
        std::thread([this] { Serve(); }).detach();
    }
    // A thread that is busy takes the next job when it is done, unwoken.
    if (m_nIdle > 0) m_cv.notify_one();
}

bool CHelperPool::Cancel(const void* pKey) {
    std::deque<CJob> cancelled;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->pKey != pKey) {
                ++it;
                continue;
            }
            cancelled.push_back(std::move(*it));
            it = m_jobs.erase(it);
        }
    }
    for (const CJob& job : cancelled)
        if (job.pLoop != nullptr) job.pLoop->EndThreadWork();
    return !cancelled.empty();
}

void CHelperPool::Serve() {
    for (;;) {
        CJob job;
        {
            std::unique_lock lock(m_mutex);
            ++m_nIdle;
            m_cv.wait(lock, [this] { return !m_jobs.empty(); });
            --m_nIdle;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job.fnWork();
        job.fnWork = nullptr;  // what it holds goes before the loop hears the work has ended
        if (job.pLoop != nullptr) job.pLoop->EndThreadWork();  // the last touch of the loop
    }
}

CHelperPool& CHelperPool::Sockets() {
    static auto* s_pPool = new CHelperPool(2);  // never freed: see the header
    return *s_pPool;
}

CHelperPool& CHelperPool::Lookups() {
    static auto* s_pPool = new CHelperPool(kLookupThreads);
    return *s_pPool;
}
