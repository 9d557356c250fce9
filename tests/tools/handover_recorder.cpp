// A default handler that the desktop starts through D-Bus activation, for
// the end-to-end tests: it owns the bus name of its desktop file's
// identifier on the session bus that DBUS_SESSION_BUS_ADDRESS names and
// implements org.freedesktop.Application there, as a D-Bus-activatable
// application does. No address ever reaches it as an argument.
//
//   handover_recorder NAME RECORD   owns NAME (the identifier, such as
//                                   com.tandrel.test.Recorder) and appends
//                                   each address Open receives to RECORD,
//                                   one a line; Activate and ActivateAction
//                                   are answered and recorded as a line of
//                                   their own ("activate", "action NAME")
//
// It ends when it loses the name or the bus.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr char INTERFACE[] = "org.freedesktop.Application";

constexpr char INTROSPECTION[] = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg direction="in" type="a{sv}" name="platform_data"/>
    </method>
    <method name="Open">
      <arg direction="in" type="as" name="uris"/>
      <arg direction="in" type="a{sv}" name="platform_data"/>
    </method>
    <method name="ActivateAction">
      <arg direction="in" type="s" name="action_name"/>
      <arg direction="in" type="av" name="parameter"/>
      <arg direction="in" type="a{sv}" name="platform_data"/>
    </method>
  </interface>
</node>)xml";

struct Recorder {
    std::string record;
    GMainLoop* loop = nullptr;
};

// Appends `line` and a line break to the record, whole or not at all as far
// as a reader that waits for the line break can tell.
void append(const Recorder& recorder, const std::string& line) {
    if (FILE* out = std::fopen(recorder.record.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fclose(out);
    }
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    const auto& recorder = *static_cast<const Recorder*>(data);
    const std::string name(method);
    if (name == "Open") {
        g_autoptr(GVariantIter) uris = nullptr;
        g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
        const char* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) append(recorder, uri);
    } else if (name == "Activate") {
        append(recorder, "activate");
    } else if (name == "ActivateAction") {
        const char* action = nullptr;
        g_variant_get(parameters, "(&s@av@a{sv})", &action, nullptr, nullptr);
        append(recorder, std::string("action ") + action);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};

// The object path of an application identifier: "/" and its labels, with
// "-" made "_", as GIO derives it.
std::string object_path(const std::string& identifier) {
    std::string path = "/" + identifier;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: handover_recorder NAME RECORD\n");
        return 2;
    }
    Recorder recorder{argv[2], g_main_loop_new(nullptr, FALSE)};
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "handover_recorder: no session bus: %s\n", error->message);
        return 1;
    }
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
    if (node == nullptr ||
        g_dbus_connection_register_object(bus, object_path(argv[1]).c_str(),
                                          g_dbus_node_info_lookup_interface(node, INTERFACE),
                                          &VTABLE, &recorder, nullptr, &error) == 0) {
        std::fprintf(stderr, "handover_recorder: %s\n", error->message);
        return 1;
    }
    g_bus_own_name_on_connection(
        bus, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer data) noexcept {
            g_main_loop_quit(static_cast<Recorder*>(data)->loop);
        },
        &recorder, nullptr);
    g_main_loop_run(recorder.loop);
    g_main_loop_unref(recorder.loop);
    return 0;
}
