// The GTK shell's web view as create_web_view builds it, navigation guard
// included, in this process: each case gets a web view of its own in a
// window on the test's display, with handlers that record what they are
// given, and drives pages served by one loopback server (loopback_server.py)
// that is the web view's proxy and every origin behind it, and that logs
// every request. So what reaches the network, what the handlers get and
// where the web view ends up are all seen, without root and without a
// network of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/allow_list.h"
#include "core/brand.h"
#include "shell/gtk/native.h"
#include "support/brotli_store.h"

// After the program's own headers: Xlib's macros (Status, Bool, None) would
// change what they say.
#include <gdk/x11/gdkx.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Addresses = std::vector<std::string>;

// How long anything may take to happen, and how long nothing must happen
// before the web view counts as settled.
constexpr auto EVENT_LIMIT = 15s;
constexpr auto QUIET = 500ms;

const Url& start() {
    static const Url parsed = *parse_url(APP_START);
    return parsed;
}

// ---------------------------------------------------------------------------
// The main loop

gboolean keep_waking(gpointer) noexcept { return G_SOURCE_CONTINUE; }

// Runs the default main context until `done` holds or `limit` has passed;
// whether it holds.
bool spin_until(const std::function<bool()>& done, Clock::duration limit = EVENT_LIMIT) {
    const auto deadline = Clock::now() + limit;
    // Wakes the loop now and then, so that `done` is asked again even when
    // nothing else happens.
    const guint waker = g_timeout_add(10, keep_waking, nullptr);
    bool met = done();
    while (!met && Clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(waker);
    return met;
}

// A script's answer: its value as text, or the error.
struct ScriptResult {
    bool done = false;
    std::optional<std::string> value;
    std::string error;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<std::shared_ptr<ScriptResult>> owner(
        static_cast<std::shared_ptr<ScriptResult>*>(data));
    ScriptResult& answer = **owner;
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) {
        g_autofree char* text = jsc_value_to_string(value);
        answer.value = text != nullptr ? text : "";
    } else {
        answer.error = error != nullptr ? error->message : "no value";
    }
    answer.done = true;
}

// Runs `body` as the body of an async function in the main frame's page and
// waits for its value as text.
ScriptResult run_script(WebKitWebView* web_view, const std::string& body) {
    auto answer = std::make_shared<ScriptResult>();
    webkit_web_view_call_async_javascript_function(web_view, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done,
                                                   new std::shared_ptr<ScriptResult>(answer));
    if (!spin_until([&] { return answer->done; })) answer->error = "no answer in time";
    return *answer;
}

std::string uri_of(WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    return uri != nullptr ? uri : "";
}

// ---------------------------------------------------------------------------
// Pages

// In every page: a random id of this document, and the addresses that its
// frames report once they have loaded (each frame reports its own to its
// parent).
constexpr char PAGE_SCRIPT[] = R"(<script>
window.doc = Math.random().toString(36).slice(2);
window.frames_loaded = [];
addEventListener('message', (event) => {
  if (event.data && event.data.loaded) frames_loaded.push(event.data.loaded);
});
if (window !== top) parent.postMessage({loaded: location.href}, '*');
</script>)";

std::string page(const std::string& body) {
    return "<!doctype html><meta charset=utf-8><title>page</title>" + std::string(PAGE_SCRIPT) +
           body;
}

// The store of local pages, at tandrel://localhost/.
ContentStore local_pages() {
    static const test::HandMadeStore store = [] {
        test::HandMadeStore made;
        made.page("/index.html", page("<script>window.page = 'local';</script>local"));
        return made;
    }();
    return store.store();
}

// What the server answers at an address: a page, or a redirect.
struct Served {
    std::string address;
    int status = 200;
    std::string body;
    std::string location;
};

Served html(std::string address, const std::string& body) {
    return {std::move(address), 200, page(body), ""};
}

Served redirect(std::string address, std::string to) {
    return {std::move(address), 302, "", std::move(to)};
}

// ---------------------------------------------------------------------------
// The loopback server

struct LoggedRequest {
    std::string method;
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;  // with the query

    std::string address() const {
        const int default_port = scheme == "https" ? 443 : 80;
        return scheme + "://" + host + (port == default_port ? "" : ":" + std::to_string(port)) +
               path;
    }
};

