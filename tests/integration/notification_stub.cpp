// A desktop notification service for the tests: owns
// org.freedesktop.Notifications on the session bus and writes one line per
// call it gets to the record file, tab-separated key=value fields:
//   Notify  app=Linkpeek  replaces=0  icon=linkpeek  summary=...  body=...
//           actions=default|Open result page  hints=desktop-entry,urgency
//           timeout=-1
// Then it answers as told:
//   invoke  ActionInvoked(id, "default") for a notice with actions
//   close   NotificationClosed(id, 2), as if the user dismissed it
//   none    nothing: the notice stays until its sender gives up
//   spoof   nothing from the service itself, but ActionInvoked(id, "default")
//           from another connection on the bus, which a client must not take
// Usage: notification_stub RECORD CAPABILITIES ANSWER
//   CAPABILITIES: comma-separated, such as "actions,body,body-markup"
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One string serves twice: as the well-known bus name taken in main and as the interface name of
// the signals sent by Emit.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this text before OnCall runs: a call with other argument
// types is answered with an error and never recorded. The "in" types of Notify, susssasa{sv}i,
// must therefore stay in step with the format string OnCall unpacks them with.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct CStub {
    std::string strRecord;
    std::vector<std::string> capabilities;
    std::string strAnswer;
    // The last id given out. It is raised before use, so the first notice gets 1 and 0 stays free
    // to mean "replaces nothing".
    guint32 nLastID = 0;
    GDBusConnection* pSpoofer = nullptr;  // another peer on the bus
};

// Opens, appends and closes for each line, so a line is in the file as soon as this returns and a
// test may read it while the service runs. A file that can't be opened is passed over silently.
void Record(const CStub& stub, const std::string& strLine) {
    if (FILE* f = std::fopen(stub.strRecord.c_str(), "a")) {
        std::fprintf(f, "%s\n", strLine.c_str());
        std::fclose(f);
    }
}

// The null destination makes it a broadcast, and pConn decides which sender name the bus puts on
// it; that is all that sets the spoofed signal apart from a real one. A floating pArgs is taken
// over by the emit call, so callers don't free it.
void Emit(GDBusConnection* pConn, const char* pszSignal, GVariant* pArgs) {
    g_dbus_connection_emit_signal(pConn, nullptr, kPath, kName, pszSignal, pArgs, nullptr);
    g_dbus_connection_flush_sync(pConn, nullptr, nullptr);
}

