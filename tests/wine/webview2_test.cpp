// The WebView2 adapter against doubles of our own that implement the same
// declarations: an environment, a controller (with its key event), its
// settings and a web view that raises its events (downloads and the context
// menu where its runtime has them) with event-args doubles, each recording
// what the adapter called, in order. Also: our declarations' IIDs and
// slots against the fact sheet, read where it lives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/embedded_pages.h"
#include "core/link_click_interception.h"
#include "core/local_origin.h"
#include "core/page_requests.h"
#include "shell/win32/native.h"
#include "shell/win32/web_view.h"

namespace tandrel::shell {
namespace {

using namespace webview2;

// ---------------------------------------------------------------------------
// Slots and IIDs

// The vtable slot of a virtual member function: under the Itanium C++ ABI a
// pointer to one holds 1 + the byte offset of its vtable entry.
template <class M>
std::size_t slot_of(M method) {
    static_assert(sizeof(M) == 2 * sizeof(void*));
    std::uintptr_t words[2];
    std::memcpy(words, &method, sizeof words);
    return (words[0] - 1) / sizeof(void*);
}

// A type one virtual function longer than I: that function's slot is the
// number of slots I declares.
template <class I>
struct SlotEnd : I {
    virtual void slot_end() {}
};

template <class I>
std::size_t declared_slots() {
    return slot_of(&SlotEnd<I>::slot_end);
}

std::string iid_text(const IID& iid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0],
                  iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5],
                  iid.Data4[6], iid.Data4[7]);
    return text;
}

struct SheetInterface {
    std::string iid;
    std::size_t slots = 0;
};

struct Sheet {
    std::map<std::string, SheetInterface> interfaces;
    std::map<std::pair<std::string, std::string>, std::size_t> methods;  // (interface, method)
};

Sheet read_sheet() {
    std::ifstream file(TANDREL_REFERENCE_DATA_DIR "/webview2-abi.md");
    Sheet sheet;
    const std::regex interface_row(
        R"(^\| (ICoreWebView2\w*) \| `([0-9a-f-]{36})` \|[^|]*\|[^|]*\| (\d+) \|)");
    const std::regex slot_row(R"(^\| (\d+) \| (ICoreWebView2\w*) \| (\w+) \|)");
    std::string line;
    std::smatch match;
    while (std::getline(file, line)) {
        if (std::regex_search(line, match, interface_row)) {
            sheet.interfaces[match[1]] = {match[2], std::stoul(match[3])};
        } else if (std::regex_search(line, match, slot_row)) {
            sheet.methods[{match[2], match[3]}] = std::stoul(match[1]);
        }
    }
    return sheet;
}

struct DeclaredInterface {
    std::string name;
    IID iid;
    std::size_t slots;
    bool ours;  // implemented by us: every slot is declared
    std::vector<std::pair<std::string, std::size_t>> methods;
};

#define DECLARED(I, ours, ...)                                   \
    DeclaredInterface {                                          \
#I, I::iid, declared_slots < I>(), ours, { __VA_ARGS__ } \
    }
#define METHOD(I, m) \
    std::pair<std::string, std::size_t> { #m, slot_of(&I::m) }

std::vector<DeclaredInterface> declared_interfaces() {
    using EnvironmentDone = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
    using ControllerDone = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
    using ScriptDone = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
    using Options = ICoreWebView2EnvironmentOptions;
    return {
        DECLARED(ICoreWebView2Environment, false,
                 METHOD(ICoreWebView2Environment, CreateCoreWebView2Controller),
                 METHOD(ICoreWebView2Environment, CreateWebResourceResponse)),
        DECLARED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, true,
                 METHOD(EnvironmentDone, Invoke)),
        DECLARED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, true,
                 METHOD(ControllerDone, Invoke)),
        DECLARED(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, true,
                 METHOD(ScriptDone, Invoke)),
        DECLARED(ICoreWebView2EnvironmentOptions, true,
                 METHOD(Options, get_AdditionalBrowserArguments),
                 METHOD(Options, put_AdditionalBrowserArguments), METHOD(Options, get_Language),
                 METHOD(Options, put_Language), METHOD(Options, get_TargetCompatibleBrowserVersion),
                 METHOD(Options, put_TargetCompatibleBrowserVersion),
                 METHOD(Options, get_AllowSingleSignOnUsingOSPrimaryAccount),
                 METHOD(Options, put_AllowSingleSignOnUsingOSPrimaryAccount)),
        DECLARED(ICoreWebView2Controller, false, METHOD(ICoreWebView2Controller, put_IsVisible),
                 METHOD(ICoreWebView2Controller, put_Bounds),
                 METHOD(ICoreWebView2Controller, MoveFocus),
                 METHOD(ICoreWebView2Controller, add_AcceleratorKeyPressed),
                 METHOD(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
                 METHOD(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
                 METHOD(ICoreWebView2Controller, Close),
                 METHOD(ICoreWebView2Controller, get_CoreWebView2)),
        DECLARED(ICoreWebView2Controller2, false,
                 METHOD(ICoreWebView2Controller2, put_DefaultBackgroundColor)),
        DECLARED(ICoreWebView2, false, METHOD(ICoreWebView2, get_Settings),
                 METHOD(ICoreWebView2, get_Source), METHOD(ICoreWebView2, Navigate),
                 METHOD(ICoreWebView2, add_NavigationStarting),
                 METHOD(ICoreWebView2, remove_NavigationStarting),
                 METHOD(ICoreWebView2, add_NavigationCompleted),
                 METHOD(ICoreWebView2, remove_NavigationCompleted),
                 METHOD(ICoreWebView2, add_PermissionRequested),
                 METHOD(ICoreWebView2, remove_PermissionRequested),
                 METHOD(ICoreWebView2, add_ProcessFailed),
                 METHOD(ICoreWebView2, remove_ProcessFailed),
                 METHOD(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
                 METHOD(ICoreWebView2, Reload), METHOD(ICoreWebView2, PostWebMessageAsJson),
                 METHOD(ICoreWebView2, add_WebMessageReceived),
                 METHOD(ICoreWebView2, remove_WebMessageReceived), METHOD(ICoreWebView2, GoBack),
                 METHOD(ICoreWebView2, GoForward), METHOD(ICoreWebView2, add_NewWindowRequested),
                 METHOD(ICoreWebView2, remove_NewWindowRequested),
                 METHOD(ICoreWebView2, add_WebResourceRequested),
                 METHOD(ICoreWebView2, remove_WebResourceRequested),
                 METHOD(ICoreWebView2, AddWebResourceRequestedFilter)),
        DECLARED(ICoreWebView2_4, false, METHOD(ICoreWebView2_4, add_DownloadStarting),
                 METHOD(ICoreWebView2_4, remove_DownloadStarting)),
        DECLARED(ICoreWebView2_11, false, METHOD(ICoreWebView2_11, add_ContextMenuRequested),
                 METHOD(ICoreWebView2_11, remove_ContextMenuRequested)),
        DECLARED(ICoreWebView2DownloadStartingEventHandler, true,
                 METHOD(ICoreWebView2DownloadStartingEventHandler, Invoke)),
        DECLARED(ICoreWebView2DownloadStartingEventArgs, false,
                 METHOD(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation),
                 METHOD(ICoreWebView2DownloadStartingEventArgs, put_Cancel),
                 METHOD(ICoreWebView2DownloadStartingEventArgs, put_Handled),
                 METHOD(ICoreWebView2DownloadStartingEventArgs, GetDeferral)),
        DECLARED(ICoreWebView2DownloadOperation, false,
                 METHOD(ICoreWebView2DownloadOperation, get_Uri)),
        DECLARED(ICoreWebView2PermissionRequestedEventHandler, true,
                 METHOD(ICoreWebView2PermissionRequestedEventHandler, Invoke)),
        DECLARED(ICoreWebView2PermissionRequestedEventArgs, false,
                 METHOD(ICoreWebView2PermissionRequestedEventArgs, get_Uri),
                 METHOD(ICoreWebView2PermissionRequestedEventArgs, put_State)),
        DECLARED(ICoreWebView2AcceleratorKeyPressedEventHandler, true,
                 METHOD(ICoreWebView2AcceleratorKeyPressedEventHandler, Invoke)),
        DECLARED(ICoreWebView2AcceleratorKeyPressedEventArgs, false,
                 METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind),
                 METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, get_VirtualKey),
                 METHOD(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled)),
        DECLARED(ICoreWebView2ContextMenuRequestedEventHandler, true,
                 METHOD(ICoreWebView2ContextMenuRequestedEventHandler, Invoke)),
        DECLARED(ICoreWebView2ContextMenuRequestedEventArgs, false,
                 METHOD(ICoreWebView2ContextMenuRequestedEventArgs, get_MenuItems),
                 METHOD(ICoreWebView2ContextMenuRequestedEventArgs, get_ContextMenuTarget)),
        DECLARED(ICoreWebView2ContextMenuItemCollection, false,
                 METHOD(ICoreWebView2ContextMenuItemCollection, get_Count),
                 METHOD(ICoreWebView2ContextMenuItemCollection, GetValueAtIndex),
                 METHOD(ICoreWebView2ContextMenuItemCollection, RemoveValueAtIndex)),
        DECLARED(ICoreWebView2ContextMenuItem, false,
                 METHOD(ICoreWebView2ContextMenuItem, get_Name),
                 METHOD(ICoreWebView2ContextMenuItem, get_Kind),
                 METHOD(ICoreWebView2ContextMenuItem, get_Children)),
        DECLARED(ICoreWebView2ContextMenuTarget, false,
                 METHOD(ICoreWebView2ContextMenuTarget, get_HasLinkUri),
                 METHOD(ICoreWebView2ContextMenuTarget, get_LinkUri),
                 METHOD(ICoreWebView2ContextMenuTarget, get_HasSourceUri),
                 METHOD(ICoreWebView2ContextMenuTarget, get_SourceUri)),
        DECLARED(ICoreWebView2_22, false,
                 METHOD(ICoreWebView2_22, AddWebResourceRequestedFilterWithRequestSourceKinds)),
        DECLARED(ICoreWebView2Settings, false,
                 METHOD(ICoreWebView2Settings, put_AreDevToolsEnabled),
                 METHOD(ICoreWebView2Settings, put_IsZoomControlEnabled),
                 METHOD(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled)),
        DECLARED(ICoreWebView2ProcessFailedEventHandler, true,
                 METHOD(ICoreWebView2ProcessFailedEventHandler, Invoke)),
        DECLARED(ICoreWebView2ProcessFailedEventArgs, false,
                 METHOD(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind)),
        DECLARED(ICoreWebView2ProcessFailedEventArgs2, false,
                 METHOD(ICoreWebView2ProcessFailedEventArgs2, get_Reason)),
        DECLARED(ICoreWebView2NavigationStartingEventArgs, false,
                 METHOD(ICoreWebView2NavigationStartingEventArgs, get_Uri),
                 METHOD(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
                 METHOD(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
                 METHOD(ICoreWebView2NavigationStartingEventArgs, get_NavigationId)),
        DECLARED(ICoreWebView2NavigationCompletedEventArgs, false,
                 METHOD(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess),
                 METHOD(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus),
                 METHOD(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId)),
        DECLARED(ICoreWebView2NavigationCompletedEventArgs2, false,
                 METHOD(ICoreWebView2NavigationCompletedEventArgs2, get_HttpStatusCode)),
        DECLARED(ICoreWebView2NavigationCompletedEventHandler, true,
                 METHOD(ICoreWebView2NavigationCompletedEventHandler, Invoke)),
        DECLARED(ICoreWebView2NavigationStartingEventHandler, true,
                 METHOD(ICoreWebView2NavigationStartingEventHandler, Invoke)),
        DECLARED(ICoreWebView2NewWindowRequestedEventArgs, false,
                 METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
                 METHOD(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
                 METHOD(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
                 METHOD(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral)),
        DECLARED(ICoreWebView2NewWindowRequestedEventHandler, true,
                 METHOD(ICoreWebView2NewWindowRequestedEventHandler, Invoke)),
        DECLARED(ICoreWebView2WebResourceRequestedEventArgs, false,
                 METHOD(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
                 METHOD(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
                 METHOD(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral)),
        DECLARED(ICoreWebView2WebResourceRequestedEventHandler, true,
                 METHOD(ICoreWebView2WebResourceRequestedEventHandler, Invoke)),
        DECLARED(ICoreWebView2WebResourceRequest, false,
                 METHOD(ICoreWebView2WebResourceRequest, get_Uri)),
        DECLARED(ICoreWebView2WebResourceResponse, false,
                 METHOD(ICoreWebView2WebResourceResponse, get_Headers)),
        DECLARED(ICoreWebView2HttpResponseHeaders, false,
                 METHOD(ICoreWebView2HttpResponseHeaders, AppendHeader)),
        DECLARED(ICoreWebView2WebMessageReceivedEventArgs, false,
                 METHOD(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
                 METHOD(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString)),
        DECLARED(ICoreWebView2WebMessageReceivedEventHandler, true,
                 METHOD(ICoreWebView2WebMessageReceivedEventHandler, Invoke)),
        DECLARED(ICoreWebView2Deferral, true, METHOD(ICoreWebView2Deferral, Complete)),
    };
}

TEST(Declarations, MatchTheSheetsIidsAndSlots) {
    const Sheet sheet = read_sheet();
    ASSERT_GE(sheet.interfaces.size(), 29u) << "the sheet's IID table was not read";
    for (const DeclaredInterface& declared : declared_interfaces()) {
        SCOPED_TRACE(declared.name);
        const auto found = sheet.interfaces.find(declared.name);
        ASSERT_NE(found, sheet.interfaces.end());
        EXPECT_EQ(iid_text(declared.iid), found->second.iid);
        if (declared.ours) {
            EXPECT_EQ(declared.slots, found->second.slots);
        } else {
            EXPECT_LE(declared.slots, found->second.slots);
        }
        for (const auto& [method, slot] : declared.methods) {
            const auto listed = sheet.methods.find({declared.name, method});
            ASSERT_NE(listed, sheet.methods.end()) << method;
            EXPECT_EQ(slot, listed->second) << method;
            // Nothing after the last method the shell calls.
        }
        std::size_t last = 0;
        for (const auto& [method, slot] : declared.methods) last = std::max(last, slot);
        EXPECT_EQ(declared.slots, last + 1);
    }
}

// ---------------------------------------------------------------------------
// Our own COM objects

TEST(ComObjects, AnswerIUnknownAndTheirOwnIidOnly) {
    auto options = com_ptr<EnvironmentOptions>::adopt(new EnvironmentOptions(BROWSER_ARGUMENTS));
    auto handler = make_handler<NavigationStartingHandler>({});
    struct Row {
        const char* name;
        IUnknown* object;
        const IID& own;
        const IID& other;
    };
    // The second options interface derives from IUnknown; the runtime may ask.
    static constexpr IID OPTIONS2 = {
        0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
    const Row rows[] = {
        {"options", options.get(), ICoreWebView2EnvironmentOptions::iid, OPTIONS2},
        {"handler", handler.get(), ICoreWebView2NavigationStartingEventHandler::iid,
         ICoreWebView2NewWindowRequestedEventHandler::iid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        void* unknown = nullptr;
        void* own = nullptr;
        ASSERT_EQ(row.object->QueryInterface(IID_IUnknown, &unknown), S_OK);
        ASSERT_EQ(row.object->QueryInterface(row.own, &own), S_OK);
        EXPECT_EQ(unknown, static_cast<void*>(row.object));
        EXPECT_EQ(own, static_cast<void*>(row.object));
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(row.object->QueryInterface(row.other, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        // Our reference plus the two taken above.
        EXPECT_EQ(row.object->AddRef(), 4u);
        EXPECT_EQ(row.object->Release(), 3u);
        EXPECT_EQ(row.object->Release(), 2u);
        EXPECT_EQ(row.object->Release(), 1u);
    }
}

TEST(ComObjects, OptionsGiveTaskMemoryCopies) {
    auto options = com_ptr<EnvironmentOptions>::adopt(new EnvironmentOptions(BROWSER_ARGUMENTS));
    LPWSTR first = nullptr;
    LPWSTR second = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&first), S_OK);
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&second), S_OK);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second) << "each call gives a copy of its own";
    EXPECT_STREQ(first, L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
    EXPECT_STREQ(second, first);
    // The runtime frees them; so does the test.
    CoTaskMemFree(first);
    CoTaskMemFree(second);

    LPWSTR language = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(options->get_Language(&language), S_OK);
    EXPECT_EQ(language, nullptr) << "unset";
    LPWSTR version = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(options->get_TargetCompatibleBrowserVersion(&version), S_OK);
    EXPECT_EQ(version, nullptr);
    BOOL single_sign_on = TRUE;
    EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on), S_OK);
    EXPECT_EQ(single_sign_on, FALSE);
    EXPECT_EQ(options->get_AdditionalBrowserArguments(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// Doubles. Each counts its references and is owned by the test, which checks
// at the end that every reference the adapter took has been given back.

// Answers QueryInterface for I and for the base interfaces listed in Also.
template <class I, class... Also>
class Counted : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::iid) ||
            (IsEqualIID(riid, Also::iid) || ...)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        if (references == 0) ++over_released;
        return --references;
    }
    long references = 0;
    int over_released = 0;
};

// An out-parameter reference to one of our doubles.
template <class I, class T>
HRESULT give(T& object, I** out) {
    object.AddRef();
    *out = &object;
    return S_OK;
}

HRESULT give_text(const std::wstring& text, LPWSTR* out) {
    *out = task_memory_copy(text);
    return S_OK;
}

class FakeDeferral final : public Counted<ICoreWebView2Deferral> {
public:
    HRESULT STDMETHODCALLTYPE Complete() override {
        ++completed;
        return S_OK;
    }
    int completed = 0;
};

class FakeNavigationArgs final : public Counted<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit FakeNavigationArgs(std::wstring uri, UINT64 id = 0) : uri(std::move(uri)), id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return cancel_result;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = user_initiated;
        return user_initiated_result;
    }
    std::wstring uri;
    UINT64 id;
    BOOL user_initiated = FALSE;
    HRESULT user_initiated_result = S_OK;
    BOOL cancel = FALSE;
    HRESULT cancel_result = S_OK;
};

class FakeNewWindowArgs final : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        handled_before_complete = deferral.completed == 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        ++deferrals_taken;
        if (!deferrals_work) return E_FAIL;
        return give(deferral, out);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = user_initiated;
        return user_initiated_result;
    }
    std::wstring uri;
    BOOL user_initiated = FALSE;
    HRESULT user_initiated_result = S_OK;
    BOOL handled = FALSE;
    bool handled_before_complete = false;
    bool deferrals_work = true;
    int deferrals_taken = 0;
    FakeDeferral deferral;
};

// The headers a response was made with; any appended later are counted
// apart, since the adapter gives each response its whole block in the call
// that makes it.
class FakeResponseHeaders final : public Counted<ICoreWebView2HttpResponseHeaders> {
public:
    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
        appended.push_back({to_utf8(name), to_utf8(value)});
        return S_OK;
    }
    std::vector<Header> headers;
    std::vector<Header> appended;
};

