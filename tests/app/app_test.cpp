// The program's own flow (src/app) against a recording shell: the main
// window the set-up hook describes, what its two handlers do with each kind
// of address, and the second-launch handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/brand.h"
#include "core/color.h"
#include "fake_shell.h"

namespace tandrel {
namespace {

using Requests = std::vector<std::string>;

Url parse_or_fail(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed.has_value()) << text << " does not parse";
    return parsed ? *parsed : *parse_url("about:invalid");
}

const Url& start() {
    static const Url parsed = parse_or_fail(APP_START);
    return parsed;
}

// The start address's text with another scheme, such as "http".
std::string start_with_scheme(std::string_view scheme) {
    return std::string(scheme) + std::string(APP_START).substr(APP_START.find(':'));
}

// A recording application, with the main window built by the set-up hook or
// without any window. The windows it keeps hold handlers that hold its
// handle, so it lets them go at the end of the test.
class TestApp {
public:
    enum class With { main_window, no_window };
    explicit TestApp(With with) {
        if (with == With::no_window) return;
        const shell::Status status = setup(handle);
        EXPECT_TRUE(status.has_value()) << status.error().text;
        EXPECT_EQ(handle->windows.size(), 1U);
    }
    ~TestApp() { handle->windows.clear(); }
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    shell::Application* operator->() const { return handle.get(); }
    const shell::WindowDescription& main() const { return handle->windows.front(); }

    const shell::AppHandle handle = std::make_shared<shell::Application>();
};

TEST(Setup, DescribesTheMainWindow) {
    const TestApp app(TestApp::With::main_window);
    ASSERT_EQ(app->windows.size(), 1U);
    const shell::WindowDescription& window = app.main();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.first_address.href(), "http://tandrel.localhost/");
    EXPECT_EQ(window.title, APP_NAME);
    EXPECT_EQ(window.inner_size.width, 1280);
    EXPECT_EQ(window.inner_size.height, 820);
    EXPECT_EQ(window.min_inner_size.width, 380);
    EXPECT_EQ(window.min_inner_size.height, 560);
    EXPECT_EQ(window.background, hex_color(APP_ACCENT));
    EXPECT_EQ(window.web_view_background, hex_color(APP_ACCENT));
    EXPECT_TRUE(app->requests.empty()) << "setting up opened or navigated something";
}

TEST(Setup, ReturnsTheShellsErrorUnchanged) {
    const TestApp app(TestApp::With::no_window);
    app->build_error = shell::Error{"the web view could not be created"};
    const shell::Status status = setup(app.handle);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text, "the web view could not be created");
    EXPECT_TRUE(app->windows.empty());
}

TEST(Context, HoldsTheIdentityAndTheLocalPages) {
    auto context = create_app_context();
    ASSERT_TRUE(context.has_value()) << context.error().text;
    const shell::Context& created = **context;
    EXPECT_EQ(created.identity.name, APP_NAME);
    EXPECT_EQ(created.identity.version, APP_VERSION);
    EXPECT_EQ(created.identity.identifier, APP_IDENTIFIER);
    EXPECT_TRUE(created.pages.get("/index.html").has_value());
}

enum class Navigation { proceed, cancel };

struct NavigationRow {
    std::string name;
    std::string address;
    Navigation expected;
    Requests requests;
};

// What a shell does with a top-level navigation, with the window's
// allow-list and hand-over as the set-up hook described them: an address
// the allow-list admits proceeds, any other is handed over and cancelled.
Navigation navigate_main_window(const shell::WindowDescription& window, const Url& target,
                                const Initiator& initiator) {
    if (window.allow_list && window.allow_list->allows(target)) return Navigation::proceed;
    window.hand_over(target, initiator);
    return Navigation::cancel;
}

