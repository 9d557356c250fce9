// The names downloads are saved under and the addresses they may be fetched
// from.
#include "core/downloads.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../support/row_name.h"
#include "core/utf8.h"

namespace tandrel {
namespace {

// Checks, table by table, how a suggested download name is cleaned, how a number is worked into a
// file name, and which addresses a download may be fetched from. Each table has a row struct, a
// fixture that takes one row as its parameter, one parameterized test that makes the call, and an
// instantiation that turns every row into a test of its own. A separate plain test feeds the
// cleaning function rotations of all 256 byte values and checks general properties instead of
// exact results.
struct NameRow {
    std::string_view name;
    // Owned strings, not views: several rows are built by concatenation, and a view of such a
    // temporary would dangle once the table is initialized.
    std::string suggested;
    std::string safe;
};

// Each row prints as its name in test names and failure messages, not as bytes.
void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

class SafeName : public testing::TestWithParam<NameRow> {};

TEST_P(SafeName, IsTheRowsName) {
    const NameRow& row = GetParam();
    EXPECT_EQ(safe_download_name(row.suggested), row.safe);
}

// 300 one-byte characters, well over the 200 bytes the rows expect at most. It must stay defined
// above NAME_ROWS, which copies from it while it is itself being initialized.
const std::string LONG_STEM(300, 'a');
// 100 two-byte characters and one more: the cut at 200 bytes falls inside a
// character when one byte goes to the name's start.
const std::string LONG_UMLAUTS = "b" + [] {
    std::string text;
    // With the "b" in front, every two-byte character starts at an odd offset. ".txt" leaves 196
    // bytes for the stem, and a cut there would split a character, so the row expects 195: "b" and
    // 97 whole characters.
    for (int i = 0; i < 150; ++i) text.append("\xC3\xA4");
    return text;
}();

// Some literals are split because a hex escape takes in every hex digit that follows: "\xBC"
// directly before "ber" would read on into the "be". Strings holding a NUL need their explicit
// length. The rows also fix an order: controls go before leading dots are trimmed, so
// "\x01.profile" gives "profile". A long name loses stem, not extension: 193 bytes plus the 7 of
// ".tar.gz" make 200.
const NameRow NAME_ROWS[] = {
    {"plain name", "report.csv", "report.csv"},
    {"unicode kept",
     "Bericht \xC3\xBC"
     "ber M\xC3\xA4rz.pdf",
     "Bericht \xC3\xBC"
     "ber M\xC3\xA4rz.pdf"},
    {"last piece of a path", "a/b/report.csv", "report.csv"},
    {"last piece of a Windows path", "C:\\Users\\x\\report.csv", "report.csv"},
    {"parent folders", "../../etc/passwd", "passwd"},
    {"parent folders of Windows", "..\\..\\win.ini", "win.ini"},
    {"trailing separator", "reports/", "reports"},
    {"only separators", "///", "download"},
    {"leading dot", ".bashrc", "bashrc"},
    {"leading dots and spaces", " . ..hidden.txt", "hidden.txt"},
    {"trailing dots and spaces", "report.csv. . ", "report.csv"},
    {"dot", ".", "download"},
    {"dot dot", "..", "download"},
    {"dot dot after a path", "a/..", "download"},
    {"empty", "", "download"},
    {"only spaces", "   ", "download"},
    {"C0 controls", std::string("re\x01po\nrt\t.csv", 13), "report.csv"},
    {"NUL", std::string("report\0.exe.csv", 15), "report.exe.csv"},
    {"DEL", "rep\x7Fort.csv", "report.csv"},
    {"C1 controls", "rep\xC2\x85ort\xC2\x9F.csv", "report.csv"},
    {"only controls", "\x01\x02\x03", "download"},
    {"control before a leading dot", "\x01.profile", "profile"},
    {"right-to-left override",
     "invoice\xE2\x80\xAE"
     "fdp.exe",
     "invoicefdp.exe"},
    {"isolates and marks",
     "a\xE2\x81\xA6"
     "b\xE2\x80\x8F.txt",
     "ab.txt"},
    {"characters file systems refuse", "a:b*c?d\"e<f>g|h.txt", "a_b_c_d_e_f_g_h.txt"},
    {"ill-formed UTF-8 repaired", "bad\xFF\xC3.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
    {"overlong slash is no separator",
     "a\xC0\xAF"
     "b.txt",
     "a\xEF\xBF\xBD\xEF\xBF\xBD"
     "b.txt"},
    {"device name", "CON", "_CON"},
    {"device name with an extension", "nul.txt", "_nul.txt"},
    {"device name of any case", "Com1.log", "_Com1.log"},
    {"device name with trailing space", "LPT9 .txt", "_LPT9 .txt"},
    {"not a device name", "CONSOLE.txt", "CONSOLE.txt"},
    {"COM0 is no device", "COM0.txt", "COM0.txt"},
    {"long name keeps its extension", LONG_STEM + ".csv", std::string(196, 'a') + ".csv"},
    {"long name keeps a compound extension", LONG_STEM + ".tar.gz",
     std::string(193, 'a') + ".tar.gz"},
    {"long name without extension", LONG_STEM, std::string(200, 'a')},
    {"long extension is cut with the name", "a." + LONG_STEM, "a." + std::string(198, 'a')},
    {"long name cut between characters", LONG_UMLAUTS + ".txt",
     LONG_UMLAUTS.substr(0, 195) + ".txt"},
};

// The prefix can be shared by all three tables because the fixture name is part of the full test
// name. googletest requires distinct parameter names within an instantiation, so two rows must not
// end up with the same name.
INSTANTIATE_TEST_SUITE_P(Downloads, SafeName, testing::ValuesIn(NAME_ROWS),
                         test::row_name<NameRow>);

// Whatever comes in, the name is one piece that a file system takes.
TEST(SafeNameOfAnyBytes, IsOneSafePiece) {
    std::string bytes;
    // An int counter, since a char could not count to 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    for (std::size_t start = 0; start < bytes.size(); start += 7) {
        // Every input holds all 256 bytes; the rotation changes which come first, last and after
        // the final separator. At start 98 the input ends in "a", and the piece after the last
        // backslash is just "]^_`a"; at start 0 that piece runs from "]" to 0xFF.
        const std::string name = safe_download_name(bytes.substr(start) + bytes.substr(0, start));
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), MAX_DOWNLOAD_NAME);
        // The length of 10 brings the NUL into the searched set; without it the string would end
        // at the "|".
        EXPECT_EQ(name.find_first_of(std::string("/\\:*?\"<>|\0", 10)), std::string::npos) << name;
        EXPECT_NE(name.front(), '.');
        // Windows drops trailing dots and spaces, so a name ending in one would be stored under
        // another name.
        EXPECT_NE(name.back(), '.');
        EXPECT_NE(name.back(), ' ');
        // Fails if shortening to the limit splits a multi-byte character.
        EXPECT_TRUE(is_valid_utf8(name)) << name;
    }
}