// The headers of a block as CreateWebResourceResponse takes it: lines of
// "name: value" with CR LF between them.
std::vector<Header> parse_header_block(std::wstring_view block) {
    std::vector<Header> headers;
    while (!block.empty()) {
        const std::size_t end = block.find(L"\r\n");
        const std::wstring_view line = block.substr(0, end);
        const std::size_t colon = line.find(L": ");
        if (colon == std::wstring_view::npos) {
            headers.push_back({to_utf8(line), "<no colon>"});
        } else {
            headers.push_back({to_utf8(line.substr(0, colon)), to_utf8(line.substr(colon + 2))});
        }
        if (end == std::wstring_view::npos) break;
        block.remove_prefix(end + 2);
    }
    return headers;
}

class FakeResponse final : public Counted<ICoreWebView2WebResourceResponse> {
public:
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
        return give(headers, out);
    }
    int status = 0;
    std::wstring reason;
    std::string body;
    bool block_given = false;
    FakeResponseHeaders headers;
};

class FakeRequest final : public Counted<ICoreWebView2WebResourceRequest> {
public:
    explicit FakeRequest(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
    std::wstring uri;
};

class FakeResourceArgs final : public Counted<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit FakeResourceArgs(std::wstring uri) : request(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        return give(request, out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        ++responses_put;
        response = static_cast<FakeResponse*>(value);
        response_put_before_complete = deferral.completed == 0;
        return response_result;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        ++deferrals_taken;
        return give(deferral, out);
    }
    FakeRequest request;
    HRESULT response_result = S_OK;
    FakeResponse* response = nullptr;  // owned by the environment
    int responses_put = 0;
    int deferrals_taken = 0;
    bool response_put_before_complete = false;
    FakeDeferral deferral;
};

class FakeMessageArgs final : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    FakeMessageArgs(std::wstring source, std::optional<std::wstring> text)
        : source(std::move(source)), text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_text(source, out); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = nullptr;
        if (!text) return E_INVALIDARG;  // the page posted something else
        return give_text(*text, out);
    }
    std::wstring source;
    std::optional<std::wstring> text;
};

// A download that has begun, at `uri` (the operation's address).
class FakeDownloadOperation final : public Counted<ICoreWebView2DownloadOperation> {
public:
    explicit FakeDownloadOperation(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give_text(uri, out); }
    std::wstring uri;
};

class FakeDownloadArgs final : public Counted<ICoreWebView2DownloadStartingEventArgs> {
public:
    explicit FakeDownloadArgs(std::wstring uri) : operation(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        *out = nullptr;
        if (!operation_readable) return E_FAIL;
        return give(operation, out);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        set_after_complete = set_after_complete || deferral.completed > 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        set_after_complete = set_after_complete || deferral.completed > 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        ++deferrals_taken;
        *out = nullptr;
        if (!deferrals_work) return E_FAIL;
        return give(deferral, out);
    }
    FakeDownloadOperation operation;
    bool operation_readable = true;
    bool deferrals_work = true;
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
    // The runtime reads Cancel and Handled when the deferral completes.
    bool set_after_complete = false;
    int deferrals_taken = 0;
    FakeDeferral deferral;
};

class FakePermissionArgs final : public Counted<ICoreWebView2PermissionRequestedEventArgs> {
public:
    explicit FakePermissionArgs(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = nullptr;
        if (!uri_readable) return E_FAIL;
        return give_text(uri, out);
    }
    HRESULT STDMETHODCALLTYPE put_State(PermissionState value) override {
        state = value;
        ++states_put;
        return S_OK;
    }
    std::wstring uri;
    bool uri_readable = true;
    PermissionState state = PERMISSION_STATE_DEFAULT;  // the runtime's own prompt
    int states_put = 0;
};

class FakeKeyArgs final : public Counted<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    FakeKeyArgs(KeyEventKind kind, UINT key) : kind(kind), key(key) {}
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(KeyEventKind* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override {
        *out = key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    KeyEventKind kind;
    UINT key;
    BOOL handled = FALSE;
};

class FakeMenuItem;

// A menu's items, as the runtime's collection holds them; the items belong
// to the test's menu.
class FakeMenuItems final : public Counted<ICoreWebView2ContextMenuItemCollection> {
public:
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
        *out = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2ContextMenuItem** out) override;
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items.size()) return E_INVALIDARG;
        items.erase(items.begin() + index);
        return S_OK;
    }
    std::vector<FakeMenuItem*> items;
};

class FakeMenuItem final : public Counted<ICoreWebView2ContextMenuItem> {
public:
    FakeMenuItem(std::wstring name, ContextMenuItemKind kind) : name(std::move(name)), kind(kind) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give_text(name, out); }
    HRESULT STDMETHODCALLTYPE get_Kind(ContextMenuItemKind* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** out) override {
        *out = nullptr;
        return kind == CONTEXT_MENU_ITEM_KIND_SUBMENU ? give(children, out) : S_OK;
    }
    std::wstring name;
    ContextMenuItemKind kind;
    FakeMenuItems children;
};

HRESULT FakeMenuItems::GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** out) {
    *out = nullptr;
    if (index >= items.size()) return E_INVALIDARG;
    return give(*items[index], out);
}

class FakeMenuTarget final : public Counted<ICoreWebView2ContextMenuTarget> {
public:
    HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* out) override {
        *out = link ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* out) override {
        return give_text(link.value_or(L""), out);
    }
    HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* out) override {
        *out = source ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* out) override {
        return give_text(source.value_or(L""), out);
    }
    std::optional<std::wstring> link;
    std::optional<std::wstring> source;
};

class FakeMenuArgs final : public Counted<ICoreWebView2ContextMenuRequestedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
        return give(items, out);
    }
    HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
        return give(target, out);
    }
    FakeMenuItems items;
    FakeMenuTarget target;
};

class FakeProcessFailedArgs final
    : public Counted<ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs> {
public:
    FakeProcessFailedArgs(ProcessFailedKind kind, std::optional<ProcessFailedReason> reason)
        : kind(kind), reason(reason) {}
    // Older runtimes have no second interface, and so no reason.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!reason && IsEqualIID(riid, ICoreWebView2ProcessFailedEventArgs2::iid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return Counted::QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* out) override {
        *out = reason.value_or(PROCESS_FAILED_REASON_UNEXPECTED);
        return S_OK;
    }
    ProcessFailedKind kind;
    std::optional<ProcessFailedReason> reason;
};

// A top-level navigation's end: success, or a failure with its status and,
// where the runtime has the second interface, the HTTP status (0 for none).
class FakeCompletedArgs final : public Counted<ICoreWebView2NavigationCompletedEventArgs2,
                                               ICoreWebView2NavigationCompletedEventArgs> {
public:
    FakeCompletedArgs(UINT64 id, bool success, WebErrorStatus status = WEB_ERROR_STATUS_UNKNOWN,
                      std::optional<int> http_status = std::nullopt)
        : id(id), success(success), status(status), http_status(http_status) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!http_status && IsEqualIID(riid, ICoreWebView2NavigationCompletedEventArgs2::iid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return Counted::QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* out) override {
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override {
        *out = http_status.value_or(0);
        return S_OK;
    }
    UINT64 id;
    bool success;
    WebErrorStatus status;
    std::optional<int> http_status;
};

// What the doubles of one web view were called with, in order, as short
// texts ("Navigate http://...", "MoveFocus 0", ...).
using CallLog = std::vector<std::string>;

class FakeSettings final : public Counted<ICoreWebView2Settings> {
public:
    explicit FakeSettings(CallLog& calls) : calls(calls) {}
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        calls.push_back("AreDevToolsEnabled " + std::to_string(value));
        return put_result;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
        calls.push_back("IsZoomControlEnabled " + std::to_string(value));
        return put_result;
    }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL value) override {
        calls.push_back("IsBuiltInErrorPageEnabled " + std::to_string(value));
        return put_result;
    }
    CallLog& calls;
    HRESULT put_result = S_OK;
};

// One registration of a handler: the double holds its own reference until
// the adapter removes it, and records what Release then returned and every
// token it was given to remove. Each add hands out a token of its own
// (`value`, then 1000 more for each later add), so a token read before its
// add filled it, or kept from an earlier one, never matches.
template <class H>
struct Registration {
    H* handler = nullptr;
    std::int64_t token = 0;
    int adds = 0;
    std::optional<ULONG> left_after_remove;
    std::vector<std::int64_t> tokens_given;    // by each add, in order
    std::vector<std::int64_t> tokens_removed;  // given to remove, in order

