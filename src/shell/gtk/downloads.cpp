// Downloads on WebKitGTK: each download the program's handler lets through
// is saved in the user's download folder under a name of its own that no
// other file has, written beside it under a temporary name and renamed onto
// it when complete; the user is told the result by a desktop notification.
//
// The final name is claimed when the download starts writing: created empty
// with O_EXCL, the first free one of "report.csv", "report (1).csv", ..., so
// two downloads of one name, or a file that appears meanwhile, never meet.
// A download that fails or is cancelled removes its temporary file and its
// claim; nothing else in the folder is ever written over or removed.
#include "core/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/native.h"
#include "shell/trace.h"

namespace tandrel::shell {
namespace {

// The application action that opens a saved file with the desktop's default
// handler, its target the file's URI; a notification's default action.
constexpr char OPEN_ACTION[] = "open-download";

// The key under which a network session owns its Downloads, and a download
// its Download.
constexpr char DOWNLOADS_KEY[] = "tandrel-downloads";
constexpr char DOWNLOAD_KEY[] = "tandrel-download";

// How many numbered names are tried before a download gives up.
constexpr unsigned MAX_NUMBER = 9999;

// What every download of one network session shares.
struct Downloads {
    AppHandle app;
    DownloadHandler on_download;
    unsigned count = 0;  // downloads so far, for the notifications' ids
};

// One download, owned by its WebKitDownload.
struct Download {
    Downloads* downloads;  // owned by the network session, which outlives it
    unsigned number;
    std::string folder;
    std::string name{};  // the name the file is saved under (its claim's)
    std::string claim{};
    std::string temporary{};
    dev_t claim_device = 0;
    ino_t claim_inode = 0;
    // The handler refused it: it ends cancelled, and says nothing.
    bool refused = false;
    std::optional<std::string> failure{};
};

Download& download_of(WebKitDownload* download) noexcept {
    return *static_cast<Download*>(g_object_get_data(G_OBJECT(download), DOWNLOAD_KEY));
}

void delete_download(gpointer data) noexcept { delete static_cast<Download*>(data); }

void delete_downloads(gpointer data) noexcept { delete static_cast<Downloads*>(data); }

// The user's download folder, created when it is named but missing; the
// home folder when there is none or it cannot be made.
std::string download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder != nullptr && g_mkdir_with_parents(folder, 0700) == 0) return folder;
    return g_get_home_dir();
}

std::string join(const std::string& folder, const std::string& name) {
    g_autofree char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
    return path;
}

// Whether `path` is still the empty file the claim created.
bool is_own_claim(const Download& download) noexcept {
    struct stat status {};
    return lstat(download.claim.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size == 0 && status.st_dev == download.claim_device &&
           status.st_ino == download.claim_inode;
}

// Claims the first free numbered name of `name` in the download's folder.
// The error's text when none can be made.
std::optional<std::string> claim_name(Download& download, const std::string& name) {
    for (unsigned n = 0; n <= MAX_NUMBER; ++n) {
        std::string candidate = numbered_name(name, n);
        std::string path = join(download.folder, candidate);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            const int error = errno;
            return std::string("cannot create a file in ") + download.folder + ": " +
                   g_strerror(error);
        }
        struct stat status {};
        fstat(fd, &status);
        close(fd);
        download.name = std::move(candidate);
        download.claim = std::move(path);
        download.claim_device = status.st_dev;
        download.claim_inode = status.st_ino;
        return std::nullopt;
    }
    return "every name up to " + numbered_name(name, MAX_NUMBER) + " is taken";
}

// The temporary file beside the claim, created empty so that no other file
// has its name.
std::optional<std::string> make_temporary(Download& download) {
    g_autofree char* pattern =
        g_strdup_printf("%s/.%s.part-XXXXXX", download.folder.c_str(), download.name.c_str());
    const int fd = g_mkstemp_full(pattern, O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        return std::string("cannot create a file in ") + download.folder + ": " + g_strerror(error);
    }
    close(fd);
    download.temporary = pattern;
    return std::nullopt;
}

