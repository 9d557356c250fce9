// The basic URL parser: https://url.spec.whatwg.org/#concept-basic-url-parser
//
// One state machine over the input's bytes. The input is UTF-8, and every byte
// of a multi-byte sequence is at least 0x80, which no state treats as a
// delimiter and every percent-encode set encodes, so working on bytes gives
// the same result as working on code points. Each state's branches carry the
// Standard's step numbers ("1.", "2.3."). Where a state takes a run of bytes
// at once that the Standard reads one by one, the comment says "Deviation"
// and why the result is the same. There is no state override: the setters of
// the URL API are not needed.
//
// In front of the state machine, a fast path parses the commonest address
// (simple_absolute()); the state machine, with that and its whole-path
// append switched off, is the reference that both must match.

#include "core/url/parser.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace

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

namespace {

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

// Whether the path state drops or resolves `segment` as a whole.
bool is_dot_segment(std::string_view s) noexcept {
    return is_single_dot_segment(s) || is_double_dot_segment(s);
}

// Whether a path of segments, each after its "/", holds a dot segment.
bool has_dot_segment(std::string_view path) noexcept {
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (is_dot_segment(path.substr(start, end - start))) return true;
        if (end == path.size()) return false;
        start = end + 1;
    }
}

// The fast path's scans, sixteen bytes at a time where SSE2 is there: the
// length of the leading run of `text` from `i` of bytes that are ASCII
// lower-case letters, digits, "-" or "." (the commonest bytes of a domain),
// and with `path` also upper-case letters, "_", "~" and "/" (of a path). For
// a path, `dot_after_slash` is set when a "." in the run follows a "/". The
// byte-by-byte loop after it decides the rest.
std::size_t common_run(std::string_view text, std::size_t i, bool path, bool& dot_after_slash) {
#if defined(__SSE2__)
    const auto in_range = [](__m128i x, char low, int count) {
        // x - low, unsigned, below count: shifted by 128 to compare signed.
        const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - low)));
        return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(count - 128)), shifted);
    };
    unsigned carry = 0;
    while (i + 16 <= text.size()) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i dot = _mm_cmpeq_epi8(x, _mm_set1_epi8('.'));
        __m128i ok = _mm_or_si128(in_range(x, 'a', 26), in_range(x, '0', 10));
        ok = _mm_or_si128(ok, _mm_or_si128(dot, _mm_cmpeq_epi8(x, _mm_set1_epi8('-'))));
        if (path) {
            const __m128i slash = _mm_cmpeq_epi8(x, _mm_set1_epi8('/'));
            ok = _mm_or_si128(ok, _mm_or_si128(slash, in_range(x, 'A', 26)));
            ok = _mm_or_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('_')),
                                               _mm_cmpeq_epi8(x, _mm_set1_epi8('~'))));
            const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(slash));
            const auto dots = static_cast<unsigned>(_mm_movemask_epi8(dot));
            const auto good = static_cast<unsigned>(_mm_movemask_epi8(ok));
            // Only within the run: a mask of the bytes before the first bad one.
            const unsigned run = good == 0xFFFF ? 0xFFFF : (1u << __builtin_ctz(~good)) - 1;
            if ((((slashes << 1) | carry) & dots & run) != 0) dot_after_slash = true;
            carry = (slashes >> 15) & 1;
            if (good != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~good));
        } else {
            const auto good = static_cast<unsigned>(_mm_movemask_epi8(ok));
            if (good != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~good));
        }
        i += 16;
    }
#else
    (void)path;
    (void)dot_after_slash;
