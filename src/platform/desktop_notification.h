// One notice on the desktop through the session's notification service
// (org.freedesktop.Notifications on the session bus), with at most one action.
// - Only with a session bus (DBUS_SESSION_BUS_ADDRESS set and reachable) and a
//   service that answers on it; otherwise nothing is shown, and the trace
//   says why. Nothing here ever prompts or blocks longer than the wait asked
//   for plus a few seconds per call.
// - The summary and body are plain text: where the service reads markup in
//   the body, it is escaped first.
// - With an action and a wait, the call waits that long at most for the user
//   to take the action or close the notice. A notice still shown when the
//   wait is over is replaced by the same one without the action, so that no
//   button is left that nobody answers.
// - The client of the bus is a module (linkpeek-notify.so, with GIO), loaded
//   only when a notice is to be shown, as the keyring's client is.
#pragma once

#include <string>

struct CDesktopNotification {
    std::string strAppName;      // "Linkpeek"
    std::string strIcon;         // the icon's name in the theme
    std::string strDesktopId;    // the desktop file's name without ".desktop"
    std::string strSummary;      // one line
    std::string strBody;         // may be empty
    std::string strActionLabel;  // the one action's label; empty for none
    int nWaitMs = 0;             // how long to wait for the action at most
};

enum class NotificationAnswer {
    notShown,  // no bus, no service, or the module is missing
    shown,     // shown; the action was not taken (or there was none)
    action,    // shown, and the user took the action
};

NotificationAnswer ShowDesktopNotification(const CDesktopNotification& notification);