// Through the window's allow-list and hand-over, so that the set-up hook's
// copies of the handle and of the start address are the ones used.
TEST(NavigationHandler, ProceedsOrHandsOver) {
    using enum Navigation;
    const std::vector<NavigationRow> rows = {
        {"start address", std::string(APP_START), proceed, {}},
        {"start origin, other path", std::string(APP_START) + "/orders?id=7#top", proceed, {}},
        {"local page", "tandrel://localhost/index.html", proceed, {}},
        {"local origin", "http://tandrel.localhost/", proceed, {}},
        {"payment checkout", "https://checkout.stripe.com/c/pay", proceed, {}},
        {"refused https keeps query and fragment",
         "https://example.com/a b?q=1#part",
         cancel,
         {"open https://example.com/a%20b?q=1#part"}},
        {"http on the start host",
         start_with_scheme("http"),
         cancel,
         {"open " + start_with_scheme("http")}},
        {"upper-case scheme and host",
         "HTTPS://EXAMPLE.COM/Path",
         cancel,
         {"open https://example.com/Path"}},
        {"mailto",
         "mailto:someone@example.com?subject=Hi",
         cancel,
         {"open mailto:someone@example.com?subject=Hi"}},
        {"tel", "tel:+15550100", cancel, {"open tel:+15550100"}},
        {"ftp is dropped", "ftp://example.com/file", cancel, {}},
        {"about:blank is dropped", "about:blank", cancel, {}},
        {"data is dropped", "data:text/html,<p>x</p>", cancel, {}},
        {"file is dropped", "file:///etc/hostname", cancel, {}},
        {"blob of another origin is dropped", "blob:https://example.com/1234", cancel, {}},
        {"wss is dropped", "wss://example.com/socket", cancel, {}},
        {"an application's own scheme is dropped", "meeting://join?id=1", cancel, {}},
    };
    for (const NavigationRow& row : rows) {
        const TestApp app(TestApp::With::main_window);
        ASSERT_EQ(app->windows.size(), 1U);
        EXPECT_EQ(navigate_main_window(app.main(), parse_or_fail(row.address), {}), row.expected)
            << row.name;
        EXPECT_EQ(app->requests, row.requests) << row.name;
    }
}

TEST(NavigationHandler, StaysCancelledWhenTheHandOverFails) {
    const TestApp app(TestApp::With::main_window);
    app->failing = {"open"};
    EXPECT_EQ(navigate_main_window(app.main(), parse_or_fail("https://example.com/"), {}),
              Navigation::cancel);
    EXPECT_EQ(app->requests, Requests{"open https://example.com/"});
}

struct NewWindowRow {
    std::string name;
    std::string address;
    Requests requests;
};

TEST(NewWindowHandler, LoadsInTheMainWindowOrHandsOver) {
    const std::string in_app = std::string(APP_START) + "/pay?order=7";
    const std::vector<NewWindowRow> rows = {
        {"start origin", in_app, {"navigate main " + in_app}},
        {"payment checkout",
         "https://checkout.stripe.com/c/pay",
         {"navigate main https://checkout.stripe.com/c/pay"}},
        {"local page", "tandrel://localhost/", {"navigate main tandrel://localhost/"}},
        {"refused https", "https://example.com/ad?x=1#y", {"open https://example.com/ad?x=1#y"}},
        {"mailto", "mailto:someone@example.com", {"open mailto:someone@example.com"}},
        {"about:blank opens nothing", "about:blank", {}},
        {"data opens nothing", "data:text/html,x", {}},
    };
    for (const NewWindowRow& row : rows) {
        const TestApp app(TestApp::With::main_window);
        ASSERT_EQ(app->windows.size(), 1U);
        app.main().on_new_window(parse_or_fail(row.address), {});
        EXPECT_EQ(app->requests, row.requests) << row.name;
    }
}

TEST(NewWindowHandler, DropsAnAllowedAddressWithoutMainWindow) {
    const TestApp app(TestApp::With::no_window);
    HandOverBudget budget;
    on_new_window(app.handle, AllowList(start()), budget, parse_or_fail(APP_START), {});
    EXPECT_TRUE(app->requests.empty());
}

TEST(NewWindowHandler, IgnoresAFailedNavigateRequest) {
    const TestApp app(TestApp::With::main_window);
    app->failing = {"navigate"};
    app.main().on_new_window(start(), {});
    EXPECT_EQ(app->requests, Requests{"navigate main " + start().href()});
}

