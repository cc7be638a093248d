#include "platform/wnd.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/event_loop.h"

namespace {

// Handles count up and are never reused, so a message that outlives its
// window can never reach a later one. The table is never freed: windows that
// are static objects may be destroyed after every other static.
struct CWndTable {
    HWND hNext = 1;
    std::unordered_map<HWND, CWnd*> map;
};

CWndTable& Table() {
    static CWndTable* s_pTable = new CWndTable;
    return *s_pTable;
}

bool& TimersFail() {
    static bool s_bFail = [] {
        const char* psz = std::getenv("LINKPEEK_TEST_TIMER_FAIL");
        return psz != nullptr && std::strcmp(psz, "1") == 0;
    }();
    return s_bFail;
}

}  // namespace

void FailTimersForTesting(bool bFail) {
    TimersFail() = bFail;
}

CWnd::CWnd() : m_hWnd(Table().hNext++) {
    Table().map[m_hWnd] = this;
}

CWnd::~CWnd() {
    Table().map.erase(m_hWnd);
    if (CEventLoop* pLoop = CEventLoop::Installed()) pLoop->ForgetWindow(m_hWnd);
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    auto& map = Table().map;
    auto it = map.find(hWnd);
    return it == map.end() ? nullptr : it->second;
}

LRESULT CWnd::WindowProc(UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    CEventLoop::Current().Post(m_hWnd, message, wParam, lParam);
    return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    if (TimersFail()) return 0;
    return CEventLoop::Current().SetTimer(m_hWnd, nIDEvent, nElapse) ? nIDEvent : 0;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return CEventLoop::Current().KillTimer(m_hWnd, nIDEvent) ? TRUE : FALSE;
}