class LoopbackServer {
public:
    // Starts the server with `pages` in `folder`; check port() for success.
    LoopbackServer(const std::vector<Served>& pages, const std::string& folder)
        : log_path_(folder + "/requests.log") {
        const std::string pages_path = folder + "/pages.json";
        nlohmann::json table = nlohmann::json::array();
        // What the server tells pages apart by. Each case serves addresses
        // of its own, so that it finds only its own requests in the log.
        std::set<std::pair<std::string, std::string>> served_keys;
        for (const Served& served : pages) {
            const auto url = parse_url(served.address);
            if (!url) {
                ADD_FAILURE() << "served address does not parse: " << served.address;
                continue;
            }
            if (!served_keys.emplace(url->host_text(), url->path()).second) {
                ADD_FAILURE() << served.address << " is served twice";
            }
            nlohmann::json headers = nlohmann::json::array();
            if (!served.location.empty()) headers.push_back({"Location", served.location});
            table.push_back({{"host", std::string(url->host_text())},
                             {"path", std::string(url->path())},
                             {"status", served.status},
                             {"headers", headers},
                             {"body", served.body}});
        }
        std::ofstream(pages_path) << table.dump();

        const char* argv[] = {TANDREL_PYTHON,    TANDREL_LOOPBACK_SERVER, pages_path.c_str(),
                              log_path_.c_str(), folder.c_str(),          nullptr};
        g_autoptr(GError) error = nullptr;
        process_ = g_subprocess_newv(argv,
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                     &error);
        if (process_ == nullptr) {
            ADD_FAILURE() << "cannot start the loopback server: " << error->message;
            return;
        }
        g_autoptr(GDataInputStream) lines =
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        g_autofree char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
        if (line == nullptr || std::sscanf(line, "port %d", &port_) != 1) {
            ADD_FAILURE() << "the loopback server did not start: " << (line ? line : "no output");
        }
    }

    // Closing its standard input ends the server.
    ~LoopbackServer() {
        if (process_ == nullptr) return;
        g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Every request logged so far, in order.
    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> found;
        std::ifstream log(log_path_);
        std::stringstream text;
        text << log.rdbuf();
        const std::string all = text.str();
        std::size_t begin = 0;
        // Only whole lines: the server may be writing the last one.
        for (std::size_t end = all.find('\n'); end != std::string::npos;
             begin = end + 1, end = all.find('\n', begin)) {
            const auto entry = nlohmann::json::parse(all.substr(begin, end - begin));
            found.push_back({entry.at("method"), entry.at("scheme"), entry.at("host"),
                             entry.at("port"), entry.at("path")});
        }
        return found;
    }

private:
    std::string log_path_;
    GSubprocess* process_ = nullptr;
    int port_ = 0;
};

// ---------------------------------------------------------------------------
// A web view of create_web_view in a window

// What the program's handlers were given, in order.
struct Records {
    Addresses navigations;  // every address hand_over got
    Addresses refused;      // those of them the allow-list refuses
    Addresses new_windows;
};

class WebViewWindow {
public:
    // A web view with a profile of its own, `identifier`, on the local start
    // page, its network through the loopback server at `proxy_port`.
    WebViewWindow(const std::string& identifier, int proxy_port) {
        // create_web_view does not use the GtkApplication.
        auto context = std::make_shared<const shell::Context>(
            shell::Identity{"Tandrel test", "1.0.0", identifier}, local_pages());
        app_ = std::make_shared<shell::Application>(
            nullptr, context, [](std::string_view) { return std::string("not found"); });

        shell::WindowDescription description;
        description.label = "main";
        description.first_address = *parse_url("tandrel://localhost/");
        description.background = Color{255, 255, 255, 255};
        description.web_view_background = Color{255, 255, 255, 255};
        // As the program's: the build's allow-list, and each refused address
        // handed over.
        description.allow_list = std::make_shared<const AllowList>(start());
        description.hand_over = [records = records_](const Url& target, const Initiator&) {
            records->navigations.push_back(target.href());
            if (!AllowList(start()).allows(target)) records->refused.push_back(target.href());
        };
        description.on_new_window = [records = records_](const Url& requested, const Initiator&) {
            records->new_windows.push_back(requested.href());
        };

        auto created = shell::create_web_view(app_, description);
        if (!created) {
            ADD_FAILURE() << "create_web_view failed: " << created.error().text;
            return;
        }
        web_view_ = std::move(*created);
        // The first page is local: nothing has gone to the network yet.
        WebKitNetworkSession* session = webkit_web_view_get_network_session(web_view_.get());
        const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
        g_autoptr(WebKitNetworkProxySettings) settings =
            webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, "http", proxy.c_str());
        webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxy.c_str());
        webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                  settings);
        webkit_network_session_set_tls_errors_policy(session, WEBKIT_TLS_ERRORS_POLICY_IGNORE);

        // TANDREL_TEST_CONSOLE=1 shows the pages' console messages, to see why
        // a page did not do what a case expects.
        if (g_getenv("TANDREL_TEST_CONSOLE") != nullptr) {
            webkit_settings_set_enable_write_console_messages_to_stdout(
                webkit_web_view_get_settings(web_view_.get()), TRUE);
        }
        window_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window_, 800, 600);
        gtk_window_set_child(window_, GTK_WIDGET(web_view_.get()));
        gtk_window_present(window_);
    }

    ~WebViewWindow() {
        if (window_ != nullptr) gtk_window_destroy(window_);
    }

    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    WebKitWebView* web_view() const { return web_view_.get(); }
    const Records& records() const { return *records_; }

    // Whether the web view shows `address`, loaded.
    bool shows(const std::string& address) const {
        return web_view_ != nullptr && !webkit_web_view_is_loading(web_view_.get()) &&
               uri_of(web_view_.get()) == address;
    }

    // A user's click, through the X server, at the middle of the element
    // that `selector` names in the page. WebKit lets a cross-origin frame
    // navigate the top-level page only once the user has interacted with
    // it, and no script can stand in for that.
    void click(const std::string& selector) const {
        const ScriptResult middle =
            run_script(web_view_.get(), "const box = document.querySelector(" +
                                            nlohmann::json(selector).dump() +
                                            ").getBoundingClientRect();"
                                            "return JSON.stringify([box.left + box.width / 2, "
                                            "box.top + box.height / 2]);");
        ASSERT_TRUE(middle.value) << selector << ": " << middle.error;
        const auto point = nlohmann::json::parse(*middle.value);
        const graphene_point_t in_page{.x = point.at(0).get<float>(),
                                       .y = point.at(1).get<float>()};
        graphene_point_t in_window;
        ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(web_view_.get()), GTK_WIDGET(window_),
                                             &in_page, &in_window));
        // The window's own coordinates start inside its surface's shadow.
        double shadow_x = 0;
        double shadow_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window_), &shadow_x, &shadow_y);
        const std::string window =
            std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_))));
        const std::string x = std::to_string(std::lround(in_window.x + shadow_x));
        const std::string y = std::to_string(std::lround(in_window.y + shadow_y));
        const char* argv[] = {TANDREL_XDOTOOL, "mousemove", "--window", window.c_str(), x.c_str(),
                              y.c_str(),       "click",     "1",        nullptr};
        g_autoptr(GError) error = nullptr;
        gint status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                                 nullptr, nullptr, nullptr, nullptr, &status, &error))
            << error->message;
        ASSERT_TRUE(g_spawn_check_wait_status(status, &error)) << error->message;
    }

    // The document id of the page shown, empty when there is none.
    std::string document() const {
        const ScriptResult id =
            run_script(web_view_.get(), "return typeof doc === 'string' ? doc : '';");
        return id.value.value_or("");
    }

