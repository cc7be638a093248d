#include "support/rename_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// More than renames: identical events in a row would be merged into one, so
// the creation of each temporary is watched too, and separates them.
constexpr unsigned kEvents = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

CRenameCounter::CRenameCounter(const std::string& strDir) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0 && inotify_add_watch(m_fd, strDir.c_str(), kEvents) < 0) {
        close(m_fd);
        m_fd = -1;
    }
}

CRenameCounter::~CRenameCounter() {
    if (m_fd >= 0) close(m_fd);
}

int CRenameCounter::Count() {
    if (m_fd < 0) return -1;  // cannot watch: no count matches
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(m_fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            auto* pEvent = reinterpret_cast<inotify_event*>(p);
            if (pEvent->mask & IN_MOVED_TO) ++m_nRenames;
            p += sizeof(inotify_event) + pEvent->len;
        }
    }
    return m_nRenames;
}
