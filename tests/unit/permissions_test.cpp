// Web permissions: the decision on a request by its origin and the answer
// kept for it, the question the user is asked, and the profile's file of
// answers read back, damaged lines and all.
#include "core/permissions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "../support/row_name.h"
#include "core/brand.h"

namespace tandrel {
namespace {

// A failed parse is recorded without ending the test, and the fallback lets the caller go on with
// a real Url instead of reading an empty optional. The fallback address must itself parse, because
// its result is dereferenced unchecked.
Url parse_or_fail(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed.has_value()) << text << " does not parse";
    return parsed ? *parsed : *parse_url("about:invalid");
}

// The constants are typed as optionals so that they can fill a row's stored column and be compared
// directly with what answer() returns. Their capitals keep them apart from the decisions allow and
// deny, which the using enum below brings in unqualified.
constexpr std::optional<PermissionAnswer> NONE = std::nullopt;
constexpr std::optional<PermissionAnswer> ALLOWED = PermissionAnswer::allow;
constexpr std::optional<PermissionAnswer> DENIED = PermissionAnswer::deny;

// One request: the stored answer is given directly instead of coming from a PermissionStore, so
// the rows test the decision by itself.
struct DecisionRow {
    std::string_view name;
    std::string_view address;
    std::optional<PermissionAnswer> stored;
    PermissionDecision expected;
};

using enum PermissionDecision;

// For an origin on the allow list the stored answer decides: none gives ask, allow gives allow,
// deny gives deny. For the other addresses the result is deny even where the row stores an allow,
// so an old answer cannot open them. Hosts match at a dot: files.app.tandrel.com is asked, while
// evilapp.tandrel.com, which ends in the same letters, is denied. The scheme counts too, as the
// http, wss and blob rows show.
const DecisionRow DECISION_ROWS[] = {
    {"app origin asked once", "https://app.tandrel.com/tandrel/app", NONE, ask},
    {"app origin allowed before", "https://app.tandrel.com/tandrel/app", ALLOWED, allow},
    {"app origin refused before", "https://app.tandrel.com/tandrel/app", DENIED, deny},
    {"subdomain of the app host", "https://files.app.tandrel.com/x", NONE, ask},
    {"beside the app host", "https://files.tandrel.com/x", NONE, deny},
    {"app host on another port", "https://app.tandrel.com:8443/", NONE, ask},
    {"payment checkout", "https://checkout.stripe.com/pay", NONE, ask},
    {"app host over http although allowed before", "http://app.tandrel.com/tandrel/app", ALLOWED,
     deny},
    {"refused host although allowed before", "https://news.example.org/", ALLOWED, deny},
    {"refused host never asked", "https://news.example.org/", NONE, deny},
    {"glued to the app host", "https://evilapp.tandrel.com/", NONE, deny},
    {"local scheme page", "tandrel://localhost/index.html", NONE, deny},
    {"local page over http", "http://tandrel.localhost/", ALLOWED, deny},
    {"local host over https", "https://tandrel.localhost/", ALLOWED, deny},
    {"local host with a port over https", "https://tandrel.localhost:8443/", NONE, deny},
    {"blank page", "about:blank", NONE, deny},
    {"data document", "data:text/html,<p>x", ALLOWED, deny},
    {"blob of the app origin", "blob:https://app.tandrel.com/0f3c", ALLOWED, deny},
    {"file", "file:///home/u/page.html", NONE, deny},
    {"secure websocket of the app host", "wss://app.tandrel.com/socket", NONE, deny},
};

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const DecisionRow& row, std::ostream* out) { *out << row.name; }

class PermissionDecisions : public testing::TestWithParam<DecisionRow> {};

// The list is built from the start address with no extra hosts, so the payment checkout row passes
// only if the list admits that host by itself.
TEST_P(PermissionDecisions, OnlyTheAllowedWebOriginsAreAsked) {
    const DecisionRow& row = GetParam();
    const AllowList allow_list(parse_or_fail(APP_START));
    EXPECT_EQ(decide_permission(allow_list, parse_or_fail(row.address), row.stored), row.expected)
        << row.address;
}

// GoogleTest needs distinct test names within a suite, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Permissions, PermissionDecisions, testing::ValuesIn(DECISION_ROWS),
                         test::row_name<DecisionRow>);