// The window's handlers share one hand-over budget: a page's flood of
// refused addresses, by navigations and new windows alike, reaches the
// desktop once per gesture and without one once every two seconds; the rest
// are dropped and stay cancelled. Allowed addresses and dropped schemes
// spend nothing.
TEST(HandOverBudget, LimitsTheHandOversOfAllTheWindowsHandlers) {
    using std::chrono::milliseconds;
    enum class Via { navigation, new_window };
    struct Request {
        Via via;
        std::string address;
        long long at_ms;
        std::optional<std::uint64_t> gesture;
    };
    struct Row {
        std::string name;
        std::vector<Request> requests;
        Requests opened;
    };
    const std::string a = "https://a.example/", b = "https://b.example/", c = "https://c.example/";
    const std::vector<Row> rows = {
        {"new windows of one click",
         {{Via::new_window, a, 0, 1}, {Via::new_window, b, 1, 1}, {Via::new_window, c, 2, 1}},
         {"open " + a}},
        {"a click's navigation and its new window",
         {{Via::navigation, a, 0, 4}, {Via::new_window, b, 5, 4}},
         {"open " + a}},
        {"two clicks",
         {{Via::new_window, a, 0, 1}, {Via::navigation, b, 10, 2}},
         {"open " + a, "open " + b}},
        {"a timer's navigations",
         {{Via::navigation, a, 0, {}},
          {Via::navigation, b, 500, {}},
          {Via::navigation, c, 2'000, {}}},
         {"open " + a, "open " + c}},
        {"allowed addresses and dropped schemes spend nothing",
         {{Via::navigation, std::string(APP_START), 0, {}},
          {Via::new_window, "ftp://example.com/", 1, {}},
          {Via::navigation, a, 2, {}}},
         {"navigate main " + std::string(APP_START), "open " + a}},
    };
    for (const Row& row : rows) {
        const TestApp app(TestApp::With::main_window);
        for (const Request& request : row.requests) {
            const Initiator initiator{milliseconds(request.at_ms), request.gesture};
            const Url address = parse_or_fail(request.address);
            switch (request.via) {
                case Via::navigation:
                    if (navigate_main_window(app.main(), address, initiator) ==
                        Navigation::proceed) {
                        app->requests.push_back("navigate main " + address.href());
                    }
                    break;
                case Via::new_window:
                    app.main().on_new_window(address, initiator);
                    break;
            }
        }
        EXPECT_EQ(app->requests, row.opened) << row.name;
    }
}

struct DownloadRow {
    std::string name;
    std::string address;
    bool fetched;
    Requests requests;
};

TEST(DownloadHandler, FetchesAllowedAddressesAndHandsRefusedOnesOver) {
    const std::string in_app = std::string(APP_START) + "/files/report.csv";
    const std::vector<DownloadRow> rows = {
        {"start origin", in_app, true, {}},
        {"payment checkout", "https://checkout.stripe.com/receipt.pdf", true, {}},
        {"refused https",
         "https://example.com/report.csv",
         false,
         {"open https://example.com/report.csv"}},
        {"http on the start host",
         start_with_scheme("http"),
         false,
         {"open " + start_with_scheme("http")}},
        {"local page is dropped", "tandrel://localhost/index.html", false, {}},
        {"local host is dropped", "http://tandrel.localhost/index.html", false, {}},
        {"file is dropped", "file:///etc/passwd", false, {}},
    };
    for (const DownloadRow& row : rows) {
        const TestApp app(TestApp::With::main_window);
        EXPECT_EQ(app.main().on_download(parse_or_fail(row.address), Initiator{}), row.fetched)
            << row.name;
        EXPECT_EQ(app->requests, row.requests) << row.name;
    }
}

TEST(SecondInstance, RestoresShowsAndFocusesTheMainWindow) {
    const Requests all = {"unminimize main", "show main", "focus main"};
    // Each request on its own: one that fails does not stop the next.
    for (const std::string failing : {"", "unminimize", "show", "focus"}) {
        const TestApp app(TestApp::With::main_window);
        if (!failing.empty()) app->failing = {failing};
        on_second_instance(app.handle, {"tandrel", "--help", "https://example.com/"}, "/tmp");
        EXPECT_EQ(app->requests, all) << "failing: " << failing;
    }
}

TEST(SecondInstance, DoesNothingWithoutMainWindow) {
    const TestApp app(TestApp::With::no_window);
    on_second_instance(app.handle, {"tandrel"}, "");
    EXPECT_TRUE(app->requests.empty());
}

}  // namespace
}  // namespace tandrel
