#include "core/text.hpp"

#include <gtest/gtest.h>

namespace quenfel {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                         // truncated 3-byte sequence: one U+FFFD
        {"\xE2\x82z", "\xEF\xBF\xBDz"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\n\v\f\rabc \n"), "abc");
    EXPECT_EQ(trim("\xC2\xA0" "x" "\xE3\x80\x80"), "x");  // NBSP, ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");      // zero-width space is not White_Space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("a\xFF "), "a\xFF");
    EXPECT_TRUE(is_blank(" \n"));
    EXPECT_FALSE(is_blank(" x "));
}

TEST(RedactUrl, HidesOnlyThePassword) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://user:secret@host/repo.git", "https://user:***@host/repo.git"},
        {"https://user:p@ss@host:8443/r.git", "https://user:***@host:8443/r.git"},
        {"https://token@host/repo.git", "https://token@host/repo.git"},
        {"https://host/repo.git", "https://host/repo.git"},
        {"git@host:org/repo.git", "git@host:org/repo.git"},
        {"/srv/git/repo.git", "/srv/git/repo.git"},
        {"ssh://git:pw@host/x?a=b@c", "ssh://git:***@host/x?a=b@c"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(c.in), c.out);
}

}  // namespace
}  // namespace quenfel
