#include "core/local_origin.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/url/percent_encoding.h"
#include "core/utf8.h"

namespace tandrel {
namespace {

constexpr std::string_view NOT_FOUND_TEXT = "asset not found: ";
constexpr std::string_view HTML_SUFFIX = ".html";

bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

}  // namespace

std::string content_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 1);
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = at;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view component = name.substr(at, end - at);
        if (!component.empty() && component != ".") {
            key.push_back('/');
            key.append(component);
        }
        at = end + 1;
    }
    if (key.empty()) key.push_back('/');
    return key;
}

Result<FoundPage, PageNotFound> resolve_page(const ContentStore& store, std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = replace_invalid_utf8(percent_decode(path));

    std::string name;
    if (decoded.empty()) {
        name = DEFAULT_PAGE;
    } else if (decoded.front() == '/') {
        name = decoded.substr(1);
    } else {
        name = std::move(decoded);
    }

    const std::array<std::string, 4> candidates = {
        content_key(name),
        content_key(name + ".html"),
        content_key(name + "/index.html"),
        content_key(DEFAULT_PAGE),
    };
    for (const std::string& key : candidates) {
        if (std::optional<std::string> bytes = store.get(key)) {
            return FoundPage{key, std::move(*bytes)};
        }
    }
    return PageNotFound{std::move(name)};
}

LocalResponse serve_local_request(const ContentStore& store, std::string_view address,
                                  std::string_view window_origin) {
    // Query and fragment play no part.
    address = address.substr(0, address.find_first_of("?#"));
    std::string_view path;
    if (address.size() > LOCAL_CANONICAL_PREFIX.size() &&
        address.starts_with(LOCAL_CANONICAL_PREFIX)) {
        path = address.substr(LOCAL_CANONICAL_PREFIX.size());
    }

    LocalResponse response;
    response.headers.push_back({"Access-Control-Allow-Origin", std::string(window_origin)});
    auto page = resolve_page(store, path);
    if (page) {
        response.status = 200;
        response.headers.push_back({"Content-Type", "text/html"});
        // HTML pages go out as UTF-8 text; the stored pages are valid UTF-8,
        // so they normally pass unchanged.
        response.body = page->key.ends_with(HTML_SUFFIX)
                            ? replace_invalid_utf8(std::move(page->bytes))
                            : std::move(page->bytes);
    } else {
        response.status = 500;
        response.headers.push_back({"Content-Type", "text/plain"});
        response.body = std::string(NOT_FOUND_TEXT) + page.error().name;
    }
    return response;
}

Result<Url, UrlError> local_page_address(std::string_view page) {
    const std::string root_text = "http://" + std::string(LOCAL_HOST) + "/";
    auto root = parse_url(root_text);
    if (!root || page == DEFAULT_PAGE) return root;
    return parse_url(page, *root);
}

std::string window_origin(const Url& first_address) {
    if (first_address.scheme() == LOCAL_SCHEME && first_address.host()) {
        return std::string(LOCAL_SCHEME) + "://" + url_attributes(first_address).host;
    }
    return first_address.origin().serialize();
}

}  // namespace tandrel