private:
    std::shared_ptr<Records> records_ = std::make_shared<Records>();
    shell::AppHandle app_;
    shell::GObjectPtr<WebKitWebView> web_view_;
    GtkWindow* window_ = nullptr;
};

// ---------------------------------------------------------------------------
// The cases

struct Case {
    std::string name{};
    // The start page's body, at https://app.tandrel.com/<name>, and what
    // else the server answers.
    std::string start{};
    std::vector<Served> served{};
    // Run in the start page once it has loaded.
    std::string action{};
    // Then a user's click at the element this selector names; empty for
    // none.
    std::string click{};

    // hand_over gets exactly these refused addresses, each once, and no
    // other (and, when the page stays, nothing else at all); the server
    // never sees a request for any of them.
    Addresses refused{};
    // The address the web view ends at; empty: the start page stays, the
    // same document.
    std::string ends_at{};
    // The server sees a request for each of these.
    Addresses requested{};
    // ... and none for an address that begins with one of these.
    Addresses unrequested{};
    // The start page's frames report these addresses loaded.
    Addresses frames{};
    // on_new_window gets exactly these, in this order.
    Addresses new_windows{};
    // A script expression that is true in the page at the end.
    std::string holds{};
};

// GoogleTest names a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string start_address(const Case& c) { return "https://app.tandrel.com/" + c.name; }

constexpr char CLICK_GO[] = "document.getElementById('go').click();";
constexpr char SUBMIT_FORM[] = "document.getElementById('form').submit();";
// Tells the start page's frame to act, as its own script says.
constexpr char TELL_FRAME[] =
    "document.getElementById('frame').contentWindow.postMessage('go', '*');";

// A frame of 400 by 300 pixels at the page's top left, without a border.
std::string frame_at_top_left(const std::string& address) {
    return "<iframe id=frame style=\"position:fixed;left:0;top:0;width:400px;height:300px;"
           "border:0\" src=\"" +
           address + "\"></iframe>";
}

std::string link(const std::string& address) { return "<a id=go href=\"" + address + "\">go</a>"; }

// A frame's page that runs `script` when its parent says "go".
Served frame_acting(std::string address, const std::string& script) {
    return html(std::move(address),
                "<script>addEventListener('message', (event) => { if (event.data === 'go') { " +
                    script + " } });</script>");
}

