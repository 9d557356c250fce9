// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// One state machine over the input's bytes. The input is UTF-8, and every byte
// of a multi-byte sequence is at least 0x80, which no state treats as a
// delimiter and every percent-encode set encodes, so working on bytes gives
// the same result as working on code points. Where a state only collects
// ordinary characters, it takes the whole run at once.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/char_class.h"
#include "core/url/host.h"
#include "core/url/percent_encoding.h"
#include "core/url/url.h"
#include "core/utf8.h"

namespace tandrel {
namespace {

constexpr int EOF_CODE_POINT = -1;

bool is_ascii_alpha(int c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
char ascii_lower(int c) noexcept {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

SchemeKind scheme_kind_of(std::string_view scheme) noexcept {
    switch (scheme.size()) {
        case 2:
            if (scheme == "ws") return SchemeKind::ws;
            break;
        case 3:
            if (scheme == "wss") return SchemeKind::wss;
            if (scheme == "ftp") return SchemeKind::ftp;
            break;
        case 4:
            if (scheme == "http") return SchemeKind::http;
            if (scheme == "file") return SchemeKind::file;
            break;
        case 5:
            if (scheme == "https") return SchemeKind::https;
            break;
        default:
            break;
    }
    return SchemeKind::other;
}

// https://url.spec.whatwg.org/#default-port; 0 stands for none.
std::uint16_t default_port(SchemeKind kind) noexcept {
    switch (kind) {
        case SchemeKind::http:
        case SchemeKind::ws:
            return 80;
        case SchemeKind::https:
        case SchemeKind::wss:
            return 443;
        case SchemeKind::ftp:
            return 21;
        default:
            return 0;
    }
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) noexcept {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s) noexcept {
    return s == "." || equals_ignoring_case(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s) noexcept {
    switch (s.size()) {
        case 2:
            return s == "..";
        case 4:
            return equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.");
        case 6:
            return equals_ignoring_case(s, "%2e%2e");
        default:
            return false;
    }
}

// The parser's first steps: strip leading and trailing C0 controls and
// spaces, remove every tab and newline, and read invalid UTF-8 as U+FFFD
// (one for each maximal ill-formed subsequence, as a browser decoding the
// same bytes would). Most inputs need none of it and are used in place.
std::string_view prepare_input(std::string_view input, std::string& storage) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);

    // Eight bytes at a time: a word with no byte below 0x0E (tab, line feed
    // and carriage return are below it) and none from 0x80 up needs no work.
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, input.data() + i, 8);
        if (((word - 0x0E0E0E0E0E0E0E0EULL) | word) & 0x8080808080808080ULL) break;
    }
    bool tab_or_newline = false;
    bool non_ascii = false;
    for (; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        tab_or_newline = tab_or_newline || c == '\t' || c == '\n' || c == '\r';
        non_ascii = non_ascii || c >= 0x80;
    }
    if (!tab_or_newline && (!non_ascii || is_valid_utf8(input))) return input;

    storage.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
    }
    if (non_ascii) storage = replace_invalid_utf8(std::move(storage));
    return storage;
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

}  // namespace

// Runs the state machine and writes the URL's serialisation as it goes. The
// Standard sets a URL's components in the order in which they are
// serialised, so each one is appended to the string in turn; only the path
// (shortened from its end) and a host set twice (file URLs) are taken back,
// and both are then the last thing written.
class UrlParser {
public:
    // Parses into `url`, which starts out as a new URL.
    UrlParser(std::string_view input, const Url* base, Url& url)
        : input_(input), base_(base), url_(url) {
        url_.href_.reserve(input.size() + 8);
    }

    std::optional<UrlError> run();

private:
    using Offset = std::uint32_t;

