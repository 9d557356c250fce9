// The Win32 shell's single-instance guard and main window, in this process
// and across processes (tests/wine/probe.cpp plays the later launch).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/launch_message.h"
#include "core/utf8.h"
#include "shell/win32/native.h"

namespace tandrel::shell {
namespace {

using namespace std::string_literals;

struct Launch {
    std::vector<std::string> arguments;
    std::string working_directory;
};

// A fresh identifier for each guard: window classes and mutexes live as
// long as the process (and the prefix's session), so no two tests share one.
std::string unique_identifier(std::string_view word) {
    return "com.tandrel." + std::string(word) + std::to_string(GetCurrentProcessId()) + ".desktop";
}

std::wstring probe_path() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"probe.exe";
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Runs `command_line` in `directory` and handles this thread's messages
// until it ends (the guard window belongs to this thread, so a later launch
// waits for us). `after` runs once, `after_ms` into the run. Returns the
// process's exit status, or nothing when it did not end within 20 s.
std::optional<DWORD> run_pumping(std::wstring command_line, const std::wstring& directory = {},
                                 DWORD after_ms = 0, const std::function<void()>& after = {}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        ADD_FAILURE() << "cannot start the probe: " << describe_error(GetLastError());
        return std::nullopt;
    }
    const Handle process_handle(process.hProcess);
    const Handle thread_handle(process.hThread);
    const ULONGLONG start = GetTickCount64();
    bool after_done = !after;
    for (;;) {
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed > 20'000) {
            TerminateProcess(process_handle.get(), 99);
            return std::nullopt;
        }
        if (!after_done && elapsed >= after_ms) {
            after();
            after_done = true;
        }
        const DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 10, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DWORD status = 0;
    GetExitCodeProcess(process_handle.get(), &status);
    return status;
}

TEST(SingleInstanceGuard, FirstCopyHoldsTheNamedMutexAndWindow) {
    const std::string identifier = unique_identifier("named");
    ASSERT_TRUE(start_single_instance_guard(identifier, nullptr));
    const std::wstring id = to_utf16(identifier);

    const Handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, (id + L"-sim").c_str()));
    EXPECT_TRUE(mutex) << "no mutex named " << identifier << "-sim";
    HWND window = FindWindowW((id + L"-sic").c_str(), (id + L"-siw").c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & 0xFFFFFFFF, 0x080800A0);
    // The system adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & 0xFFFFFFFF & ~WS_CLIPSIBLINGS, 0x90000000);
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
}

TEST(SingleInstanceGuard, LaterLaunchForwardsItsCommandLineAndDirectory) {
    const std::string identifier = unique_identifier("forward");
    std::vector<Launch> launches;
    ASSERT_TRUE(start_single_instance_guard(
        identifier,
        [&launches](const std::vector<std::string>& arguments, const std::string& directory) {
            launches.push_back({arguments, directory});
        }));

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring directory = std::wstring(temp) + L"tandrel guard \u00fc";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring probe = probe_path();
    const auto status = run_pumping(quoted(probe) + L" guard " + to_utf16(identifier) +
                                        L" plain \"with space\" \u00fc\u20ac\U0001F600 \"\"",
                                    directory);
    ASSERT_TRUE(status) << "the later launch did not end";
    EXPECT_EQ(*status, 0U);
    ASSERT_EQ(launches.size(), 1U);
    const std::vector<std::string> expected = {to_utf8(probe),
                                               "guard",
                                               identifier,
                                               "plain",
                                               "with space",
                                               "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
                                               ""};
    EXPECT_EQ(launches[0].arguments, expected);
    EXPECT_EQ(launches[0].working_directory, to_utf8(directory));
}

