// The allow-list decided on addresses as our parser reads them, against the
// start address of the build, without extra hosts and with a list of them.

#include "core/allow_list.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "../support/row_name.h"
#include "core/brand.h"

namespace tandrel {
namespace {

struct Row {
    std::string_view name;
    std::string_view address;
    bool allowed;
};

struct DecisionRow {
    std::string_view name;
    std::string_view address;
    bool allowed;
    std::string_view start = APP_START;
};

// A list of extra hosts with empty pieces and a piece with a space.
constexpr std::string_view EXTRA_HOSTS = ",pay.example.com,, with space.example,shop.example.net";

Url parse_or_fail(std::string_view text) {
    auto parsed = parse_url(text);
    EXPECT_TRUE(parsed.has_value()) << text << " does not parse";
    return parsed ? *parsed : *parse_url("about:invalid");
}

void expect_decisions(const std::vector<Row>& rows, const AllowList& allow_list) {
    for (const Row& row : rows) {
        const Url candidate = parse_or_fail(row.address);
        EXPECT_EQ(allow_list.allows(candidate), row.allowed)
            << row.name << ": " << row.address << " against " << allow_list.start().serialize();
    }
}

Url build_start() { return parse_or_fail(APP_START); }

// The decision on each row's address, against its start address (the
// build's unless the row names one) without extra hosts.
const DecisionRow START_ROWS[] = {
    {"start address", "https://app.tandrel.com/tandrel/app", true},
    {"path, query and fragment", "https://app.tandrel.com/tandrel/app/orders?id=7#top", true},
    {"root of the start origin", "https://app.tandrel.com/", true},
    {"default port written out", "https://app.tandrel.com:443/x", true},
    {"credentials on the start origin", "https://user:pw@app.tandrel.com/x", true},
    {"other port", "https://app.tandrel.com:8443/x", true},
    {"http on the start host", "http://app.tandrel.com/tandrel/app", false},
    {"wss on the start host", "wss://app.tandrel.com/socket", false},
    {"www subdomain", "https://www.app.tandrel.com/", true},
    {"deep subdomain", "https://a.b.c.app.tandrel.com/x", true},
    {"letters glued before", "https://evilapp.tandrel.com/", false},
    {"labels after", "https://app.tandrel.com.evil.example/", false},
    {"longer last label", "https://app.tandrel.community/", false},
    {"parent domain", "https://tandrel.com/", false},
    {"trailing dot", "https://app.tandrel.com./x", false},
    {"upper case", "HTTPS://APP.TANDREL.COM/x", true},
    {"upper case subdomain", "HTTPS://WWW.APP.TANDREL.COM/", true},
    {"start host as user name", "https://app.tandrel.com@evil.example/", false},
    {"start host behind a backslash", "https://evil.example\\@app.tandrel.com/", false},
};

const DecisionRow PAYMENT_ROWS[] = {
    {"paystack domain", "https://paystack.com/pay/x", true},
    {"paystack checkout", "https://checkout.paystack.com/abc123", true},
    {"paystack deep subdomain", "https://a.b.paystack.com/", true},
    {"paystack second domain", "https://paystack.co/x", true},
    {"paystack second domain subdomain", "https://checkout.paystack.co/", true},
    {"flutterwave domain", "https://flutterwave.com/", true},
    {"flutterwave checkout", "https://checkout.flutterwave.com/v3/hosted/pay", true},
    {"glued before paystack", "https://notpaystack.com/", false},
    {"glued before flutterwave", "https://evilflutterwave.com/", false},
    {"labels after paystack", "https://paystack.com.evil.example/", false},
    {"paystack.co is not paystack.co.uk", "https://paystack.co.uk/", false},
    {"payment domain over http", "http://checkout.paystack.com/", false},
    {"payment domain trailing dot", "https://paystack.com./", false},
    {"paypal live", "https://www.paypal.com/checkoutnow?token=EC-1", true},
    {"paypal sandbox", "https://www.sandbox.paypal.com/checkoutnow", true},
    {"stripe checkout", "https://checkout.stripe.com/c/pay/cs_test_a1", true},
    {"stripe checkout other port", "https://checkout.stripe.com:8443/", true},
    {"paypal bare domain", "https://paypal.com/", false},
    {"paypal other subdomain", "https://m.paypal.com/", false},
    {"paypal sandbox bare", "https://sandbox.paypal.com/", false},
    {"paypal doubled www", "https://www.www.paypal.com/", false},
    {"stripe script host", "https://js.stripe.com/v3", false},
    {"stripe bare domain", "https://stripe.com/", false},
    {"stripe dashboard", "https://dashboard.stripe.com/", false},
    {"below stripe checkout", "https://a.checkout.stripe.com/", false},
    {"paypal live trailing dot", "https://www.paypal.com./", false},
    {"paypal sandbox trailing dot", "https://www.sandbox.paypal.com./", false},
    {"stripe checkout trailing dot", "https://checkout.stripe.com./", false},
    {"paypal over http", "http://www.paypal.com/", false},
};

const DecisionRow LOCAL_ROWS[] = {
    {"local root", "tandrel://localhost/", true},
    {"local template", "tandrel://localhost/index.template.html", true},
    {"local scheme, any form", "tandrel:anything", true},
    {"local scheme in upper case", "TANDREL://localhost/x", true},
    {"local host over http", "http://tandrel.localhost/", true},
    {"local host over https", "https://tandrel.localhost/x", true},
    {"local host over ws", "ws://tandrel.localhost/", false},
    {"local host as an opaque host", "foo://tandrel.localhost/", false},
    {"local host over file", "file://tandrel.localhost/etc/os-release", false},
    {"local host over ftp", "ftp://tandrel.localhost/etc/os-release", false},
    {"local host in upper case", "http://TANDREL.LOCALHOST/index.html", true},
    {"below the local host", "http://x.tandrel.localhost/", false},
    {"labels after the local host", "http://tandrel.localhost.evil.example/", false},
    {"about:blank", "about:blank", false},
    {"data", "data:text/html,<p>hi</p>", false},
    {"file without host", "file:///etc/passwd", false},
    {"mailto", "mailto:help@tandrel.com", false},
    {"tel", "tel:+2348012345678", false},
    {"javascript", "javascript:alert(1)", false},
    {"blob of the start origin", "blob:https://app.tandrel.com/550e8400-e29b-41d4", true},
    {"blob of the local scheme", "blob:tandrel://localhost/x", false},
    {"blob of the local host", "blob:http://tandrel.localhost/x", false},
    {"blob of a foreign origin", "blob:https://evil.example/x", false},
    {"IPv4 literal", "https://127.0.0.1/", false},
    {"IPv4 in hexadecimal", "https://0x7f.1/", false},
    {"IPv6 literal", "https://[::1]/", false},
    {"foreign site", "https://news.example.org/2026/12/article", false},
};

const DecisionRow WWW_ROWS[] = {
    {"the domain itself", "https://shop.example/", true,
     "https://www.www.shop.example/tandrel/app"},
    {"one www", "https://www.shop.example/", true, "https://www.www.shop.example/tandrel/app"},
    {"other subdomain", "https://a.shop.example/", true,
     "https://www.www.shop.example/tandrel/app"},
    {"glued before", "https://myshop.example/", false, "https://www.www.shop.example/tandrel/app"},
    {"the start host over http", "http://www.www.shop.example/tandrel/app", false,
     "https://www.www.shop.example/tandrel/app"},
};

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const DecisionRow& row, std::ostream* out) { *out << row.name; }

class Decision : public testing::TestWithParam<DecisionRow> {};

TEST_P(Decision, FollowsTheList) {
    const DecisionRow& row = GetParam();
    const AllowList allow_list(parse_or_fail(row.start));
    EXPECT_EQ(allow_list.allows(parse_or_fail(row.address)), row.allowed)
        << row.address << " against " << row.start;
}

INSTANTIATE_TEST_SUITE_P(StartOriginAndDomain, Decision, testing::ValuesIn(START_ROWS),
                         test::row_name<DecisionRow>);
INSTANTIATE_TEST_SUITE_P(PaymentServices, Decision, testing::ValuesIn(PAYMENT_ROWS),
                         test::row_name<DecisionRow>);
INSTANTIATE_TEST_SUITE_P(LocalPagesAndHostlessAddresses, Decision, testing::ValuesIn(LOCAL_ROWS),
                         test::row_name<DecisionRow>);
INSTANTIATE_TEST_SUITE_P(StartDomainDropsEveryLeadingWww, Decision, testing::ValuesIn(WWW_ROWS),
                         test::row_name<DecisionRow>);

TEST(AllowList, ExtraHosts) {
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "with the extra hosts" : "without extra hosts");
        expect_decisions(
            {
                {"extra host", "https://pay.example.com/checkout", listed},
                {"last extra host", "https://shop.example.net/", listed},
                {"extra host on another port", "https://pay.example.com:8443/", listed},
                {"below an extra host", "https://sub.pay.example.com/", false},
                {"above an extra host", "https://example.com/", false},
                {"extra host over http", "http://pay.example.com/", false},
                {"extra host trailing dot", "https://pay.example.com./", false},
                {"piece without its space", "https://with/", false},
                {"end of the spaced piece", "https://space.example/", false},
                // The rest of the list stays as it is.
                {"start address", "https://app.tandrel.com/tandrel/app", true},
                {"payment checkout", "https://checkout.stripe.com/c/pay", true},
            },
            AllowList(build_start(), listed ? EXTRA_HOSTS : std::string_view()));
    }
}

