// The web view's profile on WebKitGTK: the profile folder, the persistent
// network session in it, and the repair of a cookie store that is not a
// database.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "shell/gtk/web_view_state.h"

namespace tandrel::shell {
namespace {

// A cookie store that is not an SQLite database (damaged, or written over by
// something else) would leave WebKit keeping no cookie at all from then on,
// with a warning in its network process's log only: the file is set aside
// under a name of its own, kept as it is, and WebKit starts a new store.
// Nothing is done to an empty file, which SQLite reads as an empty database.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};

void set_aside_if_damaged(const char* cookies) {
    g_autoptr(GFile) file = g_file_new_for_path(cookies);
    g_autoptr(GFileInputStream) input = g_file_read(file, nullptr, nullptr);
    if (input == nullptr) return;  // none yet, or WebKit will say why
    char header[SQLITE_HEADER.size()] = {};
    gsize read = 0;
    if (!g_input_stream_read_all(G_INPUT_STREAM(input), header, sizeof header, &read, nullptr,
                                 nullptr)) {
        return;
    }
    if (read == 0 || std::string_view(header, read) == SQLITE_HEADER) return;
    g_autoptr(GDateTime) now = g_date_time_new_now_utc();
    g_autofree char* stamp = g_date_time_format(now, "%Y%m%dT%H%M%SZ");
    g_autofree char* aside = g_strdup_printf("%s.damaged-%s", cookies, stamp);
    if (std::rename(cookies, aside) != 0) {
        const int error = errno;
        g_printerr(
            "tandrel: warning: the cookie store %s is not a database and cannot be set "
            "aside (%s): no cookie will be kept\n",
            cookies, g_strerror(error));
        return;
    }
    g_printerr(
        "tandrel: warning: the cookie store %s was not a database: it is kept as %s, and "
        "a new one is started\n",
        cookies, aside);
}

// The HTTP cache's folder, $XDG_CACHE_HOME/<identifier> (by default
// ~/.cache/<identifier>), apart from the profile so that backups and roaming
// copies of the data folder leave it out. Created private like the profile;
// when it cannot be, WebKit caches nothing on disk, which costs only speed.
std::string cache_folder(const std::string& identifier) {
    g_autofree char* folder = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    if (g_mkdir_with_parents(folder, 0700) != 0) {
        const int error = errno;
        g_printerr(
            "tandrel: warning: cannot create the cache folder %s (%s): nothing is cached "
            "on disk\n",
            folder, g_strerror(error));
    }
    return folder;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) noexcept {
    if (std::remove(path) != 0) {
        const int error = errno;
        g_printerr("tandrel: warning: cannot remove %s of the old cache folder: %s\n", path,
                   g_strerror(error));
    }
    return 0;  // the rest is removed all the same
}

// The cache was once kept in the profile folder's "cache", which held
// nothing else. It is removed on a thread of its own, since a large one
// takes a while and start-up need not wait for it; a removal cut short by
// the program's end goes on at the next start. A symbolic link there is
// removed, not followed.
void remove_old_cache(const std::string& profile, const std::string& cache) {
    std::string old = profile + "/cache";
    struct stat info {};
    if (lstat(old.c_str(), &info) != 0) return;
    if (cache == old || cache.starts_with(old + "/")) return;  // the cache's own folder
    std::thread([old = std::move(old)]() noexcept {
        nftw(old.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }).detach();
}

}  // namespace

Result<std::string, Error> profile_folder(const std::string& identifier) {
    g_autofree char* folder = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    if (g_mkdir_with_parents(folder, 0700) != 0) {
        const int error = errno;
        return Error{std::string("cannot create the profile folder ") + folder + ": " +
                     g_strerror(error)};
    }
    // WebKit would start without a word and then keep nothing: no cookie, no
    // cache, no local storage from one run to the next.
    if (access(folder, W_OK) != 0) {
        const int error = errno;
        return Error{std::string("cannot write to the profile folder ") + folder + ": " +
                     g_strerror(error)};
    }
    return std::string(folder);
}

// A persistent network session: its data in the profile folder, cookies
// kept in SQLite there (without that WebKit keeps no cookie from one run to
// the next), and its cache in the cache folder.
Result<GObjectPtr<WebKitNetworkSession>, Error> create_network_session(
    const std::string& identifier) {
    auto folder = profile_folder(identifier);
    if (!folder) return folder.error();
    const std::string cache = cache_folder(identifier);
    remove_old_cache(*folder, cache);
    g_autofree char* cookies = g_build_filename(folder->c_str(), "cookies.sqlite", nullptr);
    set_aside_if_damaged(cookies);
    GObjectPtr<WebKitNetworkSession> session(
        webkit_network_session_new(folder->c_str(), cache.c_str()));
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(session.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return session;
}

}  // namespace tandrel::shell
