/*
 * Decides permission requests and keeps the answers given to them. A request passes fixed checks
 * on its origin before a stored answer counts, and without one the user is to be asked. The store
 * keys answers by serialised https origin and kind, and both ways into it, parsing text and
 * remembering an answer, apply the same limits. Its text form has one line for each answer, with
 * origin, kind and answer, which the parser reads back.
 */
#include "core/permissions.h"

#include <array>
#include <vector>

#include "core/local_address.h"
#include "core/local_origin.h"

namespace tandrel {
namespace {

struct KindName {
    PermissionKind kind;
    std::string_view name;
    std::string_view wants;  // what the origin wants, after its host
};

// The entry for `other` must stay last, since kind_entry falls back to the final element. The
// names are written into the stored text, so changing one makes lines saved under the old name get
// skipped.
constexpr std::array<KindName, 12> KINDS = {{
    {PermissionKind::notifications, "notifications", "wants to show notifications"},
    {PermissionKind::geolocation, "geolocation", "wants to know your location"},
    {PermissionKind::clipboard_read, "clipboard-read", "wants to read what you have copied"},
    {PermissionKind::camera, "camera", "wants to use your camera"},
    {PermissionKind::microphone, "microphone", "wants to use your microphone"},
    {PermissionKind::camera_and_microphone, "camera-and-microphone",
     "wants to use your camera and microphone"},
    {PermissionKind::display_capture, "display-capture", "wants to see your screen"},
    {PermissionKind::device_info, "device-info",
     "wants to know which cameras and microphones you have"},
    {PermissionKind::pointer_lock, "pointer-lock", "wants to hide and hold the mouse pointer"},
    {PermissionKind::media_key_system, "media-key-system", "wants to play protected media"},
    {PermissionKind::storage_access, "storage-access",
     "wants to use its cookies and data while you use this page"},
    {PermissionKind::other, "other", "wants a permission"},
}};

const KindName& kind_entry(PermissionKind kind) noexcept {
    for (const KindName& entry : KINDS) {
        if (entry.kind == kind) return entry;
    }
    return KINDS.back();
}

// The origin under which an answer is kept: an https origin, serialised.
std::optional<std::string> kept_origin(const Url& address) {
    // Answers are kept for https alone, matching decide_permission, which denies other schemes
    // before it looks at a stored answer.
    if (address.scheme_kind() != SchemeKind::https) return std::nullopt;
    const Origin origin = address.origin();
    if (origin.is_opaque()) return std::nullopt;
    return origin.serialize();
}

// The carriage return counts as a blank so that lines ending in CR LF parse like those ending in
// LF.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// The words of a line, split at runs of blanks; at most four are taken,
// which is enough to tell a line of three.
std::vector<std::string_view> words_of(std::string_view line) {
    // The views point into `line`, so its text must outlive the result.
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // Stopping at three would make a line of four words look valid; the fourth word is what shows
    // the caller that the line is too long.
    while (at < line.size() && words.size() < 4) {
        while (at < line.size() && is_blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        // Blanks at the end of a line leave an empty run here, which must not count as a word.
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

std::optional<PermissionAnswer> answer_named(std::string_view word) noexcept {
    if (word == "allow") return PermissionAnswer::allow;
    if (word == "deny") return PermissionAnswer::deny;
    return std::nullopt;
}

}  // namespace

// The order matters: the stored answer is read last, so an earlier "allow" has no effect once the
// allow-list stops accepting the origin. It also means that a refused origin gets no question.
PermissionDecision decide_permission(const AllowList& allow_list, const Url& origin_address,
                                     std::optional<PermissionAnswer> stored) {
    if (origin_address.scheme_kind() != SchemeKind::https) return PermissionDecision::deny;
    // An https spelling of the local host passes the scheme check above and is denied here,
    // whatever the allow-list says.
    if (canonical_local_page(origin_address)) return PermissionDecision::deny;
    if (!allow_list.allows(origin_address)) return PermissionDecision::deny;
    if (!stored) return PermissionDecision::ask;
    return *stored == PermissionAnswer::allow ? PermissionDecision::allow
                                              : PermissionDecision::deny;
}

std::string_view permission_kind_name(PermissionKind kind) noexcept {
    return kind_entry(kind).name;
}

std::optional<PermissionKind> permission_kind_named(std::string_view name) noexcept {
    for (const KindName& entry : KINDS) {
        // The name "other" is treated as unknown, so a stored line cannot grant a kind that stands
        // for several unlike requests.
        if (entry.name == name && entry.kind != PermissionKind::other) return entry.kind;
    }
    return std::nullopt;
}

std::string permission_question(const Url& origin_address, PermissionKind kind) {
    std::string host(origin_address.host_text());
    // The port is part of the origin, so it is shown when the address has one: host "example.com"
    // with port 8443 asks as "example.com:8443 wants to use your camera".
    if (origin_address.port()) host += ":" + std::to_string(*origin_address.port());
    return host + " " + std::string(kind_entry(kind).wants);
}

PermissionStore::Parsed PermissionStore::parse(std::string_view text) {
    Parsed parsed;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole; otherwise the newline goes too, so each
        // pass shortens the text and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::vector<std::string_view> words = words_of(line);
        // Empty lines are passed over without adding to the skipped count.
        if (words.empty()) continue;
        // Parsing an empty text without a base fails, which gives a line with the wrong number of
        // words an error of the same type as a bad address.
        const auto address = words.size() == 3 ? parse_url(words[0]) : parse_url("");
        const std::optional<std::string> origin =
            address ? kept_origin(*address) : std::optional<std::string>();
        const std::optional<PermissionKind> kind =
            words.size() == 3 ? permission_kind_named(words[1]) : std::nullopt;
        const std::optional<PermissionAnswer> answer =
            words.size() == 3 ? answer_named(words[2]) : std::nullopt;
        if (!origin || *origin != words[0] || !kind || !answer) {
            ++parsed.skipped;
            continue;
        }
        // When two lines name the same origin and kind, the later one wins.
        parsed.store.answers_[{*origin, *kind}] = *answer;
    }
    return parsed;
}

std::string PermissionStore::serialize() const {
    std::string text;
    for (const auto& [key, answer] : answers_) {
        // The kind `other` does not turn up here, since parse and remember both keep it out; its
        // line would be skipped on the next read.
        text += key.first + " " + std::string(permission_kind_name(key.second)) + " " +
                (answer == PermissionAnswer::allow ? "allow" : "deny") + "\n";
    }
    return text;
}

std::optional<PermissionAnswer> PermissionStore::answer(const Url& origin_address,
                                                        PermissionKind kind) const {
    const std::optional<std::string> origin = kept_origin(origin_address);
    // An origin that cannot be kept reads the same as one without an answer, so the caller sees
    // nullopt for both.
    if (!origin) return std::nullopt;
    const auto found = answers_.find({*origin, kind});
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

bool PermissionStore::remember(const Url& origin_address, PermissionKind kind,
                               PermissionAnswer answer) {
    const std::optional<std::string> origin = kept_origin(origin_address);
    // False means the store is unchanged and the answer holds for no later request.
    if (!origin || kind == PermissionKind::other) return false;
    // A new answer replaces an earlier one for the same origin and kind.
    answers_[{*origin, kind}] = answer;
    return true;
}

std::vector<std::string> PermissionStore::origins(PermissionKind kind,
                                                  PermissionAnswer answer) const {
    std::vector<std::string> found;
    // Scans all answers, because the kind is the second half of the key and cannot be looked up
    // alone.
    for (const auto& [key, kept] : answers_) {
        if (key.second == kind && kept == answer) found.push_back(key.first);
    }
    return found;
}

}  // namespace tandrel
