// The client of the desktop's notification service, over GIO's D-Bus. A
// module of its own (linkpeek-notify.so), loaded only when a notice is to be
// shown. It uses a connection of its own and a main context of its own, so it
// neither disturbs nor depends on any other user of GLib in the process (the
// keyring's client, the dialog's toolkit).
#include <gio/gio.h>

#include <string>

#include "platform/desktop_notification.h"
#include "platform/glib_ref.h"
#include "platform/trace.h"

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The key of the action a click on the notice itself takes.
constexpr const char* kDefaultAction = "default";
// How long one call waits for the bus or the service (which D-Bus activation
// may have to start first).
constexpr int kCallTimeoutMs = 3000;

using CErrorRef = CGRef<GError, g_error_free>;
using CConnectionRef = CGRef<GDBusConnection, g_object_unref>;
using CVariantRef = CGRef<GVariant, g_variant_unref>;
using CContextRef = CGRef<GMainContext, g_main_context_unref>;
using CSourceRef = CGRef<GSource, g_source_unref>;
using CTextRef = CGRef<gchar, g_free>;

const char* ErrorText(const GError* pError) {
    return pError ? pError->message : "unknown error";
}

// A call with a short time-out; nullptr (traced) when it fails. Takes pArgs.
GVariant* Call(GDBusConnection* pConn, const char* pszDest, const char* pszPath,
               const char* pszInterface, const char* pszMethod, GVariant* pArgs,
               const char* pszReplyType) {
    CErrorRef error;
    GVariant* pReply = g_dbus_connection_call_sync(
        pConn, pszDest, pszPath, pszInterface, pszMethod, pArgs, G_VARIANT_TYPE(pszReplyType),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out());
    if (!pReply) Trace("notification: %s: %s", pszMethod, ErrorText(error.get()));
    return pReply;
}

bool HasCapability(GVariant* pCapabilities, const char* pszName) {
    CGRef<const gchar*, g_free> names(g_variant_get_strv(pCapabilities, nullptr));
    for (const gchar* const* p = names.get(); p && *p; ++p)
        if (g_strcmp0(*p, pszName) == 0) return true;
    return false;
}

// What the wait for the user has seen so far.
struct CWait {
    guint32 nID = 0;
    bool bAction = false;
    bool bTimeUp = false;
    bool bOver = false;  // taken, closed, the bus gone, or the time is up
};

