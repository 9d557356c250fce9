// A desktop notification server that records what it is sent, for the
// end-to-end tests: it owns org.freedesktop.Notifications on the session bus
// that DBUS_SESSION_BUS_ADDRESS names and answers Notify, CloseNotification,
// GetCapabilities and GetServerInformation as a desktop's server does.
//
//   notification_server serve RECORD     appends one line of JSON to RECORD
//                                        for each Notify and CloseNotification,
//                                        and writes "ready" on standard output
//                                        once it owns the name
//   notification_server invoke ID ACTION makes the running server emit
//                                        ActionInvoked(ID, ACTION) and then
//                                        NotificationClosed(ID, dismissed), as
//                                        a server does when the user clicks
//
// Signals of the name's owner are what a client subscribes to, so the
// invocation is asked of the server over the bus (a method of a test
// interface of its own on the same object) rather than sent from here.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char NAME[] = "org.freedesktop.Notifications";
constexpr char PATH[] = "/org/freedesktop/Notifications";
constexpr char INTERFACE[] = "org.freedesktop.Notifications";
constexpr char TEST_INTERFACE[] = "com.tandrel.test.NotificationServer";

constexpr char INTROSPECTION[] = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
  <interface name="com.tandrel.test.NotificationServer">
    <method name="InvokeAction">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action_key"/>
    </method>
  </interface>
</node>)xml";

// NotificationClosed's reasons.
constexpr guint32 DISMISSED = 2;
constexpr guint32 CLOSED_BY_CALL = 3;

struct Server {
    std::string record;
    guint32 last_id = 0;
    GMainLoop* loop = nullptr;
    int status = 0;
};

// `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const char* text) {
    g_autofree char* valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
    std::string out = "\"";
    for (const unsigned char c : std::string_view(valid)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void append_line(const Server& server, const std::string& line) {
    FILE* out = std::fopen(server.record.c_str(), "a");
    if (out == nullptr) {
        g_printerr("notification_server: cannot append to %s\n", server.record.c_str());
        return;
    }
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
}

// The hints as a JSON object: text hints with their text, any other with its
// type only (image data would be megabytes of pixels).
std::string json_hints(GVariant* hints) {
    std::string out = "{";
    GVariantIter iter;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, hints);
    bool first = true;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        out += (first ? "" : ", ") + json_string(key) + ": ";
        first = false;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            out += json_string(g_variant_get_string(value, nullptr));
        } else {
            out += json_string((std::string("<") + g_variant_get_type_string(value) + ">").c_str());
        }
        g_variant_unref(value);
    }
    return out + "}";
}

std::string json_strings(GVariant* strings) {
    std::string out = "[";
    GVariantIter iter;
    const char* text = nullptr;
    g_variant_iter_init(&iter, strings);
    bool first = true;
    while (g_variant_iter_next(&iter, "&s", &text)) {
        out += (first ? "" : ", ") + json_string(text);
        first = false;
    }
    return out + "]";
}

void emit(GDBusConnection* connection, const char* signal, GVariant* parameters) {
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, PATH, INTERFACE, signal, parameters,
                                       &error)) {
        g_printerr("notification_server: cannot emit %s: %s\n", signal, error->message);
    }
}

guint32 notify(Server& server, GVariant* parameters) {
    const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces_id = 0;
    gint32 expire_timeout = 0;
    g_autoptr(GVariant) actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary,
                  &body, &actions, &hints, &expire_timeout);
    const guint32 id = replaces_id != 0 ? replaces_id : ++server.last_id;
    append_line(server, "{\"call\": \"Notify\", \"id\": " + std::to_string(id) +
                            ", \"app_name\": " + json_string(app_name) +
                            ", \"replaces_id\": " + std::to_string(replaces_id) +
                            ", \"app_icon\": " + json_string(app_icon) + ", \"summary\": " +
                            json_string(summary) + ", \"body\": " + json_string(body) +
                            ", \"actions\": " + json_strings(actions) +
                            ", \"hints\": " + json_hints(hints) +
                            ", \"expire_timeout\": " + std::to_string(expire_timeout) + "}");
    return id;
}

void on_method_call(GDBusConnection* connection, const char*, const char*,
                    const char* interface_name, const char* method_name, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    const std::string_view method(method_name);
    if (std::strcmp(interface_name, TEST_INTERFACE) == 0 && method == "InvokeAction") {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        append_line(server, "{\"call\": \"InvokeAction\", \"id\": " + std::to_string(id) +
                                ", \"action\": " + json_string(action) + "}");
        emit(connection, "ActionInvoked", g_variant_new("(us)", id, action));
        emit(connection, "NotificationClosed", g_variant_new("(uu)", id, DISMISSED));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (method == "Notify") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u)", notify(server, parameters)));
    } else if (method == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        append_line(server,
                    "{\"call\": \"CloseNotification\", \"id\": " + std::to_string(id) + "}");
        emit(connection, "NotificationClosed", g_variant_new("(uu)", id, CLOSED_BY_CALL));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (method == "GetCapabilities") {
        const char* capabilities[] = {"actions", "body", "icon-static", "persistence", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (method == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "recording server", "tandrel tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method_name);
    }
}

const GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface != nullptr; ++interface) {
        if (g_dbus_connection_register_object(connection, PATH, *interface, &VTABLE, &server,
                                              nullptr, &error) == 0) {
            g_printerr("notification_server: cannot export %s: %s\n", (*interface)->name,
                       error->message);
            server.status = 1;
            g_main_loop_quit(server.loop);
            return;
        }
    }
}

void on_name_acquired(GDBusConnection*, const char*, gpointer) {
    std::puts("ready");
    std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const char*, gpointer data) {
    auto& server = *static_cast<Server*>(data);
    g_printerr("notification_server: %s is not ours (no session bus, or another owner)\n", NAME);
    server.status = 1;
    g_main_loop_quit(server.loop);
}

gboolean on_terminate(gpointer data) {
    g_main_loop_quit(static_cast<Server*>(data)->loop);
    return G_SOURCE_REMOVE;
}

int serve(const char* record) {
    Server server{record};
    // The record exists from the start, empty.
    if (FILE* out = std::fopen(record, "w")) {
        std::fclose(out);
    } else {
        g_printerr("notification_server: cannot write %s\n", record);
        return 1;
    }
    server.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_terminate, &server);
    g_unix_signal_add(SIGINT, on_terminate, &server);
    const guint owner =
        g_bus_own_name(G_BUS_TYPE_SESSION, NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                       on_bus_acquired, on_name_acquired, on_name_lost, &server, nullptr);
    g_main_loop_run(server.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(server.loop);
    return server.status;
}

int invoke(const char* id_text, const char* action) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(id_text, &end, 10);
    if (*id_text == '\0' || *end != '\0' || id == 0 || id > G_MAXUINT32) {
        g_printerr("notification_server: %s is not a notification id\n", id_text);
        return 2;
    }
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_printerr("notification_server: no session bus: %s\n", error->message);
        return 1;
    }
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_sync(bus, NAME, PATH, TEST_INTERFACE, "InvokeAction",
                                    g_variant_new("(us)", static_cast<guint32>(id), action),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        g_printerr("notification_server: the server did not invoke it: %s\n", error->message);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "invoke") == 0) return invoke(argv[2], argv[3]);
    g_printerr("usage: notification_server serve RECORD | invoke ID ACTION\n");
    return 2;
}
