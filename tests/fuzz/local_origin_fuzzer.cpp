// resolve_page and serve_local_request on any bytes, against two stores:
// this build's (which has /index.html, so every answer is 200) and the
// fuzzers' own (which has not, so paths that match nothing answer 500).
//
// The input is both the request address and, on its own, a path. Before
// the first input the fuzzer reads each store's folder of pages from disk,
// and checks that the store holds exactly those bytes. Every answer must
// then be what a resolver written here from the documented rules gives:
// 200 with the bytes of the page it names (HTML repaired as UTF-8) or 500
// with "asset not found: " and the page name, with the two headers in order.
// As each body must equal a page read beforehand, an answer that came from
// anywhere else, the file system included, fails.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/content_store.h"
#include "core/embedded_pages.h"
#include "core/local_origin.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "fuzz_pages.h"

namespace tandrel {
namespace {

constexpr std::string_view WINDOW_ORIGIN = "http://tandrel.localhost";

// A store with the pages it was generated from: content key to bytes.
struct KnownStore {
    ContentStore store;
    std::map<std::string, std::string, std::less<>> pages;
};

std::map<std::string, std::string, std::less<>> read_folder(const std::filesystem::path& folder) {
    std::map<std::string, std::string, std::less<>> pages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        pages["/" + entry.path().lexically_relative(folder).generic_string()] = std::move(bytes);
    }
    return pages;
}

KnownStore known_store(ContentStore store, const char* folder) {
    KnownStore known{std::move(store), read_folder(folder)};
    FUZZ_CHECK(known.store.size() == known.pages.size(), folder);
    for (const auto& [key, bytes] : known.pages) {
        FUZZ_CHECK(known.store.get(key) == bytes, key);
    }
    return known;
}

const std::vector<KnownStore>& stores() {
    static const std::vector<KnownStore> all = [] {
        std::vector<KnownStore> out;
        out.push_back(known_store(embedded_pages(), TANDREL_PAGES_DIR));
        out.push_back(known_store(fuzz::fuzz_pages(), TANDREL_FUZZ_PAGES_DIR));
        FUZZ_CHECK(out[0].pages.contains("/index.html"), "/index.html");
        FUZZ_CHECK(!out[1].pages.contains("/index.html"), "/index.html");
        return out;
    }();
    return all;
}

// The content key of a page name: components between "/" and "\", without
// empty and "." ones, each behind a "/".
std::string reference_key(std::string_view name) {
    std::string key;
    std::string component;
    const auto close = [&] {
        if (!component.empty() && component != ".") key += "/" + component;
        component.clear();
    };
    for (const char c : name) {
        if (c == '/' || c == '\\') {
            close();
        } else {
            component.push_back(c);
        }
    }
    close();
    return key.empty() ? "/" : key;
}

int hex_value(char c) {
    const std::string_view digits = "0123456789abcdef0123456789ABCDEF";
    const std::size_t at = digits.find(c);
    return c == '\0' || at == std::string_view::npos ? -1 : static_cast<int>(at % 16);
}

// The page name of a request path.
std::string reference_name(std::string_view path) {
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded;
    std::size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '%' && path.size() - at >= 3 && hex_value(path[at + 1]) >= 0 &&
            hex_value(path[at + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(hex_value(path[at + 1]) * 16 + hex_value(path[at + 2])));
            at += 3;
        } else {
            decoded.push_back(path[at]);
            at += 1;
        }
    }
    decoded = replace_invalid_utf8(std::move(decoded));
    if (decoded.empty()) return "index.html";
    return decoded.front() == '/' ? decoded.substr(1) : decoded;
}

// The key a path is served from, or none.
std::optional<std::string> reference_served_key(const KnownStore& known, std::string_view path) {
    const std::string name = reference_name(path);
    for (const std::string& candidate :
         {name, name + ".html", name + "/index.html", std::string("index.html")}) {
        std::string key = reference_key(candidate);
        if (known.pages.contains(key)) return key;
    }
    return std::nullopt;
}

// The path that serve_local_request resolves for an address.
std::string_view reference_path(std::string_view address) {
    const std::string_view prefix = "tandrel://localhost";
    const std::size_t cut = address.find_first_of("?#");
    if (cut != std::string_view::npos) address = address.substr(0, cut);
    if (address.size() <= prefix.size() || address.substr(0, prefix.size()) != prefix) return {};
    return address.substr(prefix.size());
}

void check_resolve(const KnownStore& known, std::string_view path) {
    const auto page = resolve_page(known.store, path);
    const std::optional<std::string> key = reference_served_key(known, path);
    FUZZ_CHECK(page.has_value() == key.has_value(), path);
    if (page) {
        FUZZ_CHECK(page->key == *key, path);
        FUZZ_CHECK(page->bytes == known.pages.find(*key)->second, path);
    } else {
        FUZZ_CHECK(page.error().name == reference_name(path), path);
    }
}

void check_serve(const KnownStore& known, std::string_view address) {
    const LocalResponse response = serve_local_request(known.store, address, WINDOW_ORIGIN);
    const std::string_view path = reference_path(address);
    const std::optional<std::string> key = reference_served_key(known, path);

    const std::vector<Header> headers = {
        {"Access-Control-Allow-Origin", std::string(WINDOW_ORIGIN)},
        {"Content-Type", key ? "text/html" : "text/plain"},
    };
    FUZZ_CHECK(response.headers == headers, address);
    if (key) {
        FUZZ_CHECK(response.status == 200, address);
        const std::string& bytes = known.pages.find(*key)->second;
        FUZZ_CHECK(response.body == (key->ends_with(".html") ? replace_invalid_utf8(bytes) : bytes),
                   address);
    } else {
        FUZZ_CHECK(response.status == 500, address);
        FUZZ_CHECK(response.body == "asset not found: " + reference_name(path), address);
    }
}

}  // namespace
}  // namespace tandrel

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tandrel::stores();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const tandrel::KnownStore& known : tandrel::stores()) {
        tandrel::check_resolve(known, text);
        tandrel::check_serve(known, text);
    }
    return 0;
}