#endif
    return i;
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
    UrlParser(std::string_view input, const Url* base, Url& url, url_parser::Shortcuts shortcuts)
        : input_(input), base_(base), url_(url), shortcuts_(shortcuts) {
        url_.href_.reserve(input.size() + 8);
    }

    std::optional<UrlError> run();

    static bool simple_absolute(std::string_view input, Url& url);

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
    std::uint16_t delimiters() const noexcept {
        return special() ? char_class::special_delimiter : char_class::delimiter;
    }
    bool is_path_delimiter(int c) const noexcept {
        return c == EOF_CODE_POINT || char_class::is(static_cast<unsigned char>(c), delimiters());
    }
    // The end of the run from `start` that holds none of the delimiters.
    std::size_t find_delimiter(std::size_t start) const noexcept {
        const std::uint16_t mask = delimiters();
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
    State after_segment(int c);
    std::optional<State> whole_path();
    void finish();

    std::string_view input_;
    const Url* base_;
    Url& url_;
    url_parser::Shortcuts shortcuts_;
    std::string buffer_;
    std::ptrdiff_t pointer_ = 0;
    std::uint32_t port_value_ = 0;
    bool port_digits_ = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser, steps 4 to 10: the
// state machine (steps 1 to 3, the input's clean-up, are prepare_input()).
// Step 9: after each run of a state, stop when the pointer is at the end,
// otherwise move on by one and run the state again.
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
                // 1. (an alphanumeric, "+", "-" or "."): taken with the run
                // in scheme_start().
                if (c == ':') {
                    // 2.2. Set url's scheme to buffer (scheme_start() wrote
                    // it already).
                    url_.scheme_end_ = size();
                    href().push_back(':');
                    url_.kind_ = scheme_kind_of(url_.scheme());
                    path_starts_here();
                    if (url_.kind_ == SchemeKind::file) {
                        // 2.5.
                        state = State::file;
                    } else if (special() && base_ != nullptr && base_->scheme() == url_.scheme()) {
                        // 2.6.
                        state = State::special_relative_or_authority;
                    } else if (special()) {
                        // 2.7.
                        state = State::special_authority_slashes;
                    } else if (at(pointer_ + 1) == '/') {
                        // 2.8.
                        state = State::path_or_authority;
                        ++pointer_;
                    } else {
                        // 2.9.
                        url_.opaque_path_ = true;
                        state = State::opaque_path;
                    }
                } else {
                    // 3. Not a scheme after all: start over without one.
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
                    // 1.
                    state = State::special_authority_ignore_slashes;
                    ++pointer_;
                } else {
                    // 2.
                    state = State::relative;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#path-or-authority-state
            case State::path_or_authority:
                if (c == '/') {
                    // 1.
                    state = State::authority;
                } else {
                    // 2.
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#relative-state
            case State::relative:
                // 2. Set url's scheme to base's scheme (once: the state runs
                // again only after it returned itself at the end).
                if (href().empty()) set_scheme(base_->scheme());
                if (c == '/' || (special() && c == '\\')) {
                    // 3. and 4.
                    state = State::relative_slash;
                } else {
                    // 5.1. The base's credentials, host, port and path; the
                    // query follows in after_base_path() (5.2 to 5.4).
                    copy_authority_from_base();
                    href().append(base_->path());
                    state = after_base_path(c, state, false);
                }
                break;

            // https://url.spec.whatwg.org/#relative-slash-state
            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    // 1.
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    // 2.
                    state = State::authority;
                } else {
                    // 3.
                    copy_authority_from_base();
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-slashes-state
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(pointer_ + 1) == '/') {
                    // 1.
                    ++pointer_;
                } else {
                    // 2.
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
            case State::special_authority_ignore_slashes:
                // 1. (2. is a validation error only.)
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
                // 1. and 2. Set url's scheme to "file" (unless the scheme
                // state did) and its host to the empty host.
                if (href().empty()) set_scheme("file");
                begin_authority();
                if (c == '/' || c == '\\') {
                    // 3.
                    state = State::file_slash;
                } else if (base_ != nullptr && base_->kind_ == SchemeKind::file) {
                    // 4.1. The base's host and path; the query follows in
                    // after_base_path() (4.2 to 4.4, where a drive letter
                    // starts a path of its own).
                    set_host(base_->host_text(), base_->host_type());
                    href().append(base_->path());
                    state =
                        after_base_path(c, state, starts_with_windows_drive_letter(from_pointer()));
                } else {
                    // 5.
                    state = State::path;
                    --pointer_;
                }
                break;

            // https://url.spec.whatwg.org/#file-slash-state
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    // 1.
                    state = State::file_host;
                } else {
                    // 2.1.
                    if (base_ != nullptr && base_->kind_ == SchemeKind::file) {
                        set_host(base_->host_text(), base_->host_type());
                        const std::string_view base_first = first_segment(base_->path());
                        if (!starts_with_windows_drive_letter(from_pointer()) &&
                            is_normalized_windows_drive_letter(base_first)) {
                            append_path_segment(base_first);
                        }
                    }
                    // 2.2.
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
                    // 1.
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    // 2.
                    begin_query();
                    state = State::query;
                } else if (c == '#') {
                    // 3.
                    begin_fragment();
                    state = State::fragment;
                } else if (c != EOF_CODE_POINT) {
                    // 4.
                    state = State::path;
                    if (c != '/') --pointer_;
                }
                // 5. needs a state override.
                break;

            // https://url.spec.whatwg.org/#path-state
            case State::path:
                if (shortcuts_ == url_parser::Shortcuts::on) {
                    if (const auto next = whole_path()) {
                        state = *next;
                        break;
                    }
                }
                state = path();
                break;

            // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
            case State::opaque_path:
                if (c == '?') {
                    // 1.
                    begin_query();
                    state = State::query;
                } else if (c == '#') {
                    // 2.
                    begin_fragment();
                    state = State::fragment;
                } else if (c == ' ') {
                    // 3.
                    const int next = at(pointer_ + 1);
                    href().append(next == '?' || next == '#' ? "%20" : " ");
                } else if (c != EOF_CODE_POINT) {
                    // 4.3. Deviation: the run up to the next "?", "#" or
                    // space at once; each byte of it is encoded alone anyway.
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
                // Deviation: 3.2 collects the buffer up to "#" or the end and
                // 2.2 encodes it then; here it is found and encoded at once,
                // the same bytes with the same set.
                const auto start = std::min(static_cast<std::size_t>(pointer_), input_.size());
                std::size_t end = input_.find('#', start);
                if (end == std::string_view::npos) end = input_.size();
                // 2.1. and 2.2.
                append_percent_encoded(href(), input_.substr(start, end - start),
                                       special() ? EncodeSet::special_query : EncodeSet::query);
                pointer_ = static_cast<std::ptrdiff_t>(end);
                if (at(pointer_) == '#') {
                    // 2.4.
                    begin_fragment();
                    state = State::fragment;
                }
                break;
            }

            // https://url.spec.whatwg.org/#fragment-state
            case State::fragment:
                // 1.3. Deviation: the rest of the input at once; every code
                // point of it is encoded alone with the same set.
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

// After a URL took the base's path (relative state 5.1, file state 4.1): "?"
// starts a query of its own (5.2), "#" keeps the base's query and starts a
// fragment (5.3), the end keeps the base's query, and anything else drops the
// query and is a relative path in place of the base's last segment (5.4), or
// of the whole path with `drop_path` (file state 4.4.3).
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

// https://url.spec.whatwg.org/#scheme-start-state
State UrlParser::scheme_start(int c) {
    if (is_ascii_alpha(c)) {
        // 1., and scheme state 1. for what follows. Deviation: the whole run
        // of scheme code points at once, lower-cased as each would be; the
        // scheme state then sees the first code point after it.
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
    // 2.
    --pointer_;
    return State::no_scheme;
}

// https://url.spec.whatwg.org/#no-scheme-state
Result<State, UrlError> UrlParser::no_scheme(int c) {
    // 1.
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
        return UrlError::missing_scheme_non_relative_url;
    }
    // 2.
    if (base_->opaque_path_ && c == '#') {
        set_scheme(base_->scheme());
        url_.opaque_path_ = true;
        href().append(base_->path());
        copy_query_from_base();
        begin_fragment();
        return State::fragment;
    }
    // 3. and 4.
    --pointer_;
    return base_->kind_ != SchemeKind::file ? State::relative : State::file;
}

// https://url.spec.whatwg.org/#authority-state
// Deviation: the whole authority at once, up to where step 2 would end it,
// split at its last "@" (step 1 for each "@": every earlier one is prepended
// as "%40", the userinfo set's own encoding of it, and the first ":" of all
// separates username from password). Step 2.2 then goes back to the host's
// first code point, which is where the host state starts here.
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
    const std::uint16_t mask = delimiters();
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
        // 1.4.
        const std::string_view userinfo = input_.substr(start, at_sign);
        const std::size_t colon = userinfo.find(':');
        const std::string_view password =
            colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
        begin_authority(userinfo.substr(0, colon), password, EncodeSet::userinfo);
        // 2.1.
        if (start + at_sign + 1 == end) return UrlError::host_missing;
        pointer_ = static_cast<std::ptrdiff_t>(start + at_sign + 1);
    }
    // 2.2.
    --pointer_;
    return State::host;
}

