#include "core/local_address.h"

#include <string>
#include <string_view>

#include "core/allow_list.h"

namespace tandrel {
namespace {

// `origin` followed by the path, query and fragment of `address`, parsed.
std::optional<Url> with_origin(std::string_view origin, const Url& address) {
    std::string text(origin);
    text += address.path();
    if (const auto query = address.query()) {
        text += '?';
        text += *query;
    }
    if (const auto fragment = address.fragment()) {
        text += '#';
        text += *fragment;
    }
    auto parsed = parse_url(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Whether `address` is a web address of the local host.
bool is_web_local_host(const Url& address) noexcept {
    const SchemeKind kind = address.scheme_kind();
    return (kind == SchemeKind::http || kind == SchemeKind::https) &&
           address.host_type() == HostType::domain && address.host_text() == LOCAL_HOST;
}

}  // namespace

std::optional<Url> canonical_local_page(const Url& address) {
    if (!is_web_local_host(address)) return std::nullopt;
    return with_origin(LOCAL_CANONICAL_PREFIX, address);
}

bool is_local_origin_page(const Url& address) {
    return address.scheme() == LOCAL_SCHEME || is_web_local_host(address);
}

bool is_dropped_local_address(const Url& address) noexcept {
    const SchemeKind kind = address.scheme_kind();
    return kind != SchemeKind::http && kind != SchemeKind::https &&
           address.scheme() != LOCAL_SCHEME &&
           (address.host_type() == HostType::domain || address.host_type() == HostType::opaque) &&
           address.host_text() == LOCAL_HOST;
}

std::optional<Url> web_local_page(const Url& canonical) {
    if (canonical.scheme() != LOCAL_SCHEME || canonical.has_opaque_path()) return std::nullopt;
    return with_origin("http://" + std::string(LOCAL_HOST), canonical);
}

}  // namespace tandrel
