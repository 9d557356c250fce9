// The local origin: the address space under which the program serves the
// pages of its content store to its web view, the rules that turn a
// request's address into a stored page, and the answer the web view gets.
//
// Pages are visible to the web view as http://tandrel.localhost/{path};
// requests reach
// serve_local_request in the canonical form tandrel://localhost/{path}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/content_store.h"
#include "core/result.h"
#include "core/url/url.h"

namespace tandrel {

// The scheme and host under which the program serves its own pages.
inline constexpr std::string_view LOCAL_SCHEME = "tandrel";
inline constexpr std::string_view LOCAL_HOST = "tandrel.localhost";

// The canonical local address without its path: {scheme}://localhost.
inline constexpr std::string_view LOCAL_CANONICAL_PREFIX = "tandrel://localhost";
static_assert(LOCAL_CANONICAL_PREFIX.starts_with(LOCAL_SCHEME));

// The page an empty path names, and the last key every lookup tries.
inline constexpr std::string_view DEFAULT_PAGE = "index.html";

// The content key under which a page name is looked up: split at every "/"
// and "\", empty and "." components dropped, ".." kept as it is, the rest
// joined with "/" after a leading "/". "a//./b\c" gives "/a/b/c"; a name
// with no components left gives "/".
std::string content_key(std::string_view name);

// A stored page that a path resolved to: the key that yielded it and its
// decompressed bytes.
struct FoundPage {
    std::string key;
    std::string bytes;
};

// No stored page for a path; `name` is the page name derived from the path.
struct PageNotFound {
    std::string name;
};

// Resolves the path of a local request to a stored page. One trailing "/"
// is dropped, "%XX" escapes are decoded (any other "%" stays), the bytes
// are read as UTF-8 with U+FFFD for ill-formed sequences, and one leading
// "/" is removed to give the page name ("index.html" for an empty path).
// Then the keys of the name, the name + ".html", the name + "/index.html"
// and "index.html" are tried in this order; the first page found wins.
Result<FoundPage, PageNotFound> resolve_page(const ContentStore& store, std::string_view path);

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// What the web view receives for a local request.
struct LocalResponse {
    int status = 0;
    std::vector<Header> headers;  // in the order they are sent
    std::string body;
};

// A window's local request handler. `address` is a canonical local address;
// its query and fragment are ignored, and an address with another host or
// scheme (or none) is served as the root. A found page is answered with 200
// and "text/html", a missing one with 500, "text/plain" and
// "asset not found: <page name>". Every answer carries
// "Access-Control-Allow-Origin" with `window_origin`, before Content-Type.
LocalResponse serve_local_request(const ContentStore& store, std::string_view address,
                                  std::string_view window_origin);

// The page-visible address at which a window shows the local page `page`:
// the local origin's root for "index.html", otherwise `page` resolved as a
// relative reference against that root. Fails only when `page` does not
// resolve to an address.
Result<Url, UrlError> local_page_address(std::string_view page);

// The window origin sent with every local response of a window, computed
// once from the window's first address: the serialised origin of that
// address, for example "http://tandrel.localhost". A first address under the
// local scheme itself (tandrel://localhost/, for web views that load the
// scheme directly) gives "tandrel://localhost", the origin such a page sees,
// although the URL Standard gives that scheme an opaque origin.
std::string window_origin(const Url& first_address);

}  // namespace tandrel