// The same address is tried against two lists. Naming its host in the second argument turns deny
// into ask, not into allow: listing a host lets the user be asked but grants nothing.
TEST(PermissionDecision, ExtraHostsAreAskedOnlyWhenListed) {
    const Url extra = parse_or_fail("https://pay.example.com/checkout");
    EXPECT_EQ(decide_permission(AllowList(parse_or_fail(APP_START)), extra, NONE), deny);
    EXPECT_EQ(
        decide_permission(AllowList(parse_or_fail(APP_START), "pay.example.com"), extra, NONE),
        ask);
}

struct QuestionRow {
    std::string_view name;
    std::string_view address;
    PermissionKind kind;
    std::string_view question;
};

// The question shows the host without scheme, path or query. A port appears when it is not the
// scheme's default: 8443 is shown and 443 on https is dropped. An international host appears in
// its xn-- form, the one the parsed address holds.
const QuestionRow QUESTION_ROWS[] = {
    {"notifications", "https://app.tandrel.com/tandrel/app?x=1", PermissionKind::notifications,
     "app.tandrel.com wants to show notifications"},
    {"location on another port", "https://app.tandrel.com:8443/", PermissionKind::geolocation,
     "app.tandrel.com:8443 wants to know your location"},
    {"default port written out", "https://app.tandrel.com:443/", PermissionKind::clipboard_read,
     "app.tandrel.com wants to read what you have copied"},
    {"international host as the address names it", "https://bücher.tandrel.com/",
     PermissionKind::camera_and_microphone,
     "xn--bcher-kva.tandrel.com wants to use your camera and microphone"},
    {"a request without a name", "https://app.tandrel.com/", PermissionKind::other,
     "app.tandrel.com wants a permission"},
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as QuestionRow.
void PrintTo(const QuestionRow& row, std::ostream* out) { *out << row.name; }

class PermissionQuestions : public testing::TestWithParam<QuestionRow> {};

TEST_P(PermissionQuestions, NamesTheHostAndWhatItWants) {
    const QuestionRow& row = GetParam();
    EXPECT_EQ(permission_question(parse_or_fail(row.address), row.kind), row.question);
}

INSTANTIATE_TEST_SUITE_P(Permissions, PermissionQuestions, testing::ValuesIn(QUESTION_ROWS),
                         test::row_name<QuestionRow>);

// The loop counts from 0 up to other, so it relies on the kinds being numbered without gaps and on
// other coming last. A kind placed after other would not be checked here.
TEST(PermissionKinds, EveryKeptKindReadsBackByItsName) {
    for (int value = 0; value <= static_cast<int>(PermissionKind::other); ++value) {
        const auto kind = static_cast<PermissionKind>(value);
        const std::string_view name = permission_kind_name(kind);
        EXPECT_FALSE(name.empty());
        // The kind other has a name to show but is not found by it, which is why a line in the
        // file with that kind counts as damaged.
        EXPECT_EQ(permission_kind_named(name),
                  kind == PermissionKind::other ? std::nullopt : std::optional(kind))
            << name;
    }
    // Kind names are matched with their case, and an empty word is no kind.
    EXPECT_EQ(permission_kind_named("Notifications"), std::nullopt);
    EXPECT_EQ(permission_kind_named(""), std::nullopt);
}

// skipped counts the lines that are neither blank nor a valid answer. A line replaced by a later
// one was still read, so it does not count.
struct FileRow {
    std::string_view name;
    std::string_view text;
    std::string_view kept;  // the store's text after reading it
    std::size_t skipped;
};

// A good line is three words, origin, kind and answer, split at spaces or tabs. The origin must be
// spelled exactly as the store writes it: a trailing slash, capitals in the host or a written :443
// make the line damaged, although each names the same origin. Written lines are sorted by origin
// and then by kind, and the kinds are not in alphabetical order: geolocation comes before camera.
// The NUL row gives its length, 23 + 1 + 14 = 38, because a view made from the bare literal would
// end at the NUL; the remaining single word would also be skipped, and the row would pass without
// testing the NUL.
const FileRow FILE_ROWS[] = {
    {"one answer", "https://app.tandrel.com notifications allow\n",
     "https://app.tandrel.com notifications allow\n", 0},
    {"no final newline, tabs, runs of spaces and CRLF",
     "https://app.tandrel.com\tgeolocation   deny\r\n"
     "  https://app.tandrel.com camera allow",
     "https://app.tandrel.com geolocation deny\n"
     "https://app.tandrel.com camera allow\n",
     0},
    {"empty and blank lines are not damage", "\n\n   \n\t\r\n", "", 0},
    {"a later line replaces an earlier one",
     "https://app.tandrel.com notifications allow\n"
     "https://app.tandrel.com notifications deny\n",
     "https://app.tandrel.com notifications deny\n", 0},
    {"ordered by origin and kind",
     "https://b.tandrel.com notifications allow\n"
     "https://a.tandrel.com pointer-lock deny\n"
     "https://a.tandrel.com notifications deny\n",
     "https://a.tandrel.com notifications deny\n"
     "https://a.tandrel.com pointer-lock deny\n"
     "https://b.tandrel.com notifications allow\n",
     0},
    {"another port is an origin of its own", "https://app.tandrel.com:8443 camera allow\n",
     "https://app.tandrel.com:8443 camera allow\n", 0},
    {"unknown kind", "https://app.tandrel.com telepathy allow\n", "", 1},
    {"kind other is never kept", "https://app.tandrel.com other allow\n", "", 1},
    {"kind in capitals", "https://app.tandrel.com Notifications allow\n", "", 1},
    {"answer neither allow nor deny",
     "https://app.tandrel.com notifications Allow\nhttps://app.tandrel.com notifications ask\n", "",
     2},
    {"origin with a path", "https://app.tandrel.com/ notifications allow\n", "", 1},
    {"origin not as serialised", "https://APP.tandrel.com notifications allow\n", "", 1},
    {"default port written out", "https://app.tandrel.com:443 notifications allow\n", "", 1},
    {"http origin", "http://app.tandrel.com notifications allow\n", "", 1},
    {"not an address", "app.tandrel.com notifications allow\n", "", 1},
    {"two words", "https://app.tandrel.com notifications\n", "", 1},
    {"four words", "https://app.tandrel.com notifications allow now\n", "", 1},
    {"damaged lines among good ones",
     "https://app.tandrel.com notifications allow\n"
     "\x01\xff\xfe garbage\n"
     "https://app.tandrel.com geolocation deny extra\n"
     "https://app.tandrel.com geolocation deny\n",
     "https://app.tandrel.com notifications allow\n"
     "https://app.tandrel.com geolocation deny\n",
     2},
    {"a NUL inside a line", std::string_view("https://app.tandrel.com\0 camera allow\n", 38), "",
     1},
};

void PrintTo(const FileRow& row, std::ostream* out) { *out << row.name; }

class PermissionFileRows : public testing::TestWithParam<FileRow> {};

// The stores are compared through their text first, which also fixes the order and the spacing of
// what is written.
TEST_P(PermissionFileRows, KeepsTheGoodLinesAndCountsTheRest) {
    const FileRow& row = GetParam();
    const PermissionStore::Parsed parsed = PermissionStore::parse(row.text);
    EXPECT_EQ(parsed.store.serialize(), row.kept);
    EXPECT_EQ(parsed.skipped, row.skipped);
    // What is written reads back as itself, with nothing skipped.
    const PermissionStore::Parsed again = PermissionStore::parse(parsed.store.serialize());
    EXPECT_EQ(again.store, parsed.store);
    EXPECT_EQ(again.skipped, 0U);
}

INSTANTIATE_TEST_SUITE_P(Permissions, PermissionFileRows, testing::ValuesIn(FILE_ROWS),
                         test::row_name<FileRow>);

// The line has 44 characters, so there are 45 places for the byte and 45 * 256 = 11520 texts.
// ASSERT stops at the first bad one instead of reporting thousands.
TEST(PermissionFile, AnyByteAnywhereIsReadWithoutHarm) {
    const std::string line = "https://app.tandrel.com notifications allow\n";
    for (std::size_t at = 0; at <= line.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string text = line;
            text.insert(at, 1, static_cast<char>(byte));
            // At the last place the byte lands after the newline and so begins the second line;
            // there the first line is the one left whole. At the other places it is the second.
            const PermissionStore::Parsed parsed = PermissionStore::parse(text + line);
            // The untouched copy is always kept; the changed one either
            // reads as an answer or is skipped.
            ASSERT_EQ(parsed.store.answer(parse_or_fail("https://app.tandrel.com/"),
                                          PermissionKind::notifications),
                      ALLOWED);
            // An inserted newline can split the changed line in two, which with the whole line
            // makes three, and each line adds at most one answer or one skip. Split in the middle
            // of the origin, for example, it gives one answer and two skips.
            ASSERT_LE(parsed.store.size() + parsed.skipped, 3U);
            // The changed line may have become a valid answer for another origin, such as one with
            // an extra letter in its host, and that too must survive being written and read.
            ASSERT_EQ(PermissionStore::parse(parsed.store.serialize()).store, parsed.store);
        }
    }
}

