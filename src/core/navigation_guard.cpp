#include "core/navigation_guard.h"

#include "core/allow_list.h"
#include "core/local_address.h"
#include "core/local_origin.h"
#include "core/recovery.h"

namespace tandrel {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An address as the request for it names it: fragments are never sent.
std::string_view without_fragment(std::string_view address) noexcept {
    return address.substr(0, address.find('#'));
}

// Whether `page_uri` is a page of the local scheme. The engine serialises
// the page's address, so its scheme is lower case.
bool is_local_page(std::string_view page_uri) noexcept {
    return page_uri.size() > LOCAL_SCHEME.size() && page_uri.starts_with(LOCAL_SCHEME) &&
           page_uri[LOCAL_SCHEME.size()] == ':';
}

}  // namespace

std::string refusal_address(std::string_view address) {
    std::string out = REFUSAL_PREFIX;
    out.reserve(out.size() + address.size() * 3);
    for (const char byte : address) {
        const auto c = static_cast<unsigned char>(byte);
        if (is_unreserved(c)) {
            out.push_back(byte);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> refused_address(std::string_view text) {
    if (!text.starts_with(REFUSAL_PREFIX)) return std::nullopt;
    text.remove_prefix(sizeof REFUSAL_PREFIX - 1);
    std::string address;
    address.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // Only what refusal_address writes is a refusal address.
            if (!is_unreserved(static_cast<unsigned char>(text[i]))) return std::nullopt;
            address.push_back(text[i]);
            continue;
        }
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        address.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return address;
}

bool is_top_level_document(const OutgoingRequest& request) noexcept {
    if (!request.fetch_destination.empty()) return request.fetch_destination == "document";
    // A page without an address yet is loading its first document.
    if (request.page_uri.empty()) return true;
    const std::string_view page = without_fragment(request.page_uri);
    if (without_fragment(request.uri) == page) return true;
    return !request.redirected_from.empty() && without_fragment(request.redirected_from) == page;
}

bool is_waiting_probe(const OutgoingRequest& request, const Url& start) {
    if (is_top_level_document(request)) return false;
    const auto page = parse_url(request.page_uri);
    if (!page || !is_local_origin_page(*page) || page->query() != WAITING_QUERY) {
        return false;
    }
    const auto target = parse_url(request.uri);
    return target && *target == start;
}

bool ProbeHold::holds(const OutgoingRequest& request, const Url& start) {
    if (!armed_ || !is_waiting_probe(request, start)) return false;
    armed_ = false;
    return true;
}

std::optional<std::string> guard_request(const OutgoingRequest& request,
                                         const AllowList& allow_list) {
    if (!is_top_level_document(request)) {
        // A frame or subresource of a web spelling of the local host would be
        // fetched from loopback, where anyone may listen: sent nowhere.
        if (const auto target = parse_url(request.uri); target && canonical_local_page(*target)) {
            return std::string(REFUSAL_PREFIX);
        }
        if (request.redirected_from.empty() || !is_local_page(request.page_uri)) {
            return std::nullopt;
        }
        const auto target = parse_url(request.uri);
        if (target && allow_list.allows(*target)) return std::nullopt;
        return std::string(EMPTY_ANSWER);
    }
    const auto target = parse_url(request.uri);
    if (target && !canonical_local_page(*target) && allow_list.allows(*target)) {
        return std::nullopt;
    }
    return refusal_address(request.uri);
}

FailedLoad after_failed_load(std::optional<std::string_view> failing_uri) {
    if (!failing_uri) return {FailedLoad::Action::show_nothing, std::nullopt};
    const std::optional<std::string> refused = refused_address(*failing_uri);
    const std::string_view text = refused ? std::string_view(*refused) : *failing_uri;
    auto target = parse_url(text);
    if (!target) {
        return {refused ? FailedLoad::Action::show_nothing : FailedLoad::Action::engine_error_page,
                std::nullopt};
    }
    if (std::optional<Url> local = canonical_local_page(*target)) {
        return {FailedLoad::Action::local_page, std::move(local)};
    }
    return {refused ? FailedLoad::Action::hand_over : FailedLoad::Action::decide,
            std::move(*target)};
}

}  // namespace tandrel
