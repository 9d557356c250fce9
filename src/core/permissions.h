// Web permissions: whether a page's request for a permission (notifications,
// the location, the camera, ...) is granted, refused or put to the user, the
// words of that question, and the user's answers as the profile keeps them.
// Pure: nothing here opens a file or remembers anything by itself.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/allow_list.h"
#include "core/url/url.h"

namespace tandrel {

enum class PermissionKind {
    notifications,
    geolocation,
    clipboard_read,
    camera,
    microphone,
    camera_and_microphone,
    display_capture,
    device_info,
    pointer_lock,
    media_key_system,
    storage_access,
    other,  // a request the shell cannot name: asked every time, never kept
};

enum class PermissionAnswer { allow, deny };
enum class PermissionDecision { allow, deny, ask };

// A request from `origin_address` (an address of the requesting page or
// frame): refused unasked unless the allow-list admits it and it is a web
// (https) address, never a page of the local origin (tandrel:, or
// https://tandrel.localhost); otherwise the stored answer, or ask.
PermissionDecision decide_permission(const AllowList& allow_list, const Url& origin_address,
                                     std::optional<PermissionAnswer> stored);

// The kind's name in the profile's file ("notifications", "clipboard-read",
// ...); "other" for other.
std::string_view permission_kind_name(PermissionKind kind) noexcept;

// The kind a name of permission_kind_name stands for; none for any other
// text and for "other", which is never kept.
std::optional<PermissionKind> permission_kind_named(std::string_view name) noexcept;

// What the dialog asks: "<host> wants to show notifications", with the host
// as the address names it (its port too when it is not https's default).
std::string permission_question(const Url& origin_address, PermissionKind kind);

// The user's answers per origin and kind, as a text file of the profile
// holds them: one line per answer, "<origin> <kind> <allow|deny>", for
// example "https://app.tandrel.com notifications allow", the origin
// serialised as the URL layer does. Only https origins are kept, and no
// answer of the kind `other`.
class PermissionStore {
public:
    struct Parsed;

    // Reads a file's text. A line that is not three words (separated by
    // spaces or tabs), whose origin is not an https origin exactly as it is
    // serialised, whose kind is unknown or `other`, or whose answer is
    // neither "allow" nor "deny" is skipped and counted; empty lines are
    // not. A later line for the same origin and kind replaces an earlier one.
    static Parsed parse(std::string_view text);

    // The file's text: one line per answer, ordered by origin and then by
    // kind in the order of PermissionKind, each ending in "\n".
    std::string serialize() const;

    // The answer kept for the origin of `origin_address` and `kind`.
    std::optional<PermissionAnswer> answer(const Url& origin_address, PermissionKind kind) const;

    // Keeps `answer` for the origin of `origin_address` and `kind`, in place
    // of any earlier one. False, keeping nothing, for the kind `other` and
    // for an origin that is not https.
    bool remember(const Url& origin_address, PermissionKind kind, PermissionAnswer answer);

    // The serialised origins whose answer for `kind` is `answer`, in order.
    std::vector<std::string> origins(PermissionKind kind, PermissionAnswer answer) const;

    std::size_t size() const noexcept { return answers_.size(); }
    bool operator==(const PermissionStore&) const = default;

private:
    std::map<std::pair<std::string, PermissionKind>, PermissionAnswer> answers_;
};

struct PermissionStore::Parsed {
    PermissionStore store;
    std::size_t skipped = 0;  // damaged or unknown lines
};

}  // namespace tandrel
