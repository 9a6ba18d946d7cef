/*
 * Tests repo configuration loading in three layers. load_repo_config chooses between quenfel.yaml
 * and quenfel.yml, reads the file and applies BuildOverrides; parse_repo_config turns YAML text
 * into the three fields or a positioned error message; validate_public checks the public path. The
 * expected report strings fix the error format: an "Error:" line followed by a "Caused by:"
 * section.
 */
#include "repo_config/repo_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quenfel::repo_config {
namespace {

using quenfel::testing::TempDir;
using quenfel::testing::write_file;

// Carries all three fields; the tests below show that none of them may be missing.
constexpr const char* kFull = "image: node:20\ncommand: npm run build\npublic: dist\n";

TEST(LoadRepoConfig, ChoosesTheFile) {
    TempDir dir;
    auto none = load_repo_config(dir.path(), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no quenfel.yaml or quenfel.yml found in " + dir.path().string());

    write_file(dir / "quenfel.yml", "image: from-yml\ncommand: c\npublic: p\n");
    EXPECT_EQ(load_repo_config(dir.path(), {})->image, "from-yml");
    const std::string with_extra = kFull + std::string("# comment\nextra_key: ignored\n");
    write_file(dir / "quenfel.yaml", with_extra);
    auto both = load_repo_config(dir.path(), {});
    ASSERT_TRUE(both) << both.error().report();
    EXPECT_EQ(both->image, "node:20");
    EXPECT_EQ(both->command, "npm run build");
    EXPECT_EQ(both->public_dir, "dist");
}

TEST(LoadRepoConfig, OverridesApplyAfterTheFileIsChecked) {
    TempDir dir;
    // The fields are image, command and public, in that order. When all three are given, no file
    // is needed, even in a directory that does not exist.
    BuildOverrides all{"img", "cmd", "out"};
    auto no_file = load_repo_config(dir / "does-not-exist", all);
    ASSERT_TRUE(no_file);
    EXPECT_EQ(no_file->public_dir, "out");

    write_file(dir / "quenfel.yaml", "image: \"\"\ncommand: c\npublic: p\n");
    // The file is checked before overrides are applied, so an empty image in the file is rejected
    // even though the override would replace it.
    auto empty_image = load_repo_config(dir.path(), BuildOverrides{"img", std::nullopt, std::nullopt});
    ASSERT_FALSE(empty_image);
    EXPECT_EQ(empty_image.error().report(), "Error: image cannot be empty\n");

    write_file(dir / "quenfel.yaml", "image: i\ncommand: c\n");
    // The same holds for a missing field: parsing fails although the override supplies public.
    auto partial = load_repo_config(dir.path(), BuildOverrides{std::nullopt, std::nullopt, "out"});
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().report(), "Error: failed to parse " + (dir / "quenfel.yaml").string() +
                                            "\n\nCaused by:\n    missing field `public`\n");

    write_file(dir / "quenfel.yaml", kFull);
    auto merged = load_repo_config(dir.path(), BuildOverrides{std::nullopt, "make", std::nullopt});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->image, "node:20");
    EXPECT_EQ(merged->command, "make");
}

// The \xff byte is not valid UTF-8, so loading stops at reading and never reaches parsing.
TEST(LoadRepoConfig, UnreadableFile) {
    TempDir dir;
    write_file(dir / "quenfel.yaml", "image: \xff\n");
    auto bad = load_repo_config(dir.path(), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().report(), "Error: failed to read " + (dir / "quenfel.yaml").string() +
                                        "\n\nCaused by:\n    stream did not contain valid UTF-8\n");
}

// A null message marks a document that must parse. There the alias *x resolves to the anchored
// value "i".
TEST(ParseRepoConfig, MalformedDocumentsAreErrors) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "invalid type: unit value, expected struct RepoConfig"},
        {"just text", "invalid type: string \"just text\", expected struct RepoConfig at line 1 column 1"},
        {"- a\n- b\n", "invalid type: sequence, expected struct RepoConfig at line 1 column 1"},
        {"image: [a]\ncommand: c\npublic: p\n", "image: invalid type: sequence, expected a string at line 1 column 8"},
        {"image: 5\ncommand: c\npublic: p\n", "image: invalid type: value \"5\", expected a string at line 1 column 8"},
        {"image: i\nimage: j\ncommand: c\npublic: p\n", "duplicate entry with key \"image\" at line 2 column 1"},
        {"image: [unclosed\n", "did not find expected ',' or ']' at line 2 column 1"},
        {"a: &x i\nimage: *x\ncommand: c\npublic: p\n", nullptr},
        {"image: i\ncommand: c\npublic: p\n---\nimage: j\n",
         "deserializing from YAML containing more than one document is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_repo_config(c.text);
        if (c.message == nullptr) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->image, "i");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    // Deep nesting is parsed without running out of stack.
    const std::string deep = "image: i\ncommand: c\npublic: p\nx: " + std::string(10000, '[') + std::string(10000, ']');
    auto nested = parse_repo_config(deep);
    // Either a successful parse or an error with a non-empty message passes. The test only
    // requires that the 10,000-deep nesting returns at all.
    EXPECT_TRUE(nested || !nested.error().message().empty());
}

// Only a whole ".." component counts as traversal, so "..dist" and "a/./b" are accepted. A value
// of only spaces counts as empty.
TEST(ValidatePublic, Rules) {
    for (const char* ok : {"dist", "./dist", "build/out", "..dist", "a/./b"}) {
        EXPECT_TRUE(validate_public(ok)) << ok;
    }
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {
        {"   ", "public directory cannot be empty"},
        {"/srv/www", "invalid public directory '/srv/www': must be a relative path"},
        {"../x", "invalid public directory '../x': path traversal not allowed"},
        {"a/../b", "invalid public directory 'a/../b': path traversal not allowed"},
        {"a/..", "invalid public directory 'a/..': path traversal not allowed"},
    };
    for (const auto& c : cases) {
        auto st = validate_public(c.value);
        ASSERT_FALSE(st) << c.value;
        EXPECT_EQ(st.error().message(), c.message);
    }
}

}  // namespace
}  // namespace quenfel::repo_config
