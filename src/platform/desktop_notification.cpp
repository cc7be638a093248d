// The choice: the module that talks to the notification service is loaded
// only here, and only with a session bus to talk on, so that a run that never
// notifies (most of them) maps neither GIO nor GLib.
#include "platform/desktop_notification.h"

#include <cstdlib>

#include "platform/module.h"
#include "platform/trace.h"

NotificationAnswer ShowDesktopNotification(const CDesktopNotification& notification) {
    const char* pszAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (pszAddress == nullptr || *pszAddress == '\0') {
        Trace("notification: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return NotificationAnswer::notShown;
    }
    using ShowFn = int (*)(const CDesktopNotification*);
    std::string strError;
    auto fnShow = reinterpret_cast<ShowFn>(
        LoadModuleSymbol(LINKPEEK_NOTIFY_MODULE, "LinkpeekShowNotification", &strError));
    if (fnShow == nullptr) {
        Trace("notification: %s", strError.c_str());
        return NotificationAnswer::notShown;
    }
    switch (fnShow(&notification)) {
        case 1:
            return NotificationAnswer::shown;
        case 2:
            return NotificationAnswer::action;
        default:
            return NotificationAnswer::notShown;
    }
}
