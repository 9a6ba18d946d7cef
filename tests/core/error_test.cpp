#include "core/error.hpp"

#include <gtest/gtest.h>

namespace quenfel {
namespace {

TEST(ErrorReport, SingleLevelHasNoCauses) {
    EXPECT_EQ(Error("site 'x' not found in q.toml").report(), "Error: site 'x' not found in q.toml\n");
}

TEST(ErrorReport, OneCauseIsIndentedFourSpaces) {
    const Error e = os_error("failed to read config file: missing.toml", ENOENT);
    EXPECT_EQ(e.report(),
              "Error: failed to read config file: missing.toml\n"
              "\n"
              "Caused by:\n"
              "    No such file or directory (os error 2)\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedAndContinuationLinesAligned) {
    Error inner("TOML parse error at line 1, column 1\nmissing field `sites`");
    const Error e = inner.wrap("failed to parse config file").wrap("outer");
    EXPECT_EQ(e.report(),
              "Error: outer\n"
              "\n"
              "Caused by:\n"
              "    0: failed to parse config file\n"
              "    1: TOML parse error at line 1, column 1\n"
              "       missing field `sites`\n");
}

TEST(Error, PayloadSurvivesWrapping) {
    struct Record {
        int code;
    };
    Error e("build failed");
    e.with_payload(Record{7});
    const Error wrapped = e.wrap("failed at build");
    ASSERT_NE(wrapped.find<Record>(), nullptr);
    EXPECT_EQ(wrapped.find<Record>()->code, 7);
    EXPECT_EQ(wrapped.find<int>(), nullptr);
    EXPECT_EQ(wrapped.causes(), std::vector<std::string>{"build failed"});
}

}  // namespace
}  // namespace quenfel
