// What the build makes of the brand template: the start page of this build,
// and the store that holds both. How the page behaves in a web view is
// checked end to end, not here.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "../support/json_text.h"
#include "core/brand.h"
#include "core/embedded_pages.h"

namespace tandrel {
namespace {

std::string read_or_fail(const std::filesystem::path& path) {
    const auto content = test::read_file(path);
    EXPECT_TRUE(content.has_value()) << "cannot read " << path;
    return content.value_or("");
}

std::string built_page() {
    return read_or_fail(std::filesystem::path(TANDREL_PAGES_DIR) / "index.html");
}

std::string brand_template() {
    return read_or_fail(std::filesystem::path(TANDREL_WEB_DIR) / "index.template.html");
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The declarations of one style rule, from "selector {" to "}".
std::string rule(std::string_view page, std::string_view selector) {
    std::string opening(1, '\n');
    opening.append(selector).append(" {");
    const std::size_t start = page.find(opening);
    if (start == std::string_view::npos) return "";
    const std::size_t end = page.find('}', start);
    return std::string(page.substr(start, end - start));
}

TEST(StartPage, TemplateIsAsciiWithItsFivePlaceholders) {
    const std::string templ = brand_template();
    ASSERT_FALSE(templ.empty());
    EXPECT_TRUE(templ.starts_with("<!doctype html>\n"));
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const auto byte = static_cast<unsigned char>(templ[i]);
        ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F))
            << "byte " << static_cast<int>(byte) << " at offset " << i;
    }
    EXPECT_EQ(count(templ, "@NAME@"), 2u);
    EXPECT_EQ(count(templ, "@ACCENT@"), 2u);
    EXPECT_EQ(count(templ, "@START@"), 1u);
    EXPECT_EQ(count(templ, "@"), 10u) << "an \"@\" outside the five placeholders";
}

TEST(StartPage, IsTheTemplateWithThisBuildsBrand) {
    std::string expected = brand_template();
    // @NAME@ last: a name is free text, the other values hold no "@".
    expected = replace_all(expected, "@START@", APP_START);
    expected = replace_all(expected, "@ACCENT@", APP_ACCENT);
    expected = replace_all(expected, "@NAME@", APP_NAME);
    EXPECT_EQ(built_page(), expected);
}

TEST(StartPage, StoreHoldsExactlyTheBuiltPages) {
    const ContentStore store = embedded_pages();
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.get("/index.html"), built_page());
    EXPECT_EQ(store.get("/index.template.html"), brand_template());
}

// What a user sees of the page, and where it goes: the brand in its title
// and heading, the offline screen hidden until the probe fails, its words
// and button, and the start address it probes and hands over to. The rest
// of the page is the template's, checked above as a whole.
TEST(StartPage, WhatTheUserSees) {
    const std::string page = built_page();
    const std::string name(APP_NAME);
    const std::string accent(APP_ACCENT);
    struct Row {
        std::string_view fact;
        std::string text;
    };
    const Row rows[] = {
        {"title", "<title>" + name + "</title>"},
        {"offline screen, hidden", "<main id=\"off\" hidden>"},
        {"heading", "<h1>Can't reach " + name + "</h1>"},
        {"text",
         "<p>Check your internet connection. It will open again as soon as you're back "
         "online.</p>"},
        {"button", "<button id=\"retry\" type=\"button\">Try again</button>"},
        {"start address in single quotes", "const START = '" + std::string(APP_START) + "';"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(count(page, row.text), 1u) << row.fact << ": " << row.text;
    }
    EXPECT_NE(rule(page, "svg").find("stroke: " + accent + ";"), std::string::npos)
        << rule(page, "svg");
    EXPECT_NE(rule(page, "button").find("background: " + accent + ";"), std::string::npos)
        << rule(page, "button");
}

}  // namespace
}  // namespace tandrel