TEST(AllowList, ExtraHostsAreSplitAtCommasWithoutTrimming) {
    const Url start = build_start();
    struct ExtraRow {
        std::string_view name;
        std::string_view extra;
        std::string_view address;
        bool allowed;
    };
    const ExtraRow rows[] = {
        {"empty list", "", "https://pay.example.com/", false},
        {"only commas", ",,,", "https://pay.example.com/", false},
        {"single entry", "pay.example.com", "https://pay.example.com/", true},
        {"entry between empty pieces", ",,pay.example.com,,", "https://pay.example.com/", true},
        {"second entry", "a.example,pay.example.com", "https://pay.example.com/", true},
        {"a space is part of the piece", " pay.example.com", "https://pay.example.com/", false},
        {"no suffix match", "example.com", "https://pay.example.com/", false},
        {"no prefix match", "pay.example.com.evil", "https://pay.example.com/", false},
    };
    for (const ExtraRow& row : rows) {
        const AllowList made(start, row.extra);
        EXPECT_EQ(made.allows(parse_or_fail(row.address)), row.allowed)
            << row.name << ": \"" << row.extra << "\"";
        // Made again from what it gives back, as the web process's guard
        // makes it, it decides the same.
        EXPECT_EQ(AllowList(made.start(), made.extra_hosts()).allows(parse_or_fail(row.address)),
                  row.allowed)
            << row.name << ", made again from \"" << made.extra_hosts() << "\"";
    }
}

TEST(AllowList, HostMatchesDomain) {
    struct MatchRow {
        std::string_view host;
        std::string_view domain;
        bool matches;
    };
    const MatchRow rows[] = {
        {"paystack.com", "paystack.com", true},
        {"checkout.paystack.com", "paystack.com", true},
        {".paystack.com", "paystack.com", true},
        {"apaystack.com", "paystack.com", false},
        {"paystack.com.evil", "paystack.com", false},
        {"com", "paystack.com", false},
        {"paystack.com", "checkout.paystack.com", false},
        {"", "paystack.com", false},
    };
    for (const MatchRow& row : rows) {
        EXPECT_EQ(host_matches_domain(row.host, row.domain), row.matches)
            << '"' << row.host << "\" against \"" << row.domain << '"';
    }
}

}  // namespace
}  // namespace tandrel
