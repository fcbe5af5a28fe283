// The spill file against a plain model: whatever the budget, each chain
// gives back its records in the order they were added, whether they stayed
// in memory, went to the file in segments, or were too large to hold.
#include "spillfile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(SpillFile, EachChainGivesBackItsRecordsInOrder)
{
    const std::string big(300, 'b');
    struct {
        const char* name;
        size_t chains;
        size_t budget;
        std::vector<std::pair<size_t, std::string>> adds;  // chain, record
        bool spilled;
    } cases[] = {
        {"all in memory", 3, 1000, {{0, "a"}, {2, "b"}, {0, "c"}, {1, ""}}, false},
        {"chains mixed, past the budget",
         3,
         40,
         {{1, "one"}, {2, "two"}, {1, "three"}, {2, "four"}, {1, "five"}, {0, "six"}, {2, "seven"}},
         true},
        {"a record larger than the budget between small ones",
         2,
         64,
         {{1, "x"}, {1, big}, {0, "y"}, {1, "z"}, {1, big + big}},
         true},
        {"empty records past the budget", 2, 16, {{0, ""}, {1, ""}, {0, ""}, {0, "e"}}, true},
    };
    for (const auto& c : cases) {
        spillfile s(c.chains, c.budget);
        std::vector<std::vector<std::string>> model(c.chains);
        for (const auto& [chain, record] : c.adds) {
            ASSERT_TRUE(s.add(chain, record.data(), record.size())) << c.name << ": " << s.why();
            model[chain].push_back(record);
        }
        EXPECT_EQ(s.spilled(), c.spilled) << c.name;
        for (size_t chain = 0; chain < c.chains; ++chain) {
            std::vector<std::string> got;
            for (std::string r; s.next(chain, r);)
                got.push_back(r);
            EXPECT_EQ(got, model[chain]) << c.name << ", chain " << chain;
            EXPECT_EQ(s.why(), "") << c.name;
        }
    }
}

// A record given in two pieces is one record; nothing may be added once
// reading has begun.
TEST(SpillFile, TwoPiecesMakeOneRecordAndReadingEndsTheAdding)
{
    for (size_t budget : {size_t{1000}, size_t{8}}) {
        spillfile s(2, budget);
        const unsigned long number = 42;
        ASSERT_TRUE(s.add(1, &number, sizeof number, "line", 4));
        ASSERT_TRUE(s.add(1, "next", 4));
        std::string r;
        ASSERT_TRUE(s.next(1, r));
        EXPECT_EQ(r, std::string(reinterpret_cast<const char*>(&number), sizeof number) + "line");
        EXPECT_FALSE(s.add(0, "late", 4)) << budget;
        EXPECT_NE(s.why(), "") << budget;
        EXPECT_FALSE(s.next(1, r)) << budget;
    }
}

}  // namespace