// A recording stand-in for a first copy's guard window, created while a
// later launch is already looking for it.
LRESULT CALLBACK recording_procedure(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam) noexcept {
    if (message == WM_COPYDATA) {
        auto* received =
            reinterpret_cast<std::vector<std::string>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (received != nullptr && data->dwData == LAUNCH_MESSAGE_KIND) {
            received->emplace_back(static_cast<const char*>(data->lpData), data->cbData);
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(SingleInstanceGuard, LaterLaunchRetriesThenGivesUpWithStatusZero) {
    const std::wstring probe = probe_path();

    // The running copy holds the mutex but has no guard window yet, and
    // never gets one: 40 attempts, then status 0.
    const std::string lonely = unique_identifier("lonely");
    const Handle lonely_mutex(CreateMutexW(nullptr, TRUE, (to_utf16(lonely) + L"-sim").c_str()));
    ASSERT_TRUE(lonely_mutex);
    const auto gave_up = run_pumping(quoted(probe) + L" guard " + to_utf16(lonely));
    ASSERT_TRUE(gave_up);
    EXPECT_EQ(*gave_up, 0U) << "3 would mean that it took itself for the first copy";

    // The window turns up 300 ms into the later launch's attempts: the
    // message still arrives.
    const std::string late = unique_identifier("late");
    const std::wstring id = to_utf16(late);
    const Handle late_mutex(CreateMutexW(nullptr, TRUE, (id + L"-sim").c_str()));
    std::vector<std::string> received;
    const std::wstring class_name = id + L"-sic";
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = recording_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    HWND window = nullptr;
    const auto delivered = run_pumping(quoted(probe) + L" guard " + id + L" late", {}, 300, [&] {
        window = CreateWindowExW(0, class_name.c_str(), (id + L"-siw").c_str(), 0, 0, 0, 0, 0,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
    });
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered, 0U);
    ASSERT_EQ(received.size(), 1U);
    const auto launch = decode_launch_payload(LAUNCH_MESSAGE_KIND, received[0]);
    ASSERT_TRUE(launch);
    ASSERT_FALSE(launch->arguments.empty());
    EXPECT_EQ(launch->arguments.back(), "late");
    DestroyWindow(window);
}

TEST(SingleInstanceGuard, WindowProcedureTakesEveryCopyDataMessage) {
    const std::string identifier = unique_identifier("copydata");
    std::vector<Launch> launches;
    ASSERT_TRUE(start_single_instance_guard(
        identifier,
        [&launches](const std::vector<std::string>& arguments, const std::string& directory) {
            launches.push_back({arguments, directory});
        }));
    const std::wstring id = to_utf16(identifier);
    HWND window = FindWindowW((id + L"-sic").c_str(), (id + L"-siw").c_str());
    ASSERT_NE(window, nullptr);

    const auto send = [window](ULONG_PTR kind, const void* bytes, DWORD size) {
        COPYDATASTRUCT data{kind, size, const_cast<void*>(bytes)};
        return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    };
    struct Row {
        std::string_view name;
        ULONG_PTR kind;
        std::string bytes;
        DWORD size;  // what cbData says, at most bytes.size()
        std::optional<Launch> expected;
    };
    const std::string r = "\xEF\xBF\xBD";
    const Row rows[] = {
        {"current form", 1543, "C:\\w\0a.exe\0x"s, 12, Launch{{"a.exe", "x"}, "C:\\w"}},
        {"older form", 1542, "C:\\w|a.exe|x\0ignored"s, 20, Launch{{"a.exe", "x"}, "C:\\w"}},
        {"another kind", 1544, "C:\\w\0a.exe"s, 10, std::nullopt},
        {"kind 0", 0, "", 0, std::nullopt},
        {"cbData ends the payload", 1543, "w\0a\0b\0c"s, 3, Launch{{"a"}, "w"}},
        {"ill-formed bytes", 1543, "\xFF\0\xC3"s, 3, Launch{{r}, r}},
    };
    for (const Row& row : rows) {
        launches.clear();
        EXPECT_EQ(send(row.kind, row.bytes.data(), row.size), TRUE) << row.name;
        ASSERT_EQ(launches.size(), row.expected ? 1U : 0U) << row.name;
        if (!row.expected) continue;
        EXPECT_EQ(launches[0].arguments, row.expected->arguments) << row.name;
        EXPECT_EQ(launches[0].working_directory, row.expected->working_directory) << row.name;
    }

    launches.clear();
    EXPECT_EQ(send(1543, nullptr, 0), TRUE) << "empty payload";
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_TRUE(launches[0].arguments.empty());
    EXPECT_EQ(launches[0].working_directory, "");

    // Random bytes, each payload in a heap block of exactly its size.
    std::mt19937 random(1543);
    for (int round = 0; round < 200; ++round) {
        const std::size_t size = random() % 300;
        auto block = std::make_unique<char[]>(size);
        for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(random());
        launches.clear();
        EXPECT_EQ(send(round % 2 == 0 ? 1543 : 1542, block.get(), static_cast<DWORD>(size)), TRUE);
        ASSERT_EQ(launches.size(), 1U);
        EXPECT_TRUE(is_valid_utf8(launches[0].working_directory));
        for (const std::string& argument : launches[0].arguments) {
            EXPECT_TRUE(is_valid_utf8(argument));
        }
    }
}

TEST(MainWindow, LogicalSizesScaleWithTheDpi) {
    struct Row {
        Size logical;
        UINT dpi;
        LONG width;
        LONG height;
    };
    const Row rows[] = {
        {{1280, 820}, 96, 1280, 820},   {{1280, 820}, 144, 1920, 1230}, {{380, 560}, 144, 570, 840},
        {{1280, 820}, 120, 1600, 1025}, {{380, 560}, 0, 380, 560},  // no DPI known: 100 %
    };
    for (const Row& row : rows) {
        const SIZE size = scale_to_dpi(row.logical, row.dpi);
        EXPECT_EQ(size.cx, row.width) << row.dpi;
        EXPECT_EQ(size.cy, row.height) << row.dpi;
    }
}

TEST(MainWindow, HasTheDescribedTitleSizesAndBackground) {
    WindowDescription description;
    description.label = "main";
    description.title = "Tandrel \xE2\x80\x93 test";
    description.inner_size = {1280, 820};
    description.min_inner_size = {380, 560};
    description.background = {31, 77, 58, 255};
    int destroyed = 0;
    auto created = create_main_window(description, [&destroyed](HWND) { ++destroyed; });
    ASSERT_TRUE(created) << created.error().text;
    HWND window = *created;
    const UINT dpi = GetDpiForWindow(window);

    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(to_utf8(title), description.title);

    RECT client{};
    GetClientRect(window, &client);
    const SIZE expected = scale_to_dpi(description.inner_size, dpi);
    EXPECT_EQ(client.right, expected.cx);
    EXPECT_EQ(client.bottom, expected.cy);

    LOGBRUSH brush{};
    GetObjectW(reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND)), sizeof brush,
               &brush);
    EXPECT_EQ(brush.lbColor, RGB(31, 77, 58));

    // Smaller than the minimum: each bound holds on its own; larger is fine.
    const SIZE minimum = scale_to_dpi(description.min_inner_size, dpi);
    struct Resize {
        int width, height;
        LONG client_width, client_height;
    };
    const Resize resizes[] = {
        {100, 100, minimum.cx, minimum.cy},
        {3000, 100, -1, minimum.cy},
        {100, 3000, minimum.cx, -1},
    };
    // The web view is fitted from the window's resize event: it sees every
    // new size.
    std::vector<RECT> seen;
    WindowEvents events;
    events.on_resize = [&seen, window] {
        RECT now{};
        GetClientRect(window, &now);
        seen.push_back(now);
    };
    set_window_events(window, std::move(events));
    for (const Resize& resize : resizes) {
        SetWindowPos(window, nullptr, 0, 0, resize.width, resize.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(window, &client);
        ASSERT_FALSE(seen.empty()) << resize.width;
        EXPECT_TRUE(EqualRect(&seen.back(), &client)) << resize.width;
        seen.clear();
        if (resize.client_width >= 0) {
            EXPECT_EQ(client.right, resize.client_width) << resize.width;
        } else {
            EXPECT_GT(client.right, minimum.cx) << resize.width;
        }
        if (resize.client_height >= 0) {
            EXPECT_EQ(client.bottom, resize.client_height) << resize.height;
        } else {
            EXPECT_GT(client.bottom, minimum.cy) << resize.height;
        }
    }

    DestroyWindow(window);
    EXPECT_EQ(destroyed, 1);
}

// What the web view hears of its window: focus on WM_SETFOCUS and on every
// activation but WA_INACTIVE, moves, and minimising and restoring (the size
// is not refitted while minimised).
TEST(MainWindow, TellsItsWebViewOfFocusMovesAndMinimising) {
    WindowDescription description;
    description.title = "events";
    description.inner_size = {640, 480};
    description.min_inner_size = {100, 100};
    auto created = create_main_window(description, [](HWND) {});
    ASSERT_TRUE(created) << created.error().text;
    HWND window = *created;
    std::vector<std::string> heard;
    WindowEvents events;
    events.on_resize = [&heard] { heard.push_back("resize"); };
    events.on_move = [&heard] { heard.push_back("move"); };
    events.on_focus = [&heard] { heard.push_back("focus"); };
    events.on_shown = [&heard](bool shown) { heard.push_back(shown ? "shown" : "hidden"); };
    set_window_events(window, std::move(events));

    struct Row {
        const char* name;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<std::string> heard;  // what this message alone tells
    };
    const Row rows[] = {
        {"focus", WM_SETFOCUS, 0, 0, {"focus"}},
        {"activated by a click", WM_ACTIVATE, WA_CLICKACTIVE, 0, {"focus"}},
        {"activated otherwise", WM_ACTIVATE, WA_ACTIVE, 0, {"focus"}},
        {"deactivated", WM_ACTIVATE, WA_INACTIVE, 0, {}},
        {"moved", WM_MOVE, 0, MAKELPARAM(10, 20), {"move"}},
        {"being moved", WM_MOVING, 0, 0, {"move"}},
        {"minimised", WM_SIZE, SIZE_MINIMIZED, 0, {"hidden"}},
        {"still minimised", WM_SIZE, SIZE_MINIMIZED, 0, {}},
        {"restored", WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480), {"shown", "resize"}},
        {"resized", WM_SIZE, SIZE_RESTORED, MAKELPARAM(700, 480), {"resize"}},
        {"maximised", WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(900, 700), {"resize"}},
    };
    RECT moving{0, 0, 640, 480};
    for (const Row& row : rows) {
        heard.clear();
        const LPARAM lparam =
            row.message == WM_MOVING ? reinterpret_cast<LPARAM>(&moving) : row.lparam;
        SendMessageW(window, row.message, row.wparam, lparam);
        // The default handling of an activation focuses the window itself,
        // which is told once more; only the first line of each is the row's.
        if (row.message == WM_ACTIVATE && !heard.empty()) heard.resize(1);
        EXPECT_EQ(heard, row.heard) << row.name;
    }

    // A failing handler does not take the window down.
    WindowEvents throwing;
    throwing.on_focus = [] { throw std::runtime_error("focus failed"); };
    set_window_events(window, std::move(throwing));
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    DestroyWindow(window);
}

TEST(WebViewRuntime, VersionFoldersAreReadAsFourNumbers) {
    struct Row {
        const wchar_t* folder;
        std::optional<RuntimeVersion> version;
    };
    const Row rows[] = {
        {L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91",
         RuntimeVersion{120, 0, 2210, 91}},
        {L"C:\\rt\\86.0.616.0\\", RuntimeVersion{86, 0, 616, 0}},
        {L"D:/rt/124.0.2420.0", RuntimeVersion{124, 0, 2420, 0}},
        {L"120.0.2210.91", RuntimeVersion{120, 0, 2210, 91}},
        {L"C:\\rt\\120.0.2210", std::nullopt},
        {L"C:\\rt\\120.0.2210.91.1", std::nullopt},
        {L"C:\\rt\\120..2210.91", std::nullopt},
        {L"C:\\rt\\120.0.2210.91a", std::nullopt},
        {L"C:\\rt\\-1.0.0.0", std::nullopt},
        {L"C:\\rt\\current", std::nullopt},
        {L"C:\\rt\\9999999999.0.0.0", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(parse_runtime_version(row.folder), row.version) << to_utf8(row.folder);
    }
    // The program's minimum against its neighbours.
    EXPECT_LT(*parse_runtime_version(L"86.0.615.99"), MINIMUM_RUNTIME_VERSION);
    EXPECT_GE(*parse_runtime_version(L"86.0.616.0"), MINIMUM_RUNTIME_VERSION);
    EXPECT_GE(*parse_runtime_version(L"120.0.0.0"), MINIMUM_RUNTIME_VERSION);
}

}  // namespace
}  // namespace tandrel::shell

namespace tandrel::shell {
namespace {

// The icon windows get from the default window icon holds its pixels.
TEST(DefaultWindowIcon, BecomesAnIconWithTheSamePixels) {
    const auto image = load_default_window_icon(GetModuleHandleW(nullptr), 32, 32);
    ASSERT_TRUE(image) << image.error().text;
    const Icon icon = make_icon(*image);
    ASSERT_TRUE(icon);
    ICONINFO parts{};
    ASSERT_TRUE(GetIconInfo(icon.get(), &parts));
    const Bitmap colour(parts.hbmColor);
    const Bitmap mask(parts.hbmMask);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 32;
    info.bmiHeader.biHeight = -32;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgra(32 * 32 * 4);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, colour.get(), 0, 32, bgra.data(), &info, DIB_RGB_COLORS), 32);
    ReleaseDC(nullptr, screen);
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    EXPECT_EQ(bgra, image->pixels);
}

}  // namespace
}  // namespace tandrel::shell