    HRESULT add(H* added, EventRegistrationToken* out, std::int64_t value) {
        if (handler != nullptr) return E_UNEXPECTED;
        added->AddRef();
        handler = added;
        token = value + 1000 * adds++;
        tokens_given.push_back(token);
        out->value = token;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken removed) {
        tokens_removed.push_back(removed.value);
        if (handler == nullptr || removed.value != token) return E_INVALIDARG;
        left_after_remove = std::exchange(handler, nullptr)->Release();
        return S_OK;
    }
};

// A web view of a runtime with or without the 4th, 11th and 22nd links of
// its chain.
class FakeWebView final
    : public Counted<ICoreWebView2_22, ICoreWebView2_11, ICoreWebView2_4, ICoreWebView2> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if ((!has_22 && IsEqualIID(riid, ICoreWebView2_22::iid)) ||
            (!has_11 && IsEqualIID(riid, ICoreWebView2_11::iid)) ||
            (!has_4 && IsEqualIID(riid, ICoreWebView2_4::iid))) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return Counted::QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        calls.push_back("Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override {
        calls.push_back("GoBack");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoForward() override {
        calls.push_back("GoForward");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* token) override {
        return permission.add(h, token, 17);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return permission.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
        return download.add(h, token, 18);
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return download.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
        ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* token) override {
        return context_menu.add(h, token, 19);
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override {
        return context_menu.remove(token);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = nullptr;
        if (!settings_available) return E_NOINTERFACE;
        return give(settings, out);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.push_back(uri);
        calls.push_back("Navigate " + to_utf8(uri));
        return navigate_result;
    }
    // The address of the document shown: the tests set it as the runtime
    // does when a navigation commits.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give_text(source, out); }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* token) override {
        return completed.add(h, token, 16);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return completed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return process_failed.add(h, token, 15);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return process_failed.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return navigation.add(h, token, 11);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return navigation.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        handler->AddRef();
        scripts.push_back({script, handler});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(to_utf8(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return message.add(h, token, 12);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return message.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return new_window.add(h, token, 13);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_window.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* token) override {
        return resource.add(h, token, 14);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return resource.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            WebResourceContext context) override {
        filters.push_back({uri, context});
        calls.push_back("AddWebResourceRequestedFilter " + to_utf8(uri) + " " +
                        std::to_string(context));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, WebResourceContext context, WebResourceRequestSourceKinds kinds) override {
        filters.push_back({uri, context});
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(kinds));
        calls.push_back("AddWebResourceRequestedFilterWithRequestSourceKinds " + to_utf8(uri) +
                        " " + std::to_string(context) + " " + hex);
        return S_OK;
    }

    // Runs the handlers of the scripts added so far, as the runtime would.
    void finish_scripts() {
        for (auto& [script, handler] : scripts) {
            if (handler == nullptr) continue;
            handler->Invoke(S_OK, L"script-id");
            handler->Release();
            handler = nullptr;
        }
    }

    Registration<ICoreWebView2NavigationStartingEventHandler> navigation;
    Registration<ICoreWebView2WebMessageReceivedEventHandler> message;
    Registration<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Registration<ICoreWebView2WebResourceRequestedEventHandler> resource;
    Registration<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Registration<ICoreWebView2NavigationCompletedEventHandler> completed;
    Registration<ICoreWebView2PermissionRequestedEventHandler> permission;
    Registration<ICoreWebView2DownloadStartingEventHandler> download;
    Registration<ICoreWebView2ContextMenuRequestedEventHandler> context_menu;
    std::wstring source;
    CallLog calls;
    FakeSettings settings{calls};
    bool settings_available = true;
    bool has_4 = true;
    bool has_11 = true;
    bool has_22 = false;
    HRESULT navigate_result = S_OK;
    std::vector<
        std::pair<std::wstring, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>>
        scripts;
    std::vector<std::pair<std::wstring, WebResourceContext>> filters;
    std::vector<std::wstring> navigations;
    std::vector<std::string> posted;
};

class FakeController final : public Counted<ICoreWebView2Controller2, ICoreWebView2Controller> {
public:
    explicit FakeController(FakeWebView& web_view) : web_view(web_view) {}
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible = value;
        web_view.calls.push_back("IsVisible " + std::to_string(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
        web_view.calls.push_back("MoveFocus " + std::to_string(reason));
        return focus_result;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        web_view.calls.push_back("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds.push_back(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++closed;
        web_view.calls.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        return give(web_view, out);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(ColorArgb value) override {
        background = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* token) override {
        return keys.add(h, token, 20);
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
        return keys.remove(token);
    }
    FakeWebView& web_view;
    Registration<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;
    BOOL visible = FALSE;
    std::vector<RECT> bounds;
    std::optional<ColorArgb> background;
    int closed = 0;
    HRESULT focus_result = S_OK;
};

class FakeEnvironment final : public Counted<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent_window,
        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (start_fails) return E_ACCESSDENIED;
        parent = parent_window;
        handler->AddRef();
        pending = handler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        auto& response = *responses.emplace_back(std::make_unique<FakeResponse>());
        response.status = status;
        response.reason = reason == nullptr ? L"" : reason;
        response.block_given = headers != nullptr;
        if (headers != nullptr) response.headers.headers = parse_header_block(headers);
        char buffer[4096];
        ULONG read = 0;
        while (content != nullptr && SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) &&
               read > 0) {
            response.body.append(buffer, read);
        }
        return give(response, out);
    }

    // The runtime's answer to CreateCoreWebView2Controller.
    void answer(HRESULT error, ICoreWebView2Controller* controller) {
        ASSERT_NE(pending, nullptr);
        pending->Invoke(error, controller);
        pending->Release();
        pending = nullptr;
    }

    bool start_fails = false;
    HWND parent = nullptr;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending = nullptr;
    std::vector<std::unique_ptr<FakeResponse>> responses;
};

// Counts the task-memory blocks allocated while it is registered and not yet
// freed: every string the doubles hand out comes from CoTaskMemAlloc, and the
// adapter must give each back.
class TaskMemorySpy final : public IMallocSpy {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMallocSpy)) {
            *object = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
        if (actual != nullptr) ++outstanding;
        return actual;
    }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL spied) override {
        if (request != nullptr && spied) --outstanding;
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** new_request,
                                        BOOL) override {
        *new_request = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

    std::atomic<long> outstanding{0};
};

