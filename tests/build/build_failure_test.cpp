/*
 * Checks how a BuildFailure is shown: the message trims the stderr tail while the record keeps it
 * untouched, the debug form quotes and escapes each field in declaration order, and the record
 * survives wrapping inside an Error.
 */
#include <gtest/gtest.h>

#include "build/build_failure.hpp"

namespace quenfel::build {
namespace {

TEST(BuildFailure, DisplayTrimsTheTailButTheRecordKeepsIt) {
    const BuildFailure f{2, "/logs/blog/t-stdout.tmp", "/logs/blog/t-stderr.tmp", "\n  oops\n", Duration{1, 500'000'000}};
    EXPECT_EQ(display(f), "build failed with exit code 2: oops");
    EXPECT_EQ(f.last_stderr, "\n  oops\n");
}

TEST(BuildFailure, DebugNamesTheTypeAndFieldsInOrder) {
    const BuildFailure f{-1, "/logs/a \"x\".tmp", "/logs/b.tmp", "line\n\xEF\xBF\xBD", Duration{0, 350'000'000}};
    EXPECT_EQ(debug(f),
              "BuildFailure { exit_code: -1, stdout_file: \"/logs/a \\\"x\\\".tmp\", stderr_file: \"/logs/b.tmp\", "
              "last_stderr: \"line\\n\xEF\xBF\xBD\", duration: 350ms }");
}

TEST(BuildFailure, ErrorCarriesDisplayAndRecordThroughWrapping) {
    // After wrapping with "outer", the failure's display remains as the only cause, and find still
    // reaches the original record.
    const Error e = to_error(BuildFailure{3, "o", "e", "bad\n", Duration{}}).wrap("outer");
    ASSERT_NE(e.find<BuildFailure>(), nullptr);
    EXPECT_EQ(e.find<BuildFailure>()->exit_code, 3);
    EXPECT_EQ(e.causes(), std::vector<std::string>{"build failed with exit code 3: bad"});
}

}  // namespace
}  // namespace quenfel::build