// Removes what the download has made: its temporary file and its claim,
// when the claim is still the empty file it created.
void remove_traces(Download& download) noexcept {
    if (!download.temporary.empty()) unlink(download.temporary.c_str());
    if (!download.claim.empty() && is_own_claim(download)) unlink(download.claim.c_str());
    download.temporary.clear();
    download.claim.clear();
}

// The display name of the folder the files go to ("Downloads").
std::string folder_name(const std::string& folder) {
    g_autofree char* name = g_filename_display_basename(folder.c_str());
    return name;
}

void notify(const Download& download, const std::string& title, const std::string& body,
            const std::string& saved_path) {
    GtkApplication* gtk = download.downloads->app->gtk;
    if (gtk == nullptr) return;
    g_autoptr(GNotification) notification = g_notification_new(title.c_str());
    if (!body.empty()) g_notification_set_body(notification, body.c_str());
    if (!saved_path.empty()) {
        g_autofree char* uri = g_filename_to_uri(saved_path.c_str(), nullptr, nullptr);
        if (uri != nullptr) {
            g_notification_set_default_action_and_target(
                notification, (std::string("app.") + OPEN_ACTION).c_str(), "s", uri);
        }
    }
    const std::string id = "download-" + std::to_string(download.number);
    g_application_send_notification(G_APPLICATION(gtk), id.c_str(), notification);
}

void notify_failure(const Download& download, const std::string& name, const std::string& reason) {
    trace("download failed", reason);
    notify(download, name + " was not saved", reason, {});
}

// The address WebKit fetches for the download now: its response's once it
// has one (after every redirect), its request's before.
std::optional<Url> download_address(WebKitDownload* download) {
    const char* uri = nullptr;
    if (WebKitURIResponse* response = webkit_download_get_response(download)) {
        uri = webkit_uri_response_get_uri(response);
    } else if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        uri = webkit_uri_request_get_uri(request);
    }
    if (uri == nullptr) return std::nullopt;
    auto parsed = parse_url(uri);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Asks the program's handler about the download's address; a refused (or
// unparsable) one is cancelled. Whether it goes on.
bool allowed(WebKitDownload* webkit_download, Download& download) {
    if (download.refused) return false;
    const std::optional<Url> address = download_address(webkit_download);
    trace("download", address ? address->href() : std::string("(no address)"));
    // WebKit names no gesture for a download.
    WebKitWebView* web_view = webkit_download_get_web_view(webkit_download);
    const Initiator initiator = web_view != nullptr ? initiator_now(web_view, false) : Initiator{};
    if (address && download.downloads->on_download &&
        download.downloads->on_download(*address, initiator)) {
        return true;
    }
    download.refused = true;
    webkit_download_cancel(webkit_download);
    return false;
}

gboolean on_decide_destination(WebKitDownload* webkit_download, gchar* suggested,
                               gpointer) noexcept {
    try {
        Download& download = download_of(webkit_download);
        if (!allowed(webkit_download, download)) return TRUE;
        const std::string name = safe_download_name(suggested != nullptr ? suggested : "");
        std::optional<std::string> error = claim_name(download, name);
        if (!error) error = make_temporary(download);
        if (error) {
            download.failure = *error;
            remove_traces(download);
            webkit_download_cancel(webkit_download);
            return TRUE;
        }
        // The temporary file is the download's own, made empty above.
        webkit_download_set_allow_overwrite(webkit_download, TRUE);
        webkit_download_set_destination(webkit_download, download.temporary.c_str());
    } catch (...) {
        webkit_download_cancel(webkit_download);
    }
    return TRUE;
}

void on_failed(WebKitDownload* webkit_download, GError* error, gpointer) noexcept {
    try {
        Download& download = download_of(webkit_download);
        // Cancelled before anything was saved, not by us: its navigation was
        // refused (and handed over) or replaced; nothing to tell.
        if (!download.failure && download.claim.empty() &&
            (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
             g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                             WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))) {
            download.refused = true;
            return;
        }
        if (!download.failure) {
            download.failure = error != nullptr && error->message != nullptr
                                   ? std::string(error->message)
                                   : std::string("the download failed");
        }
    } catch (...) {
        // Reported as finished without a reason.
    }
}

