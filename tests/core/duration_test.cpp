#include "core/duration.hpp"

#include <gtest/gtest.h>

namespace quenfel {
namespace {

TEST(ParseDuration, AcceptsTheSyntax) {
    struct Case {
        const char* text;
        uint64_t secs;
        uint32_t nanos;
    } cases[] = {
        {"0", 0, 0},
        {"30s", 30, 0},
        {"10m", 600, 0},
        {"1h30m", 5400, 0},
        {"1h 30m", 5400, 0},
        {"90 min", 5400, 0},
        {"1.5m", 90, 0},
        {"1.5h", 5400, 0},
        {"2h", 7200, 0},
        {"1M", 2'630'016, 0},
        {"1m", 60, 0},
        {"1y", 31'557'600, 0},
        {"2w", 1'209'600, 0},
        {"1d", 86'400, 0},
        {"4.9s", 4, 900'000'000},
        {"500ms", 0, 500'000'000},
        {"7\xC2\xB5s", 0, 7000},
        {"1us 1ns", 0, 1001},
        {"3 seconds", 3, 0},
        {"  5s  ", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = parse_duration(c.text);
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(d->secs, c.secs);
        EXPECT_EQ(d->nanos, c.nanos);
    }
}

TEST(ParseDuration, ReportsTheReadersComplaints) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "value was empty"},
        {"   ", "value was empty"},
        {"90", "time unit needed, for example 90sec or 90ms"},
        {"h", "expected number at 0"},
        {"5s x", "expected number at 3"},
        {"5$", "invalid character at 1"},
        {"5s!", "invalid character at 2"},
        {"5 parsecs",
         "unknown time unit \"parsecs\", supported units: ns, us/\xC2\xB5s, ms, sec, min, hours, days, weeks, months, "
         "years (and few variations)"},
        {"99999999999999999999999s",
         "number is too large or cannot be represented without a lack of precision (values below 1ns are not "
         "supported)"},
        {"0.5ns",
         "number is too large or cannot be represented without a lack of precision (values below 1ns are not "
         "supported)"},
        {"-5s", "expected number at 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = parse_duration(c.text);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), c.message);
    }
}

TEST(FormatDurationShort, UsesTheLargestFittingUnit) {
    struct Case {
        Duration d;
        const char* text;
    } cases[] = {
        {{3, 0}, "3s"},
        {{4, 500'000'000}, "4.5s"},
        {{4, 900'000'000}, "4.9s"},
        {{7200, 0}, "7200s"},
        {{3600, 1}, "3600.000000001s"},
        {{0, 500'000'000}, "500ms"},
        {{0, 1'500'000}, "1.5ms"},
        {{0, 2'000}, "2\xC2\xB5s"},
        {{0, 0}, "0ns"},
        {{0, 12}, "12ns"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration_short(c.d), c.text);
    }
}

}  // namespace
}  // namespace quenfel
