// The test tools' SHA-256, against the examples of FIPS 180-2.

#include "../support/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tandrel::test {
namespace {

TEST(Sha256, FipsExamples) {
    struct Row {
        std::string_view name;
        std::string input;
        std::string_view digest;
    };
    const Row rows[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row& row : rows) EXPECT_EQ(sha256_hex(row.input), row.digest) << row.name;
}

}  // namespace
}  // namespace tandrel::test
