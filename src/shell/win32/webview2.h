// Our own declarations of the web view runtime's COM interfaces: only the
// interfaces the shell uses and, in each, the methods it calls, with unnamed
// placeholders for the slots before them so that every declared method sits
// at its slot of the binary interface. Each interface carries its IID as
// `iid` (g++ ignores __declspec(uuid)).
//
// No interface declares a destructor: a virtual one would add two vtable
// entries and shift every later slot.
//
// Also here: com_ptr<T>, the handler objects the runtime calls back, and the
// environment-options object the runtime reads its browser arguments from.
#pragma once

#include <windows.h>

// After windows.h.
#include <eventtoken.h>
#include <objbase.h>
#include <objidl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace tandrel::shell::webview2 {

// ---------------------------------------------------------------------------
// Enumerations and small structures

enum WebResourceContext : int { WEB_RESOURCE_CONTEXT_ALL = 0, WEB_RESOURCE_CONTEXT_FETCH = 8 };

// Why a navigation failed.
enum WebErrorStatus : int {
    // The runtime writes these integers through an out pointer, so each value must stay as it is.
    // The fixed underlying type int keeps the size at four bytes, and it also lets a variable hold
    // a number that has no name here. A switch over the status therefore needs a fallback for
    // values beyond the last enumerator.
    WEB_ERROR_STATUS_UNKNOWN = 0,
    WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1,
    WEB_ERROR_STATUS_CERTIFICATE_EXPIRED = 2,
    WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3,
    WEB_ERROR_STATUS_CERTIFICATE_REVOKED = 4,
    WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID = 5,
    WEB_ERROR_STATUS_SERVER_UNREACHABLE = 6,
    WEB_ERROR_STATUS_TIMEOUT = 7,
    WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE = 8,
    WEB_ERROR_STATUS_CONNECTION_ABORTED = 9,
    WEB_ERROR_STATUS_CONNECTION_RESET = 10,
    WEB_ERROR_STATUS_DISCONNECTED = 11,
    WEB_ERROR_STATUS_CANNOT_CONNECT = 12,
    WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    WEB_ERROR_STATUS_OPERATION_CANCELED = 14,
    WEB_ERROR_STATUS_REDIRECT_FAILED = 15,
    WEB_ERROR_STATUS_UNEXPECTED_ERROR = 16,
    WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED = 17,
    WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED = 18,
};

// Flags of where a request comes from: every source at once.
enum WebResourceRequestSourceKinds : unsigned {
    // All 32 bits set. The enumeration is unsigned because 0xFFFFFFFF does not fit in an int, and
    // an enumerator outside its fixed underlying type does not compile.
    WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xFFFFFFFF
};

enum MoveFocusReason : int { MOVE_FOCUS_REASON_PROGRAMMATIC = 0 };