void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* pszSignal,
              GVariant* pParams, gpointer pData) {
    auto* pWait = static_cast<CWait*>(pData);
    if (g_strcmp0(pszSignal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(pParams, G_VARIANT_TYPE("(us)"))) {
        guint32 nID = 0;
        const gchar* pszKey = nullptr;
        g_variant_get(pParams, "(u&s)", &nID, &pszKey);
        if (nID != pWait->nID) return;
        pWait->bAction = g_strcmp0(pszKey, kDefaultAction) == 0;
        pWait->bOver = true;
    } else if (g_strcmp0(pszSignal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(pParams, G_VARIANT_TYPE("(uu)"))) {
        guint32 nID = 0, nReason = 0;
        g_variant_get(pParams, "(uu)", &nID, &nReason);
        if (nID == pWait->nID) pWait->bOver = true;
    }
}

void OnClosed(GDBusConnection*, gboolean, GError*, gpointer pData) {
    static_cast<CWait*>(pData)->bOver = true;
}

gboolean OnTimeUp(gpointer pData) {
    static_cast<CWait*>(pData)->bTimeUp = true;
    static_cast<CWait*>(pData)->bOver = true;
    return G_SOURCE_REMOVE;
}

// Notify's arguments; bAction: with the one action.
GVariant* NotifyArgs(const CDesktopNotification& n, const std::string& strBody, guint32 nReplaces,
                     bool bAction) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (bAction) {
        g_variant_builder_add(&actions, "s", kDefaultAction);
        g_variant_builder_add(&actions, "s", n.strActionLabel.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!n.strDesktopId.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(n.strDesktopId.c_str()));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
    return g_variant_new("(susssasa{sv}i)", n.strAppName.c_str(), nReplaces, n.strIcon.c_str(),
                         n.strSummary.c_str(), strBody.c_str(), &actions, &hints, -1);
}

// The notice's id, or 0 when it was not shown.
guint32 Notify(GDBusConnection* pConn, const CDesktopNotification& n, const std::string& strBody,
               guint32 nReplaces, bool bAction) {
    CVariantRef reply(Call(pConn, kService, kPath, kInterface, "Notify",
                           NotifyArgs(n, strBody, nReplaces, bAction), "(u)"));
    guint32 nID = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &nID);
    return nID;
}

// 0 not shown, 1 shown, 2 the action taken; on the context pushed by the caller.
int Show(GDBusConnection* pConn, const CDesktopNotification& n) {
    CVariantRef capabilities(
        Call(pConn, kService, kPath, kInterface, "GetCapabilities", nullptr, "(as)"));
    if (!capabilities) return 0;
    CVariantRef list(g_variant_get_child_value(capabilities.get(), 0));
    // Whatever the body holds stays text where the service would read markup.
    std::string strBody = n.strBody;
    if (HasCapability(list.get(), "body-markup")) {
        CTextRef escaped(g_markup_escape_text(n.strBody.c_str(), -1));
        strBody = escaped.get();
    }
    const bool bAction =
        !n.strActionLabel.empty() && n.nWaitMs > 0 && HasCapability(list.get(), "actions");

    // The signals are taken only from the service's own connection: any other
    // client on the bus may send signals of that name.
    CWait wait;
    guint nSubscription = 0;
    if (bAction) {
        CVariantRef owner(Call(pConn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner",
                               g_variant_new("(s)", kService), "(s)"));
        if (!owner) return 0;
        const gchar* pszOwner = nullptr;
        g_variant_get(owner.get(), "(&s)", &pszOwner);
        nSubscription =
            g_dbus_connection_signal_subscribe(pConn, pszOwner, kInterface, nullptr, kPath, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, OnSignal, &wait, nullptr);
    }
    wait.nID = Notify(pConn, n, strBody, 0, bAction);
    if (wait.nID == 0 || !bAction) {
        if (nSubscription != 0) g_dbus_connection_signal_unsubscribe(pConn, nSubscription);
        return wait.nID == 0 ? 0 : 1;
    }

    GMainContext* pContext = g_main_context_get_thread_default();
    const gulong nClosedHandler = g_signal_connect(pConn, "closed", G_CALLBACK(OnClosed), &wait);
    CSourceRef timer(g_timeout_source_new(static_cast<guint>(n.nWaitMs)));
    g_source_set_callback(timer.get(), OnTimeUp, &wait, nullptr);
    g_source_attach(timer.get(), pContext);
    while (!wait.bOver)
        g_main_context_iteration(pContext, TRUE);
    g_source_destroy(timer.get());
    g_signal_handler_disconnect(pConn, nClosedHandler);
    g_dbus_connection_signal_unsubscribe(pConn, nSubscription);

    if (wait.bAction) return 2;
    // Neither taken nor closed in time: the same notice stays, without its button.
    if (wait.bTimeUp && !g_dbus_connection_is_closed(pConn))
        Notify(pConn, n, strBody, wait.nID, false);
    return 1;
}

}  // namespace

// 0 not shown, 1 shown (the action not taken), 2 the action taken.
extern "C" int LinkpeekShowNotification(const CDesktopNotification* pNotification) {
    CContextRef context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    int nResult = 0;
    {
        CErrorRef error;
        CTextRef address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        CConnectionRef conn;
        if (address) {
            *conn.out() = g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out());
        }
        if (!conn) {
            Trace("notification: session bus not reachable: %s", ErrorText(error.get()));
        } else {
            g_dbus_connection_set_exit_on_close(conn.get(), FALSE);
            nResult = Show(conn.get(), *pNotification);
            g_dbus_connection_close_sync(conn.get(), nullptr, nullptr);
        }
    }
    // What the connection left on the context (its idle callbacks) goes with it.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
    return nResult;
}