// https://url.spec.whatwg.org/#host-state
// Deviation: step 4 collects the buffer one code point at a time; here the
// host's text is found at once, up to the ":" outside brackets (step 2) or
// the end of the authority (step 3), the same text the buffer would hold.
Result<State, UrlError> UrlParser::host() {
    const auto start = static_cast<std::size_t>(pointer_);
    if (special() && host_fast_path(start)) return State::path_start;

    const std::uint16_t mask = delimiters();
    std::size_t end = start;
    bool inside_brackets = false;
    for (; end < input_.size(); ++end) {
        const auto c = static_cast<unsigned char>(input_[end]);
        if (char_class::is(c, mask) || (c == ':' && !inside_brackets)) break;
        // 4.1. and 4.2.
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const std::string_view text = input_.substr(start, end - start);
    const bool port_follows = at(static_cast<std::ptrdiff_t>(end)) == ':';
    // 2.1. and 3.1.
    if (text.empty() && (port_follows || special())) return UrlError::host_missing;
    // 2.3. to 2.5., 3.3. to 3.5.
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

// Deviation in the authority and host states: most hosts of special URLs are
// plain ASCII domains (letters, digits, "-", "." and the like) that end at a
// delimiter, and for them the host parser only lower-cases (domain to
// ASCII's ASCII path), so the domain is written straight into the URL in the
// same pass that finds its end. Anything else, a port included, takes the
// general path above.
bool UrlParser::host_fast_path(std::size_t start) {
    std::size_t end = start;
    std::uint16_t seen = 0;
    for (; end < input_.size(); ++end) {
        const std::uint16_t classes = char_class::TABLE[static_cast<unsigned char>(input_[end])];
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

// https://url.spec.whatwg.org/#port-state
Result<State, UrlError> UrlParser::port(int c) {
    if (is_ascii_digit(c)) {
        // 1. Deviation: the value is kept instead of the digits, saturated:
        // every value above 65535 fails alike in 2.1.2, which comes only at
        // the end of the port.
        port_value_ =
            std::min<std::uint32_t>(port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
        port_digits_ = true;
        return State::port;
    }
    // 3.
    if (!is_path_delimiter(c)) return UrlError::port_invalid;
    // 2.1.
    if (port_digits_) {
        // 2.1.2.
        if (port_value_ > 65535) return UrlError::port_out_of_range;
        // 2.1.3.
        if (default_port(url_.kind_) != port_value_)
            set_port(static_cast<std::uint16_t>(port_value_));
    }
    // 2.3.
    --pointer_;
    return State::path_start;
}

// https://url.spec.whatwg.org/#file-host-state
Result<State, UrlError> UrlParser::file_host(int c) {
    if (!(c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#')) {
        // 2.
        buffer_.push_back(static_cast<char>(c));
        return State::file_host;
    }
    // 1.
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // 1.1. "file://C:/" names a drive, not a host; the buffer carries
        // the letter into the path state.
        return State::path;
    }
    if (buffer_.empty()) {
        // 1.2.
        set_host("", HostType::empty);
        return State::path_start;
    }
    // 1.3.1. and 1.3.2.
    const auto parsed = parse_host(buffer_, HostKind::special);
    if (!parsed) return parsed.error();
    // 1.3.3. and 1.3.4.
    const auto* domain = std::get_if<Domain>(&*parsed);
    if (domain != nullptr && domain->name == "localhost") {
        set_host("", HostType::empty);
    } else {
        set_host(*parsed);
    }
    // 1.3.6.
    buffer_.clear();
    return State::path_start;
}

// https://url.spec.whatwg.org/#path-state
// Deviation: step 2.3 encodes one code point at a time into the buffer; here
// the whole segment up to the next delimiter (step 1) is encoded straight
// into the URL, then looked at as written. Dot segments ("." or "%2e" and the
// like) and drive letters are never changed by percent-encoding, so the
// written segment shows them as well as the buffer would.
State UrlParser::path() {
    std::string& out = href();
    const Offset slash_at = size();
    const bool path_was_empty = slash_at == url_.pathname_start_;
    out.push_back('/');
    if (!buffer_.empty()) {
        // A drive letter that the file host state handed over (its 1.1).
        out.append(buffer_);
        buffer_.clear();
    }
    const bool backslash_ends = special();
    std::size_t i = std::min(static_cast<std::size_t>(pointer_), input_.size());
    for (;;) {
        // 2.3.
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
    // 1.
    pointer_ = static_cast<std::ptrdiff_t>(i);
    const int c = at(pointer_);
    const bool slash = c == '/' || (c == '\\' && backslash_ends);

    const std::string_view segment = std::string_view(out).substr(slash_at + 1);
    if (is_double_dot_segment(segment)) {
        // 1.2.
        out.resize(slash_at);
        shorten_path();
        if (!slash) append_path_segment("");
    } else if (is_single_dot_segment(segment)) {
        // 1.3.
        out.resize(slash_at);
        if (!slash) append_path_segment("");
    } else if (url_.kind_ == SchemeKind::file && path_was_empty &&
               is_windows_drive_letter(segment)) {
        // 1.4.1. (1.4.2. is the segment written above.)
        out[slash_at + 2] = ':';
    }
    return after_segment(c);
}

// Path state 1.6. and 1.7.: a query or a fragment after the last segment.
State UrlParser::after_segment(int c) {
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

// Deviation in the path state: when the rest of the path, up to "?", "#" or
// the end, holds only bytes that no segment encodes and no dot segment, every
// run of step 1 would append its buffer unchanged, so the whole path is
// appended at once. Not for file URLs, whose first segment may be a drive
// letter to rewrite. None, with nothing written, when the path needs the
// state machine's segment-by-segment work.
std::optional<State> UrlParser::whole_path() {
    if (url_.kind_ == SchemeKind::file || !buffer_.empty()) return std::nullopt;
    const std::size_t start = std::min(static_cast<std::size_t>(pointer_), input_.size());
    std::size_t end = start;
    std::size_t segment_start = start;
    int c = EOF_CODE_POINT;
    for (;; ++end) {
        c = end < input_.size() ? static_cast<unsigned char>(input_[end]) : EOF_CODE_POINT;
        if (c != EOF_CODE_POINT &&
            char_class::is(static_cast<unsigned char>(c), char_class::path_plain)) {
            continue;
        }
        if (c != EOF_CODE_POINT && c != '/' && c != '?' && c != '#') return std::nullopt;
        // Only a segment that starts with "." or "%" can be a dot segment.
        if (end > segment_start && (input_[segment_start] == '.' || input_[segment_start] == '%') &&
            is_dot_segment(input_.substr(segment_start, end - segment_start))) {
            return std::nullopt;
        }
        if (c != '/') break;
        segment_start = end + 1;
    }
    href().push_back('/');
    href().append(input_.substr(start, end - start));
    // As the last run of step 1 ends: on the delimiter.
    pointer_ = static_cast<std::ptrdiff_t>(end);
    return after_segment(c);
}

// The fast path for the commonest address: "http://" or "https://", a plain
// domain, then a path, query and fragment with nothing to encode, strip,
// remove or resolve. For such an input every state that the machine goes
// through only copies what it reads (the host lower-cased), and a base
// changes nothing, so the serialisation is the input itself, with "/" for
// an empty path.
bool UrlParser::simple_absolute(std::string_view input, Url& url) {
    const std::size_t size = input.size();
    // "http://" or "https://", exactly: a scheme to lower-case, a missing
    // slash or a backslash goes to the state machine.
    if (size < 8 || input.compare(0, 4, "http") != 0) return false;
    const bool https = input[4] == 's';
    const std::size_t host_start = https ? 8 : 7;
    if (input.compare(host_start - 3, 3, "://") != 0) return false;

    // The host, as host_fast_path() takes it.
    bool no_dots_in_a_host = false;
    std::size_t i = common_run(input, host_start, false, no_dots_in_a_host);
    std::uint16_t seen = 0;
    while (i < size) {
        const std::uint16_t classes = char_class::TABLE[static_cast<unsigned char>(input[i])];
        if (!(classes & char_class::plain_domain)) break;
        seen |= classes;
        ++i;
    }
    const std::size_t host_end = i;
    if (host_end == host_start) return false;
    if (i < size && input[i] != '/' && input[i] != '?' && input[i] != '#') return false;

    // The path: nothing to encode and no dot segment. A "." or "%" right
    // after a "/" may start one; only then are the segments looked at.
    if (i < size && input[i] == '/') {
        bool dot_in_run = false;
        i = common_run(input, i, true, dot_in_run);
        std::uint16_t previous = input[i - 1] == '/' ? char_class::slash : 0;
        std::uint16_t dot_after_slash = dot_in_run ? char_class::dot_or_percent : 0;
        for (; i < size; ++i) {
            const std::uint16_t classes = char_class::TABLE[static_cast<unsigned char>(input[i])];
            if (!(classes & (char_class::path_plain | char_class::slash))) break;
            dot_after_slash |= static_cast<std::uint16_t>(previous << 1) & classes;
            previous = classes & char_class::slash;
        }
        if (i < size && input[i] != '?' && input[i] != '#') return false;
        if (dot_after_slash && has_dot_segment(input.substr(host_end, i - host_end))) return false;
    }
    const std::size_t path_end = i;

    // The query and the fragment: nothing to encode.
    std::size_t query_at = Url::NONE;
    if (i < size && input[i] == '?') {
        query_at = i;
        for (++i; i < size && input[i] != '#'; ++i) {
            if (!char_class::is(static_cast<unsigned char>(input[i]),
                                char_class::special_query_plain)) {
                return false;
            }
        }
    }
    std::size_t fragment_at = Url::NONE;
    if (i < size) {
        fragment_at = i;
        for (++i; i < size; ++i) {
            if (!char_class::is(static_cast<unsigned char>(input[i]), char_class::fragment_plain))
                return false;
        }
    }
    // Only a host whose last label is a number ends in one: a last byte
    // (before one final ".") that is not a hex digit or "x" rules it out.
    const char last = input[host_end - 1] == '.' && host_end - host_start > 1 ? input[host_end - 2]
                                                                              : input[host_end - 1];
    if ((char_class::hex_digit_value(static_cast<unsigned char>(last)) >= 0 ||
         (last | 0x20) == 'x') &&
        ends_in_a_number(input.substr(host_start, host_end - host_start))) {
        return false;
    }
    // Offsets are 32 bits, NONE included.
    if (size > Url::NONE - 2) return false;

    // An empty path is "/": one byte more after the host.
    const bool empty_path = path_end == host_end;
    const auto shift = static_cast<Offset>(empty_path);
    std::string& href = url.href_;
    href.reserve(size + shift);
    href.append(input.substr(0, host_end));
    if (seen & char_class::upper) {
        for (std::size_t k = host_start; k < host_end; ++k) {
            href[k] = ascii_lower(static_cast<unsigned char>(href[k]));
        }
    }
    if (empty_path) href.push_back('/');
    href.append(input.substr(host_end));

    url.scheme_end_ = static_cast<Offset>(host_start - 3);
    url.username_end_ = url.host_start_ = static_cast<Offset>(host_start);
    url.host_end_ = url.pathname_start_ = static_cast<Offset>(host_end);
    if (query_at != Url::NONE) url.query_start_ = static_cast<Offset>(query_at) + shift;
    if (fragment_at != Url::NONE) url.fragment_start_ = static_cast<Offset>(fragment_at) + shift;
    url.kind_ = https ? SchemeKind::https : SchemeKind::http;
    url.host_type_ = HostType::domain;
    return true;
}

namespace url_parser {

Result<Url, UrlError> parse(std::string_view input, const Url* base, Shortcuts shortcuts) {
    // The URL is written in place, in the result that is returned.
    Result<Url, UrlError> result{Url()};
    if (shortcuts == Shortcuts::on && UrlParser::simple_absolute(input, *result)) return result;
    // Steps 1 to 3.
    std::string storage;
    const std::string_view prepared = prepare_input(input, storage);
    if (const auto error = UrlParser(prepared, base, *result, shortcuts).run()) return *error;
    return result;
}

std::optional<Url> parse_simple_absolute(std::string_view input) {
    Url url;
    if (!UrlParser::simple_absolute(input, url)) return std::nullopt;
    return url;
}

}  // namespace url_parser

Result<Url, UrlError> parse_url(std::string_view input, const Url* base) {
    auto url = url_parser::parse(input, base, url_parser::Shortcuts::on);
    assert(!url || url->validate().empty());
    return url;
}

Result<Url, UrlError> parse_url(std::string_view input) { return parse_url(input, nullptr); }

Result<Url, UrlError> parse_url(std::string_view input, const Url& base) {
    return parse_url(input, &base);
}

}  // namespace tandrel