// Handles this thread's messages until `done` or 5 s have passed.
bool pump_until(const std::function<bool()>& done) {
    const ULONGLONG start = GetTickCount64();
    MSG message;
    while (!done()) {
        if (GetTickCount64() - start > 5'000) return false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Handles this thread's messages for `ms` milliseconds.
void pump_for(DWORD ms) {
    const ULONGLONG start = GetTickCount64();
    pump_until([&] { return GetTickCount64() - start >= ms; });
}

std::wstring wide(std::string_view text) { return to_utf16(text); }

// The start address of the tests' program, which the start page probes.
constexpr wchar_t START[] = L"https://allowed.example/app";
constexpr wchar_t START_PAGE[] = L"http://tandrel.localhost/";
constexpr wchar_t WAITING_START_PAGE[] = L"http://tandrel.localhost/?waiting";

// A host in a hidden window with a ready web view, the test's handlers and
// doubles; its destructor checks that every reference came back.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        ASSERT_EQ(CoRegisterMallocSpy(&memory_spy), S_OK);
        settings.first_address = L"http://tandrel.localhost/";
        settings.start_address = START;
        settings.background = Color{31, 77, 58, 255};
        settings.scripts = {wide(CHANNEL_SCRIPT), wide(LINK_CLICK_INTERCEPTION)};
        settings.allows = [this](const Url& target) {
            navigations_asked.push_back(target.href());
            return target.host_text() == "allowed.example";
        };
        // As the program's handler does: a refused address goes to the system.
        settings.hand_over = [this](const Url& target, const Initiator& initiator) {
            handed_over.push_back(target.href());
            navigation_gestures.push_back(initiator.gesture);
        };
        settings.report = [this](std::string_view line) { said.emplace_back(line); };
        // As the runtime's entry point does, a little later.
        settings.start_environment =
            [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
                ++environments_started;
                auto held =
                    com_ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::borrow(
                        handler);
                pending_environment = held;
                return S_OK;
            };
        settings.on_new_window = [this](const Url& requested, const Initiator& initiator) {
            windows_asked.push_back(requested.href());
            window_gestures.push_back(initiator.gesture);
            // As the program's handler does for an allowed address.
            if (requested.host_text() == "allowed.example") {
                static_cast<void>(host->navigate(requested.href()));
            }
        };
        // As the program's handler does: an allowed address is fetched, a
        // refused one goes to the system.
        settings.on_download = [this](const Url& address, const Initiator&) {
            downloads_asked.push_back(address.href());
            if (download_handler_throws) throw std::runtime_error("the download handler failed");
            if (address.host_text() == "allowed.example") return true;
            handed_over.push_back(address.href());
            return false;
        };
        settings.on_permission = [this](const Url& origin_address,
                                        std::optional<PermissionAnswer> stored) {
            permissions_asked.push_back(origin_address.href());
            stored_answers_given = stored_answers_given || stored.has_value();
            if (!permission_answer) throw std::runtime_error("the permission handler failed");
            return *permission_answer;
        };
        settings.on_page_request = refuse_page_request;
        settings.serve_local = [this](const std::string& address) {
            {
                const std::lock_guard lock(served_mutex);
                served.push_back(address);
                served_on_main = served_on_main || GetCurrentThreadId() == main_thread;
            }
            return serve_local_request(pages, address, "http://tandrel.localhost");
        };
    }

    // Local requests whose serving waits on `release` once it has begun,
    // which it says on `entered`; the events are closed at the end.
    struct HeldServing {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~HeldServing() {
            CloseHandle(release);
            CloseHandle(entered);
        }
    };
    void hold_serving(const HeldServing& held) {
        settings.serve_local = [release = held.release,
                                entered = held.entered](const std::string&) {
            SetEvent(entered);
            WaitForSingleObject(release, 5'000);
            return LocalResponse{200, {}, "late"};
        };
    }

    void make_ready() {
        host = std::make_shared<WebViewHost>(parent, settings);
        host->start(&environment);
        environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
        ASSERT_EQ(host->state(), WebViewHost::State::ready) << host->failure();
        web_view.finish_scripts();
    }

    void TearDown() override {
        host.reset();
        if (parent != nullptr) DestroyWindow(parent);
        // Whatever was in flight has finished by now.
        pump_for(50);
        pending_environment.reset();
        EXPECT_EQ(environment.references, 0);
        EXPECT_EQ(controller.references, 0);
        EXPECT_EQ(web_view.references, 0);
        EXPECT_EQ(web_view.settings.references, 0);
        EXPECT_EQ(environment.over_released + controller.over_released + web_view.over_released, 0);
        for (const auto& response : environment.responses) {
            EXPECT_EQ(response->references, 0);
            EXPECT_EQ(response->headers.references, 0);
            // Every response is made with its header block (empty for a
            // bare refusal), none is given a header afterwards.
            EXPECT_TRUE(response->block_given) << response->status;
            EXPECT_TRUE(response->headers.appended.empty()) << response->status;
        }
        EXPECT_EQ(memory_spy.outstanding, 0) << "task-memory strings not freed";
        CoRevokeMallocSpy();
    }

    void raise_navigation(FakeNavigationArgs& args) {
        ASSERT_NE(web_view.navigation.handler, nullptr);
        EXPECT_EQ(web_view.navigation.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_new_window(FakeNewWindowArgs& args) {
        ASSERT_NE(web_view.new_window.handler, nullptr);
        EXPECT_EQ(web_view.new_window.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_resource(FakeResourceArgs& args) {
        ASSERT_NE(web_view.resource.handler, nullptr);
        EXPECT_EQ(web_view.resource.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_message(FakeMessageArgs& args) {
        ASSERT_NE(web_view.message.handler, nullptr);
        EXPECT_EQ(web_view.message.handler->Invoke(&web_view, &args), S_OK);
    }

    TaskMemorySpy memory_spy;
    const ContentStore pages = embedded_pages();
    const DWORD main_thread = GetCurrentThreadId();
    HWND parent = nullptr;
    WebViewSettings settings;
    FakeEnvironment environment;
    FakeWebView web_view;
    FakeController controller{web_view};
    std::shared_ptr<WebViewHost> host;
    // Gives the environment to the handler the starter got, as the runtime
    // does once the environment is made.
    void finish_environment() {
        ASSERT_TRUE(pending_environment);
        auto handler = std::move(pending_environment);
        EXPECT_EQ(handler->Invoke(S_OK, &environment), S_OK);
    }
    void raise_process_failed(FakeProcessFailedArgs& args) {
        ASSERT_NE(web_view.process_failed.handler, nullptr);
        EXPECT_EQ(web_view.process_failed.handler->Invoke(&web_view, &args), S_OK);
    }
    // The browser process ends unexpectedly, and the adapter has asked for a
    // new environment by the time this returns.
    void end_browser_process() {
        FakeProcessFailedArgs crash(PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                    PROCESS_FAILED_REASON_UNEXPECTED);
        raise_process_failed(crash);
        pump_for(50);
    }
    // The new environment and its controller given: the adapter is ready.
    void ready_again() {
        finish_environment();
        environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
        ASSERT_EQ(host->state(), WebViewHost::State::ready) << host->failure();
    }
    void raise_download(FakeDownloadArgs& args) {
        ASSERT_NE(web_view.download.handler, nullptr);
        EXPECT_EQ(web_view.download.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_permission(FakePermissionArgs& args) {
        ASSERT_NE(web_view.permission.handler, nullptr);
        EXPECT_EQ(web_view.permission.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_key(FakeKeyArgs& args) {
        ASSERT_NE(controller.keys.handler, nullptr);
        EXPECT_EQ(controller.keys.handler->Invoke(&controller, &args), S_OK);
    }
    void raise_menu(FakeMenuArgs& args) {
        ASSERT_NE(web_view.context_menu.handler, nullptr);
        EXPECT_EQ(web_view.context_menu.handler->Invoke(&web_view, &args), S_OK);
    }
    void raise_completed(FakeCompletedArgs& args) {
        ASSERT_NE(web_view.completed.handler, nullptr);
        EXPECT_EQ(web_view.completed.handler->Invoke(&web_view, &args), S_OK);
    }

    std::vector<std::string> navigations_asked;  // of the filter, inside the event
    std::vector<std::string> handed_over;        // to the navigation handler, after it
    std::vector<std::string> said;
    int environments_started = 0;
    com_ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> pending_environment;
    std::vector<std::string> windows_asked;
    // The gesture each handler call was given, in order.
    std::vector<std::optional<std::uint64_t>> navigation_gestures;
    std::vector<std::optional<std::uint64_t>> window_gestures;
    std::vector<std::string> downloads_asked;
    bool download_handler_throws = false;
    std::vector<std::string> permissions_asked;
    bool stored_answers_given = false;
    std::optional<PermissionDecision> permission_answer = PermissionDecision::ask;  // none: throws
    std::mutex served_mutex;
    std::vector<std::string> served;
    bool served_on_main = false;
};

TEST_F(Adapter, SetsUpTheWebViewAndLoadsTheFirstAddressOnceItsScriptsAreIn) {
    host = std::make_shared<WebViewHost>(parent, settings);
    host->start(&environment);
    EXPECT_EQ(environment.parent, parent);
    EXPECT_EQ(host->state(), WebViewHost::State::creating);
    environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
    ASSERT_EQ(host->state(), WebViewHost::State::ready) << host->failure();

    EXPECT_EQ(controller.visible, TRUE);
    ASSERT_TRUE(controller.background);
    EXPECT_EQ(controller.background->A, 255);
    EXPECT_EQ(controller.background->R, 31);
    EXPECT_EQ(controller.background->G, 77);
    EXPECT_EQ(controller.background->B, 58);
    RECT client{};
    GetClientRect(parent, &client);
    ASSERT_EQ(controller.bounds.size(), 1u);
    EXPECT_TRUE(EqualRect(&controller.bounds.back(), &client));
    ASSERT_EQ(web_view.filters.size(), 5u);
    const std::wstring local_filters[] = {L"http://tandrel.*", L"http://*@tandrel.*",
                                          L"https://tandrel.*", L"https://*@tandrel.*"};
    for (std::size_t i = 0; i < std::size(local_filters); ++i) {
        EXPECT_EQ(web_view.filters[i].first, local_filters[i]);
        EXPECT_EQ(web_view.filters[i].second, WEB_RESOURCE_CONTEXT_ALL);
    }
    // The start page's probe, for the start page that waits.
    EXPECT_EQ(web_view.filters[4].first, START);
    EXPECT_EQ(web_view.filters[4].second, WEB_RESOURCE_CONTEXT_FETCH);
    for (const auto* registration : {&web_view.navigation.token, &web_view.message.token,
                                     &web_view.new_window.token, &web_view.resource.token}) {
        EXPECT_NE(*registration, 0);
    }
    ASSERT_EQ(web_view.scripts.size(), 2u);
    EXPECT_EQ(web_view.scripts[0].first, wide(CHANNEL_SCRIPT));
    EXPECT_EQ(web_view.scripts[1].first, wide(LINK_CLICK_INTERCEPTION));
    EXPECT_TRUE(web_view.navigations.empty()) << "nothing loads before the scripts are in";
    web_view.finish_scripts();
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{L"http://tandrel.localhost/"});
    // Developer tools and zoom keys are off before the first navigation, and
    // the keyboard focus is in the web view once it is set up.
    const CallLog expected{
        "IsVisible 1",
        "AreDevToolsEnabled 0",
        "IsZoomControlEnabled 0",
        "IsBuiltInErrorPageEnabled 0",
        "AddWebResourceRequestedFilter http://tandrel.* 0",
        "AddWebResourceRequestedFilter http://*@tandrel.* 0",
        "AddWebResourceRequestedFilter https://tandrel.* 0",
        "AddWebResourceRequestedFilter https://*@tandrel.* 0",
        "AddWebResourceRequestedFilter https://allowed.example/app 8",
        "MoveFocus 0",
        "Navigate http://tandrel.localhost/",
    };
    EXPECT_EQ(web_view.calls, expected);
    EXPECT_TRUE(said.empty());

    // Resizing the window fits the web view again.
    SetWindowPos(parent, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    host->fit_to_parent();
    GetClientRect(parent, &client);
    EXPECT_TRUE(EqualRect(&controller.bounds.back(), &client));

    host.reset();
    EXPECT_EQ(controller.closed, 1);
    // Each registration removed with its own token, and its handler gone.
    for (const auto* left :
         {&web_view.navigation.left_after_remove, &web_view.message.left_after_remove,
          &web_view.new_window.left_after_remove, &web_view.resource.left_after_remove,
          &web_view.process_failed.left_after_remove, &web_view.completed.left_after_remove,
          &web_view.permission.left_after_remove, &web_view.download.left_after_remove,
          &web_view.context_menu.left_after_remove, &controller.keys.left_after_remove}) {
        ASSERT_TRUE(left->has_value());
        EXPECT_EQ(**left, 0u);
    }
}

// The filters that see every frame's and worker's requests where the
// runtime has them, the older ones elsewhere: each web spelling of the local
// host, with user information too.
TEST_F(Adapter, RegistersTheLocalFiltersOnTheNewestInterfaceItHas) {
    struct Row {
        const char* name;
        bool has_22;
        std::string call;   // before each filter
        std::string after;  // after each filter
    };
    const Row rows[] = {
        {"older runtime", false, "AddWebResourceRequestedFilter ", " 0"},
        {"runtime with the 22nd interface", true,
         "AddWebResourceRequestedFilterWithRequestSourceKinds ", " 0 0xFFFFFFFF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web_view.has_22 = row.has_22;
        web_view.calls.clear();
        web_view.filters.clear();
        make_ready();
        std::vector<std::string> filters;
        for (const std::string& call : web_view.calls) {
            if (call.starts_with("AddWebResourceRequestedFilter")) filters.push_back(call);
        }
        std::vector<std::string> expected;
        for (const char* filter : {"http://tandrel.*", "http://*@tandrel.*", "https://tandrel.*",
                                   "https://*@tandrel.*"}) {
            expected.push_back(row.call + filter + row.after);
        }
        expected.push_back("AddWebResourceRequestedFilter https://allowed.example/app 8");
        EXPECT_EQ(filters, expected);
        host.reset();
    }
}

// Set-up fails closed when the settings that keep developer tools and zoom
// keys out cannot be changed: nothing is loaded.
TEST_F(Adapter, SetUpFailsWhenTheSettingsCannotBeChanged) {
    struct Row {
        const char* name;
        bool available;
        HRESULT put_result;
    };
    for (const Row& row :
         {Row{"no settings object", false, S_OK}, Row{"a setting refused", true, E_ACCESSDENIED}}) {
        SCOPED_TRACE(row.name);
        web_view.settings_available = row.available;
        web_view.settings.put_result = row.put_result;
        host = std::make_shared<WebViewHost>(parent, settings);
        host->start(&environment);
        environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
        EXPECT_EQ(host->state(), WebViewHost::State::failed);
        EXPECT_NE(host->failure().find("cannot set up the web view"), std::string::npos)
            << host->failure();
        web_view.finish_scripts();
        EXPECT_TRUE(web_view.navigations.empty());
        host.reset();
    }
}

TEST_F(Adapter, ReportsAFailedCreation) {
    struct Row {
        const char* name;
        bool start_fails;
        HRESULT answer;
    };
    for (const Row& row : {Row{"refused at once", true, S_OK}, Row{"failed later", false, E_FAIL},
                           Row{"no controller", false, S_OK}}) {
        SCOPED_TRACE(row.name);
        environment.start_fails = row.start_fails;
        host = std::make_shared<WebViewHost>(parent, settings);
        host->start(&environment);
        if (!row.start_fails) environment.answer(row.answer, nullptr);
        EXPECT_EQ(host->state(), WebViewHost::State::failed);
        EXPECT_NE(host->failure().find("cannot create the web view"), std::string::npos)
            << host->failure();
        EXPECT_TRUE(web_view.navigations.empty());
        host.reset();
    }
}

TEST_F(Adapter, NavigationsAreDecidedByTheHandler) {
    make_ready();
    web_view.navigations.clear();
    struct Row {
        const wchar_t* uri;
        std::optional<std::string> asked;  // what the handler is asked, if anything
        BOOL cancelled;
        std::optional<std::wstring> loaded = std::nullopt;  // navigated to after the event
    };
    const Row rows[] = {
        {L"https://allowed.example/page?q#f", "https://allowed.example/page?q#f", FALSE},
        {L"HTTPS://ALLOWED.EXAMPLE/", "https://allowed.example/", FALSE},
        {L"https://refused.example/", "https://refused.example/", TRUE},
        {L"mailto:someone@example.com", "mailto:someone@example.com", TRUE},
        {L"http://[::1", std::nullopt, TRUE},  // does not parse: refused unasked
        {L"", std::nullopt, TRUE},
        // The local origin's served spelling proceeds unasked; so do the
        // spellings the parser turns into it.
        {L"http://tandrel.localhost/a/b?c=d#e", std::nullopt, FALSE},
        {L"HTTP://Tandrel.LocalHost/a", std::nullopt, FALSE},
        {L"http://tandrel.localhost:80/x?y#z", std::nullopt, FALSE},
        // Every other web spelling of the local host is loaded as the served
        // one instead.
        {L"https://tandrel.localhost/a?b#c", std::nullopt, TRUE, L"http://tandrel.localhost/a?b#c"},
        {L"http://u@tandrel.localhost/p", std::nullopt, TRUE, L"http://tandrel.localhost/p"},
        {L"http://u:p@tandrel.localhost:8080/x?y#z", std::nullopt, TRUE,
         L"http://tandrel.localhost/x?y#z"},
        {L"http://tandrel.localhost:8080/", std::nullopt, TRUE, L"http://tandrel.localhost/"},
        {L"https://tandrel.localhost:443/x", std::nullopt, TRUE, L"http://tandrel.localhost/x"},
        // The local host under any other scheme names a file or a path
        // (a network share, to Windows): dropped, neither asked about,
        // handed over nor loaded.
        {L"file://tandrel.localhost/etc/x", std::nullopt, TRUE},
        {L"FILE://TANDREL.LOCALHOST/x", std::nullopt, TRUE},
        {L"file://Tandrel.LocalHost/c$/Windows/win.ini", std::nullopt, TRUE},
        {L"ftp://tandrel.localhost/x", std::nullopt, TRUE},
        {L"ws://tandrel.localhost:8080/x", std::nullopt, TRUE},
        // Hosts that only look like the local one are the handler's.
        {L"http://tandrel.localhost.example.org/x", "http://tandrel.localhost.example.org/x", TRUE},
        {L"file://tandrel.localhost.example.org/x", "file://tandrel.localhost.example.org/x", TRUE},
        {L"http://tandrel.localhost@allowed.example/", "http://tandrel.localhost@allowed.example/",
         FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(to_utf8(row.uri));
        navigations_asked.clear();
        handed_over.clear();
        web_view.navigations.clear();
        FakeNavigationArgs args(row.uri);
        raise_navigation(args);
        EXPECT_EQ(args.cancel, row.cancelled);
        EXPECT_EQ(navigations_asked,
                  row.asked ? std::vector<std::string>{*row.asked} : std::vector<std::string>{});
        EXPECT_TRUE(web_view.navigations.empty()) << "nothing loads inside the event";
        EXPECT_TRUE(handed_over.empty()) << "nothing is handed over inside the event";
        pump_for(50);
        // A refused address the filter was asked about is handed over after
        // the event, cancelled already.
        EXPECT_EQ(handed_over, row.asked && row.cancelled ? std::vector<std::string>{*row.asked}
                                                          : std::vector<std::string>{});
        EXPECT_EQ(web_view.navigations, row.loaded ? std::vector<std::wstring>{*row.loaded}
                                                   : std::vector<std::wstring>{});
        EXPECT_EQ(args.references, 0);
        if (!row.loaded) continue;
        // The served spelling, when the runtime starts it, goes through.
        web_view.navigations.clear();
        FakeNavigationArgs reloaded(*row.loaded);
        raise_navigation(reloaded);
        pump_for(50);
        EXPECT_EQ(reloaded.cancel, FALSE);
        EXPECT_TRUE(web_view.navigations.empty());
        EXPECT_TRUE(navigations_asked.empty());
        EXPECT_EQ(reloaded.references, 0);
    }
}

TEST_F(Adapter, NavigationsAreCancelledWhenTheHandlerFails) {
    const NavigationFilter allows = settings.allows;
    const HandOverHandler hand_over = settings.hand_over;
    struct Row {
        const char* name;
        NavigationFilter filter;
        HandOverHandler handler;
    };
    const Row rows[] = {
        {"no handler", allows, nullptr},
        {"no filter", nullptr, hand_over},
        {"neither", nullptr, nullptr},
        {"throwing filter", [](const Url&) -> bool { throw std::runtime_error("filter failed"); },
         hand_over},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.allows = row.filter;
        settings.hand_over = row.handler;
        handed_over.clear();
        make_ready();
        FakeNavigationArgs ordinary(L"https://allowed.example/");
        raise_navigation(ordinary);
        EXPECT_EQ(ordinary.cancel, TRUE);
        pump_for(50);
        EXPECT_TRUE(handed_over.empty()) << "an undecided navigation is not handed over";
        // The local origin needs no handler.
        FakeNavigationArgs local(L"http://tandrel.localhost/index.html");
        raise_navigation(local);
        EXPECT_EQ(local.cancel, FALSE);
        host.reset();
        EXPECT_EQ(ordinary.references, 0);
        EXPECT_EQ(local.references, 0);
    }
}

// The session's last input, as the adapter names a gesture.
std::uint64_t last_input() {
    LASTINPUTINFO input{};
    input.cbSize = sizeof input;
    EXPECT_TRUE(GetLastInputInfo(&input));
    return input.dwTime;
}

// One input event of the user's, as the desktop would deliver it.
void press_a_key() {
    Sleep(20);  // a later tick than the input before
    INPUT keys[2]{};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_SHIFT;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, keys, sizeof(INPUT)), 2U);
}

// A refused navigation and a new-window request reach their handlers with
// the runtime's gesture flag: a user-initiated one names the gesture (the
// same for every request until the next input, another after it), any other
// one, or one whose flag cannot be read, names none.
TEST_F(Adapter, RequestsNameTheUsersGesture) {
    make_ready();
    struct Row {
        const char* name;
        BOOL user_initiated;
        HRESULT read;
        bool gesture;
    };
    const Row rows[] = {
        {"a click", TRUE, S_OK, true},
        {"a script on its own", FALSE, S_OK, false},
        {"a flag that cannot be read", TRUE, E_FAIL, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        navigation_gestures.clear();
        window_gestures.clear();
        FakeNavigationArgs navigation(L"https://refused.example/a");
        navigation.user_initiated = row.user_initiated;
        navigation.user_initiated_result = row.read;
        raise_navigation(navigation);
        EXPECT_EQ(navigation.cancel, TRUE);
        FakeNewWindowArgs window(L"https://refused.example/b");
        window.user_initiated = row.user_initiated;
        window.user_initiated_result = row.read;
        raise_new_window(window);
        ASSERT_TRUE(pump_until([&] { return !window_gestures.empty(); }));
        pump_for(50);
        const std::optional<std::uint64_t> expected =
            row.gesture ? std::optional<std::uint64_t>(last_input()) : std::nullopt;
        EXPECT_EQ(navigation_gestures, std::vector<std::optional<std::uint64_t>>{expected});
        EXPECT_EQ(window_gestures, std::vector<std::optional<std::uint64_t>>{expected});
    }

    // Requests of one gesture name it alike; the next input is another.
    std::vector<std::optional<std::uint64_t>> gestures;
    for (int click = 0; click < 2; ++click) {
        press_a_key();
        pump_for(50);
        for (int request = 0; request < 2; ++request) {
            navigation_gestures.clear();
            FakeNavigationArgs navigation(L"https://refused.example/c");
            navigation.user_initiated = TRUE;
            raise_navigation(navigation);
            ASSERT_TRUE(pump_until([&] { return !navigation_gestures.empty(); }));
            gestures.push_back(navigation_gestures.front());
        }
    }
    ASSERT_EQ(gestures.size(), 4U);
    EXPECT_TRUE(gestures[0].has_value());
    EXPECT_EQ(gestures[0], gestures[1]) << "one gesture";
    EXPECT_EQ(gestures[2], gestures[3]) << "one gesture";
    EXPECT_NE(gestures[1], gestures[2]) << "the next input is another gesture";
}

TEST_F(Adapter, NewWindowsAreDecidedAfterTheEventAndAlwaysHandled) {
    make_ready();
    struct Row {
        const wchar_t* uri;
        std::optional<std::string> asked;
        std::optional<std::wstring> loaded;  // in the main web view
    };
    const Row rows[] = {
        {L"https://allowed.example/pay", "https://allowed.example/pay",
         L"https://allowed.example/pay"},
        {L"https://refused.example/", "https://refused.example/", std::nullopt},
        {L"about:blank", "about:blank", std::nullopt},
        {L"", std::nullopt, std::nullopt},  // no usable address
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(to_utf8(row.uri));
        windows_asked.clear();
        web_view.navigations.clear();
        FakeNewWindowArgs args(row.uri);
        raise_new_window(args);
        EXPECT_EQ(args.deferrals_taken, 1);
        EXPECT_TRUE(windows_asked.empty()) << "decided inside the event";
        EXPECT_EQ(args.deferral.completed, 0);
        ASSERT_TRUE(pump_until([&] { return args.deferral.completed > 0; }));
        pump_for(50);
        EXPECT_EQ(args.deferral.completed, 1);
        EXPECT_EQ(args.handled, TRUE);
        EXPECT_TRUE(args.handled_before_complete);
        EXPECT_EQ(windows_asked,
                  row.asked ? std::vector<std::string>{*row.asked} : std::vector<std::string>{});
        EXPECT_EQ(web_view.navigations, row.loaded ? std::vector<std::wstring>{*row.loaded}
                                                   : std::vector<std::wstring>{});
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.deferral.references, 0);
    }

    // Without a deferral the request is denied in the event itself, and the
    // handler asked after it.
    FakeNewWindowArgs args(L"https://refused.example/");
    args.deferrals_work = false;
    windows_asked.clear();
    raise_new_window(args);
    EXPECT_EQ(args.handled, TRUE);
    EXPECT_TRUE(windows_asked.empty());
    pump_for(50);
    EXPECT_EQ(windows_asked, std::vector<std::string>{"https://refused.example/"});
    EXPECT_EQ(args.references, 0);

    // A request still waiting when the web view goes is answered then,
    // without asking the handler of a web view that is no more.
    FakeNewWindowArgs late(L"https://allowed.example/late");
    windows_asked.clear();
    raise_new_window(late);
    host.reset();
    EXPECT_EQ(late.deferral.completed, 1);
    EXPECT_EQ(late.handled, TRUE);
    EXPECT_TRUE(windows_asked.empty());
    pump_for(50);
    EXPECT_EQ(late.deferral.completed, 1);
    EXPECT_EQ(late.references, 0);
    EXPECT_EQ(late.deferral.references, 0);
}

TEST_F(Adapter, LocalRequestsAreServedOnAWorkerAndAnsweredOnTheMainThread) {
    make_ready();
    const std::string start_page = pages.get("/index.html").value();
    struct Row {
        const wchar_t* uri;
        std::string canonical;
        int status;
        const wchar_t* reason;
    };
    const Row rows[] = {
        {L"http://tandrel.localhost/", "tandrel://localhost/", 200, L"OK"},
        {L"http://tandrel.localhost/missing/page?x=1#top",
         "tandrel://localhost/missing/page?x=1#top", 200, L"OK"},
        // Every http spelling of the local host names the same page.
        {L"http://u@tandrel.localhost/x?y", "tandrel://localhost/x?y", 200, L"OK"},
        {L"http://u:p@tandrel.localhost:8080/x?y", "tandrel://localhost/x?y", 200, L"OK"},
        {L"http://tandrel.localhost:8080/x?y", "tandrel://localhost/x?y", 200, L"OK"},
        {L"HTTP://TANDREL.LOCALHOST:80/x?y", "tandrel://localhost/x?y", 200, L"OK"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(to_utf8(row.uri));
        served.clear();
        FakeResourceArgs args(row.uri);
        raise_resource(args);
        EXPECT_EQ(args.deferral.completed, 0) << "answered later";
        ASSERT_TRUE(pump_until([&] { return args.deferral.completed > 0; }));
        pump_for(50);
        EXPECT_EQ(args.deferral.completed, 1);
        EXPECT_EQ(served, std::vector<std::string>{row.canonical});
        EXPECT_FALSE(served_on_main);
        ASSERT_EQ(args.responses_put, 1);
        EXPECT_TRUE(args.response_put_before_complete);
        EXPECT_EQ(args.response->status, row.status);
        EXPECT_EQ(args.response->reason, row.reason);
        const std::vector<Header> expected{
            {"Access-Control-Allow-Origin", "http://tandrel.localhost"},
            {"Content-Type", "text/html"}};
        EXPECT_EQ(args.response->headers.headers, expected);
        EXPECT_EQ(args.response->body, start_page);
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.request.references, 0);
        EXPECT_EQ(args.deferral.references, 0);
    }

    // A store without the start page answers 500 with its text.
    settings.serve_local = [](const std::string& address) {
        return serve_local_request(ContentStore(), address, "http://tandrel.localhost");
    };
    host.reset();
    host = std::make_shared<WebViewHost>(parent, settings);
    host->start(&environment);
    environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
    web_view.finish_scripts();
    FakeResourceArgs missing(L"http://tandrel.localhost/nothing");
    raise_resource(missing);
    ASSERT_TRUE(pump_until([&] { return missing.deferral.completed > 0; }));
    ASSERT_EQ(missing.responses_put, 1);
    EXPECT_EQ(missing.response->status, 500);
    EXPECT_EQ(missing.response->reason, L"Internal Server Error");
    EXPECT_EQ(missing.response->body, "asset not found: nothing");
    EXPECT_EQ(missing.response->headers.headers,
              (std::vector<Header>{{"Access-Control-Allow-Origin", "http://tandrel.localhost"},
                                   {"Content-Type", "text/plain"}}));
}

// A frame, worker or subresource request of an https spelling of the local
// host (the main frame never makes one) is refused inside the event: a bare
// 403, no page served, nothing left to the network, where loopback would
// answer it.
TEST_F(Adapter, RequestsOfTheLocalHostsHttpsSpellingsAreRefused) {
    make_ready();
    const wchar_t* const uris[] = {
        L"https://tandrel.localhost/",           L"https://tandrel.localhost:8443/frame?x#y",
        L"https://tandrel.localhost:443/x",      L"https://u@tandrel.localhost/x",
        L"https://u:p@tandrel.localhost:8443/x", L"HTTPS://TANDREL.LOCALHOST/index.html",
    };
    for (const wchar_t* uri : uris) {
        SCOPED_TRACE(to_utf8(uri));
        FakeResourceArgs args(uri);
        raise_resource(args);
        EXPECT_EQ(args.deferrals_taken, 0) << "answered inside the event";
        ASSERT_EQ(args.responses_put, 1);
        EXPECT_EQ(args.response->status, 403);
        EXPECT_EQ(args.response->reason, L"Forbidden");
        EXPECT_TRUE(args.response->body.empty());
        EXPECT_TRUE(args.response->headers.headers.empty());
        pump_for(50);
        EXPECT_EQ(args.responses_put, 1);
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.request.references, 0);
    }
    EXPECT_TRUE(served.empty()) << served.front();
    EXPECT_TRUE(said.empty()) << said.front();
}

// The runtime's filters let in every address that begins with
// http://tandrel. or https://tandrel., or has "@tandrel." after the scheme;
// those of other hosts are not the program's to answer.
TEST_F(Adapter, OtherRequestsUnderTheFilterGoOnToTheNetwork) {
    make_ready();
    const wchar_t* const uris[] = {
        L"http://tandrel.localhost.example.org/x",
        L"http://tandrel.example/x",
        L"http://tandrel.localhost@example.org/x",
        L"http://tandrel.localhost./x",
        L"http://tandrel.localhost:99999/x",  // does not parse
        L"https://tandrel.example.com/",
        L"https://tandrel.localhost.example.org/x",
        L"https://tandrel.localhost@example.org/x",
        L"https://u@tandrel.example.com/x",
        L"https://example.org/?to=a@tandrel.localhost",
        L"https://tandrel.localhost:99999/x",  // does not parse
        L"",
    };
    for (const wchar_t* uri : uris) {
        SCOPED_TRACE(to_utf8(uri));
        FakeResourceArgs args(uri);
        raise_resource(args);
        pump_for(50);
        EXPECT_EQ(args.deferrals_taken, 0);
        EXPECT_EQ(args.responses_put, 0);
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.request.references, 0);
    }
    EXPECT_TRUE(served.empty());
}

// A request still waiting when the web view goes is answered then, with a
// 500, so that it never goes on to the network; the late answer is dropped.
TEST_F(Adapter, ARequestStillBeingServedWhenTheWebViewGoesIsAnsweredOnce) {
    const HeldServing held;
    hold_serving(held);
    make_ready();
    FakeResourceArgs args(L"http://tandrel.localhost/");
    raise_resource(args);
    ASSERT_EQ(WaitForSingleObject(held.entered, 5'000), WAIT_OBJECT_0);
    host.reset();
    EXPECT_EQ(args.deferral.completed, 1);
    ASSERT_EQ(args.responses_put, 1);
    EXPECT_TRUE(args.response_put_before_complete);
    EXPECT_EQ(args.response->status, 500);
    SetEvent(held.release);
    Sleep(100);
    pump_for(50);
    EXPECT_EQ(args.deferral.completed, 1);
    EXPECT_EQ(args.responses_put, 1);
    EXPECT_EQ(args.references, 0);
    EXPECT_EQ(args.deferral.references, 0);
}

// A call the runtime refuses is said in one line, and the adapter goes on.
TEST_F(Adapter, FailedCallsAreSaidInOneLine) {
    struct Row {
        const char* name;
        std::function<void()> act;
        std::string said;
    };
    const Row rows[] = {
        {"Navigate",
         [this] {
             web_view.navigate_result = E_FAIL;
             EXPECT_FALSE(host->navigate("https://allowed.example/"));
         },
         "web view: navigating failed: "},
        {"put_Cancel",
         [this] {
             FakeNavigationArgs args(L"https://refused.example/");
             args.cancel_result = E_INVALIDARG;
             raise_navigation(args);
             EXPECT_EQ(args.cancel, TRUE);
             pump_for(50);
         },
         "web view: cancelling a navigation failed: "},
        {"put_Response",
         [this] {
             FakeResourceArgs args(L"http://tandrel.localhost/");
             args.response_result = E_FAIL;
             raise_resource(args);
             ASSERT_TRUE(pump_until([&] { return args.deferral.completed > 0; }));
         },
         "web view: answering a local request failed: "},
        {"MoveFocus",
         [this] {
             controller.focus_result = E_UNEXPECTED;
             host->move_focus();
         },
         "web view: moving the focus into the web view failed: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_ready();
        said.clear();
        row.act();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].starts_with(row.said)) << said[0];
        EXPECT_EQ(said[0].find('\n'), std::string::npos) << said[0];
        host.reset();
        web_view.navigate_result = S_OK;
        controller.focus_result = S_OK;
    }
}

// The renderer of the page gone or hung: the start page is loaded after the
// event. The browser process gone: a new environment and controller, which
// load the start page. Anything else: the runtime recovers by itself. Each
// failure is said in one line.
TEST_F(Adapter, AFailedProcessBringsTheStartPageBack) {
    enum class Then { nothing, reload, recreate };
    struct Row {
        ProcessFailedKind kind;
        std::optional<ProcessFailedReason> reason;
        std::string line;
        Then then;
    };
    const Row rows[] = {
        {PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, PROCESS_FAILED_REASON_CRASHED,
         "the web view's process ended: the page's renderer exited (crashed)", Then::reload},
        {PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, PROCESS_FAILED_REASON_OUT_OF_MEMORY,
         "the web view's process ended: the page's renderer exited (out of memory)", Then::reload},
        {PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, std::nullopt,
         "the web view's process ended: the page's renderer exited", Then::reload},
        {PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, PROCESS_FAILED_REASON_UNRESPONSIVE,
         "the web view's process ended: the page's renderer stopped responding (unresponsive)",
         Then::reload},
        {PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, PROCESS_FAILED_REASON_UNEXPECTED,
         "the web view's process ended: the browser process exited (unexpectedly)", Then::recreate},
        {PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, PROCESS_FAILED_REASON_TERMINATED,
         "the web view's process ended: a frame's renderer exited (terminated)", Then::nothing},
        {PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, PROCESS_FAILED_REASON_CRASHED,
         "the web view's process ended: the GPU process exited (crashed)", Then::nothing},
        {static_cast<ProcessFailedKind>(42), static_cast<ProcessFailedReason>(77),
         "the web view's process ended: a process of kind 42 exited (reason 77)", Then::nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        make_ready();
        web_view.calls.clear();
        web_view.navigations.clear();
        said.clear();
        const int closed = controller.closed;
        FakeProcessFailedArgs args(row.kind, row.reason);
        raise_process_failed(args);
        EXPECT_EQ(said, std::vector<std::string>{row.line});
        EXPECT_TRUE(web_view.calls.empty()) << "nothing is done inside the event";
        pump_for(50);
        EXPECT_EQ(args.references, 0);
        switch (row.then) {
            case Then::nothing:
                EXPECT_TRUE(web_view.calls.empty());
                EXPECT_EQ(environments_started, 0);
                break;
            case Then::reload:
                EXPECT_EQ(web_view.calls, CallLog{"Navigate http://tandrel.localhost/"});
                EXPECT_EQ(environments_started, 0);
                EXPECT_EQ(host->state(), WebViewHost::State::ready);
                break;
            case Then::recreate: {
                // The dead controller closed, its registrations gone, then a
                // new environment asked for.
                EXPECT_EQ(controller.closed, closed + 1);
                EXPECT_EQ(web_view.navigation.handler, nullptr);
                EXPECT_EQ(environments_started, 1);
                EXPECT_EQ(host->state(), WebViewHost::State::creating);
                ready_again();
                web_view.finish_scripts();
                const CallLog expected{
                    "Close",
                    "IsVisible 1",
                    "AreDevToolsEnabled 0",
                    "IsZoomControlEnabled 0",
                    "IsBuiltInErrorPageEnabled 0",
                    "AddWebResourceRequestedFilter http://tandrel.* 0",
                    "AddWebResourceRequestedFilter http://*@tandrel.* 0",
                    "AddWebResourceRequestedFilter https://tandrel.* 0",
                    "AddWebResourceRequestedFilter https://*@tandrel.* 0",
                    "AddWebResourceRequestedFilter https://allowed.example/app 8",
                    "MoveFocus 0",
                    "Navigate http://tandrel.localhost/"};
                EXPECT_EQ(web_view.calls, expected);
                environments_started = 0;
                break;
            }
        }
        host.reset();
    }
}

// A page that kills its renderer each time it loads: the third failure
// within a minute, and each one after it, brings the start page back
// waiting, with one line more that says so; the browser process's end
// counts alike, and its new web view loads the waiting page too.
TEST_F(Adapter, AThirdFailureWithinAMinuteLeavesTheStartPageWaiting) {
    const std::string loop_line =
        "the web view's process ended 3 times within 60 seconds: the start page waits for "
        "\"Try again\"";
    make_ready();
    web_view.navigations.clear();
    for (int failure = 1; failure <= 4; ++failure) {
        SCOPED_TRACE(failure);
        said.clear();
        web_view.navigations.clear();
        FakeProcessFailedArgs args(PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                   PROCESS_FAILED_REASON_CRASHED);
        raise_process_failed(args);
        pump_for(50);
        const bool loops = failure >= 3;
        EXPECT_EQ(web_view.navigations,
                  std::vector<std::wstring>{loops ? WAITING_START_PAGE : START_PAGE});
        EXPECT_EQ(said.size(), loops ? 2u : 1u);
        if (loops && said.size() == 2) {
            EXPECT_EQ(said[1], loop_line);
        }
    }

    said.clear();
    web_view.navigations.clear();
    end_browser_process();
    ready_again();
    web_view.finish_scripts();
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{WAITING_START_PAGE});
    EXPECT_EQ(said.size(), 2u);
}

// The start page that waits has its first probe of the start address
// answered with a redirect no fetch can follow, before anything is sent, so
// it shows its offline screen; its later probes ("Try again", the network
// back) go to the network, as does the start address from any other page.
TEST_F(Adapter, TheWaitingStartPageHasItsFirstProbeHeldBack) {
    make_ready();
    auto probe = [&](const wchar_t* shown, const std::wstring& address) {
        web_view.source = shown;
        auto args = std::make_unique<FakeResourceArgs>(address);
        raise_resource(*args);
        pump_for(20);
        return args;
    };
    // Before any loop: the start page's probes go.
    EXPECT_EQ(probe(START_PAGE, START)->responses_put, 0);

    for (int failure = 1; failure <= 3; ++failure) {
        FakeProcessFailedArgs args(PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                   PROCESS_FAILED_REASON_CRASHED);
        raise_process_failed(args);
        pump_for(50);
    }
    ASSERT_EQ(web_view.navigations.back(), WAITING_START_PAGE);
    said.clear();

    // Not yet the waiting page's document, or another address: not held.
    EXPECT_EQ(probe(START_PAGE, START)->responses_put, 0);
    EXPECT_EQ(probe(WAITING_START_PAGE, L"https://allowed.example/app/other")->responses_put, 0);
    EXPECT_EQ(probe(L"https://allowed.example/app?waiting", START)->responses_put, 0);

    const auto held = probe(WAITING_START_PAGE, START);
    ASSERT_EQ(held->responses_put, 1);
    EXPECT_EQ(held->deferrals_taken, 0) << "answered inside the event";
    EXPECT_EQ(held->response->status, 302);
    EXPECT_TRUE(held->response->body.empty());
    EXPECT_EQ(held->response->headers.headers,
              (std::vector<Header>{{"Location", "tandrel-refused:probe"},
                                   {"Cache-Control", "no-store"}}));
    EXPECT_TRUE(served.empty()) << "not a page of the program's";

    EXPECT_EQ(probe(WAITING_START_PAGE, START)->responses_put, 0) << "the next probe goes";
    EXPECT_TRUE(said.empty()) << said.front();
}

// A top-level load of an allowed web address that failed for the network
// brings the start page back; any other end of a navigation leaves the
// window as it is.
TEST_F(Adapter, ALoadThatFailedForTheNetworkBringsTheStartPageBack) {
    struct Row {
        const char* name;
        bool success;
        WebErrorStatus status;
        std::optional<int> http_status;
        bool comes_back;
    };
    const Row rows[] = {
        {"connection refused", false, WEB_ERROR_STATUS_CANNOT_CONNECT, 0, true},
        {"connection reset", false, WEB_ERROR_STATUS_CONNECTION_RESET, 0, true},
        {"connection aborted", false, WEB_ERROR_STATUS_CONNECTION_ABORTED, std::nullopt, true},
        {"name not resolved", false, WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, 0, true},
        {"timed out", false, WEB_ERROR_STATUS_TIMEOUT, 0, true},
        {"disconnected", false, WEB_ERROR_STATUS_DISCONNECTED, 0, true},
        {"server unreachable", false, WEB_ERROR_STATUS_SERVER_UNREACHABLE, 0, true},
        {"certificate invalid", false, WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, 0, true},
        {"certificate expired", false, WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, 0, true},
        {"an invalid answer", false, WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, 0, true},
        {"unknown, no answer at all", false, WEB_ERROR_STATUS_UNKNOWN, 0, true},
        {"unknown, an HTTP error status", false, WEB_ERROR_STATUS_UNKNOWN, 503, false},
        {"unknown, on a runtime that does not say", false, WEB_ERROR_STATUS_UNKNOWN, std::nullopt,
         false},
        {"cancelled", false, WEB_ERROR_STATUS_OPERATION_CANCELED, 0, false},
        {"credentials asked for", false, WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED,
         401, false},
        {"loaded", true, WEB_ERROR_STATUS_UNKNOWN, 200, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make_ready();
        web_view.source = START;
        web_view.navigations.clear();
        FakeNavigationArgs link(L"https://allowed.example/app/list?sort=new#item-7", 7);
        raise_navigation(link);
        ASSERT_EQ(link.cancel, FALSE);
        FakeCompletedArgs completed(7, row.success, row.status, row.http_status);
        raise_completed(completed);
        EXPECT_TRUE(web_view.navigations.empty()) << "nothing is done inside the event";
        pump_for(50);
        EXPECT_EQ(completed.references, 0);
        EXPECT_EQ(web_view.navigations, row.comes_back ? std::vector<std::wstring>{START_PAGE}
                                                       : std::vector<std::wstring>{});
        host.reset();
    }

    // The end of a navigation the window never let proceed, or of one it
    // does not know, changes nothing.
    make_ready();
    web_view.navigations.clear();
    FakeNavigationArgs refused(L"https://refused.example/", 8);
    raise_navigation(refused);
    ASSERT_EQ(refused.cancel, TRUE);
    FakeNavigationArgs local(START_PAGE, 9);
    raise_navigation(local);
    ASSERT_EQ(local.cancel, FALSE);
    for (const UINT64 id : {8u, 9u, 10u}) {
        FakeCompletedArgs failed(id, false, WEB_ERROR_STATUS_CONNECTION_RESET, 0);
        raise_completed(failed);
    }
    pump_for(50);
    EXPECT_TRUE(web_view.navigations.empty());
}

// After the failed load, the start page's hand-over goes to the address that
// failed, whole and once. When it fails again right away, the address is let
// go and the next hand-over goes to the start address; the third failure
// within a minute leaves the start page waiting.
TEST_F(Adapter, TheStartPageReturnsToTheAddressThatFailed) {
    const std::wstring failed = L"https://allowed.example/app/list?sort=new&page=2#item-7";
    make_ready();
    web_view.navigations.clear();
    UINT64 next_id = 20;
    // A navigation that proceeds from `shown` and ends as `completed` says.
    auto load = [&](const wchar_t* shown, const std::wstring& address, bool success) {
        web_view.source = shown;
        FakeNavigationArgs args(address, ++next_id);
        raise_navigation(args);
        if (args.cancel) return false;
        FakeCompletedArgs completed(next_id, success, WEB_ERROR_STATUS_CONNECTION_RESET, 0);
        raise_completed(completed);
        pump_for(50);
        return true;
    };

    ASSERT_TRUE(load(START, failed, false));
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{START_PAGE});

    // The start page hands over: to the failed address instead, after the event.
    web_view.navigations.clear();
    EXPECT_FALSE(load(START_PAGE, START, true)) << "the hand-over is cancelled";
    pump_for(50);
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{failed});
    EXPECT_TRUE(handed_over.empty()) << "nothing goes to the system";

    // It fails again: the start page again, whose hand-over now goes on.
    web_view.navigations.clear();
    ASSERT_TRUE(load(START_PAGE, failed, false));
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{START_PAGE});
    web_view.navigations.clear();
    ASSERT_TRUE(load(START_PAGE, START, false)) << "the start address itself";
    // That was the third failure within the minute.
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{WAITING_START_PAGE});

    // The start address that failed last is the one held: "Try again"
    // there returns to it, once.
    web_view.navigations.clear();
    EXPECT_FALSE(load(WAITING_START_PAGE, START, true));
    pump_for(50);
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{START});
    ASSERT_TRUE(load(WAITING_START_PAGE, START, true));
}

TEST_F(Adapter, PageRequestsAreAnsweredWithTheRefusal) {
    make_ready();
    struct Row {
        const char* name;
        std::wstring source;
        std::optional<std::wstring> text;
        std::optional<std::string> reply;
    };
    const Row rows[] = {
        {"shell command from the local page", L"http://tandrel.localhost/", L"7 window.close",
         R"({"id":7,"error":"Command window.close not allowed by ACL"})"},
        {"opener request from the hosted app", L"https://app.tandrel.com/tandrel/app",
         L"8 opener.open_address",
         R"({"id":8,"error":"Command opener.open_address not allowed by ACL"})"},
        {"unknown command", L"https://app.tandrel.com/", L"9 my.command",
         R"({"id":9,"error":"Command my.command not found"})"},
        {"empty command", L"https://app.tandrel.com/", L"10 ",
         R"({"id":10,"error":"Command  not found"})"},
        {"quotes, backslash and controls escaped", L"https://app.tandrel.com/",
         L"11 a\"b\\c\nd\x01"
         L"e",
         R"({"id":11,"error":"Command a\"b\\c\u000ad\u0001e not found"})"},
        {"lone surrogate", L"https://app.tandrel.com/", std::wstring(L"12 x") + wchar_t(0xD800),
         "{\"id\":12,\"error\":\"Command x\xEF\xBF\xBD not found\"}"},
        {"sender without a web address", L"about:blank", L"13 window.close", std::nullopt},
        {"data document", L"data:text/html,x", L"14 window.close", std::nullopt},
        {"no source", L"", L"15 window.close", std::nullopt},
        {"not a string", L"https://app.tandrel.com/", std::nullopt, std::nullopt},
        {"no id", L"https://app.tandrel.com/", L"window.close", std::nullopt},
        {"id not a number", L"https://app.tandrel.com/", L"x1 window.close", std::nullopt},
        {"signed id", L"https://app.tandrel.com/", L"+1 window.close", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web_view.posted.clear();
        FakeMessageArgs args(row.source, row.text);
        raise_message(args);
        EXPECT_EQ(web_view.posted,
                  row.reply ? std::vector<std::string>{*row.reply} : std::vector<std::string>{});
        EXPECT_EQ(args.references, 0);
    }
}

// Each download waits on its deferral for the download handler, which is
// asked after the event: one it refuses (and has handed over) is cancelled
// with its dialog hidden, then completed; one it fetches is completed as the
// runtime left it, to its own handling. An address that cannot be read or
// does not parse, a handler that throws and a missing handler cancel it.
TEST_F(Adapter, DownloadsAreDecidedByTheHandlerAfterTheEvent) {
    struct Row {
        const char* name;
        std::wstring uri;
        bool cancelled;
        std::vector<std::string> asked;  // of the download handler
        std::vector<std::string> handed_over;
        bool operation_readable = true;
        bool handler_throws = false;
        bool no_handler = false;
    };
    const Row rows[] = {
        {"refused host",
         L"https://refused.example/files/report.csv",
         true,
         {"https://refused.example/files/report.csv"},
         {"https://refused.example/files/report.csv"}},
        {"allowed host",
         L"https://allowed.example/files/report.csv",
         false,
         {"https://allowed.example/files/report.csv"},
         {}},
        {"handler that throws",
         L"https://allowed.example/files/report.csv",
         true,
         {"https://allowed.example/files/report.csv"},
         {},
         true,
         true},
        {"no handler",
         L"https://allowed.example/files/report.csv",
         true,
         {},
         {},
         true,
         false,
         true},
        {"address that does not parse", L"https://exa mple/", true, {}, {}},
        {"no address", L"", true, {}, {}},
        {"operation that cannot be read",
         L"https://allowed.example/files/report.csv",
         true,
         {},
         {},
         false},
    };
    const DownloadHandler handler = settings.on_download;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.on_download = row.no_handler ? nullptr : handler;
        make_ready();
        download_handler_throws = row.handler_throws;
        downloads_asked.clear();
        handed_over.clear();
        FakeDownloadArgs args(row.uri);
        args.operation_readable = row.operation_readable;
        raise_download(args);
        EXPECT_EQ(args.deferrals_taken, 1);
        EXPECT_TRUE(downloads_asked.empty()) << "decided after the event";
        EXPECT_EQ(args.cancel, FALSE);
        EXPECT_EQ(args.deferral.completed, 0);
        ASSERT_TRUE(pump_until([&] { return args.deferral.completed > 0; }));
        pump_for(50);
        EXPECT_EQ(args.deferral.completed, 1);
        EXPECT_FALSE(args.set_after_complete);
        EXPECT_EQ(args.cancel, row.cancelled ? TRUE : FALSE);
        EXPECT_EQ(args.handled, row.cancelled ? TRUE : FALSE)
            << "no dialog for a cancelled one; the runtime's own for a fetched one";
        EXPECT_EQ(downloads_asked, row.asked);
        EXPECT_EQ(handed_over, row.handed_over);
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.operation.references, 0);
        EXPECT_EQ(args.deferral.references, 0);
        host.reset();
    }
}

// Without a deferral a download cannot wait for the handler: it is
// cancelled inside the event, an allowed one too, the handler is not asked,
// and a refused one is handed over after the event. A download still
// waiting when the web view goes is cancelled and completed then, without
// asking.
TEST_F(Adapter, DownloadsThatCannotWaitAreCancelled) {
    make_ready();
    struct Row {
        const char* name;
        const wchar_t* uri;
        std::vector<std::string> handed_over;
    };
    const Row rows[] = {
        {"refused",
         L"https://refused.example/files/report.csv",
         {"https://refused.example/files/report.csv"}},
        {"allowed", L"https://allowed.example/report.csv", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        downloads_asked.clear();
        handed_over.clear();
        FakeDownloadArgs args(row.uri);
        args.deferrals_work = false;
        raise_download(args);
        EXPECT_EQ(args.cancel, TRUE);
        EXPECT_EQ(args.handled, TRUE);
        EXPECT_TRUE(handed_over.empty()) << "handed over only after the event";
        pump_for(50);
        EXPECT_TRUE(downloads_asked.empty());
        EXPECT_EQ(handed_over, row.handed_over);
        EXPECT_EQ(args.cancel, TRUE);
        EXPECT_EQ(args.references, 0);
        EXPECT_EQ(args.operation.references, 0);
    }

    FakeDownloadArgs late(L"https://allowed.example/late.csv");
    downloads_asked.clear();
    raise_download(late);
    host.reset();
    EXPECT_EQ(late.deferral.completed, 1);
    EXPECT_EQ(late.cancel, TRUE);
    EXPECT_EQ(late.handled, TRUE);
    EXPECT_FALSE(late.set_after_complete);
    EXPECT_TRUE(downloads_asked.empty());
    pump_for(50);
    EXPECT_EQ(late.deferral.completed, 1);
    EXPECT_EQ(late.references, 0);
    EXPECT_EQ(late.deferral.references, 0);
}

// Each permission request is the handler's, asked with the origin and no
// kept answer (the runtime keeps its own): ask leaves it to the runtime's
// prompt, allow grants it, deny refuses it. A handler that throws, a
// missing handler and an origin that cannot be read or does not parse
// refuse it, the last two without asking.
TEST_F(Adapter, PermissionsAreDecidedByTheHandler) {
    struct Row {
        const char* name;
        std::wstring origin;
        std::optional<PermissionDecision> answer;  // none: the handler throws
        PermissionState state;
        bool asked = true;
        bool no_handler = false;
        bool origin_readable = true;
    };
    const Row rows[] = {
        {"ask", L"https://allowed.example", PermissionDecision::ask, PERMISSION_STATE_DEFAULT},
        {"allow", L"https://allowed.example", PermissionDecision::allow, PERMISSION_STATE_ALLOW},
        {"deny", L"https://refused.example", PermissionDecision::deny, PERMISSION_STATE_DENY},
        {"handler that throws", L"https://allowed.example", std::nullopt, PERMISSION_STATE_DENY},
        {"no handler", L"https://allowed.example", PermissionDecision::ask, PERMISSION_STATE_DENY,
         false, true},
        {"opaque origin", L"null", PermissionDecision::ask, PERMISSION_STATE_DENY, false},
        {"no origin", L"", PermissionDecision::ask, PERMISSION_STATE_DENY, false},
        {"origin that cannot be read", L"https://allowed.example", PermissionDecision::ask,
         PERMISSION_STATE_DENY, false, false, false},
    };
    const PermissionHandler handler = settings.on_permission;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.on_permission = row.no_handler ? nullptr : handler;
        make_ready();
        permission_answer = row.answer;
        permissions_asked.clear();
        FakePermissionArgs args(row.origin);
        args.uri_readable = row.origin_readable;
        raise_permission(args);
        EXPECT_EQ(args.state, row.state);
        EXPECT_EQ(args.states_put, 1);
        EXPECT_EQ(permissions_asked, row.asked ? std::vector<std::string>{to_utf8(row.origin) + "/"}
                                               : std::vector<std::string>{});
        EXPECT_EQ(args.references, 0);
        host.reset();
    }
    EXPECT_FALSE(stored_answers_given);
    pump_for(50);
    EXPECT_TRUE(handed_over.empty());
}

// Holds exactly the given modifiers in this thread's key state while it
// lives, as the runtime's key event finds them.
class HeldModifiers {
public:
    explicit HeldModifiers(std::initializer_list<int> keys) {
        GetKeyboardState(saved_);
        BYTE state[256] = {};
        for (const int key : keys) state[key] = 0x80;
        SetKeyboardState(state);
    }
    ~HeldModifiers() { SetKeyboardState(saved_); }
    HeldModifiers(const HeldModifiers&) = delete;
    HeldModifiers& operator=(const HeldModifiers&) = delete;

private:
    BYTE saved_[256] = {};
};

// The key table on the runtime's accelerator keys: back and forward by the
// web view's own calls, taken from the runtime; the developer tools' keys
// taken and doing nothing; reload, find and print left to the runtime's
// browser keys; other keys and key releases left alone.
TEST_F(Adapter, KeysFollowTheKeyTable) {
    make_ready();
    struct Row {
        const char* name;
        KeyEventKind kind;
        UINT key;
        std::initializer_list<int> modifiers;
        bool taken;
        CallLog calls;
    };
    const Row rows[] = {
        {"Alt+Left", KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_LEFT, {VK_MENU}, true, {"GoBack"}},
        {"Alt+Right", KEY_EVENT_KIND_SYSTEM_KEY_DOWN, VK_RIGHT, {VK_MENU}, true, {"GoForward"}},
        {"browser back key", KEY_EVENT_KIND_KEY_DOWN, VK_BROWSER_BACK, {}, true, {"GoBack"}},
        {"browser forward key",
         KEY_EVENT_KIND_KEY_DOWN,
         VK_BROWSER_FORWARD,
         {},
         true,
         {"GoForward"}},
        {"F12", KEY_EVENT_KIND_KEY_DOWN, VK_F12, {}, true, {}},
        {"Ctrl+Shift+I", KEY_EVENT_KIND_KEY_DOWN, 'I', {VK_CONTROL, VK_SHIFT}, true, {}},
        {"Ctrl+Shift+J", KEY_EVENT_KIND_KEY_DOWN, 'J', {VK_CONTROL, VK_SHIFT}, true, {}},
        {"Ctrl+Shift+C", KEY_EVENT_KIND_KEY_DOWN, 'C', {VK_CONTROL, VK_SHIFT}, true, {}},
        {"F5", KEY_EVENT_KIND_KEY_DOWN, VK_F5, {}, false, {}},
        {"Ctrl+R", KEY_EVENT_KIND_KEY_DOWN, 'R', {VK_CONTROL}, false, {}},
        {"Ctrl+Shift+R", KEY_EVENT_KIND_KEY_DOWN, 'R', {VK_CONTROL, VK_SHIFT}, false, {}},
        {"Ctrl+F", KEY_EVENT_KIND_KEY_DOWN, 'F', {VK_CONTROL}, false, {}},
        {"F3", KEY_EVENT_KIND_KEY_DOWN, VK_F3, {}, false, {}},
        {"Ctrl+P", KEY_EVENT_KIND_KEY_DOWN, 'P', {VK_CONTROL}, false, {}},
        {"Ctrl+C", KEY_EVENT_KIND_KEY_DOWN, 'C', {VK_CONTROL}, false, {}},
        {"Left without Alt", KEY_EVENT_KIND_KEY_DOWN, VK_LEFT, {}, false, {}},
        {"Ctrl+Alt+Left",
         KEY_EVENT_KIND_SYSTEM_KEY_DOWN,
         VK_LEFT,
         {VK_CONTROL, VK_MENU},
         false,
         {}},
        {"Alt+Left released", KEY_EVENT_KIND_SYSTEM_KEY_UP, VK_LEFT, {VK_MENU}, false, {}},
        {"F12 released", KEY_EVENT_KIND_KEY_UP, VK_F12, {}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web_view.calls.clear();
        FakeKeyArgs args(row.kind, row.key);
        {
            HeldModifiers held(row.modifiers);
            raise_key(args);
        }
        EXPECT_EQ(args.handled, row.taken ? TRUE : FALSE);
        EXPECT_EQ(web_view.calls, row.calls);
        EXPECT_EQ(args.references, 0);
        pump_for(20);
        EXPECT_TRUE(IsWindow(parent));
    }
}

// Ctrl+W and Ctrl+Q close the window as the user's close does, after the
// event; the key is taken.
TEST_F(Adapter, CtrlWAndCtrlQCloseTheWindow) {
    for (const UINT key : {UINT{'W'}, UINT{'Q'}}) {
        SCOPED_TRACE(static_cast<char>(key));
        make_ready();
        FakeKeyArgs args(KEY_EVENT_KIND_KEY_DOWN, key);
        {
            HeldModifiers held({VK_CONTROL});
            raise_key(args);
        }
        EXPECT_EQ(args.handled, TRUE);
        EXPECT_TRUE(IsWindow(parent)) << "closed after the event, not in it";
        pump_for(50);
        EXPECT_FALSE(IsWindow(parent));
        host.reset();
        parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
    }
}

// A menu as the runtime builds it: items by name ("-" a separator), a
// submenu as "name{child,child}".
struct MenuSpec {
    MenuSpec(const wchar_t* name) : name(name) {}  // NOLINT: a table's item
    MenuSpec(const wchar_t* name, std::vector<std::wstring> children)
        : name(name), children(std::move(children)), submenu(true) {}
    std::wstring name;
    std::vector<std::wstring> children;
    bool submenu = false;
};

class FakeMenu {
public:
    explicit FakeMenu(const std::vector<MenuSpec>& specs) {
        for (const MenuSpec& spec : specs) args.items.items.push_back(&add(spec, args.items));
    }
    // What the collection holds now, in order.
    std::vector<std::string> names() const { return names_of(args.items); }
    bool references_back() const {
        for (const auto& item : owned_) {
            if (item->references != 0 || item->children.references != 0) return false;
        }
        return args.references == 0 && args.items.references == 0 && args.target.references == 0;
    }
    FakeMenuArgs args;

private:
    FakeMenuItem& add(const MenuSpec& spec, FakeMenuItems&) {
        const ContextMenuItemKind kind = spec.submenu        ? CONTEXT_MENU_ITEM_KIND_SUBMENU
                                         : spec.name == L"-" ? CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                                             : CONTEXT_MENU_ITEM_KIND_COMMAND;
        auto& item = *owned_.emplace_back(std::make_unique<FakeMenuItem>(spec.name, kind));
        for (const std::wstring& child : spec.children) {
            item.children.items.push_back(&add(MenuSpec(child.c_str()), item.children));
        }
        return item;
    }
    static std::vector<std::string> names_of(const FakeMenuItems& items) {
        std::vector<std::string> names;
        for (const FakeMenuItem* item : items.items) {
            std::string name = to_utf8(item->name);
            if (item->kind == CONTEXT_MENU_ITEM_KIND_SUBMENU) {
                name += "{";
                for (const std::string& child : names_of(item->children)) name += child + ",";
                name += "}";
            }
            names.push_back(name);
        }
        return names;
    }
    std::vector<std::unique_ptr<FakeMenuItem>> owned_;
};

// The runtime's menus (their items' names as the runtime gives them) lose
// what opens a window, inspects or shares, and the saving of a refused
// address; separators left over go with them, and a submenu left empty.
TEST_F(Adapter, TheContextMenuKeepsWhatTheMenuRuleKeeps) {
    make_ready();
    const MenuSpec more_tools{L"moreTools", {L"share"}};
    const std::vector<MenuSpec> link_menu = {L"openLinkInNewWindow",
                                             L"-",
                                             {L"saveLinkAs"},
                                             {L"copyLinkLocation"},
                                             {L"-"},
                                             more_tools,
                                             {L"-"},
                                             {L"inspectElement"}};
    const std::vector<MenuSpec> image_menu = {{L"saveImageAs"},
                                              {L"copyImage"},
                                              {L"copyImageLocation"},
                                              {L"-"},
                                              {L"moreTools", {L"magnifyImage", L"share"}},
                                              {L"-"},
                                              {L"inspectElement"}};
    const std::vector<MenuSpec> editable_menu = {
        {L"emoji"},     {L"-"},         {L"undo"},
        {L"redo"},      {L"-"},         {L"cut"},
        {L"copy"},      {L"paste"},     {L"pasteAndMatchStyle"},
        {L"selectAll"}, {L"-"},         {L"spellCheck"},
        {L"custom"},    {L"extension"}, {L"-"},
        more_tools,     {L"-"},         {L"inspectElement"}};
    const std::vector<MenuSpec> page_menu = {
        {L"back"}, {L"forward"},       {L"reload"},
        {L"-"},    {L"saveAs"},        {L"print"},
        {L"-"},    {L"webCapture"},    {L"moreTools", {L"share", L"copy"}},
        {L"-"},    {L"inspectElement"}};
    struct Row {
        const char* name;
        const std::vector<MenuSpec>& menu;
        std::optional<std::wstring> link;
        std::optional<std::wstring> source;
        std::vector<std::string> kept;
    };
    const Row rows[] = {
        {"allowed link",
         link_menu,
         L"https://allowed.example/report.csv",
         {},
         {"saveLinkAs", "copyLinkLocation"}},
        {"refused link",
         link_menu,
         L"https://refused.example/report.csv",
         {},
         {"copyLinkLocation"}},
        {"link that does not parse", link_menu, L"https://exa mple/", {}, {"copyLinkLocation"}},
        {"allowed image",
         image_menu,
         {},
         L"https://allowed.example/photo.png",
         {"saveImageAs", "copyImage", "copyImageLocation"}},
        {"refused image",
         image_menu,
         {},
         L"https://refused.example/photo.png",
         {"copyImage", "copyImageLocation"}},
        {"image in an allowed link",
         image_menu,
         L"https://allowed.example/",
         L"https://refused.example/photo.png",
         {"copyImage", "copyImageLocation"}},
        {"editable field",
         editable_menu,
         {},
         {},
         {"emoji", "-", "undo", "redo", "-", "cut", "copy", "paste", "pasteAndMatchStyle",
          "selectAll", "-", "spellCheck"}},
        {"page",
         page_menu,
         {},
         {},
         {"back", "forward", "reload", "-", "saveAs", "print", "-", "moreTools{copy,}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeMenu menu(row.menu);
        menu.args.target.link = row.link;
        menu.args.target.source = row.source;
        raise_menu(menu.args);
        EXPECT_EQ(menu.names(), row.kept);
        EXPECT_TRUE(menu.references_back());
    }
    pump_for(50);
    EXPECT_TRUE(handed_over.empty());
}

// A runtime without the 4th and 11th links sets up as before: its own
// download handling and its default menu stay, and the permission and key
// events are registered still.
TEST_F(Adapter, ARuntimeWithoutTheOptionalInterfacesStillSetsUp) {
    web_view.has_4 = false;
    web_view.has_11 = false;
    make_ready();
    EXPECT_EQ(web_view.download.handler, nullptr);
    EXPECT_EQ(web_view.context_menu.handler, nullptr);
    EXPECT_NE(web_view.permission.handler, nullptr);
    EXPECT_NE(controller.keys.handler, nullptr);
    EXPECT_EQ(web_view.navigations, std::vector<std::wstring>{START_PAGE});
    host.reset();
    for (const auto* left :
         {&web_view.permission.left_after_remove, &controller.keys.left_after_remove}) {
        ASSERT_TRUE(left->has_value());
        EXPECT_EQ(**left, 0u);
    }
}

// Each registration is removed with the token its own add call gave back,
// also after the browser process ended and everything was registered anew
// (with new tokens): a token read before the add filled it, or left from
// the last registration, would remove nothing.
TEST_F(Adapter, EachRegistrationIsRemovedWithTheTokenItsAddGaveBack) {
    make_ready();
    end_browser_process();
    ready_again();
    host.reset();
    struct Row {
        const char* name;
        const std::vector<std::int64_t>& given;
        const std::vector<std::int64_t>& removed;
    };
    const Row rows[] = {
        {"NavigationStarting", web_view.navigation.tokens_given,
         web_view.navigation.tokens_removed},
        {"NavigationCompleted", web_view.completed.tokens_given, web_view.completed.tokens_removed},
        {"NewWindowRequested", web_view.new_window.tokens_given,
         web_view.new_window.tokens_removed},
        {"WebResourceRequested", web_view.resource.tokens_given, web_view.resource.tokens_removed},
        {"WebMessageReceived", web_view.message.tokens_given, web_view.message.tokens_removed},
        {"ProcessFailed", web_view.process_failed.tokens_given,
         web_view.process_failed.tokens_removed},
        {"PermissionRequested", web_view.permission.tokens_given,
         web_view.permission.tokens_removed},
        {"AcceleratorKeyPressed", controller.keys.tokens_given, controller.keys.tokens_removed},
        {"DownloadStarting", web_view.download.tokens_given, web_view.download.tokens_removed},
        {"ContextMenuRequested", web_view.context_menu.tokens_given,
         web_view.context_menu.tokens_removed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.given.size(), 2u);
        EXPECT_EQ(row.removed, row.given);
    }
}

// The background colour's variable is in the process environment while an
// environment is being made, for the runtime's browser process to read as
// it starts, and gone once the environment is there or has failed, so that
// no program the window starts inherits it; a new environment after the
// browser process ended sets it again.
TEST_F(Adapter, TheBackgroundVariableIsThereOnlyWhileTheEnvironmentIsMade) {
    auto variable = []() -> std::string {
        wchar_t value[64];
        const DWORD length =
            GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
        return length == 0 || length >= 64 ? "unset" : to_utf8(std::wstring_view(value, length));
    };
    std::vector<std::string> seen_by_starter;
    HRESULT started = S_OK;
    const auto hold = settings.start_environment;
    settings.start_environment =
        [&, hold](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
            seen_by_starter.push_back(variable());
            return FAILED(started) ? started : hold(handler);
        };
    host = std::make_shared<WebViewHost>(parent, settings);
    host->create();
    EXPECT_EQ(seen_by_starter, std::vector<std::string>{"FF1F4D3A"});
    EXPECT_EQ(variable(), "FF1F4D3A") << "the environment is still being made";
    finish_environment();
    EXPECT_EQ(variable(), "unset");
    environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
    ASSERT_EQ(host->state(), WebViewHost::State::ready) << host->failure();
    web_view.finish_scripts();

    end_browser_process();
    EXPECT_EQ(seen_by_starter, (std::vector<std::string>{"FF1F4D3A", "FF1F4D3A"}));
    finish_environment();
    EXPECT_EQ(variable(), "unset");
    environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
    host.reset();

    // A starter that fails at once leaves nothing behind either.
    started = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    host = std::make_shared<WebViewHost>(parent, settings);
    host->create();
    EXPECT_EQ(host->state(), WebViewHost::State::failed);
    EXPECT_EQ(variable(), "unset");
}

// A failed creation of the environment that may pass is tried once more,
// after the failing call; a second failure, or one that cannot pass (no
// runtime, a data folder in use with other options or denied), is the
// host's failure, named by the last error.
TEST_F(Adapter, AFailedEnvironmentThatMayPassIsTriedOnceMore) {
    struct Row {
        const char* name;
        bool at_once;                 // the starter itself fails, else its answer
        std::vector<HRESULT> errors;  // of the attempts, in order; S_OK: made
        int attempts;
        bool ready;
    };
    const HRESULT no_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const HRESULT folder_in_use = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const HRESULT timed_out = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    const Row rows[] = {
        {"a failure that passes", false, {E_FAIL, S_OK}, 2, true},
        {"a time-out that passes, at once", true, {timed_out, S_OK}, 2, true},
        {"two failures", false, {E_FAIL, timed_out}, 2, false},
        {"no runtime", false, {no_runtime}, 1, false},
        {"the data folder in use with other options", false, {folder_in_use}, 1, false},
        {"the data folder denied, at once", true, {E_ACCESSDENIED}, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int attempt = 0;
        const auto hold = settings.start_environment;
        WebViewSettings failing = settings;
        failing.start_environment =
            [&, hold](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
                const HRESULT error =
                    attempt < static_cast<int>(row.errors.size()) ? row.errors[attempt] : E_FAIL;
                ++attempt;
                if (row.at_once && FAILED(error)) return error;
                const HRESULT started = hold(handler);
                if (FAILED(error)) {
                    auto answer = std::move(pending_environment);
                    answer->Invoke(error, nullptr);
                }
                return started;
            };
        host = std::make_shared<WebViewHost>(parent, failing);
        host->create();
        EXPECT_EQ(attempt, 1) << "the second attempt comes after the failing call";
        pump_until([&] {
            return attempt == row.attempts &&
                   (pending_environment || host->state() == WebViewHost::State::failed);
        });
        pump_for(50);
        EXPECT_EQ(attempt, row.attempts);
        if (row.ready) {
            finish_environment();
            environment.answer(S_OK, static_cast<ICoreWebView2Controller2*>(&controller));
            EXPECT_EQ(host->state(), WebViewHost::State::ready) << host->failure();
        } else {
            EXPECT_EQ(host->state(), WebViewHost::State::failed);
            EXPECT_NE(host->failure().find("cannot create the web view's environment: " +
                                           describe_error(static_cast<DWORD>(row.errors.back()))),
                      std::string::npos)
                << host->failure();
        }
        host.reset();
        pending_environment.reset();
        environments_started = 0;
    }
}

// Local requests still being served when the browser process ends went
// with it: each is dropped, nothing is made through the dead environment or
// said about it, and the late answer finds no request.
TEST_F(Adapter, RequestsWaitingWhenTheBrowserProcessEndsAreDroppedQuietly) {
    const HeldServing held;
    hold_serving(held);
    make_ready();
    FakeResourceArgs args(L"http://tandrel.localhost/");
    raise_resource(args);
    ASSERT_EQ(WaitForSingleObject(held.entered, 5'000), WAIT_OBJECT_0);
    said.clear();
    FakeProcessFailedArgs crash(PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                PROCESS_FAILED_REASON_CRASHED);
    raise_process_failed(crash);
    pump_for(50);
    EXPECT_EQ(environments_started, 1);
    EXPECT_EQ(said, std::vector<std::string>{
                        "the web view's process ended: the browser process exited (crashed)"});
    SetEvent(held.release);
    Sleep(100);
    pump_for(50);
    EXPECT_EQ(args.responses_put, 0);
    EXPECT_EQ(args.deferral.completed, 0);
    EXPECT_TRUE(environment.responses.empty());
    EXPECT_EQ(args.references, 0);
    EXPECT_EQ(args.deferral.references, 0);
    EXPECT_EQ(said.size(), 1u);
}

}  // namespace
}  // namespace tandrel::shell
