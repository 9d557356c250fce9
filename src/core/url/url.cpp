#include "core/url/url.h"

#include <charconv>

namespace tandrel {
namespace {

void append_port(std::string& out, std::uint16_t port) {
    char buffer[8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, port);
    out.append(buffer, result.ptr);
}

}  // namespace

std::string Origin::serialize() const {
    const TupleOrigin* t = tuple();
    if (t == nullptr) return "null";
    std::string out = t->scheme;
    out.append("://");
    append_serialized_host(out, t->host);
    if (t->port) {
        out.push_back(':');
        append_port(out, *t->port);
    }
    return out;
}

bool same_origin(const Origin& a, const Origin& b) noexcept {
    const TupleOrigin* ta = a.tuple();
    const TupleOrigin* tb = b.tuple();
    return ta != nullptr && tb != nullptr && *ta == *tb;
}

std::string Url::serialize(ExcludeFragment exclude) const {
    std::string out;
    out.reserve(scheme_.size() + path_.size() + 32 + (query_ ? query_->size() + 1 : 0) +
                (fragment_ ? fragment_->size() + 1 : 0));
    out.append(scheme_);
    out.push_back(':');
    if (host_) {
        out.append("//");
        if (includes_credentials()) {
            out.append(username_);
            if (!password_.empty()) {
                out.push_back(':');
                out.append(password_);
            }
            out.push_back('@');
        }
        append_serialized_host(out, *host_);
        if (port_) {
            out.push_back(':');
            append_port(out, *port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
        // A path whose first segment is empty would read back as a host:
        // "web+demo:/.//not-a-host/" must not become "web+demo://not-a-host/".
        out.append("/.");
    }
    out.append(path_);
    if (query_) {
        out.push_back('?');
        out.append(*query_);
    }
    if (exclude == ExcludeFragment::no && fragment_) {
        out.push_back('#');
        out.append(*fragment_);
    }
    return out;
}

Origin Url::origin() const {
    switch (kind_) {
        case SchemeKind::http:
        case SchemeKind::https:
        case SchemeKind::ws:
        case SchemeKind::wss:
        case SchemeKind::ftp:
            // Special URLs other than file always have a host.
            return Origin(TupleOrigin{scheme_, host_.value_or(EmptyHost{}), port_});
        case SchemeKind::file:
            return Origin::opaque();
        case SchemeKind::other:
            break;
    }
    if (scheme_ == "blob") {
        // A blob URL has the origin of the URL it wraps, when that is an
        // http, https or file URL.
        auto inner = parse_url(path_);
        if (inner && (inner->kind_ == SchemeKind::http || inner->kind_ == SchemeKind::https ||
                      inner->kind_ == SchemeKind::file)) {
            return inner->origin();
        }
    }
    return Origin::opaque();
}

bool same_origin(const Url& a, const Url& b) {
    const auto has_tuple_origin = [](const Url& url) {
        return url.is_special() && url.scheme_kind() != SchemeKind::file;
    };
    if (has_tuple_origin(a) && has_tuple_origin(b)) {
        return a.scheme_kind() == b.scheme_kind() && a.port() == b.port() && a.host() == b.host();
    }
    if (a.scheme() != "blob" && b.scheme() != "blob") return false;
    return same_origin(a.origin(), b.origin());
}

UrlAttributes url_attributes(const Url& url) {
    UrlAttributes a;
    a.href = url.serialize();
    a.origin = url.origin().serialize();
    a.protocol = url.scheme() + ":";
    a.username = url.username();
    a.password = url.password();
    if (url.host()) {
        a.hostname = serialize_host(*url.host());
        a.host = a.hostname;
        if (url.port()) {
            a.host.push_back(':');
            append_port(a.host, *url.port());
            append_port(a.port, *url.port());
        }
    }
    a.pathname = url.path();
    if (url.query() && !url.query()->empty()) a.search = "?" + *url.query();
    if (url.fragment() && !url.fragment()->empty()) a.hash = "#" + *url.fragment();
    return a;
}

}  // namespace tandrel
