// The URL record of the URL Standard (https://url.spec.whatwg.org/#concept-url),
// its parser, serialiser and origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "core/url/errors.h"
#include "core/url/host.h"

namespace tandrel {

// https://url.spec.whatwg.org/#concept-origin-tuple
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;  // none when the scheme's default
    bool operator==(const TupleOrigin&) const = default;
};

// https://url.spec.whatwg.org/#concept-origin
// An opaque origin is equal to no origin, not even to itself.
class Origin {
public:
    static Origin opaque() { return Origin(); }
    explicit Origin(TupleOrigin tuple) : value_(std::move(tuple)) {}

    bool is_opaque() const noexcept { return value_.index() == 0; }
    const TupleOrigin* tuple() const noexcept { return std::get_if<TupleOrigin>(&value_); }

    // https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin
    std::string serialize() const;

private:
    struct Opaque {};
    Origin() = default;
    std::variant<Opaque, TupleOrigin> value_;
};

// Same origin in the HTML sense, except that opaque origins never match.
bool same_origin(const Origin& a, const Origin& b) noexcept;

enum class ExcludeFragment : bool { no, yes };

class Url;

// Whether two URLs have the same origin; the same answer as comparing their
// origin() values, without building them unless a blob URL needs it.
bool same_origin(const Url& a, const Url& b);

// Schemes that the Standard treats specially, recognised once when the scheme
// is set so that later steps compare an enum instead of text.
enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

class Url {
public:
    const std::string& scheme() const noexcept { return scheme_; }
    SchemeKind scheme_kind() const noexcept { return kind_; }
    bool is_special() const noexcept { return kind_ != SchemeKind::other; }

    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }
    bool includes_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

    const std::optional<Host>& host() const noexcept { return host_; }
    std::optional<std::uint16_t> port() const noexcept { return port_; }

    // An opaque path is a single string ("mailto:a@b" has "a@b"); any other
    // path is a list of segments, held here in its serialised form with "/"
    // before every segment ("" is the empty list).
    bool has_opaque_path() const noexcept { return opaque_path_; }
    const std::string& path() const noexcept { return path_; }

    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }

    // https://url.spec.whatwg.org/#concept-url-serializer
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::no) const;

    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

    bool operator==(const Url&) const = default;

private:
    friend class UrlParser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<Host> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    SchemeKind kind_ = SchemeKind::other;
    bool opaque_path_ = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser, without a state
// override. `input` is UTF-8; invalid sequences are read as U+FFFD, as a
// browser decoding the same bytes would.
Result<Url, UrlError> parse_url(std::string_view input);
Result<Url, UrlError> parse_url(std::string_view input, const Url& base);
Result<Url, UrlError> parse_url(std::string_view input, const Url* base);

// The getters of the URL API (https://url.spec.whatwg.org/#api), as a page's
// script would read them.
struct UrlAttributes {
    std::string href;
    std::string origin;
    std::string protocol;
    std::string username;
    std::string password;
    std::string host;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};
UrlAttributes url_attributes(const Url& url);

}  // namespace tandrel