struct NumberedRow {
    std::string_view name;
    std::string_view file;
    // Zero asks for the name unchanged; other values appear in parentheses before the extension.
    unsigned n;
    std::string_view numbered;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// row type.
void PrintTo(const NumberedRow& row, std::ostream* out) { *out << row.name; }

class Numbered : public testing::TestWithParam<NumberedRow> {};

TEST_P(Numbered, IsTheRowsName) {
    const NumberedRow& row = GetParam();
    EXPECT_EQ(numbered_name(row.file, row.n), row.numbered);
}

// The extension starts at the last dot, except that ".tar" before a compression suffix belongs to
// it, in any case. That needs a dot before "tar": "tar.gz" becomes "tar (1).gz". The stem is not
// trimmed, so "a .txt" gets two spaces before the "(1)".
const NumberedRow NUMBERED_ROWS[] = {
    {"zero is the name", "report.csv", 0, "report.csv"},
    {"first", "report.csv", 1, "report (1).csv"},
    {"second", "report.csv", 2, "report (2).csv"},
    {"many", "report.csv", 1234, "report (1234).csv"},
    {"no extension", "README", 3, "README (3)"},
    {"last dot only", "archive.2024.zip", 1, "archive.2024 (1).zip"},
    {"tar gz whole", "a.tar.gz", 1, "a (1).tar.gz"},
    {"tar xz whole", "a.tar.xz", 1, "a (1).tar.xz"},
    {"tar bz2 whole", "a.tar.bz2", 1, "a (1).tar.bz2"},
    {"tar zst whole", "a.tar.zst", 1, "a (1).tar.zst"},
    {"compound extension of any case", "B.TAR.GZ", 2, "B (2).TAR.GZ"},
    {"tar alone", "backup.tar", 1, "backup (1).tar"},
    {"tar gz without a stem", "tar.gz", 1, "tar (1).gz"},
    {"gz without tar", "log.gz", 1, "log (1).gz"},
    {"trailing space before extension", "a .txt", 1, "a  (1).txt"},
};

INSTANTIATE_TEST_SUITE_P(Downloads, Numbered, testing::ValuesIn(NUMBERED_ROWS),
                         test::row_name<NumberedRow>);

struct FetchRow {
    std::string_view name;
    std::string_view address;
    bool fetched;
};

void PrintTo(const FetchRow& row, std::ostream* out) { *out << row.name; }

class Fetch : public testing::TestWithParam<FetchRow> {};

TEST_P(Fetch, FollowsTheAllowList) {
    const FetchRow& row = GetParam();
    auto start = parse_url("https://app.tandrel.com/tandrel/app");
    // Asserted, not expected, because the next line dereferences the result.
    ASSERT_TRUE(start.has_value());
    const AllowList allow_list(*start, "files.example.net");
    auto address = parse_url(row.address);
    // Refused addresses must parse too, so that a false row tests the download rule and not the
    // parser.
    ASSERT_TRUE(address.has_value()) << row.address;
    EXPECT_EQ(may_fetch_download(allow_list, *address), row.fetched);
}

// A blob is judged by the origin inside it, while data is fetched although it names no host. The
// checkout row is admitted though neither the start address nor the extra host covers it. The
// local pages are refused under every scheme listed, also as a blob.
const FetchRow FETCH_ROWS[] = {
    {"start origin", "https://app.tandrel.com/files/report.csv", true},
    {"subdomain of the start domain", "https://eu.app.tandrel.com/report.csv", true},
    {"payment checkout", "https://checkout.stripe.com/receipt.pdf", true},
    {"extra host", "https://files.example.net/report.csv", true},
    {"refused host", "https://news.example.org/report.csv", false},
    {"http on the start host", "http://app.tandrel.com/report.csv", false},
    {"ftp", "ftp://app.tandrel.com/report.csv", false},
    {"file", "file:///etc/passwd", false},
    {"local page", "tandrel://localhost/index.html", false},
    {"local host over http", "http://tandrel.localhost/index.html", false},
    {"local host over https", "https://tandrel.localhost/index.html", false},
    {"blob of the start origin", "blob:https://app.tandrel.com/6f1e2d3c", true},
    {"blob of a refused origin", "blob:https://news.example.org/6f1e2d3c", false},
    {"blob of the local origin", "blob:tandrel://localhost/6f1e2d3c", false},
    {"blob of nothing", "blob:nothing", false},
    {"data", "data:text/csv,a%2Cb", true},
    {"about blank", "about:blank", false},
    {"mailto", "mailto:someone@example.org", false},
    {"javascript", "javascript:void(0)", false},
};

INSTANTIATE_TEST_SUITE_P(Downloads, Fetch, testing::ValuesIn(FETCH_ROWS), test::row_name<FetchRow>);

}  // namespace
}  // namespace tandrel