// Which process of the runtime failed, and how.
enum ProcessFailedKind : int {
    // This is the value 0, so a kind that was merely zero-initialised reads as a dead browser
    // process. Check the result of get_ProcessFailedKind before acting on the kind, or a failed
    // read would look like the one failure that calls for a new environment and controller.
    PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    // The renderer is still running here but does not respond, unlike the exits around it. The web
    // view object and its registrations still exist.
    PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
    PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
    PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
    PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
    PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
    PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
    PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
    PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Why it failed, where the runtime says so.
enum ProcessFailedReason : int {
    // Also 0, so "no reason known" cannot be told from "unexpected" by the number alone.
    // describe_process_failure takes an optional reason for that: an empty one when the runtime's
    // arguments have no get_Reason, a value otherwise.
    PROCESS_FAILED_REASON_UNEXPECTED = 0,
    PROCESS_FAILED_REASON_UNRESPONSIVE = 1,
    PROCESS_FAILED_REASON_TERMINATED = 2,
    PROCESS_FAILED_REASON_CRASHED = 3,
    PROCESS_FAILED_REASON_LAUNCH_FAILED = 4,
    PROCESS_FAILED_REASON_OUT_OF_MEMORY = 5,
};

// What the runtime does with a permission request: its own prompt (or the
// answer it keeps), allow, or deny.
enum PermissionState : int {
    // A request whose state nobody sets is treated as this one, which can bring up the runtime's
    // prompt. A refusal therefore has to be written with put_State(PERMISSION_STATE_DENY);
    // returning from the handler without doing anything does not refuse.
    PERMISSION_STATE_DEFAULT = 0,
    PERMISSION_STATE_ALLOW = 1,
    PERMISSION_STATE_DENY = 2,
};

// The key message an accelerator key came with.
enum KeyEventKind : int {
    KEY_EVENT_KIND_KEY_DOWN = 0,
    KEY_EVENT_KIND_KEY_UP = 1,
    // The system kinds correspond to WM_SYSKEYDOWN and WM_SYSKEYUP, which Windows sends for keys
    // pressed with Alt held and for F10. Alt+Left therefore comes as SYSTEM_KEY_DOWN, and a
    // handler that looks at KEY_DOWN alone would not see it.
    KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
    KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};

enum ContextMenuItemKind : int {
    CONTEXT_MENU_ITEM_KIND_COMMAND = 0,
    CONTEXT_MENU_ITEM_KIND_CHECK_BOX = 1,
    CONTEXT_MENU_ITEM_KIND_RADIO = 2,
    CONTEXT_MENU_ITEM_KIND_SEPARATOR = 3,
    CONTEXT_MENU_ITEM_KIND_SUBMENU = 4,
};

// Four bytes in the order alpha, red, green, blue; passed by value.
struct ColorArgb {
    // The field order is the memory layout the runtime expects. It differs from COLORREF, which
    // keeps red in its lowest byte and has no alpha, so a colour has to be copied field by field.
    // Opaque red is {255, 255, 0, 0}.
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};
// Both structures are passed by value through the binary interface, where the size decides how the
// argument travels. A padded or widened structure would still compile but hand the runtime
// garbage, so the build stops here instead.
static_assert(sizeof(ColorArgb) == 4);
static_assert(sizeof(EventRegistrationToken) == 8);

// A slot the shell never calls.
#define TANDREL_UNUSED_SLOT(n) \
    virtual HRESULT STDMETHODCALLTYPE unused_slot_##n() { return E_NOTIMPL; }
// Ten of them, slots n0 to n9.
#define TANDREL_UNUSED_SLOTS_TEN(n) \
    TANDREL_UNUSED_SLOT(n##0)       \
    TANDREL_UNUSED_SLOT(n##1)       \
    TANDREL_UNUSED_SLOT(n##2)       \
    TANDREL_UNUSED_SLOT(n##3)       \
    TANDREL_UNUSED_SLOT(n##4)       \
    TANDREL_UNUSED_SLOT(n##5)       \
    TANDREL_UNUSED_SLOT(n##6)       \
    TANDREL_UNUSED_SLOT(n##7)       \
    TANDREL_UNUSED_SLOT(n##8)       \
    TANDREL_UNUSED_SLOT(n##9)

// The handler interfaces below name these types before they are defined. They use pointers alone,
// for which an incomplete type is enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Deferral;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// ---------------------------------------------------------------------------
// Handlers the shell implements

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The identifier is a static member, so it takes no room in the object or its vtable.
    // ComObject compares against it in QueryInterface, and iid_of reads it when a com_ptr asks for
    // another interface.
    static constexpr IID iid = {
        0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    // Invoke follows the three methods of IUnknown and so sits at slot 3, where the runtime calls
    // it. `result` is of use when `error` is a success, and it is borrowed for the length of the
    // call: a handler that keeps the environment must add its own reference, for example with
    // com_ptr::borrow.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* result) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr IID iid = {
        0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    // The answer to CreateCoreWebView2Controller. As with the environment, the controller is
    // borrowed and has to be given a reference before Invoke returns if it is to outlive the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr IID iid = {
        0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    // Adding a script is asynchronous, and this call says that it has been taken in. A page whose
    // navigation starts earlier may run without the script, which is why the first load waits for
    // these answers. `id` is borrowed for the duration of the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr IID iid = {
        0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    // The arguments of this event offer no deferral, so the decision to cancel must be made before
    // Invoke returns. Work that can wait, such as handing the address over, belongs in a task
    // after the event.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr IID iid = {
        0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr IID iid = {
        0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr IID iid = {
        0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    // A response can be set during the call, or later when the handler has taken a deferral from
    // the arguments first. Without either, the runtime goes on with the request itself.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr IID iid = {
        0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    static constexpr IID iid = {
        0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;

struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    static constexpr IID iid = {
        0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
    // The handler is registered through ICoreWebView2_4, so on a runtime whose web view does not
    // answer for that interface there is no such event to subscribe to.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    static constexpr IID iid = {
        0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// Raised on the controller, not on the web view.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
    static constexpr IID iid = {
        0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
    // The sender is a controller, so a callback for this handler has a different first parameter
    // type from those of the web view's events. Registration and removal must likewise go through
    // the controller.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                             ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

struct ICoreWebView2ContextMenuRequestedEventHandler : IUnknown {
    static constexpr IID iid = {
        0x04d3fe1d, 0xab87, 0x42fb, {0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c}};
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ContextMenuRequestedEventArgs* args) = 0;
};

// The options the runtime reads when it creates the environment.
struct ICoreWebView2EnvironmentOptions : IUnknown {
    static constexpr IID iid = {
        0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    // Here the runtime is the caller and the shell the implementer, so all eight methods must be
    // declared, in this order: get_AdditionalBrowserArguments is slot 3 and
    // put_AllowSingleSignOnUsingOSPrimaryAccount slot 10. A string handed out by a getter becomes
    // the runtime's to free and must come from CoTaskMemAlloc, as task_memory_copy provides.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---------------------------------------------------------------------------
// Interfaces the runtime implements

struct ICoreWebView2Deferral : IUnknown {
    static constexpr IID iid = {
        0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}};
    // Ends the wait that a GetDeferral call began. Until it is called the runtime holds the event
    // open, so each path that takes a deferral, failures included, has to reach Complete or the
    // request stays pending.
    virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

struct ICoreWebView2HttpResponseHeaders : IUnknown {
    static constexpr IID iid = {
        0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};
    // Adds a header line to those already there and does not replace one of the same name, so
    // appending a name twice gives two lines.
    virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
};

struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr IID iid = {
        0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
    // Content and status are given when the environment makes the response, so the shell needs no
    // access to slots 3 and 4. The placeholders keep get_Headers at slot 5; without them a call to
    // it would land on get_Content.
    TANDREL_UNUSED_SLOT(3)  // get_Content
    TANDREL_UNUSED_SLOT(4)  // put_Content
    virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr IID iid = {
        0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    // Slots that follow the last method the shell calls can be left out: a call indexes the
    // runtime's own table and does not depend on the declared length. That holds as long as no
    // interface derives from this one, since a derived interface's slots start where the
    // declaration ends.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    // The reference written to an out parameter belongs to the caller. Receiving it with
    // com_ptr::put releases it later; a plain pointer would need its own Release.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    TANDREL_UNUSED_SLOT(4)  // get_Response
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    // For an answer that comes after the event, both the deferral and these arguments must be
    // kept: put_Response is called on the arguments first, then Complete on the deferral.
    // PendingRequest holds the pair for that reason.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr IID iid = {
        0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    // The string is allocated by the runtime and has to be freed with CoTaskMemFree, which
    // TaskString does when its put() is passed here. The other string getters the runtime
    // implements follow the same rule.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    TANDREL_UNUSED_SLOT(5)  // get_IsRedirected
    TANDREL_UNUSED_SLOT(6)  // get_RequestHeaders
    TANDREL_UNUSED_SLOT(7)  // get_Cancel
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    // The same number comes back from get_NavigationId when the navigation completes, which lets
    // the host find the address it remembered at the start. A redirect raises the starting event
    // again under the same id, so an entry stored by id is to be replaced then and not duplicated.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    // Says why a navigation failed, so read it when get_IsSuccess gave FALSE. A status of 0 is
    // WEB_ERROR_STATUS_UNKNOWN and does not mean success.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(WebErrorStatus* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs2 : ICoreWebView2NavigationCompletedEventArgs {
    // Obtained with query() on the event's arguments, which gives null on a runtime that lacks the
    // interface. This iid hides the one inherited from the first version; without it the query
    // would ask for the base interface and then call a slot that object may not have.
    static constexpr IID iid = {
        0xfdf8b738, 0xee1e, 0x4db2, {0xa3, 0x29, 0x8d, 0x7d, 0x7b, 0x74, 0xd7, 0x92}};
    // 0 when no HTTP response came.
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* status) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The shell hands over no window of its own, so slots 4 and 5 stay unused. Setting Handled to
    // TRUE without a new window is what keeps the runtime from opening a pop-up by itself.
    TANDREL_UNUSED_SLOT(4)  // put_NewWindow
    TANDREL_UNUSED_SLOT(5)  // get_NewWindow
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    TANDREL_UNUSED_SLOT(7)  // get_Handled
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    // The address of the document that posted the message. It comes from the runtime and not from
    // the message text, so a handler can decide whose request it is before it parses anything.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    // The page channel sends plain text, so the JSON form is not needed. TryGetWebMessageAsString
    // returns a failure when the page posted something other than a string, and its result has to
    // be checked before the text is used.
    TANDREL_UNUSED_SLOT(4)  // get_WebMessageAsJson
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
    static constexpr IID iid = {
        0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}};
    // Sits at slot 4, right after the inherited get_ProcessFailedKind. Where query() for this
    // interface gives null the kind is still known and the reason is not.
    virtual HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) = 0;
};

struct ICoreWebView2DownloadOperation : IUnknown {
    static constexpr IID iid = {
        0x3d6b6cf2, 0xafe1, 0x44c7, {0xa9, 0x95, 0xc6, 0x51, 0x17, 0x71, 0x43, 0x36}};
    // These six slots are three pairs of event registrations. They put get_Uri, the one property
    // the shell reads from a download, at slot 9.
    TANDREL_UNUSED_SLOT(3)  // add_BytesReceivedChanged
    TANDREL_UNUSED_SLOT(4)  // remove_BytesReceivedChanged
    TANDREL_UNUSED_SLOT(5)  // add_EstimatedEndTimeChanged
    TANDREL_UNUSED_SLOT(6)  // remove_EstimatedEndTimeChanged
    TANDREL_UNUSED_SLOT(7)  // add_StateChanged
    TANDREL_UNUSED_SLOT(8)  // remove_StateChanged
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    static constexpr IID iid = {
        0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};
    virtual HRESULT STDMETHODCALLTYPE
    get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
    // Cancel and Handled are separate decisions: the first stops the download, the second hides
    // the runtime's own download dialog. A download that is to be refused quietly needs both set.
    TANDREL_UNUSED_SLOT(4)  // get_Cancel
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    TANDREL_UNUSED_SLOT(6)  // get_ResultFilePath
    TANDREL_UNUSED_SLOT(7)  // put_ResultFilePath
    TANDREL_UNUSED_SLOT(8)  // get_Handled
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    // Holds the download's decision until Complete: the runtime reads Cancel
    // and Handled then.
    virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
    // The origin of the content that asks.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    // The default state is left in place unless put_State at slot 7 is called, so the state has to
    // be written for an answer of the shell's own to take effect.
    TANDREL_UNUSED_SLOT(4)  // get_PermissionKind
    TANDREL_UNUSED_SLOT(5)  // get_IsUserInitiated
    TANDREL_UNUSED_SLOT(6)  // get_State
    virtual HRESULT STDMETHODCALLTYPE put_State(PermissionState state) = 0;
};

struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
    static constexpr IID iid = {
        0x9f760f8a, 0xfb79, 0x42be, {0x99, 0x90, 0x7b, 0x56, 0x90, 0x0f, 0xa9, 0xc7}};
    virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(KeyEventKind* kind) = 0;
    // A Win32 virtual-key code.
    virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;
    // Setting Handled at slot 8 keeps the key from the web view's own use of it. An accelerator
    // comes with both a down and an up message, so get_KeyEventKind has to be looked at or one key
    // press would trigger its action twice.
    TANDREL_UNUSED_SLOT(5)  // get_KeyEventLParam
    TANDREL_UNUSED_SLOT(6)  // get_PhysicalKeyStatus
    TANDREL_UNUSED_SLOT(7)  // get_Handled
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2ContextMenuItemCollection;

struct ICoreWebView2ContextMenuItem : IUnknown {
    static constexpr IID iid = {
        0x7aed49e3, 0xa93f, 0x497a, {0x81, 0x1c, 0x74, 0x9c, 0x6b, 0x6b, 0x6c, 0x65}};
    // The item's unlocalised name, in lower camel case ("saveAs").
    virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
    TANDREL_UNUSED_SLOT(4)  // get_Label
    TANDREL_UNUSED_SLOT(5)  // get_CommandId
    TANDREL_UNUSED_SLOT(6)  // get_ShortcutKeyDescription
    TANDREL_UNUSED_SLOT(7)  // get_Icon
    virtual HRESULT STDMETHODCALLTYPE get_Kind(ContextMenuItemKind* kind) = 0;
    // The enabled and checked pairs fill slots 9 to 12, so get_Children is slot 13. The collection
    // it returns has the same type as the menu itself, which allows one recursive function to go
    // through submenus.
    TANDREL_UNUSED_SLOT(9)   // put_IsEnabled
    TANDREL_UNUSED_SLOT(10)  // get_IsEnabled
    TANDREL_UNUSED_SLOT(11)  // put_IsChecked
    TANDREL_UNUSED_SLOT(12)  // get_IsChecked
    // A submenu's items; null for any other kind.
    virtual HRESULT STDMETHODCALLTYPE
    get_Children(ICoreWebView2ContextMenuItemCollection** children) = 0;
};

struct ICoreWebView2ContextMenuItemCollection : IUnknown {
    static constexpr IID iid = {
        0xf562a2f5, 0xc415, 0x45cf, {0xb9, 0x09, 0xd4, 0xb7, 0xc1, 0xe2, 0x76, 0xd3}};
    // The count changes as soon as an item is removed, so a loop that removes items must not rely
    // on a count read at its start unless it runs from the end.
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                                      ICoreWebView2ContextMenuItem** item) = 0;
    // The items after the removed one move down by one. With items 0 to 4, removing index 1 makes
    // the former item 2 the new item 1, which a loop counting upwards would skip. Going from the
    // last index to the first avoids this.
    virtual HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) = 0;
};

struct ICoreWebView2ContextMenuTarget : IUnknown {
    static constexpr IID iid = {
        0xb8611d99, 0xeed6, 0x4f3f, {0x90, 0x2c, 0xa1, 0x98, 0x50, 0x2a, 0xd4, 0x72}};
    TANDREL_UNUSED_SLOT(3)  // get_Kind
    TANDREL_UNUSED_SLOT(4)  // get_IsEditable
    TANDREL_UNUSED_SLOT(5)  // get_IsRequestedForMainFrame
    TANDREL_UNUSED_SLOT(6)  // get_PageUri
    TANDREL_UNUSED_SLOT(7)  // get_FrameUri
    virtual HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* has) = 0;
    // Has a meaning when get_HasLinkUri gave TRUE. A right click on an image inside a link can
    // have both a link and a source address, so the two pairs are asked separately.
    virtual HRESULT STDMETHODCALLTYPE get_LinkUri(LPWSTR* uri) = 0;
    TANDREL_UNUSED_SLOT(10)  // get_HasLinkText
    TANDREL_UNUSED_SLOT(11)  // get_LinkText
    virtual HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* has) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SourceUri(LPWSTR* uri) = 0;
};

struct ICoreWebView2ContextMenuRequestedEventArgs : IUnknown {
    static constexpr IID iid = {
        0xa1d309ee, 0xc03f, 0x11eb, {0x85, 0x29, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
    // The returned collection is the menu about to be shown, not a copy of it: removing an item
    // from it during the event removes it from what the user sees.
    virtual HRESULT STDMETHODCALLTYPE
    get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** target) = 0;
};

// The BOOL properties in get/put pairs; the shell turns three of them off.
struct ICoreWebView2Settings : IUnknown {
    static constexpr IID iid = {
        0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    // Each property takes two slots, the getter first. Counting properties from 0, the getter is
    // at slot 3 + 2k and the setter at 4 + 2k. Developer tools are property 4 and so have slots 11
    // and 12; zoom control is property 7, slots 17 and 18; the built-in error page is property 8,
    // slots 19 and 20.
    TANDREL_UNUSED_SLOT(3)   // get_IsScriptEnabled
    TANDREL_UNUSED_SLOT(4)   // put_IsScriptEnabled
    TANDREL_UNUSED_SLOT(5)   // get_IsWebMessageEnabled
    TANDREL_UNUSED_SLOT(6)   // put_IsWebMessageEnabled
    TANDREL_UNUSED_SLOT(7)   // get_AreDefaultScriptDialogsEnabled
    TANDREL_UNUSED_SLOT(8)   // put_AreDefaultScriptDialogsEnabled
    TANDREL_UNUSED_SLOT(9)   // get_IsStatusBarEnabled
    TANDREL_UNUSED_SLOT(10)  // put_IsStatusBarEnabled
    TANDREL_UNUSED_SLOT(11)  // get_AreDevToolsEnabled
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    TANDREL_UNUSED_SLOT(13)  // get_AreDefaultContextMenusEnabled
    TANDREL_UNUSED_SLOT(14)  // put_AreDefaultContextMenusEnabled
    TANDREL_UNUSED_SLOT(15)  // get_AreHostObjectsAllowed
    TANDREL_UNUSED_SLOT(16)  // put_AreHostObjectsAllowed
    TANDREL_UNUSED_SLOT(17)  // get_IsZoomControlEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    TANDREL_UNUSED_SLOT(19)  // get_IsBuiltInErrorPageEnabled
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
    static constexpr IID iid = {
        0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    // The address of the document the web view currently shows, in a string the caller frees. It
    // can differ from the address last passed to Navigate, after a redirect or a link for example.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    TANDREL_UNUSED_SLOT(6)  // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    // Takes the token that the matching add method wrote, passed by value. The token has a meaning
    // just for this event on this object, so a removal must be paired with the object and event it
    // was registered on.
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
    // Slots 9 to 14 are three event pairs. With them, add_NavigationCompleted is slot 15; dropping
    // or adding one line would shift each later method here and in the interfaces derived from
    // this one.
    TANDREL_UNUSED_SLOT(9)
    TANDREL_UNUSED_SLOT(10)
    TANDREL_UNUSED_SLOT(11)
    TANDREL_UNUSED_SLOT(12)
    TANDREL_UNUSED_SLOT(13)
    TANDREL_UNUSED_SLOT(14)
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
    TANDREL_UNUSED_SLOT(17)
    TANDREL_UNUSED_SLOT(18)
    TANDREL_UNUSED_SLOT(19)
    TANDREL_UNUSED_SLOT(20)
    TANDREL_UNUSED_SLOT(21)
    TANDREL_UNUSED_SLOT(22)
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
        ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
    // Returns at once; the outcome comes through `handler`. The script then runs in each document
    // created afterwards, before the page's own scripts, and does not touch a document that is
    // already loaded.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    TANDREL_UNUSED_SLOT(28)
    TANDREL_UNUSED_SLOT(29)
    TANDREL_UNUSED_SLOT(30)
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
    // The text must be valid JSON, or the call fails and the page gets nothing. The page receives
    // the parsed value, so a reply built as {"id":7,"error":"..."} arrives as an object and not as
    // a string.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
    TANDREL_UNUSED_SLOT(33)
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
    TANDREL_UNUSED_SLOT(36)
    TANDREL_UNUSED_SLOT(37)
    TANDREL_UNUSED_SLOT(38)
    TANDREL_UNUSED_SLOT(39)
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
    TANDREL_UNUSED_SLOT(42)
    TANDREL_UNUSED_SLOT(43)
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
    TANDREL_UNUSED_SLOT(46)
    TANDREL_UNUSED_SLOT(47)
    TANDREL_UNUSED_SLOT(48)
    TANDREL_UNUSED_SLOT(49)
    TANDREL_UNUSED_SLOT(50)
    TANDREL_UNUSED_SLOT(51)
    TANDREL_UNUSED_SLOT(52)
    TANDREL_UNUSED_SLOT(53)
    TANDREL_UNUSED_SLOT(54)
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
    // The event is raised for requests that match at least one filter. A handler registered
    // without a filter hears nothing, so both calls are needed for an address to be served.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                                    WebResourceContext context) = 0;
};

// The 4th link of the web view's chain, on runtimes from 1.0.902 on: the
// DownloadStarting event. Slots 58 to 60 are the last ones of ICoreWebView2,
// which the declaration above leaves out; 61 to 74 belong to the links
// between (the 2nd, the 3rd and the 4th's FrameCreated).
struct ICoreWebView2_4 : ICoreWebView2 {
    // Hides the iid inherited from ICoreWebView2. iid_of<ICoreWebView2_4> would otherwise compile
    // and give the base identifier, and the query would hand back a pointer on which slot 75 need
    // not exist.
    static constexpr IID iid = {
        0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
    // Placeholder numbers must continue from the base and never repeat one of its numbers. A
    // second unused_slot_43, say, would override the inherited method instead of adding an entry,
    // and the later methods would all move up by one.
    TANDREL_UNUSED_SLOT(58)  // RemoveWebResourceRequestedFilter
    TANDREL_UNUSED_SLOT(59)  // add_WindowCloseRequested
    TANDREL_UNUSED_SLOT(60)  // remove_WindowCloseRequested
    TANDREL_UNUSED_SLOT(61)
    TANDREL_UNUSED_SLOT(62)
    TANDREL_UNUSED_SLOT(63)
    TANDREL_UNUSED_SLOT(64)
    TANDREL_UNUSED_SLOT(65)
    TANDREL_UNUSED_SLOT(66)
    TANDREL_UNUSED_SLOT(67)
    TANDREL_UNUSED_SLOT(68)
    TANDREL_UNUSED_SLOT(69)
    TANDREL_UNUSED_SLOT(70)
    TANDREL_UNUSED_SLOT(71)
    TANDREL_UNUSED_SLOT(72)
    TANDREL_UNUSED_SLOT(73)  // add_FrameCreated
    TANDREL_UNUSED_SLOT(74)  // remove_FrameCreated
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
        ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// The 11th link, on runtimes from 1.0.1185 on: the ContextMenuRequested
// event. Slots 77 to 98 belong to the links between.
struct ICoreWebView2_11 : ICoreWebView2_4 {
    static constexpr IID iid = {
        0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};
    // Three single slots, ten from the macro (80 to 89) and ten more single ones up to 99 put
    // add_ContextMenuRequested at slot 100. TANDREL_UNUSED_SLOTS_TEN(8) builds its numbers by
    // joining a digit to its argument, so the single slots lead up to a multiple of ten.
    TANDREL_UNUSED_SLOT(77)
    TANDREL_UNUSED_SLOT(78)
    TANDREL_UNUSED_SLOT(79)
    TANDREL_UNUSED_SLOTS_TEN(8)
    TANDREL_UNUSED_SLOT(90)
    TANDREL_UNUSED_SLOT(91)
    TANDREL_UNUSED_SLOT(92)
    TANDREL_UNUSED_SLOT(93)
    TANDREL_UNUSED_SLOT(94)
    TANDREL_UNUSED_SLOT(95)
    TANDREL_UNUSED_SLOT(96)
    TANDREL_UNUSED_SLOT(97)
    TANDREL_UNUSED_SLOT(98)
    TANDREL_UNUSED_SLOT(99)  // CallDevToolsProtocolMethodForSession
    virtual HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
        ICoreWebView2ContextMenuRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) = 0;
};

// The 22nd link, on newer runtimes only: a resource filter that also sees
// the requests of frames of other origins and of workers. Slots 102 to 122
// belong to the links between.
struct ICoreWebView2_22 : ICoreWebView2_11 {
    static constexpr IID iid = {
        0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}};
    // Slots 102 to 109 come one by one, TANDREL_UNUSED_SLOTS_TEN(11) gives 110 to 119, and three
    // more reach 122. The method the shell calls is then slot 123. On a runtime without this
    // interface, query() gives null and the plain filter of ICoreWebView2 remains.
    TANDREL_UNUSED_SLOT(102)
    TANDREL_UNUSED_SLOT(103)
    TANDREL_UNUSED_SLOT(104)
    TANDREL_UNUSED_SLOT(105)
    TANDREL_UNUSED_SLOT(106)
    TANDREL_UNUSED_SLOT(107)
    TANDREL_UNUSED_SLOT(108)
    TANDREL_UNUSED_SLOT(109)
    TANDREL_UNUSED_SLOTS_TEN(11)
    TANDREL_UNUSED_SLOT(120)
    TANDREL_UNUSED_SLOT(121)
    TANDREL_UNUSED_SLOT(122)
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, WebResourceContext context, WebResourceRequestSourceKinds kinds) = 0;
};

struct ICoreWebView2Controller : IUnknown {
    static constexpr IID iid = {
        0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    TANDREL_UNUSED_SLOT(3)  // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    // The bounds are a rectangle in the parent window's client area, passed by value. The web view
    // does not follow its parent by itself, so a resized window has to call put_Bounds again.
    TANDREL_UNUSED_SLOT(5)  // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    TANDREL_UNUSED_SLOT(7)
    TANDREL_UNUSED_SLOT(8)
    TANDREL_UNUSED_SLOT(9)
    TANDREL_UNUSED_SLOT(10)
    TANDREL_UNUSED_SLOT(11)
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    TANDREL_UNUSED_SLOT(13)
    TANDREL_UNUSED_SLOT(14)
    TANDREL_UNUSED_SLOT(15)
    TANDREL_UNUSED_SLOT(16)
    TANDREL_UNUSED_SLOT(17)
    TANDREL_UNUSED_SLOT(18)
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
        ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
    TANDREL_UNUSED_SLOT(21)
    TANDREL_UNUSED_SLOT(22)
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Shuts the web view down and releases its browser resources, whatever references are still
    // held. Calls on the web view fail from then on, so registrations have to be removed and
    // waiting requests answered before it.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Gives the web view that belongs to this controller, with a reference for the caller. It does
    // not replace the controller: visibility, bounds, focus and closing stay with the controller,
    // so both are kept.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr IID iid = {
        0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    // The setter accepts a fully opaque or fully transparent colour and refuses an alpha in
    // between. An alpha of 255 is therefore used whatever the colour's own alpha is.
    TANDREL_UNUSED_SLOT(26)  // get_DefaultBackgroundColor
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(ColorArgb color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr IID iid = {
        0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // A success here means just that the creation has started. The controller or the failure
    // arrives later at `handler` through the message loop of the calling thread, so a thread that
    // blocks without dispatching messages would wait for ever.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Makes a response without sending it; put_Response on the request's arguments does that.
    // `headers` is one text with the header lines separated by line breaks, and further ones can
    // be added through get_Headers.
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
};

#undef TANDREL_UNUSED_SLOTS_TEN
#undef TANDREL_UNUSED_SLOT

// The runtime's own entry point in its engine library.
using CreateEnvironmentEntry =
    HRESULT(STDAPICALLTYPE*)(bool, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// ---------------------------------------------------------------------------
// Interface identifiers

template <class T>
inline const IID& iid_of() noexcept {
    // Lookup goes through the member name, so an interface that forgot its own iid would silently
    // yield its base's. Each derived interface here has to declare one.
    return T::iid;
}
template <>
inline const IID& iid_of<IUnknown>() noexcept {
    // IUnknown comes from the Windows headers and has no iid member, so the general template would
    // not compile for it.
    return IID_IUnknown;
}

// ---------------------------------------------------------------------------
// com_ptr<T>: one owned reference.

template <class T>
class com_ptr {
public:
    com_ptr() = default;
    // Implicit, so that a function can return nullptr and a com_ptr can be cleared by assignment.
    com_ptr(std::nullptr_t) noexcept {}
    com_ptr(const com_ptr& other) noexcept : pointer_(other.pointer_) { add_ref(); }
    com_ptr(com_ptr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    // The parameter is taken by value, so it is copied or moved before anything changes. After the
    // swap it holds the old pointer and releases it at the end of the call. Assigning a com_ptr to
    // itself works too: the copy's extra reference keeps the object alive meanwhile.
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~com_ptr() { reset(); }

    // Takes a reference the caller already holds.
    static com_ptr adopt(T* pointer) noexcept {
        // Leaves the count as it is. Use it for a new object that starts at one reference or for a
        // reference already received; adopting a borrowed pointer, such as an Invoke argument,
        // would release it once too often.
        com_ptr result;
        result.pointer_ = pointer;
        return result;
    }
    // Adds a reference of its own to a borrowed pointer.
    static com_ptr borrow(T* pointer) noexcept {
        // For pointers the runtime lends during a callback. adopt alone would take the caller's
        // reference, so the one added here balances the Release in the destructor. A null pointer
        // stays null, since add_ref checks for it.
        com_ptr result = adopt(pointer);
        result.add_ref();
        return result;
    }

    T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // For an out parameter: drops the current reference first.
    T** put() noexcept {
        // Without this reset a second use of the same com_ptr as an out parameter would overwrite
        // the pointer and leak its reference. It also leaves null behind when the callee fails
        // without writing.
        reset();
        return &pointer_;
    }
    void reset() noexcept {
        // The member is cleared before Release is called. If releasing the last reference runs
        // code that comes back to this com_ptr, it finds null and cannot release the object a
        // second time.
        if (T* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
    }

    // The same object as interface U, or null when it has none.
    template <class U>
    com_ptr<U> query() const noexcept {
        com_ptr<U> result;
        if (pointer_ != nullptr) {
            // The HRESULT is not needed: a failed QueryInterface writes null, and on success the
            // reference it added is already owned by `result`. Callers test the returned com_ptr,
            // which is how optional interfaces of newer runtimes are detected.
            pointer_->QueryInterface(iid_of<U>(), reinterpret_cast<void**>(result.put()));
        }
        return result;
    }

private:
    void add_ref() noexcept {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    T* pointer_ = nullptr;
};

// ---------------------------------------------------------------------------
// Objects of our own that the runtime holds

// Reference counting and QueryInterface for IUnknown and the one interface I.
template <class I>
class ComObject : public I {
public:
    ComObject() = default;
    // The object's identity is its address and its count belongs to that address. A copy would
    // carry callers' expectations of neither, so copying is ruled out.
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, I::iid)) {
            *object = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        // The result of the decrement is kept in a local because `references_` is gone after the
        // delete. Being atomic, the decrement gives 0 to exactly one caller even when two threads
        // release at once.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Virtual, so that `delete this` in Release destroys the derived object with its members. It
    // is declared here, after the slots of I, so the entries it adds do not move those the runtime
    // calls. Protected, so that outside code cannot delete the object past its count.
    virtual ~ComObject() = default;

private:
    // Starts at 1 for the creator, who must adopt the pointer. Starting from 1 and borrowing
    // instead would leave a count of 2 with one owner, and the object would never be freed.
    std::atomic<ULONG> references_{1};
};

// A handler whose Invoke calls `callback`; exceptions end there as E_FAIL.
template <class I, class... Args>
class Handler final : public ComObject<I> {
public:
    using Callback = std::function<HRESULT(Args...)>;
    // What the callback captured lives as long as the handler, until the runtime and the shell
    // have both let go. A callback holding a strong reference to an object that in turn keeps the
    // handler would form a cycle.
    explicit Handler(Callback callback) : callback_(std::move(callback)) {}

    // Args must match the parameters of I's Invoke exactly; if they differ, `override` does not
    // compile. The arguments are passed as the borrowed pointers they are.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
        try {
            // An empty std::function would throw when called, so it is answered with S_OK instead.
            return callback_ ? callback_(args...) : S_OK;
        } catch (...) {
            // A C++ exception must not cross into the runtime, and since Invoke is noexcept an
            // escaping one would end the process. The runtime sees a failed call and the details
            // are lost, so a callback that wants its error reported has to do that itself.
            return E_FAIL;
        }
    }

private:
    Callback callback_;
};

// Makes a handler with one reference, owned by the result.
template <class H>
com_ptr<H> make_handler(typename H::Callback callback) {
    // adopt matches the count of 1 a new object starts with. After the handler is passed to an add
    // method, which takes a reference of its own, the returned com_ptr may go out of scope.
    return com_ptr<H>::adopt(new H(std::move(callback)));
}

using EnvironmentCompletedHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
            ICoreWebView2Environment*>;
using ControllerCompletedHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
            ICoreWebView2Controller*>;
using ScriptAddedHandler =
    Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStartingHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
            ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
            ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequestedHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2NewWindowRequestedEventArgs*>;
using WebResourceRequestedHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2WebResourceRequestedEventArgs*>;
using WebMessageReceivedHandler =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
            ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                     ICoreWebView2ProcessFailedEventArgs*>;

using DownloadStartingHandler = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2DownloadStartingEventArgs*>;
using PermissionRequestedHandler =
    Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2PermissionRequestedEventArgs*>;
using AcceleratorKeyPressedHandler =
    Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
            ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using ContextMenuRequestedHandler =
    Handler<ICoreWebView2ContextMenuRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2ContextMenuRequestedEventArgs*>;

// A copy of `text` in memory from CoTaskMemAlloc, for the runtime to free;
// null for an empty text or when memory runs out.
LPWSTR task_memory_copy(const std::wstring& text) noexcept;

// A string the runtime allocated, freed with CoTaskMemFree.
class TaskString {
public:
    TaskString() = default;
    // Two copies would free the same memory twice.
    TaskString(const TaskString&) = delete;
    TaskString& operator=(const TaskString&) = delete;
    ~TaskString() { CoTaskMemFree(text_); }

    LPWSTR* put() noexcept {
        // Frees the earlier string first, so one TaskString can serve several getters in turn.
        // CoTaskMemFree accepts null, and the exchange leaves null for view() if the getter then
        // fails without writing.
        CoTaskMemFree(std::exchange(text_, nullptr));
        return &text_;
    }
    // A null pointer reads as empty text, because a wstring_view must not be built from null. The
    // view points into this object's memory and ends with the next put() or with the object, so
    // copy the text if it is to be kept.
    std::wstring_view view() const noexcept { return text_ == nullptr ? L"" : text_; }

private:
    LPWSTR text_ = nullptr;
};

// The environment options: the additional browser arguments, nothing else.
// Unset strings read as null; the setters keep what they are given.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    // The object starts with one reference like other ComObjects, so its creator adopts it before
    // passing it to the runtime as the IUnknown options argument.
    explicit EnvironmentOptions(std::wstring browser_arguments)
        : browser_arguments_(std::move(browser_arguments)) {}

    // The overrides are noexcept because the runtime calls them directly and there is no catch
    // around them as in Handler::Invoke. An exception that escaped an implementation, from a
    // failed allocation for example, would end the process.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) noexcept override;
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) noexcept override;
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) noexcept override;
    HRESULT STDMETHODCALLTYPE
    get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) noexcept override;
    HRESULT STDMETHODCALLTYPE
    put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) noexcept override;

private:
    // An empty string is the unset state, with no flag beside it: task_memory_copy turns empty
    // text into null. Setting a property to an empty text and never setting it therefore look the
    // same to the runtime.
    std::wstring browser_arguments_;
    std::wstring language_;
    std::wstring target_version_;
    // A BOOL and not a bool, since the getter writes a four-byte BOOL through the runtime's
    // pointer. FALSE applies unless the setter is called.
    BOOL single_sign_on_ = FALSE;
};

}  // namespace tandrel::shell::webview2
