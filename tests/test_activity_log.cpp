// The engines' capped activity log: which lines a full log keeps, and in what order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActivityLog.h"

namespace {

std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back("line " + std::to_string(i));
    return out;
}

ActivityLog filled(size_t cap, size_t drop, int count)
{
    ActivityLog log(cap, drop);
    for (const std::string& line : numbered(1, count))
        log.add(line);
    return log;
}

TEST(ActivityLogTest, FullLogDropsItsOldestLinesAtOnce)
{
    const struct {
        size_t cap, drop;
        int added;
        int firstKept;
    } cases[] = {
        {5, 2, 4, 1},                                            // not full yet
        {5, 2, 5, 1},                                            // exactly full
        {5, 2, 6, 3},                                            // the sixth line drops 1 and 2
        {5, 2, 7, 3},                                            // room again after the drop
        {5, 2, 8, 5},                                            // full again: 3 and 4 go
        {500, 1, 500, 1},    {500, 1, 501, 2},                   // one line out for each line in
        {500, 1, 1200, 701}, {800, 100, 801, 101}, {3, 0, 4, 2}, // no drop counts as one
        {3, 9, 4, 4},                                            // a drop larger than the log empties it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cap) + "/" + std::to_string(c.drop) + " after " + std::to_string(c.added));
        const ActivityLog log = filled(c.cap, c.drop, c.added);
        EXPECT_EQ(log.lines(), numbered(c.firstKept, c.added));
        EXPECT_EQ(log.size(), static_cast<size_t>(c.added - c.firstKept + 1));
    }
}

TEST(ActivityLogTest, ClearEmptiesAndTheCapStillHolds)
{
    ActivityLog log = filled(5, 2, 5);
    log.clear();
    EXPECT_EQ(log.size(), 0u);
    EXPECT_TRUE(log.lines().empty());
    for (const std::string& line : numbered(1, 6))
        log.add(line);
    EXPECT_EQ(log.lines(), numbered(3, 6));
}

// Text from a page reaches the log inside a line; its line breaks must not make lines of their own.
TEST(ActivityLogTest, ControlCharactersAreKeptEscaped)
{
    const struct {
        std::string added, kept;
    } cases[] = {
        {"Redirected to https://x/\nERROR: forged", "Redirected to https://x/\\nERROR: forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0bell\a esc\x1b[31m del\x7f", 23), "nul\\x00bell\\x07 esc\\x1b[31m del\\x7f"},
        {"next\xc2\x85line \xc2\x9f", "next\\u0085line \\u009f"},
        {"Ёлка 日本語 été \xc2\xa0 100% \\ ok", "Ёлка 日本語 été \xc2\xa0 100% \\ ok"}, // printable text stays
        {"cut at the end \xc2", "cut at the end \xc2"},
    };
    for (const auto& c : cases) {
        ActivityLog log(5, 1);
        log.add(c.added);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.kept}) << c.added;
    }
}

} // namespace