std::vector<Case> cases() {
    return {
        // A refused top-level navigation, however the page starts it, is
        // never requested and is handed over once, and the page
        // stays.
        {
            .name = "refused_link",
            .start = link("https://news.example.org/link"),
            .action = CLICK_GO,
            .refused = {"https://news.example.org/link"},
        },
        {
            // Handed over as its serialisation.
            .name = "refused_link_serialised",
            .start = link("https://NEWS.example.org/a b?x=1#top"),
            .action = CLICK_GO,
            .refused = {"https://news.example.org/a%20b?x=1#top"},
        },
        {
            .name = "refused_link_plain_http",
            .start = link("http://news.example.org/plain-link"),
            .action = CLICK_GO,
            .refused = {"http://news.example.org/plain-link"},
        },
        {
            // The app's own host, but not over https.
            .name = "refused_app_host_plain_http",
            .start = link("http://app.tandrel.com/plain"),
            .action = CLICK_GO,
            .refused = {"http://app.tandrel.com/plain"},
        },
        {
            .name = "refused_script_location",
            .action = "location.href = 'https://news.example.org/script';",
            .refused = {"https://news.example.org/script"},
        },
        {
            .name = "refused_meta_refresh",
            .action = "document.head.insertAdjacentHTML('beforeend', '<meta http-equiv=refresh "
                      "content=\"0;url=https://news.example.org/refresh\">');",
            .refused = {"https://news.example.org/refresh"},
        },
        {
            // Only the navigation that goes ahead is handed over.
            .name = "refused_superseded_navigation",
            .action = "location.href = 'https://news.example.org/superseded';"
                      "location.href = 'https://news.example.org/superseding';",
            .refused = {"https://news.example.org/superseding"},
            .unrequested = {"https://news.example.org/superseded"},
        },
        {
            .name = "refused_window_open_into_this_window",
            .action = "window.open('https://news.example.org/self', '_self');",
            .refused = {"https://news.example.org/self"},
        },
        {
            // No request, so only the main frame's response is there to be
            // checked.
            .name = "refused_data_address",
            .action = "location.href = 'data:text/html,<p>data';",
            .refused = {"data:text/html,<p>data"},
        },
        {
            // Neither a request for the guard to see nor a response to
            // check.
            .name = "refused_about_blank",
            .start = link("about:blank"),
            .action = CLICK_GO,
            .refused = {"about:blank"},
        },
        {
            .name = "refused_form_get",
            .start = "<form id=form action=\"https://news.example.org/form-get\">"
                     "<input name=q value=\"a b\"></form>",
            .action = SUBMIT_FORM,
            .refused = {"https://news.example.org/form-get?q=a+b"},
        },
        {
            .name = "refused_form_post",
            .start = "<form id=form method=post action=\"https://news.example.org/form-post\">"
                     "<input name=q value=\"a b\"></form>",
            .action = SUBMIT_FORM,
            .refused = {"https://news.example.org/form-post"},
        },
        {
            .name = "refused_after_one_redirect",
            .start = link("https://app.tandrel.com/hop-one"),
            .served = {redirect("https://app.tandrel.com/hop-one",
                                "https://news.example.org/after-one")},
            .action = CLICK_GO,
            .refused = {"https://news.example.org/after-one"},
            .requested = {"https://app.tandrel.com/hop-one"},
        },
        {
            .name = "refused_after_two_redirects",
            .start = link("https://app.tandrel.com/hop-two"),
            .served = {redirect("https://app.tandrel.com/hop-two",
                                "https://checkout.stripe.com/hop-two"),
                       redirect("https://checkout.stripe.com/hop-two",
                                "https://news.example.org/after-two")},
            .action = CLICK_GO,
            .refused = {"https://news.example.org/after-two"},
            .requested = {"https://app.tandrel.com/hop-two", "https://checkout.stripe.com/hop-two"},
        },
        {
            // Plain http carries no fetch destination: the guard tells the
            // main frame's request by the page's address.
            .name = "refused_plain_http_after_one_redirect",
            .start = link("https://app.tandrel.com/plain-hop-one"),
            .served = {redirect("https://app.tandrel.com/plain-hop-one",
                                "http://news.example.org/plain-after-one")},
            .action = CLICK_GO,
            .refused = {"http://news.example.org/plain-after-one"},
            .requested = {"https://app.tandrel.com/plain-hop-one"},
        },
        {
            .name = "refused_plain_http_after_two_redirects",
            .start = link("https://app.tandrel.com/plain-hop-two"),
            .served = {redirect("https://app.tandrel.com/plain-hop-two",
                                "https://app.tandrel.com/plain-hop-two-b"),
                       redirect("https://app.tandrel.com/plain-hop-two-b",
                                "http://news.example.org/plain-after-two")},
            .action = CLICK_GO,
            .refused = {"http://news.example.org/plain-after-two"},
            .requested = {"https://app.tandrel.com/plain-hop-two",
                          "https://app.tandrel.com/plain-hop-two-b"},
        },
        {
            // A frame that the user has clicked, by script.
            .name = "refused_top_location_from_clicked_frame",
            .start = frame_at_top_left("https://news.example.org/top-clicked-frame"),
            .served = {html("https://news.example.org/top-clicked-frame",
                            "<div id=area style=\"position:fixed;inset:0\"></div><script>"
                            "area.addEventListener('click', () => { top.location.href = "
                            "'https://news.example.org/from-clicked-frame'; });</script>")},
            .click = "#frame",
            .refused = {"https://news.example.org/from-clicked-frame"},
            .frames = {"https://news.example.org/top-clicked-frame"},
        },
        {
            // A frame's link with target _top, clicked.
            .name = "refused_top_link_in_frame",
            .start = frame_at_top_left("https://news.example.org/top-link-frame"),
            .served = {html("https://news.example.org/top-link-frame",
                            "<a target=_top href=\"https://news.example.org/top-link-target\" "
                            "style=\"position:fixed;inset:0\">go</a>")},
            .click = "#frame",
            .refused = {"https://news.example.org/top-link-target"},
            .frames = {"https://news.example.org/top-link-frame"},
        },
        {
            // A sandboxed frame allowed to navigate the top-level page may do
            // so without the user.
            .name = "refused_top_location_from_sandboxed_frame",
            .start = "<iframe id=frame sandbox=\"allow-scripts allow-top-navigation\" "
                     "src=\"https://news.example.org/top-sandboxed-frame\"></iframe>",
            .served = {frame_acting("https://news.example.org/top-sandboxed-frame",
                                    "top.location.href = "
                                    "'https://news.example.org/from-sandboxed-frame';")},
            .action = TELL_FRAME,
            .refused = {"https://news.example.org/from-sandboxed-frame"},
            .frames = {"https://news.example.org/top-sandboxed-frame"},
        },
        {
            // From an allowed page of another site: once the main frame has
            // left the local page, WebKit may show another site in a web
            // process of its own, which must run the guard too.
            .name = "refused_from_page_in_new_process",
            .served = {html("https://checkout.stripe.com/then-refused",
                            "<script>addEventListener('load', () => setTimeout(() => { "
                            "location.href = 'https://news.example.org/from-new-process'; "
                            "}));</script>")},
            .action = "location.href = 'https://checkout.stripe.com/then-refused';",
            .refused = {"https://news.example.org/from-new-process"},
            .ends_at = "https://checkout.stripe.com/then-refused",
            .requested = {"https://checkout.stripe.com/then-refused"},
        },
        {
            // A user's click on a link of the page itself.
            .name = "refused_link_clicked",
            .start = "<a id=go href=\"https://news.example.org/clicked\" "
                     "style=\"position:fixed;inset:0\">go</a>",
            .click = "#go",
            .refused = {"https://news.example.org/clicked"},
        },

        // An allowed navigation loads.
        {
            .name = "allowed_link",
            .start = link("https://app.tandrel.com/allowed-link"),
            .served = {html("https://app.tandrel.com/allowed-link", "allowed")},
            .action = CLICK_GO,
            .ends_at = "https://app.tandrel.com/allowed-link",
            .requested = {"https://app.tandrel.com/allowed-link"},
        },
        {
            .name = "allowed_payment_host_by_script",
            .served = {html("https://checkout.stripe.com/pay", "pay")},
            .action = "location.href = 'https://checkout.stripe.com/pay';",
            .ends_at = "https://checkout.stripe.com/pay",
            .requested = {"https://checkout.stripe.com/pay"},
        },
        {
            .name = "allowed_subdomain_with_port",
            .start = link("https://eu.app.tandrel.com:8443/sub"),
            .served = {html("https://eu.app.tandrel.com:8443/sub", "sub")},
            .action = CLICK_GO,
            .ends_at = "https://eu.app.tandrel.com:8443/sub",
            .requested = {"https://eu.app.tandrel.com:8443/sub"},
        },
        {
            .name = "allowed_payment_domain_by_form_post",
            .start = "<form id=form method=post action=\"https://checkout.paystack.com/charge\">"
                     "<input name=amount value=1></form>",
            .served = {html("https://checkout.paystack.com/charge", "charge")},
            .action = SUBMIT_FORM,
            .ends_at = "https://checkout.paystack.com/charge",
            .requested = {"https://checkout.paystack.com/charge"},
        },
        {
            .name = "allowed_after_redirect",
            .start = link("https://app.tandrel.com/allowed-hop"),
            .served = {redirect("https://app.tandrel.com/allowed-hop",
                                "https://checkout.stripe.com/after-hop"),
                       html("https://checkout.stripe.com/after-hop", "after hop")},
            .action = CLICK_GO,
            .ends_at = "https://checkout.stripe.com/after-hop",
            .requested = {"https://app.tandrel.com/allowed-hop",
                          "https://checkout.stripe.com/after-hop"},
        },

        // Frames load whatever they name: a refused host, a redirect to
        // another one, a navigation inside the frame; nothing is handed
        // over and the page stays.
        {
            .name = "frames_of_refused_hosts",
            .served = {html("https://news.example.org/frame",
                            "<script>location.href = "
                            "'https://other.example.net/frame-next?moved';</script>"),
                       html("https://other.example.net/frame-next", "next"),
                       redirect("https://news.example.org/frame-hop",
                                "https://other.example.net/frame-target"),
                       html("https://other.example.net/frame-target", "target")},
            .action = "document.body.insertAdjacentHTML('beforeend', "
                      "'<iframe src=\"https://news.example.org/frame\"></iframe>"
                      "<iframe src=\"https://news.example.org/frame-hop\"></iframe>');",
            .requested = {"https://news.example.org/frame",
                          "https://other.example.net/frame-next?moved",
                          "https://news.example.org/frame-hop",
                          "https://other.example.net/frame-target"},
            .frames = {"https://news.example.org/frame",
                       "https://other.example.net/frame-next?moved",
                       "https://other.example.net/frame-target"},
        },

        // New windows are denied and go to on_new_window, allowed or not.
        {
            .name = "window_open",
            .action = "window.opened = [window.open('https://app.tandrel.com/popup'), "
                      "window.open('https://news.example.org/popup')];",
            .unrequested = {"https://app.tandrel.com/popup", "https://news.example.org/popup"},
            .new_windows = {"https://app.tandrel.com/popup", "https://news.example.org/popup"},
            .holds = "opened.every((opened) => opened === null)",
        },
        {
            .name = "targeted_links",
            .start = "<a id=allowed target=_blank href=\"https://app.tandrel.com/blank\">a</a>"
                     "<a id=refused target=named href=\"https://news.example.org/named\">r</a>",
            .action = "document.getElementById('allowed').click();"
                      "document.getElementById('refused').click();",
            .unrequested = {"https://app.tandrel.com/blank", "https://news.example.org/named"},
            .new_windows = {"https://app.tandrel.com/blank", "https://news.example.org/named"},
        },
        {
            .name = "form_into_new_window",
            .start = "<form id=form target=_blank method=post "
                     "action=\"https://news.example.org/form-blank\"><input name=q value=1></form>",
            .action = SUBMIT_FORM,
            .unrequested = {"https://news.example.org/form-blank"},
            .new_windows = {"https://news.example.org/form-blank"},
        },

        // A web address of the local host is shown at its local page and
        // never fetched.
        {
            .name = "local_host_with_user_and_port",
            .start = link("http://u@tandrel.localhost:8080/index.html"),
            .action = CLICK_GO,
            .ends_at = "tandrel://localhost/index.html",
            .unrequested = {"http://tandrel.localhost", "https://tandrel.localhost"},
            .holds = "window.page === 'local'",
        },
        {
            .name = "local_host_after_redirect",
            .start = link("https://app.tandrel.com/to-local"),
            .served = {redirect("https://app.tandrel.com/to-local",
                                "http://tandrel.localhost/index.html")},
            .action = CLICK_GO,
            .ends_at = "tandrel://localhost/index.html",
            .requested = {"https://app.tandrel.com/to-local"},
            .unrequested = {"http://tandrel.localhost", "https://tandrel.localhost"},
            .holds = "window.page === 'local'",
        },
        {
            .name = "local_host_over_https",
            .action = "location.href = 'https://tandrel.localhost/';",
            .ends_at = "tandrel://localhost/",
            .unrequested = {"http://tandrel.localhost", "https://tandrel.localhost"},
            .holds = "window.page === 'local'",
        },
        {
            .name = "local_host_with_query_and_fragment",
            .action = "location.href = 'https://tandrel.localhost/index.html?a=1#part';",
            .ends_at = "tandrel://localhost/index.html?a=1#part",
            .unrequested = {"http://tandrel.localhost", "https://tandrel.localhost"},
            .holds = "window.page === 'local'",
        },
    };
}

