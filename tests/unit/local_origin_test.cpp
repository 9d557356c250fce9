// The local origin: content keys, the resolution of request paths to stored
// pages, the answers to local requests, page addresses and window origins.
//
// The answers are checked against this build's own store (the start page and
// the brand template, compared with the files the build made them from), a
// store without /index.html built by the same generator, and stores made by
// hand where the order of lookups or a broken stream matters.

#include "core/local_origin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../support/brotli_store.h"
#include "../support/json_text.h"
#include "../support/test_data.h"
#include "../support/test_pages.h"
#include "core/embedded_pages.h"

namespace tandrel {
namespace {

using test::HandMadeStore;
using test::quote;

const std::string MAIN_ORIGIN = "http://tandrel.localhost";

std::string read_or_fail(const std::filesystem::path& path) {
    const auto content = test::read_file(path);
    EXPECT_TRUE(content.has_value()) << "cannot read " << path;
    return content.value_or("");
}

const std::string& start_page() {
    static const std::string page =
        read_or_fail(std::filesystem::path(TANDREL_PAGES_DIR) / "index.html");
    return page;
}

const std::string& brand_template() {
    static const std::string page =
        read_or_fail(std::filesystem::path(TANDREL_WEB_DIR) / "index.template.html");
    return page;
}

TEST(LocalOrigin, ContentKey) {
    struct Row {
        std::string_view name;
        std::string_view expected;
    };
    const Row rows[] = {
        {"index.html", "/index.html"},
        {"docs/intro.html", "/docs/intro.html"},
        {"", "/"},
        {"/", "/"},
        {"\\", "/"},
        {".", "/"},
        {"././/.", "/"},
        {"//index.html//", "/index.html"},
        {"a//b///c", "/a/b/c"},
        {"./index.template.html", "/index.template.html"},
        {"a/./b/.", "/a/b"},
        {"a\\b\\\\c", "/a/b/c"},
        {"a/\\./b", "/a/b"},
        {"a/../index.html", "/a/../index.html"},
        {"..", "/.."},
        {"../..", "/../.."},
        {"...", "/..."},
        {".hidden", "/.hidden"},
        {"a./b.", "/a./b."},
        {"Index.HTML", "/Index.HTML"},
        {"caf\xC3\xA9 %", "/caf\xC3\xA9 %"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(content_key(row.name), row.expected) << quote(row.name);
    }
}

struct ResolveRow {
    std::string_view name;
    std::string_view path;
    std::string_view served_key;  // empty: not found
    std::string_view page_name;   // when not found
};

void expect_resolutions(const ContentStore& store, const std::vector<ResolveRow>& rows) {
    for (const ResolveRow& row : rows) {
        const auto page = resolve_page(store, row.path);
        if (row.served_key.empty()) {
            ASSERT_FALSE(page.has_value()) << row.name << ": served " << page->key;
            EXPECT_EQ(page.error().name, row.page_name) << row.name << ": " << quote(row.path);
        } else {
            ASSERT_TRUE(page.has_value())
                << row.name << ": " << quote(row.path) << " found nothing";
            EXPECT_EQ(page->key, row.served_key) << row.name << ": " << quote(row.path);
        }
    }
}

TEST(LocalOrigin, ResolvesPathsToServedKeys) {
    expect_resolutions(
        embedded_pages(),
        {
            {"empty path", "", "/index.html", ""},
            {"root", "/", "/index.html", ""},
            {"start page", "/index.html", "/index.html", ""},
            {"template", "/index.template.html", "/index.template.html", ""},
            {"template without .html", "/index.template", "/index.template.html", ""},
            {"trailing slash dropped", "/index.template.html/", "/index.template.html", ""},
            {"one trailing slash only", "/index.template.html//", "/index.template.html", ""},
            {"double slash", "//", "/index.html", ""},
            {"dot component", "/./index.template.html", "/index.template.html", ""},
            {"dot-dot kept, falls back", "/a/../index.template.html", "/index.html", ""},
            {"backslash separator", "/.\\index.template.html", "/index.template.html", ""},
            {"escaped letter", "/%69ndex.template.html", "/index.template.html", ""},
            {"escaped dot, both cases", "/index%2Etemplate%2ehtml", "/index.template.html", ""},
            {"escaped slash separates", "/x%2F..%2F%2E%2Findex.template.html", "/index.html", ""},
            {"escaped dot component", "/%2E/index.template.html", "/index.template.html", ""},
            {"other case", "/Index.template.html", "/index.html", ""},
            {"lone percent", "/index.template.html%", "/index.html", ""},
            {"no leading slash", "index.template.html", "/index.template.html", ""},
        });
}

TEST(LocalOrigin, NamesThePageWhenNothingIsFound) {
    expect_resolutions(
        test::pages_without_start(),
        {
            {"empty path", "", "", "index.html"},
            {"root", "/", "", "index.html"},
            {"start page", "/index.html", "", "index.html"},
            {"only one leading slash removed", "//", "", ""},
            {"trailing slash dropped", "/missing/page/", "", "missing/page"},
            {"lone percent", "/%", "", "%"},
            {"percent before one digit", "/a%4", "", "a%4"},
            {"percent before non-digits", "/%zz%41%g1", "", "%zzA%g1"},
            {"escaped UTF-8", "/caf%C3%A9", "", "caf\xC3\xA9"},
            {"escaped byte that is no UTF-8", "/%FF%C3", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
            {"raw byte that is no UTF-8", "/a\xE2\x82z", "", "a\xEF\xBF\xBDz"},
            {"dot-dot kept", "/docs/../guide", "", "docs/../guide"},
            {"only one slash removed after decoding", "/%2Fmissing", "", "/missing"},
            {"folder by its index page", "/docs", "/docs/index.html", ""},
            {"folder with trailing slash", "/docs/", "/docs/index.html", ""},
            {".html added", "/guide", "/guide.html", ""},
            {"nested .html added", "/docs/intro", "/docs/intro.html", ""},
            {"nested key from a decoded slash", "/docs%2Fintro.html", "/docs/intro.html", ""},
        });
}

TEST(LocalOrigin, ReadsNothingBeyondThePath) {
    // The path is a view into a longer text: the "1" after "%4" is not part
    // of it and must not complete the escape.
    const std::string_view text = "/%41";
    const auto page = resolve_page(test::pages_without_start(), text.substr(0, 3));
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().name, "%4");
}

TEST(LocalOrigin, TriesTheFourKeysInOrder) {
    const std::string_view keys[] = {
        "/missing/page",
        "/missing/page.html",
        "/missing/page/index.html",
        "/index.html",
    };
    // With the keys from the n-th on stored, the n-th wins.
    for (std::size_t first = 0; first < std::size(keys); ++first) {
        HandMadeStore pages;
        for (std::size_t i = first; i < std::size(keys); ++i) pages.page(keys[i], keys[i]);
        const auto page = resolve_page(pages.store(), "/missing/page");
        ASSERT_TRUE(page.has_value()) << "from " << keys[first];
        EXPECT_EQ(page->key, keys[first]);
        EXPECT_EQ(page->bytes, keys[first]);
    }
}

TEST(LocalOrigin, BrokenStreamsCountAsAbsent) {
    const std::string broken = "not a Brotli stream";
    {
        HandMadeStore pages;
        pages.stream("/missing/page", broken)
            .stream("/missing/page.html", broken)
            .page("/missing/page/index.html", "folder page")
            .page("/index.html", "start");
        const auto page = resolve_page(pages.store(), "/missing/page");
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->key, "/missing/page/index.html");
        EXPECT_EQ(page->bytes, "folder page");
    }
    {
        HandMadeStore pages;
        pages.page("/index.template.html", "template").stream("/index.html", broken);
        const LocalResponse response =
            serve_local_request(pages.store(), "tandrel://localhost/", MAIN_ORIGIN);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, "asset not found: index.html");
    }
}

struct ServeRow {
    std::string_view name;
    std::string_view address;
    int status;
    std::string body;
};

// Every answer carries exactly the window origin and then the content type.
void expect_answers(const ContentStore& store, const std::vector<ServeRow>& rows) {
    for (const ServeRow& row : rows) {
        const LocalResponse response = serve_local_request(store, row.address, MAIN_ORIGIN);
        const std::vector<Header> headers = {
            {"Access-Control-Allow-Origin", MAIN_ORIGIN},
            {"Content-Type", row.status == 200 ? "text/html" : "text/plain"},
        };
        EXPECT_EQ(response.status, row.status) << row.name << ": " << quote(row.address);
        EXPECT_EQ(response.headers, headers) << row.name << ": " << quote(row.address);
        EXPECT_TRUE(response.body == row.body)
            << row.name << ": " << quote(row.address) << " answered with "
            << quote(response.body.substr(0, 80));
    }
}

TEST(LocalOrigin, ServesThePagesOfThisBuild) {
    const std::string& start = start_page();
    const std::string& templ = brand_template();
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(templ.empty());
    ASSERT_NE(start, templ);
    expect_answers(
        embedded_pages(),
        {
            {"root, the main window's first address", "tandrel://localhost/", 200, start},
            {"bare prefix", "tandrel://localhost", 200, start},
            {"start page", "tandrel://localhost/index.html", 200, start},
            {".html fallback", "tandrel://localhost/index", 200, start},
            {"trailing slash", "tandrel://localhost/index.html/", 200, start},
            {"template as stored", "tandrel://localhost/index.template.html", 200, templ},
            {"template without .html", "tandrel://localhost/index.template", 200, templ},
            {"other letter case", "tandrel://localhost/Index.html", 200, start},
            {"template in other case", "tandrel://localhost/Index.template.html", 200, start},
            {"query and fragment", "tandrel://localhost/index.html?x=1#top", 200, start},
            {"query cut", "tandrel://localhost/index.template.html?x=/a", 200, templ},
            {"fragment cut", "tandrel://localhost/index.template.html#top", 200, templ},
            {"cut at the first of # and ?", "tandrel://localhost/index.template.html#a?b", 200,
             templ},
            {"query on the root", "tandrel://localhost?index.template.html", 200, start},
            {"escaped letter", "tandrel://localhost/%69ndex.html", 200, start},
            {"escaped template", "tandrel://localhost/%69ndex.template.html", 200, templ},
            {"lone percent", "tandrel://localhost/%", 200, start},
            {"double slash", "tandrel://localhost//", 200, start},
            {"dot component", "tandrel://localhost/./index.template.html", 200, templ},
            {"dot-dot kept", "tandrel://localhost/a/../index.template.html", 200, start},
            {"missing page falls back", "tandrel://localhost/missing/page", 200, start},
            {"another host", "tandrel://example/x", 200, start},
            {"another host, template path", "tandrel://example/index.template.html", 200, start},
            {"page-visible spelling", "http://tandrel.localhost/index.template.html", 200, start},
            {"empty address", "", 200, start},
        });
}

TEST(LocalOrigin, AnswersMissingPagesWith500) {
    const std::string folder_index = read_or_fail(std::filesystem::path(TANDREL_TEST_DATA_DIR) /
                                                  "pages_without_start/docs/index.html");
    expect_answers(
        test::pages_without_start(),
        {
            {"root", "tandrel://localhost/", 500, "asset not found: index.html"},
            {"bare prefix", "tandrel://localhost", 500, "asset not found: index.html"},
            {"another host", "tandrel://example/docs", 500, "asset not found: index.html"},
            {"start page", "tandrel://localhost/index.html", 500, "asset not found: index.html"},
            {"missing page", "tandrel://localhost/missing/page?x#y", 500,
             "asset not found: missing/page"},
            {"escapes decoded in the name", "tandrel://localhost/%41%zz%", 500,
             "asset not found: A%zz%"},
            {"U+FFFD in the name", "tandrel://localhost/%FF", 500, "asset not found: \xEF\xBF\xBD"},
            {"found page", "tandrel://localhost/docs/", 200, folder_index},
            {"HTML page with bytes that are no UTF-8", "tandrel://localhost/broken.html", 200,
             "<!doctype html>\n<p>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end</p>\n"},
            {"other page as stored", "tandrel://localhost/raw.bin", 200,
             "raw \xFF\xE2\x82 bytes\n"},
        });
}

TEST(LocalOrigin, SendsTheGivenWindowOrigin) {
    for (const std::string_view origin : {"tandrel://localhost", "https://tandrel.localhost"}) {
        for (const ContentStore& store : {embedded_pages(), test::pages_without_start()}) {
            const LocalResponse response =
                serve_local_request(store, "tandrel://localhost/", origin);
            ASSERT_FALSE(response.headers.empty());
            EXPECT_EQ(response.headers.front(),
                      (Header{"Access-Control-Allow-Origin", std::string(origin)}));
        }
    }
}

TEST(LocalOrigin, LocalPageAddress) {
    struct Row {
        std::string_view page;
        std::string_view expected;  // empty: fails
    };
    const Row rows[] = {
        {"index.html", "http://tandrel.localhost/"},
        {"index.template.html", "http://tandrel.localhost/index.template.html"},
        {"Index.html", "http://tandrel.localhost/Index.html"},
        {"/index.html", "http://tandrel.localhost/index.html"},
        {"", "http://tandrel.localhost/"},
        {"docs/a b.html?x#y", "http://tandrel.localhost/docs/a%20b.html?x#y"},
        {"../../x", "http://tandrel.localhost/x"},
        {"//other.example/x", "http://other.example/x"},
        {"http://[::1", ""},
    };
    for (const Row& row : rows) {
        const auto address = local_page_address(row.page);
        const std::string label = quote(row.page);
        if (row.expected.empty()) {
            EXPECT_FALSE(address.has_value()) << label << " gave " << address->serialize();
        } else {
            ASSERT_TRUE(address.has_value()) << label << " does not resolve";
            EXPECT_EQ(address->serialize(), row.expected) << label;
        }
    }
}

TEST(LocalOrigin, WindowOrigin) {
    const auto main_address = local_page_address(DEFAULT_PAGE);
    ASSERT_TRUE(main_address.has_value());
    EXPECT_EQ(window_origin(*main_address), MAIN_ORIGIN);

    struct Row {
        std::string_view first_address;
        std::string_view expected;
    };
    const Row rows[] = {
        {"https://tandrel.localhost/index.template.html", "https://tandrel.localhost"},
        {"tandrel://localhost/", "tandrel://localhost"},
        {"tandrel://localhost:8080/index.html", "tandrel://localhost:8080"},
        {"https://app.tandrel.com/tandrel/app", "https://app.tandrel.com"},
        {"http://tandrel.localhost:80/", "http://tandrel.localhost"},
        {"about:blank", "null"},
        {"tandrel:index.html", "null"},
    };
    for (const Row& row : rows) {
        const auto address = parse_url(row.first_address);
        ASSERT_TRUE(address.has_value()) << row.first_address;
        EXPECT_EQ(window_origin(*address), row.expected) << row.first_address;
    }
}

}  // namespace
}  // namespace tandrel