    int at(std::ptrdiff_t i) const noexcept {
        return i >= 0 && static_cast<std::size_t>(i) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                   : EOF_CODE_POINT;
    }
    std::string_view from_pointer() const noexcept {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < input_.size() ? input_.substr(here) : std::string_view();
    }
    bool special() const noexcept { return url_.is_special(); }
    std::uint8_t delimiters() const noexcept {
        return special() ? char_class::special_delimiter : char_class::delimiter;
    }
    bool is_path_delimiter(int c) const noexcept {
        return c == EOF_CODE_POINT || char_class::is(static_cast<unsigned char>(c), delimiters());
    }
    // The end of the run from `start` that holds none of the delimiters.
    std::size_t find_delimiter(std::size_t start) const noexcept {
        const std::uint8_t mask = delimiters();
        while (start < input_.size() &&
               !char_class::is(static_cast<unsigned char>(input_[start]), mask)) {
            ++start;
        }
        return start;
    }

    std::string& href() noexcept { return url_.href_; }
    Offset size() const noexcept { return static_cast<Offset>(url_.href_.size()); }
    // Everything written so far comes before the path.
    void path_starts_here() noexcept { url_.pathname_start_ = size(); }

    void set_scheme(std::string_view scheme) {
        href().assign(scheme);
        href().push_back(':');
        url_.scheme_end_ = static_cast<Offset>(scheme.size());
        url_.kind_ = scheme_kind_of(scheme);
        path_starts_here();
    }

    // "//" and the credentials, if any; the host follows.
    void begin_authority() {
        href().append("//");
        url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
        url_.host_type_ = HostType::empty;
        path_starts_here();
    }
    void begin_authority(std::string_view username, std::string_view password, EncodeSet set) {
        href().append("//");
        append_percent_encoded(href(), username, set);
        url_.username_end_ = size();
        if (!password.empty()) {
            href().push_back(':');
            append_percent_encoded(href(), password, set);
        }
        if (size() != url_.scheme_end_ + 3) href().push_back('@');
        url_.host_start_ = url_.host_end_ = size();
        url_.host_type_ = HostType::empty;
        path_starts_here();
    }

    // Sets the host, replacing one set before; nothing may follow the host yet.
    void set_host(std::string_view text, HostType type) {
        href().resize(url_.host_start_);
        href().append(text);
        url_.host_end_ = size();
        url_.host_type_ = type;
        path_starts_here();
    }
    void set_host(const Host& host) {
        href().resize(url_.host_start_);
        append_serialized_host(href(), host);
        url_.host_end_ = size();
        url_.host_type_ = static_cast<HostType>(host.index() + 1);
        path_starts_here();
    }
    void set_port(std::uint16_t port) {
        href().push_back(':');
        char digits[8];
        const auto result = std::to_chars(digits, digits + sizeof digits, port);
        href().append(digits, result.ptr);
        url_.port_ = port;
        path_starts_here();
    }

    // Copies the credentials, host and port of the base, if it has a host.
    void copy_authority_from_base() {
        if (!base_->has_host()) return;
        begin_authority(base_->username(), base_->password(), EncodeSet::c0_control);
        set_host(base_->host_text(), base_->host_type());
        if (base_->port()) set_port(*base_->port());
    }

    std::string_view current_path() const noexcept { return url_.path(); }
    std::size_t path_segment_count() const noexcept {
        std::size_t count = 0;
        for (char c : current_path()) count += c == '/';
        return count;
    }
    static std::string_view first_segment(std::string_view path) noexcept {
        if (path.empty()) return {};
        const std::size_t end = path.find('/', 1);
        return path.substr(1, end == std::string_view::npos ? end : end - 1);
    }
    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path() {
        const std::string_view current = current_path();
        if (url_.kind_ == SchemeKind::file && path_segment_count() == 1 &&
            is_normalized_windows_drive_letter(first_segment(current))) {
            return;
        }
        const std::size_t last = current.rfind('/');
        if (last != std::string_view::npos) href().resize(url_.pathname_start_ + last);
    }
    void clear_path() { href().resize(url_.pathname_start_); }
    void append_path_segment(std::string_view segment) {
        href().push_back('/');
        href().append(segment);
    }
    void begin_query() {
        url_.query_start_ = size();
        href().push_back('?');
    }
    void begin_fragment() {
        url_.fragment_start_ = size();
        href().push_back('#');
    }
    void copy_query_from_base() {
        if (const auto query = base_->query()) {
            begin_query();
            href().append(*query);
        }
    }