// Puts the complete file under its claimed name; when the claim is no
// longer the empty file made for it, under the next free name.
std::optional<std::string> move_into_place(Download& download) {
    if (!is_own_claim(download)) {
        download.claim.clear();
        if (std::optional<std::string> error = claim_name(download, download.name)) return error;
    }
    if (std::rename(download.temporary.c_str(), download.claim.c_str()) != 0) {
        const int error = errno;
        return std::string("cannot rename the file in ") + download.folder + ": " +
               g_strerror(error);
    }
    download.temporary.clear();
    return std::nullopt;
}

void on_finished(WebKitDownload* webkit_download, gpointer) noexcept {
    try {
        Download& download = download_of(webkit_download);
        if (download.refused) {
            remove_traces(download);
            return;
        }
        const std::string name = download.name;
        if (!download.failure && download.temporary.empty()) {
            download.failure = "nothing was received";
        }
        if (!download.failure) download.failure = move_into_place(download);
        if (download.failure) {
            remove_traces(download);
            notify_failure(download, name.empty() ? std::string("A download") : name,
                           *download.failure);
            return;
        }
        const std::string saved = download.claim;
        download.claim.clear();
        trace("download saved", saved);
        notify(download, download.name + " saved to " + folder_name(download.folder), {}, saved);
    } catch (...) {
        // Nothing more is said.
    }
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* webkit_download,
                         gpointer data) noexcept {
    try {
        auto& downloads = *static_cast<Downloads*>(data);
        auto* download = new Download{&downloads, ++downloads.count, download_folder()};
        g_object_set_data_full(G_OBJECT(webkit_download), DOWNLOAD_KEY, download, delete_download);
        g_signal_connect(webkit_download, "decide-destination", G_CALLBACK(on_decide_destination),
                         nullptr);
        g_signal_connect(webkit_download, "failed", G_CALLBACK(on_failed), nullptr);
        g_signal_connect(webkit_download, "finished", G_CALLBACK(on_finished), nullptr);
        allowed(webkit_download, *download);
    } catch (...) {
        webkit_download_cancel(webkit_download);
    }
}

void on_open_download(GSimpleAction*, GVariant* target, gpointer data) noexcept {
    try {
        if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) return;
        (void)open_address(*static_cast<const AppHandle*>(data),
                           g_variant_get_string(target, nullptr));
    } catch (...) {
        // Nothing is opened.
    }
}

void delete_app_handle(gpointer data, GClosure*) noexcept { delete static_cast<AppHandle*>(data); }

// The application's action that opens a saved file, added once.
void add_open_action(const AppHandle& app) {
    if (app->gtk == nullptr ||
        g_action_map_lookup_action(G_ACTION_MAP(app->gtk), OPEN_ACTION) != nullptr) {
        return;
    }
    g_autoptr(GSimpleAction) action = g_simple_action_new(OPEN_ACTION, G_VARIANT_TYPE_STRING);
    g_signal_connect_data(action, "activate", G_CALLBACK(on_open_download), new AppHandle(app),
                          delete_app_handle, G_CONNECT_DEFAULT);
    g_action_map_add_action(G_ACTION_MAP(app->gtk), G_ACTION(action));
}

// ---------------------------------------------------------------------------
// The context menu's downloads
//
// WebKit fetches the context menu's "Download Linked File", "Save Image As"
// and the media's download items from the network process directly: the
// request is on its way before "download-started" is emitted, and its
// redirects are followed without a question, so neither a refused address
// nor a redirect to one could be stopped there. Those items are replaced by
// ones of our own: a refused address goes to the program's handler, which
// hands it over; an allowed one of the page's own origin is downloaded by a
// link with the download attribute, whose requests, redirects included, the
// navigation guard sees like every navigation's; an allowed one of another
// origin (where the attribute does nothing) through WebKit's own download.

constexpr char MENU_ACTION[] = "tandrel-download-from-menu";
constexpr char MENU_ACTION_KEY[] = "tandrel-download-menu-action";

// Clicks a link to `address` with the download attribute, in a world of our
// own so that no page script sees its variables.
constexpr char DOWNLOAD_LINK_SCRIPT[] = R"js(const link = document.createElement('a');
link.href = address;
link.download = '';
link.style.display = 'none';
document.documentElement.appendChild(link);
link.click();
link.remove();
)js";
constexpr char DOWNLOAD_WORLD[] = "tandrel-downloads";