// Every address the server answers: each case's start page and its own.
std::vector<Served> all_served() {
    std::vector<Served> served;
    for (const Case& c : cases()) {
        served.push_back(html(start_address(c), c.start));
        served.insert(served.end(), c.served.begin(), c.served.end());
    }
    return served;
}

bool contains(const Addresses& addresses, const std::string& address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

std::string joined(const Addresses& addresses) {
    std::string text;
    for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
    return "[" + text + "]";
}

Addresses addresses_of(const std::vector<LoggedRequest>& requests) {
    Addresses addresses;
    for (const LoggedRequest& request : requests) addresses.push_back(request.address());
    return addresses;
}

// Whether `request` asks for `address`, whatever its query.
bool asks_for(const LoggedRequest& request, const Url& address) {
    const int port = address.port().value_or(address.scheme() == "https" ? 443 : 80);
    return request.scheme == address.scheme() && request.host == address.host_text() &&
           request.port == port && request.path.substr(0, request.path.find('?')) == address.path();
}

// Where the test's private folders live: one new folder per run.
std::string& run_folder() {
    static std::string folder;
    return folder;
}

// The private runtime folder, apart from the others: the session bus and
// WebKit's sandbox put their sockets there, and a socket's path may not be
// longer than 107 bytes, which a deep build folder would pass.
std::string& runtime_folder() {
    static std::string folder;
    return folder;
}

class WebViewNavigation : public testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() {
        const std::string folder = run_folder() + "/server";
        std::filesystem::create_directories(folder);
        server_ = new LoopbackServer(all_served(), folder);
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

protected:
    static LoopbackServer* server_;
};

LoopbackServer* WebViewNavigation::server_ = nullptr;

TEST_P(WebViewNavigation, FollowsThePolicy) {
    const Case& c = GetParam();
    ASSERT_NE(server_->port(), 0);
    const std::size_t logged_before = server_->requests().size();
    WebViewWindow window("com.tandrel.gtktest." + c.name, server_->port());
    WebKitWebView* web_view = window.web_view();
    ASSERT_NE(web_view, nullptr);

    ASSERT_TRUE(spin_until([&] { return window.shows("tandrel://localhost/"); }))
        << "the local start page did not load; at " << uri_of(web_view);
    const std::string start = start_address(c);
    webkit_web_view_load_uri(web_view, start.c_str());
    ASSERT_TRUE(spin_until([&] { return window.shows(start); }))
        << "the case's start page did not load; at " << uri_of(web_view);
    const std::string document = window.document();
    ASSERT_FALSE(document.empty()) << "the start page has no document id";

    const auto requests = [&] {
        auto all = server_->requests();
        return std::vector<LoggedRequest>(all.begin() + static_cast<long>(logged_before),
                                          all.end());
    };
    const auto frames = [&] {
        const ScriptResult loaded = run_script(web_view, "return JSON.stringify(frames_loaded);");
        Addresses found;
        if (loaded.value) {
            for (const auto& address : nlohmann::json::parse(*loaded.value)) {
                found.push_back(address);
            }
        }
        return found;
    };

    const std::size_t navigations_before = window.records().navigations.size();
    if (!c.action.empty()) {
        const ScriptResult acted = run_script(web_view, c.action);
        EXPECT_TRUE(acted.done) << "the action did not finish: " << acted.error;
    }
    if (!c.click.empty()) {
        window.click(c.click);
        if (HasFatalFailure()) return;
    }

    // Everything the case expects to happen, happens.
    const auto happened = [&] {
        const Records& records = window.records();
        const Addresses logged = addresses_of(requests());
        for (const std::string& address : c.refused) {
            if (!contains(records.refused, address)) return false;
        }
        for (const std::string& address : c.new_windows) {
            if (!contains(records.new_windows, address)) return false;
        }
        for (const std::string& address : c.requested) {
            if (!contains(logged, address)) return false;
        }
        if (!c.ends_at.empty() && !window.shows(c.ends_at)) return false;
        if (!c.frames.empty()) {
            const Addresses loaded = frames();
            for (const std::string& address : c.frames) {
                if (!contains(loaded, address)) return false;
            }
        }
        return true;
    };
    const bool all_happened = spin_until(happened);

    // Then nothing more: what must not happen would have by the time the
    // web view has been quiet for a while.
    struct Snapshot {
        std::size_t navigations, new_windows, requests;
        bool loading;
        std::string uri;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [&] {
        return Snapshot{window.records().navigations.size(), window.records().new_windows.size(),
                        requests().size(), static_cast<bool>(webkit_web_view_is_loading(web_view)),
                        uri_of(web_view)};
    };
    Snapshot last = snapshot();
    auto quiet_since = Clock::now();
    const bool settled = spin_until([&] {
        const Snapshot now = snapshot();
        if (!(now == last) || now.loading) {
            last = now;
            quiet_since = Clock::now();
            return false;
        }
        return Clock::now() - quiet_since >= QUIET;
    });

    const Records& records = window.records();
    const std::vector<LoggedRequest> logged = requests();
    const std::string state = "\n  web view at " + uri_of(web_view) + "\n  hand_over got " +
                              joined(records.navigations) + "\n  on_new_window got " +
                              joined(records.new_windows) + "\n  the server saw " +
                              joined(addresses_of(logged));
    EXPECT_TRUE(all_happened) << "not everything expected happened in time" << state;
    EXPECT_TRUE(settled) << "the web view did not settle" << state;

    EXPECT_EQ(records.refused, c.refused) << "refused addresses handed over" << state;
    EXPECT_EQ(records.new_windows, c.new_windows) << "new windows asked for" << state;
    for (const std::string& refused : c.refused) {
        const Url address = *parse_url(refused);
        for (const LoggedRequest& request : logged) {
            EXPECT_FALSE(asks_for(request, address))
                << "the refused " << refused << " was requested" << state;
        }
    }
    for (const std::string& prefix : c.unrequested) {
        for (const LoggedRequest& request : logged) {
            EXPECT_FALSE(request.address().starts_with(prefix))
                << request.address() << " was requested" << state;
        }
    }
    if (c.ends_at.empty()) {
        EXPECT_EQ(uri_of(web_view), start) << state;
        EXPECT_EQ(window.document(), document) << "the start page was replaced" << state;
        // Nothing but the refused addresses: no frame's load, no new window.
        const Addresses since_action(
            records.navigations.begin() + static_cast<long>(navigations_before),
            records.navigations.end());
        EXPECT_EQ(since_action, c.refused)
            << "hand_over got other addresses than the refused ones" << state;
    } else {
        EXPECT_EQ(uri_of(web_view), c.ends_at) << state;
    }
    if (!c.holds.empty()) {
        const ScriptResult holds = run_script(web_view, "return String(" + c.holds + ");");
        EXPECT_EQ(holds.value.value_or(holds.error), "true") << c.holds << state;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WebViewNavigation, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Private folders for everything GLib, GTK and WebKit keep, set before any
// of them reads the environment.
bool make_private_folders() {
    std::string pattern = std::string(TANDREL_GTK_TEST_WORK_DIR) + "/run-XXXXXX";
    std::filesystem::create_directories(TANDREL_GTK_TEST_WORK_DIR);
    if (mkdtemp(pattern.data()) == nullptr) return false;
    run_folder() = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_STATE_HOME", "state"},
    };
    for (const auto& [variable, name] : folders) {
        const std::string path = pattern + "/" + name;
        std::filesystem::create_directories(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv(variable, path.c_str(), 1);
    }
    // mkdtemp makes it private (0700).
    std::string runtime = std::string(g_get_tmp_dir()) + "/tandrel-gtk-XXXXXX";
    if (mkdtemp(runtime.data()) == nullptr) return false;
    runtime_folder() = runtime;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Should anything bypass the web view's own proxy, it meets a port on
    // loopback where nothing listens.
    for (const char* variable :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        setenv(variable, "http://127.0.0.1:9", 1);
    }
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    return true;
}

// WebKit's web processes run in a bubblewrap sandbox, which some containers
// cannot create; there it is turned off, as it is no part of what is tested.
void allow_for_the_sandbox() {
    const char* argv[] = {"bwrap",         "--ro-bind",          "/",    "/",
                          "--unshare-pid", "--unshare-user-try", "true", nullptr};
    gint status = 0;
    if (g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
        g_spawn_check_wait_status(status, nullptr)) {
        return;
    }
    std::fprintf(stderr, "note: no bubblewrap sandbox here; WebKit runs without it\n");
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

// Ends the session bus with the test, however the test ends.
void end_with_the_test(gpointer) noexcept { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// A session bus of the test's own, in its private runtime folder: what it
// starts for the web view (the accessibility bus) keeps to the private
// folders too. Null when it did not start.
GSubprocess* start_session_bus() {
    const std::string address =
        std::string("--address=unix:path=") + g_get_user_runtime_dir() + "/bus";
    g_autoptr(GSubprocessLauncher) launcher =
        g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_set_child_setup(launcher, end_with_the_test, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    GSubprocess* bus =
        g_subprocess_launcher_spawn(launcher, &error, TANDREL_DBUS_DAEMON, "--session", "--nofork",
                                    "--print-address=1", address.c_str(), nullptr);
    if (bus == nullptr) {
        std::fprintf(stderr, "cannot start the session bus: %s\n", error->message);
        return nullptr;
    }
    g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus));
    g_autofree char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, &error);
    if (line == nullptr || *line == '\0') {
        std::fprintf(stderr, "the session bus did not start\n");
        g_subprocess_force_exit(bus);
        g_subprocess_wait(bus, nullptr, nullptr);
        g_object_unref(bus);
        return nullptr;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", line, 1);
    return bus;
}

}  // namespace
}  // namespace tandrel

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display or bus.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (!tandrel::make_private_folders()) {
        std::fprintf(stderr, "cannot make the test's private folders\n");
        return 1;
    }
    tandrel::allow_for_the_sandbox();
    g_autoptr(GSubprocess) bus = tandrel::start_session_bus();
    if (bus == nullptr) return 1;
    // As the program does, so that the display's GL is chosen the same way.
    const tandrel::shell::RenderingChoice prepared = tandrel::shell::prepare_rendering();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "cannot open a display: run under xvfb-run\n");
        return 1;
    }
    tandrel::shell::choose_rendering(gdk_display_get_default(), prepared);
    const int status = RUN_ALL_TESTS();
    g_subprocess_force_exit(bus);
    g_subprocess_wait(bus, nullptr, nullptr);
    // Sockets only, of no use after the run.
    std::filesystem::remove_all(tandrel::runtime_folder());
    if (status == 0) std::filesystem::remove_all(tandrel::run_folder());
    return status;
}