// Answers are stored under the origin, so the path, query and fragment of the page given to
// remember() play no part in finding them again.
TEST(PermissionStore, KeepsAnswersPerOriginAndKind) {
    PermissionStore store;
    const Url page = parse_or_fail("https://app.tandrel.com/tandrel/app?tab=2#x");
    EXPECT_TRUE(store.remember(page, PermissionKind::notifications, PermissionAnswer::allow));
    // Port 443 is the default for https, so this is the same origin as the page above and both
    // answers end up under one origin.
    EXPECT_TRUE(store.remember(parse_or_fail("https://app.tandrel.com:443/other"),
                               PermissionKind::geolocation, PermissionAnswer::deny));
    // Another address of the same origin finds the answers; another port,
    // another host or another kind does not.
    const Url same_origin = parse_or_fail("https://app.tandrel.com/");
    EXPECT_EQ(store.answer(same_origin, PermissionKind::notifications), ALLOWED);
    EXPECT_EQ(store.answer(same_origin, PermissionKind::geolocation), DENIED);
    EXPECT_EQ(store.answer(same_origin, PermissionKind::camera), NONE);
    EXPECT_EQ(
        store.answer(parse_or_fail("https://app.tandrel.com:8443/"), PermissionKind::notifications),
        NONE);
    EXPECT_EQ(
        store.answer(parse_or_fail("https://files.tandrel.com/"), PermissionKind::notifications),
        NONE);
    // The scheme is part of the origin as well: an answer given to the https page does not carry
    // over to http.
    EXPECT_EQ(store.answer(parse_or_fail("http://app.tandrel.com/"), PermissionKind::notifications),
              NONE);
    // A new answer replaces the old one.
    EXPECT_TRUE(store.remember(same_origin, PermissionKind::notifications, PermissionAnswer::deny));
    // The new answer was given through one address and is read through another, which shows that
    // it replaced the entry instead of adding a second.
    EXPECT_EQ(store.answer(page, PermissionKind::notifications), DENIED);
    EXPECT_EQ(store.serialize(),
              "https://app.tandrel.com notifications deny\n"
              "https://app.tandrel.com geolocation deny\n");
    // The query matches kind and answer together and returns origins in their written form. The
    // allow list is empty because the later deny took the place of the first answer.
    EXPECT_EQ(store.origins(PermissionKind::notifications, PermissionAnswer::deny),
              std::vector<std::string>{"https://app.tandrel.com"});
    EXPECT_TRUE(store.origins(PermissionKind::notifications, PermissionAnswer::allow).empty());
}

// remember() returns false and leaves the store unchanged for what the file format would skip on
// reading, so an answer cannot be accepted now and lost at the next start.
TEST(PermissionStore, KeepsNothingItCouldNotReadBack) {
    PermissionStore store;
    EXPECT_FALSE(store.remember(parse_or_fail("https://app.tandrel.com/"), PermissionKind::other,
                                PermissionAnswer::allow));
    // The blob address holds an https origin inside it but is still refused, like the other
    // addresses that are not https themselves.
    for (const std::string_view address :
         {"http://app.tandrel.com/", "tandrel://localhost/", "about:blank", "data:text/html,x",
          "blob:https://app.tandrel.com/0f3c", "file:///tmp/x"}) {
        EXPECT_FALSE(store.remember(parse_or_fail(address), PermissionKind::notifications,
                                    PermissionAnswer::allow))
            << address;
    }
    // One store takes all seven refused calls, so a size of zero shows that none of them left an
    // entry behind.
    EXPECT_EQ(store.size(), 0U);
    EXPECT_EQ(store.serialize(), "");
}

}  // namespace
}  // namespace tandrel