void on_script_done(GObject* web_view, GAsyncResult* result, gpointer) noexcept {
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(web_view), result, &error);
    if (error != nullptr) trace("download link failed", error->message);
}

bool same_origin_as_page(WebKitWebView* web_view, const Url& address) {
    const char* page = webkit_web_view_get_uri(web_view);
    if (page == nullptr) return false;
    auto parsed = parse_url(page);
    return parsed && same_origin(*parsed, address);
}

void on_download_from_menu(GSimpleAction*, GVariant* target, gpointer data) noexcept {
    try {
        auto* web_view = static_cast<WebKitWebView*>(data);
        if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) return;
        const char* uri = g_variant_get_string(target, nullptr);
        auto address = parse_url(uri);
        auto* downloads = static_cast<Downloads*>(g_object_get_data(
            G_OBJECT(webkit_web_view_get_network_session(web_view)), DOWNLOADS_KEY));
        trace("download from the menu", uri);
        if (!address || downloads == nullptr || !downloads->on_download ||
            !downloads->on_download(*address, initiator_now(web_view, true))) {
            return;
        }
        if (!same_origin_as_page(web_view, *address)) {
            g_autoptr(WebKitDownload) download = webkit_web_view_download_uri(web_view, uri);
            return;
        }
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "address", "s", uri);
        webkit_web_view_call_async_javascript_function(
            web_view, DOWNLOAD_LINK_SCRIPT, -1, g_variant_dict_end(&arguments), DOWNLOAD_WORLD,
            nullptr, nullptr, on_script_done, nullptr);
    } catch (...) {
        // Nothing is downloaded.
    }
}

// The address a download item of the menu saves, and that item's words.
struct MenuDownload {
    const char* address;
    const char* label;
};

std::optional<MenuDownload> menu_download(WebKitContextMenuAction action,
                                          WebKitHitTestResult* hit) noexcept {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return MenuDownload{webkit_hit_test_result_get_link_uri(hit), "Download Linked File"};
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return MenuDownload{webkit_hit_test_result_get_image_uri(hit), "Save Image As"};
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
            return MenuDownload{webkit_hit_test_result_get_media_uri(hit), "Download Video"};
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return MenuDownload{webkit_hit_test_result_get_media_uri(hit), "Download Audio"};
        default:
            return std::nullopt;
    }
}

}  // namespace

void route_menu_downloads(WebKitWebView* web_view, WebKitContextMenu* menu,
                          WebKitHitTestResult* hit) {
    auto* action = static_cast<GAction*>(g_object_get_data(G_OBJECT(web_view), MENU_ACTION_KEY));
    guint position = 0;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        entry = entry->next;
        const std::optional<MenuDownload> download =
            menu_download(webkit_context_menu_item_get_stock_action(item), hit);
        if (!download) continue;
        webkit_context_menu_remove(menu, item);
        if (download->address != nullptr && action != nullptr) {
            webkit_context_menu_insert(
                menu,
                webkit_context_menu_item_new_from_gaction(action, download->label,
                                                          g_variant_new_string(download->address)),
                static_cast<gint>(position));
        } else {
            --position;
        }
    }
}

namespace {

void guard_menu_downloads(WebKitWebView* web_view) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(MENU_ACTION, G_VARIANT_TYPE_STRING);
    // The web view owns the action, which refers to it without a reference.
    g_signal_connect(action, "activate", G_CALLBACK(on_download_from_menu), web_view);
    g_object_set_data_full(G_OBJECT(web_view), MENU_ACTION_KEY, g_object_ref(action),
                           g_object_unref);
}

}  // namespace

void connect_downloads(const AppHandle& app, WebKitWebView* web_view, DownloadHandler on_download) {
    add_open_action(app);
    WebKitNetworkSession* session = webkit_web_view_get_network_session(web_view);
    auto* downloads = new Downloads{app, std::move(on_download)};
    g_object_set_data_full(G_OBJECT(session), DOWNLOADS_KEY, downloads, delete_downloads);
    g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), downloads);
    guard_menu_downloads(web_view);
}

}  // namespace tandrel::shell
