#include "platform/event_loop.h"

#include <new>

#include "platform/poll_loop.h"
#include "platform/trace.h"

namespace {

// Never deleted at exit: windows and sockets that are static objects may still
// reach the loop while the other statics are destroyed.
CEventLoop* g_pLoop = nullptr;

std::function<void()>& OutOfMemoryHandler() {
    static auto* s_pFn = new std::function<void()>;
    return *s_pFn;
}

}  // namespace

CEventLoop& CEventLoop::Current() {
    if (g_pLoop == nullptr) g_pLoop = CreatePollLoop().release();
    return *g_pLoop;
}

CEventLoop* CEventLoop::Installed() {
    return g_pLoop;
}

void CEventLoop::Install(std::unique_ptr<CEventLoop> loop) {
    delete g_pLoop;
    g_pLoop = loop.release();
}

std::unique_ptr<CEventLoop> CEventLoop::Exchange(std::unique_ptr<CEventLoop> loop) {
    std::unique_ptr<CEventLoop> previous(g_pLoop);
    g_pLoop = loop.release();
    return previous;
}

std::unique_ptr<CEventLoop> CEventLoop::CreatePollLoop() {
    return std::make_unique<CPollLoop>();
}

void SetOutOfMemoryHandler(std::function<void()> fn) {
    OutOfMemoryHandler() = std::move(fn);
}

void ReportOutOfMemory() {
    Trace("out of memory in a handler");
    try {
        if (OutOfMemoryHandler()) OutOfMemoryHandler()();
    } catch (const std::bad_alloc&) {
        // Too little memory even to tell the user; the trace has it.
    }
}
