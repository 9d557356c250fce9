// The content store: exact lookups, and streams that are not one complete
// Brotli stream counting as absent.

#include "core/content_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "../support/brotli_store.h"
#include "../support/test_data.h"

namespace tandrel {
namespace {

using test::brotli_stream;
using test::HandMadeStore;

TEST(ContentStore, LooksKeysUpExactly) {
    HandMadeStore pages;
    // Added out of order: the store must find every key whatever the order.
    pages.page("/z.html", "z")
        .page("/index.html", "start")
        .page("/docs/a.html", "a")
        .page("/", "root");
    const ContentStore store = pages.store();

    struct Row {
        std::string_view key;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"/index.html", "start"},
        {"/docs/a.html", "a"},
        {"/z.html", "z"},
        {"/", "root"},
        {"/Index.html", std::nullopt},
        {"index.html", std::nullopt},
        {"/index.html/", std::nullopt},
        {"/index.htm", std::nullopt},
        {"//index.html", std::nullopt},
        {"/docs", std::nullopt},
        {"", std::nullopt},
        {std::string_view("/index.html\0", 12), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(store.get(row.key), row.expected) << test::quote(row.key);
    }
    EXPECT_EQ(ContentStore().get("/index.html"), std::nullopt);
}

TEST(ContentStore, StreamsThatAreNotOneCompleteStreamCountAsAbsent) {
    const std::string page = "<!doctype html>\n<title>Tandrel</title>\n";
    const std::string stream = brotli_stream(page);
    ASSERT_GT(stream.size(), 2u);
    // A page large enough, and a window small enough, that the decoder hands
    // its output over in many pieces.
    std::string large;
    for (int i = 0; large.size() < 200000; ++i) large += "line " + std::to_string(i * 7919) + "\n";

    struct Row {
        std::string_view name;
        std::string stream;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"complete stream", stream, page},
        {"stream of an empty page", brotli_stream(""), ""},
        {"output in many pieces", brotli_stream(large, 10), large},
        {"no bytes at all", "", std::nullopt},
        {"not Brotli", "<!doctype html>", std::nullopt},
        {"cut short", stream.substr(0, stream.size() - 1), std::nullopt},
        {"only the first byte", stream.substr(0, 1), std::nullopt},
        {"a byte after the end", stream + "x", std::nullopt},
        {"a second stream after the end", stream + stream, std::nullopt},
    };
    for (const Row& row : rows) {
        HandMadeStore pages;
        pages.stream("/index.html", row.stream);
        EXPECT_EQ(pages.store().get("/index.html"), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace tandrel
