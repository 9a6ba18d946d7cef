#include "core/log.hpp"

#include <gtest/gtest.h>

namespace quenfel::log {
namespace {

TEST(LogLine, PlainFormat) {
    // 2025-03-01T12:00:00.123456Z
    const int64_t micros = 1740830400LL * 1'000'000 + 123456;
    EXPECT_EQ(format_line(micros, Level::info, "quenfel::git", "cloning repository",
                          {F("url", "https://h/r.git"), D("branch", "ma\"in"), F("depth", 1)}, false),
              "2025-03-01T12:00:00.123456Z  INFO quenfel::git: cloning repository url=https://h/r.git "
              "branch=\"ma\\\"in\" depth=1\n");
    EXPECT_EQ(format_line(micros, Level::error, "quenfel", "x", {}, false),
              "2025-03-01T12:00:00.123456Z ERROR quenfel: x\n");
    EXPECT_EQ(format_line(0, Level::trace, "t", "m", {}, false), "1970-01-01T00:00:00.000000Z TRACE t: m\n");
}

TEST(LogLine, ColouredFormatWrapsEachPart) {
    const std::string line = format_line(0, Level::warn, "quenfel::build", "m", {F("a", "b")}, true);
    EXPECT_EQ(line,
              "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mquenfel::build:\x1b[0m m "
              "\x1b[3ma\x1b[0m\x1b[2m=\x1b[0mb\n");
}

TEST(Filter, DirectivesAndSpecificity) {
    struct Case {
        const char* spec;
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {"debug", Level::debug, "quenfel::git", true},
        {"debug", Level::trace, "quenfel::git", false},
        {"warn", Level::info, "quenfel", false},
        {"quenfel::git=debug,info", Level::debug, "quenfel::git", true},
        {"quenfel::git=debug,info", Level::debug, "quenfel::build", false},
        {"quenfel::git=debug,info", Level::info, "quenfel::build", true},
        {"quenfel=debug", Level::debug, "quenfel::git", true},
        {"quenfel=debug", Level::debug, "quenfelx", false},
        {"quenfel=debug,quenfel::git=error", Level::warn, "quenfel::git", false},
        {"quenfel::git=error,quenfel=debug", Level::warn, "quenfel::git", false},
        {"quenfel::git=debug", Level::error, "quenfel::server", false},
        {"INFO", Level::info, "quenfel", true},
        {"quenfel=off", Level::error, "quenfel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + " " + c.target);
        auto f = Filter::parse(c.spec);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->enabled(c.level, c.target), c.enabled);
    }
}

TEST(Filter, RejectsSpecificationsThatDoNotParse) {
    for (const char* spec : {"", " , ", "quenfel=loud", "=debug", "a b"}) {
        SCOPED_TRACE(spec);
        EXPECT_FALSE(Filter::parse(spec));
    }
}

TEST(Logger, SinkReceivesWholeLinesOnlyForEnabledEvents) {
    std::vector<std::string> lines;
    set_sink_for_testing(Filter(Level::info), [&](std::string_view l) { lines.emplace_back(l); });
    QLOG(Level::debug, "quenfel::git", "hidden");
    QLOG(Level::info, "quenfel::git", "shown", F("n", 3));
    set_sink_for_testing(std::nullopt, {});
    QLOG(Level::error, "quenfel::git", "dropped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("  INFO quenfel::git: shown n=3\n")) << lines[0];
}

}  // namespace
}  // namespace quenfel::log