// Runs on the main loop, one call at a time. Where a call is recorded, that happens before the
// reply, so a client that has its answer can count on the line being in the file.
void OnCall(GDBusConnection* pConn, const gchar*, const gchar*, const gchar*,
            const gchar* pszMethod, GVariant* pParams, GDBusMethodInvocation* pInvocation,
            gpointer pData) {
    auto* pStub = static_cast<CStub*>(pData);
    if (g_strcmp0(pszMethod, "GetCapabilities") == 0) {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        for (const std::string& str : pStub->capabilities)
            g_variant_builder_add(&caps, "s", str.c_str());
        // Building the tuple also ends the builder, so it needs no clearing. With no capabilities
        // the reply is an empty array, since the type was fixed at the start.
        g_dbus_method_invocation_return_value(pInvocation, g_variant_new("(as)", &caps));
    } else if (g_strcmp0(pszMethod, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            pInvocation, g_variant_new("(ssss)", "stub", "linkpeek tests", "1", "1.2"));
    } else if (g_strcmp0(pszMethod, "CloseNotification") == 0) {
        guint32 nID = 0;
        g_variant_get(pParams, "(u)", &nID);
        Record(*pStub, "CloseNotification\tid=" + std::to_string(nID));
        g_dbus_method_invocation_return_value(pInvocation, nullptr);
        // Reason 3 means closed by a CloseNotification call, where 2 means dismissed by the user.
        // The signal goes out for whatever id was asked, known or not.
        Emit(pConn, "NotificationClosed", g_variant_new("(uu)", nID, 3u));
    } else if (g_strcmp0(pszMethod, "Notify") == 0) {
        const gchar *pszApp, *pszIcon, *pszSummary, *pszBody;
        guint32 nReplaces = 0;
        GVariantIter* pActions = nullptr;
        GVariantIter* pHints = nullptr;
        gint32 nTimeout = 0;
        // The & forms borrow the strings from pParams, which outlives this call, so they are not
        // freed. The two iterators are allocated here and are freed below.
        g_variant_get(pParams, "(&su&s&s&sasa{sv}i)", &pszApp, &nReplaces, &pszIcon, &pszSummary,
                      &pszBody, &pActions, &pHints, &nTimeout);
        std::string strActions, strHints;
        const gchar* psz = nullptr;
        // Actions arrive as a flat list of key, label, key, label; "default" and "Open result
        // page" become "default|Open result page".
        while (g_variant_iter_next(pActions, "&s", &psz))
            strActions += (strActions.empty() ? "" : "|") + std::string(psz);
        GVariant* pValue = nullptr;
        // Each round hands over a new reference to the value, which has to be dropped. Only the
        // hint names are recorded, in the order they were sent.
        while (g_variant_iter_next(pHints, "{&sv}", &psz, &pValue)) {
            strHints += (strHints.empty() ? "" : ",") + std::string(psz);
            g_variant_unref(pValue);
        }
        g_variant_iter_free(pActions);
        g_variant_iter_free(pHints);
        // A replacing notice keeps its id and uses up no new one: a first notice gets 1, one that
        // replaces 1 gets 1 again, and the next fresh one gets 2.
        const guint32 nID = nReplaces != 0 ? nReplaces : ++pStub->nLastID;
        Record(*pStub, std::string("Notify\tapp=") + pszApp +
                           "\treplaces=" + std::to_string(nReplaces) + "\ticon=" + pszIcon +
                           "\tsummary=" + pszSummary + "\tbody=" + pszBody +
                           "\tactions=" + strActions + "\thints=" + strHints +
                           "\ttimeout=" + std::to_string(nTimeout));
        g_dbus_method_invocation_return_value(pInvocation, g_variant_new("(u)", nID));
        // The reply has to leave before any signal: the client learns the id from it, and the
        // spoofed signal travels on another connection, where nothing else would keep it behind
        // the reply.
        g_dbus_connection_flush_sync(pConn, nullptr, nullptr);
        // A notice without actions gets its id and nothing more, whatever answer was chosen,
        // "close" included.
        if (strActions.empty()) return;
        if (pStub->strAnswer == "invoke")
            Emit(pConn, "ActionInvoked", g_variant_new("(us)", nID, "default"));
        else if (pStub->strAnswer == "close")
            Emit(pConn, "NotificationClosed", g_variant_new("(uu)", nID, 2u));
        else if (pStub->strAnswer == "spoof" && pStub->pSpoofer)
            Emit(pStub->pSpoofer, "ActionInvoked", g_variant_new("(us)", nID, "default"));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            pInvocation, "org.freedesktop.DBus.Error.UnknownMethod", pszMethod);
    }
}

// Called when the name is already taken as well as when it is lost later, so a second service on
// the same bus ends instead of waiting in line.
void OnNameLost(GDBusConnection*, const gchar*, gpointer pLoop) {
    g_main_loop_quit(static_cast<GMainLoop*>(pLoop));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: notification_stub RECORD CAPABILITIES ANSWER\n");
        return 2;
    }
    CStub stub;
    stub.strRecord = argv[1];
    gchar** ppCaps = g_strsplit(argv[2], ",", -1);
    // An empty argument gives no pieces at all, and "actions,,body" gives an empty one in the
    // middle, which is left out.
    for (gchar** p = ppCaps; *p; ++p)
        if (**p) stub.capabilities.emplace_back(*p);
    g_strfreev(ppCaps);
    stub.strAnswer = argv[3];

    GError* pError = nullptr;
    GDBusConnection* pConn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &pError);
    if (!pConn) {
        std::fprintf(stderr, "notification_stub: %s\n", pError->message);
        return 1;
    }
    // g_bus_get_sync would return the shared connection again, so the spoofer connects by address.
    // As a message bus connection it gets a unique name of its own; if it can't connect, it stays
    // null and "spoof" sends nothing.
    gchar* pszAddress = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    stub.pSpoofer = g_dbus_connection_new_for_address_sync(
        pszAddress,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(pszAddress);

    GDBusNodeInfo* pNode = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    // The stub is handed over by address and no free function is given: it lives in main, which
    // stays in the loop while calls come in.
    g_dbus_connection_register_object(pConn, kPath, pNode->interfaces[0], &vtable, &stub, nullptr,
                                      &pError);
    GMainLoop* pLoop = g_main_loop_new(nullptr, FALSE);
    // Owned only once the object answers, so a client that sees the name
    // can call at once.
    g_bus_own_name_on_connection(pConn, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                 OnNameLost, pLoop, nullptr);
    g_main_loop_run(pLoop);
    return 0;
}