    State after_base_path(int c, State current, bool drop_path);
    State scheme_start(int c);
    Result<State, UrlError> no_scheme(int c);
    Result<State, UrlError> authority();
    Result<State, UrlError> host();
    bool host_fast_path(std::size_t start);
    Result<State, UrlError> port(int c);
    Result<State, UrlError> file_host(int c);
    State path();
    void finish();

    std::string_view input_;
    const Url* base_;
    Url& url_;
    std::string buffer_;
    std::ptrdiff_t pointer_ = 0;
    std::uint32_t port_value_ = 0;
    bool port_digits_ = false;
};

std::optional<UrlError> UrlParser::run() {
    State state = State::scheme_start;
    for (;; ++pointer_) {
        const int c = at(pointer_);
        switch (state) {
            // https://url.spec.whatwg.org/#scheme-start-state
            case State::scheme_start:
                state = scheme_start(c);
                break;

            // https://url.spec.whatwg.org/#scheme-state
            case State::scheme:
                if (c == ':') {
                    // scheme_start() wrote the scheme already.
                    url_.scheme_end_ = size();
                    href().push_back(':');
                    url_.kind_ = scheme_kind_of(url_.scheme());
                    path_starts_here();
                    if (url_.kind_ == SchemeKind::file) {
                        state = State::file;
                    } else if (special() && base_ != nullptr && base_->scheme() == url_.scheme()) {
                        state = State::special_relative_or_authority;
                    } else if (special()) {
                        state = State::special_authority_slashes;
                    } else if (at(pointer_ + 1) == '/') {
                        state = State::path_or_authority;
                        ++pointer_;
                    } else {
                        url_.opaque_path_ = true;
                        state = State::opaque_path;
                    }
                } else {
                    // The scheme run ended on something else: not a scheme
                    // after all, so start over without one.
                    href().clear();
                    state = State::no_scheme;
                    pointer_ = -1;
                }
                break;

            // https://url.spec.whatwg.org/#no-scheme-state
            case State::no_scheme: {
                auto next = no_scheme(c);
                if (!next) return next.error();
                state = *next;
                break;
            }

            // https://url.spec.whatwg.org/#special-relative-or-authority-state
            case State::special_relative_or_authority:
                if (c == '/' && at(pointer_ + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    state = State::relative;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case State::relative:
                if (href().empty()) set_scheme(base_->scheme());
                if (c == '/' || (special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority_from_base();
                    href().append(base_->path());
                    state = after_base_path(c, state, false);
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority_from_base();
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(pointer_ + 1) == '/') {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#authority-state
            case State::authority: {
                auto next = authority();
                if (!next) return next.error();
                state = *next;
                break;
            }

            // https://url.spec.whatwg.org/#host-state
            case State::host: {
                auto next = host();
                if (!next) return next.error();
                state = *next;
                break;
            }

            // https://url.spec.whatwg.org/#port-state
            case State::port: {
                auto next = port(c);
                if (!next) return next.error();
                state = *next;
                break;
            }

            // https://url.spec.whatwg.org/#file-state
            case State::file:
                if (href().empty()) set_scheme("file");
                begin_authority();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ != nullptr && base_->kind_ == SchemeKind::file) {
                    set_host(base_->host_text(), base_->host_type());
                    href().append(base_->path());
                    // A drive letter starts a path of its own.
                    state =
                        after_base_path(c, state, starts_with_windows_drive_letter(from_pointer()));
                } else {
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ != nullptr && base_->kind_ == SchemeKind::file) {
                        set_host(base_->host_text(), base_->host_type());
                        const std::string_view base_first = first_segment(base_->path());
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            is_normalized_windows_drive_letter(base_first)) {
                            append_path_segment(base_first);
                        }
                    }
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#file-host-state
            case State::file_host: {
                auto next = file_host(c);
                if (!next) return next.error();
                state = *next;
                break;
            }

            // https://url.spec.whatwg.org/#path-start-state
            case State::path_start:
                if (special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    begin_query();
                    state = State::query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::fragment;
                } else if (c != EOF_CODE_POINT) {
                    state = State::path;
                    if (c != '/') --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::path:
                state = path();
                break;

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::opaque_path:
                if (c == '?') {
                    begin_query();
                    state = State::query;
                } else if (c == '#') {
                    begin_fragment();
                    state = State::fragment;
                } else if (c == ' ') {
                    const int next = at(pointer_ + 1);
                    href().append(next == '?' || next == '#' ? "%20" : " ");
                } else if (c != EOF_CODE_POINT) {
                    // Take the run up to the next delimiter at once.
                    const auto start = static_cast<std::size_t>(pointer_);
                    std::size_t end = start;
                    while (end < input_.size() && input_[end] != '?' && input_[end] != '#' &&
                           input_[end] != ' ') {
                        ++end;
                    }
                    append_percent_encoded(href(), input_.substr(start, end - start),
                                           EncodeSet::c0_control);
                    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
                }
                break;

            // https://url.spec.whatwg.org/#query-state
            case State::query: {
                // Everything up to "#" is the query, encoded as one piece.
                const auto start = std::min(static_cast<std::size_t>(pointer_), input_.size());
                std::size_t end = input_.find('#', start);
                if (end == std::string_view::npos) end = input_.size();
                append_percent_encoded(href(), input_.substr(start, end - start),
                                       special() ? EncodeSet::special_query : EncodeSet::query);
                pointer_ = static_cast<std::ptrdiff_t>(end);
                if (at(pointer_) == '#') {
                    begin_fragment();
                    state = State::fragment;
                }
                break;
            }

            // https://url.spec.whatwg.org/#fragment-state
            case State::fragment:
                if (c != EOF_CODE_POINT) {
                    append_percent_encoded(href(), from_pointer(), EncodeSet::fragment);
                    pointer_ = static_cast<std::ptrdiff_t>(input_.size());
                }
                break;
        }
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    finish();
    return std::nullopt;
}

// A path whose first segment is empty, in a URL without a host, would read
// back as a host ("web+demo:/.//not-a-host/" must not become
// "web+demo://not-a-host/"), so "/." goes before it.
void UrlParser::finish() {
    if (url_.has_host() || url_.opaque_path_) return;
    const std::string_view current = current_path();
    if (current.size() < 2 || current[0] != '/' || current[1] != '/') return;
    href().insert(url_.pathname_start_, "/.");
    url_.pathname_start_ += 2;
    if (url_.query_start_ != Url::NONE) url_.query_start_ += 2;
    if (url_.fragment_start_ != Url::NONE) url_.fragment_start_ += 2;
}

// After a URL took the base's path: "?" starts a query of its own, "#" keeps
// the base's query and starts a fragment, the end keeps the base's query, and
// anything else is a relative path in place of the base's last segment (or of
// the whole path, with `drop_path`).
State UrlParser::after_base_path(int c, State current, bool drop_path) {
    if (c == '?') {
        begin_query();
        return State::query;
    }
    if (c == '#') {
        copy_query_from_base();
        begin_fragment();
        return State::fragment;
    }
    if (c == EOF_CODE_POINT) {
        copy_query_from_base();
        return current;
    }
    if (drop_path) {
        clear_path();
    } else {
        shorten_path();
    }
    --pointer_;
    return State::path;
}

State UrlParser::scheme_start(int c) {
    if (is_ascii_alpha(c)) {
        // Collect the run of scheme characters at once; the scheme state
        // then sees what follows it.
        const auto start = static_cast<std::size_t>(pointer_);
        std::size_t end = start;
        while (end < input_.size() &&
               char_class::is(static_cast<unsigned char>(input_[end]), char_class::scheme)) {
            ++end;
        }
        href().assign(input_.substr(start, end - start));
        for (char& d : href()) d = ascii_lower(static_cast<unsigned char>(d));
        pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
        return State::scheme;
    }
    --pointer_;
    return State::no_scheme;
}

Result<State, UrlError> UrlParser::no_scheme(int c) {
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
        return UrlError::missing_scheme_non_relative_url;
    }
    if (base_->opaque_path_ && c == '#') {
        set_scheme(base_->scheme());
        url_.opaque_path_ = true;
        href().append(base_->path());
        copy_query_from_base();
        begin_fragment();
        return State::fragment;
    }
    --pointer_;
    return base_->kind_ != SchemeKind::file ? State::relative : State::file;
}

// The authority state collects everything up to the end of the authority and
// splits off the credentials at the last "@". Each earlier "@" becomes "%40",
// the same as the userinfo percent-encode set gives it, and the first ":" of
// all of them separates username from password.
Result<State, UrlError> UrlParser::authority() {
    const auto start = static_cast<std::size_t>(pointer_);
    if (special()) {
        // A plain domain that runs to the end of the authority has no "@"
        // in it: no credentials, and the host is known at once.
        const Offset before = size();
        begin_authority();
        if (host_fast_path(start)) return State::path_start;
        href().resize(before);
    }
    const std::uint8_t mask = delimiters();
    std::size_t end = start;
    std::size_t at_sign = std::string_view::npos;
    for (; end < input_.size(); ++end) {
        const auto c = static_cast<unsigned char>(input_[end]);
        if (char_class::is(c, mask)) break;
        if (c == '@') at_sign = end - start;
    }
    if (at_sign == std::string_view::npos) {
        begin_authority();
    } else {
        const std::string_view userinfo = input_.substr(start, at_sign);
        const std::size_t colon = userinfo.find(':');
        const std::string_view password =
            colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
        begin_authority(userinfo.substr(0, colon), password, EncodeSet::userinfo);
        if (start + at_sign + 1 == end) return UrlError::host_missing;
        pointer_ = static_cast<std::ptrdiff_t>(start + at_sign + 1);
    }
    --pointer_;
    return State::host;
}

// Host and hostname state, taking the host's text up to ":" outside
// brackets or the end of the authority.
Result<State, UrlError> UrlParser::host() {
    const auto start = static_cast<std::size_t>(pointer_);
    if (special() && host_fast_path(start)) return State::path_start;

    const std::uint8_t mask = delimiters();
    std::size_t end = start;
    bool inside_brackets = false;
    for (; end < input_.size(); ++end) {
        const auto c = static_cast<unsigned char>(input_[end]);
        if (char_class::is(c, mask) || (c == ':' && !inside_brackets)) break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const std::string_view text = input_.substr(start, end - start);
    const bool port_follows = at(static_cast<std::ptrdiff_t>(end)) == ':';
    if (text.empty() && (port_follows || special())) return UrlError::host_missing;
    const auto parsed = parse_host(text, special() ? HostKind::special : HostKind::opaque);
    if (!parsed) return parsed.error();
    set_host(*parsed);
    if (port_follows) {
        pointer_ = static_cast<std::ptrdiff_t>(end);
        return State::port;
    }
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return State::path_start;
}

// Most hosts of special URLs are plain ASCII domains (letters, digits, "-",
// "." and the like) that end at a delimiter: for them the host parser only
// lower-cases, so the domain is written straight into the URL in the same
// pass that finds its end. Anything else, a port included, takes the
// general path above.
bool UrlParser::host_fast_path(std::size_t start) {
    std::size_t end = start;
    std::uint8_t seen = 0;
    for (; end < input_.size(); ++end) {
        const std::uint8_t classes = char_class::TABLE[static_cast<unsigned char>(input_[end])];
        if (!(classes & char_class::plain_domain)) break;
        seen |= classes;
    }
    if (end == start || !is_path_delimiter(at(static_cast<std::ptrdiff_t>(end)))) return false;
    const std::string_view text = input_.substr(start, end - start);
    if (ends_in_a_number(text)) return false;
    const std::size_t host_start = href().size();
    href().append(text);
    if (seen & char_class::upper) {
        for (std::size_t i = host_start; i < href().size(); ++i) {
            href()[i] = ascii_lower(static_cast<unsigned char>(href()[i]));
        }
    }
    url_.host_end_ = size();
    url_.host_type_ = HostType::domain;
    path_starts_here();
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return true;
}

Result<State, UrlError> UrlParser::port(int c) {
    if (is_ascii_digit(c)) {
        // Saturate: every value above 65535 is out of range alike, and the
        // Standard reports that only at the end of the port.
        port_value_ =
            std::min<std::uint32_t>(port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
        port_digits_ = true;
        return State::port;
    }
    if (!is_path_delimiter(c)) return UrlError::port_invalid;
    if (port_digits_) {
        if (port_value_ > 65535) return UrlError::port_out_of_range;
        const std::uint16_t default_value = default_port(url_.kind_);
        if (default_value == 0 || port_value_ != default_value)
            set_port(static_cast<std::uint16_t>(port_value_));
    }
    --pointer_;
    return State::path_start;
}

Result<State, UrlError> UrlParser::file_host(int c) {
    if (!(c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#')) {
        buffer_.push_back(static_cast<char>(c));
        return State::file_host;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/" names a drive, not a host; the buffer carries the
        // letter into the path state.
        return State::path;
    }
    if (buffer_.empty()) {
        set_host("", HostType::empty);
        return State::path_start;
    }
    const auto parsed = parse_host(buffer_, HostKind::special);
    if (!parsed) return parsed.error();
    const auto* domain = std::get_if<Domain>(&*parsed);
    if (domain != nullptr && domain->name == "localhost") {
        set_host("", HostType::empty);
    } else {
        set_host(*parsed);
    }
    buffer_.clear();
    return State::path_start;
}

// The path state takes a whole segment at once: it percent-encodes the run
// up to the next delimiter straight into the URL, then looks at what it
// wrote. Dot segments ("." or "%2e" and the like) and drive letters are never
// changed by percent-encoding, so the written segment shows them as well as
// the input would.
State UrlParser::path() {
    std::string& out = href();
    const Offset slash_at = size();
    const bool path_was_empty = slash_at == url_.pathname_start_;
    out.push_back('/');
    if (!buffer_.empty()) {
        // A drive letter that the file host state handed over.
        out.append(buffer_);
        buffer_.clear();
    }
    const bool backslash_ends = special();
    std::size_t i = std::min(static_cast<std::size_t>(pointer_), input_.size());
    for (;;) {
        std::size_t run = i;
        while (run < input_.size() &&
               char_class::is(static_cast<unsigned char>(input_[run]), char_class::path_plain)) {
            ++run;
        }
        out.append(input_.data() + i, run - i);
        i = run;
        if (i == input_.size()) break;
        const auto c = static_cast<unsigned char>(input_[i]);
        if (c == '/' || c == '?' || c == '#' || (c == '\\' && backslash_ends)) break;
        append_percent_encoded(out, input_.substr(i, 1), EncodeSet::path);
        ++i;
    }
    pointer_ = static_cast<std::ptrdiff_t>(i);
    const int c = at(pointer_);
    const bool slash = c == '/' || (c == '\\' && backslash_ends);

    const std::string_view segment = std::string_view(out).substr(slash_at + 1);
    if (is_double_dot_segment(segment)) {
        out.resize(slash_at);
        shorten_path();
        // "/usr/.." is "/", not an empty path.
        if (!slash) append_path_segment("");
    } else if (is_single_dot_segment(segment)) {
        out.resize(slash_at);
        if (!slash) append_path_segment("");
    } else if (url_.kind_ == SchemeKind::file && path_was_empty &&
               is_windows_drive_letter(segment)) {
        out[slash_at + 2] = ':';
    }
    if (c == '?') {
        begin_query();
        return State::query;
    }
    if (c == '#') {
        begin_fragment();
        return State::fragment;
    }
    return State::path;
}

Result<Url, UrlError> parse_url(std::string_view input, const Url* base) {
    std::string storage;
    const std::string_view prepared = prepare_input(input, storage);
    Url url;
    if (const auto error = UrlParser(prepared, base, url).run()) return *error;
    return url;
}

Result<Url, UrlError> parse_url(std::string_view input) { return parse_url(input, nullptr); }

Result<Url, UrlError> parse_url(std::string_view input, const Url& base) {
    return parse_url(input, &base);
}

}  // namespace tandrel
