// The write plan: claims on data-file bytes, and what makes two of them
// disagree.

#include "convert/write_plan.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "convert/insert.hpp"
#include "unit/scratch_dir.hpp"

namespace gfx2bmp {
namespace {

TEST(Bitset, ARangeSetsExactlyItsBits) {
    // Against one bit at a time, across word boundaries and within one word.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const std::uint64_t size = 1 + random() % 400;
        const std::uint64_t from = random() % size;
        // The range may be empty or reach the last bit, but never passes it: with size 10 and from
        // 7, count is 0 to 3.
        const std::uint64_t count = random() % (size - from + 1);
        Bitset range(size), single(size);
        range.set(from, count);
        for (std::uint64_t i = from; i < from + count; ++i) single.set(i);
        // Every bit is compared, not just those in the range, so a stray bit set on either side of
        // it fails too.
        for (std::uint64_t i = 0; i < size; ++i)
            ASSERT_EQ(range.test(i), single.test(i)) << from << "+" << count << " @" << i;
    }
}

// One data file on disk with a write plan that has it as a target. The order of the members
// matters: file is opened from a path that dir has written, and target needs both plan and file.
// Destruction runs backwards, so the directory is removed last.
struct Plan {
    test::ScratchDir dir;
    WritePlan plan;
    InputFile file;
    Claims::Target target;

    explicit Plan(const std::string& bytes) : file(open(dir.write("DATA", bytes))), target(plan.target(file)) {}
    static InputFile open(const std::string& path) {
        std::string error;
        return std::move(*InputFile::open(path, error));
    }
    // A target serves as the index of its file in the plan's list.
    DataFile& data() { return *plan.files()[target]; }
    // Drops the report on bytes past the end, so it suits claims that stay inside the file; a test
    // of that report calls plan.claim itself.
    void claim(std::uint64_t offset, const std::string& values, const Claimant& place) {
        PastEnd ignored;
        plan.claim(target, offset, reinterpret_cast<const std::uint8_t*>(values.data()), values.size(), place, ignored);
    }
};

// The numbers are the first pixel's x and y and the width of a row, from which a byte's index in a
// claim gives its pixel: index 3 of a is pixel (3, 0), and index 9 of b is one row down and one to
// the right, (9, 1).
const Claimant a{Claimant::Kind::pixels, "A.BMP", 0, 0, 8};
const Claimant b{Claimant::Kind::pixels, "B.BMP", 8, 0, 8};

TEST(WritePlan, AgreeingClaimsChangeEachByteOnceAndKeepingClaimsChangeNothing) {
    Plan p("abcdefgh");
    p.claim(0, "abcd", a);  // keeps
    EXPECT_EQ(p.data().changed(), 0u);
    EXPECT_EQ(p.data().rewrite(), nullptr) << "no copy before a change";
    p.claim(2, "cdXY", b);  // agrees on c and d; e and f become X and Y
    p.claim(4, "XY", a);    // agrees with the change
    EXPECT_EQ(p.plan.conflict_count(), 0u);
    EXPECT_EQ(p.data().changed(), 2u);
    ASSERT_NE(p.data().rewrite(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data().rewrite()->bytes()), 8), "abcdXYgh");
}

TEST(WritePlan, DisagreeingClaimsAreConflictsWhoeverCameFirst) {
    // The middle case shows that a claim equal to the stored byte has to be remembered although it
    // changes nothing; otherwise the later change would meet no opposition. The first value
    // reported is that of the earlier claim, whichever of the two is the change.
    struct Case {
        std::string what;
        std::string first, second;  // values claimed for byte 0
        std::uint8_t first_value, second_value;
    };
    const Case cases[] = {
        {"a change, then a place that keeps", "X", "a", 'X', 'a'},
        {"a place that keeps, then a change", "a", "X", 'a', 'X'},
        {"two different changes", "X", "Y", 'X', 'Y'},
    };
    for (const Case& c : cases) {
        Plan p("abc");
        p.claim(0, c.first, a);
        p.claim(0, c.second, b);
        ASSERT_EQ(p.plan.conflict_count(), 1u) << c.what;
        const Conflict& conflict = p.plan.conflicts().front();
        EXPECT_EQ(conflict.offset, 0u);
        EXPECT_EQ(conflict.first_value, c.first_value) << c.what;
        EXPECT_EQ(conflict.second_value, c.second_value) << c.what;
        EXPECT_EQ(conflict.second, "B.BMP pixel (8, 0)") << c.what;
    }
}

TEST(WritePlan, OnlyTheFirstConflictsAreKeptButEveryByteIsCountedOnce) {
    Plan p(std::string(100, 'a'));
    // These claims match the file, so they only record that a keeps all 100 bytes. The b values
    // then conflict on each byte, and the c values disagree on the same bytes without raising the
    // count to 200.
    p.claim(0, std::string(100, 'a'), a);
    p.claim(0, std::string(100, 'b'), b);
    p.claim(0, std::string(100, 'c'), b);  // the same bytes again
    EXPECT_EQ(p.plan.conflict_count(), 100u);
    // The limit has to be at least 10 for the entry read below to exist.
    EXPECT_EQ(p.plan.conflicts().size(), WritePlan::reported_conflicts);
    EXPECT_EQ(p.plan.conflicts()[9].second, "B.BMP pixel (9, 1)");  // byte 9 of a run 8 wide
}

TEST(WritePlan, AConflictNamesEveryPictureThatSharesTheByteAndWhatEachSaysOfIt) {
    // A keeps byte 2, B and C change it alike, D otherwise; B says why. A
    // picture that claims the byte twice with one value is named once.
    struct Says final : ClaimExplainer {
        // Puts the position, the stored byte and the claimed byte into the text, so the expected
        // message shows which arguments arrived: 'c' is 99 and 'X' is 88.
        ClaimCause explain(const Claimant& place, std::uint64_t index, std::uint8_t stored,
                           std::uint8_t value) const override {
            return {place.within(index) + " " + std::to_string(stored) + " -> " + std::to_string(value), false};
        }
    } says;
    const Claimant c{Claimant::Kind::pixels, "C.BMP", 0, 0, 8};
    const Claimant d{Claimant::Kind::pixels, "D.BMP", 0, 0, 8};
    Claimant b_says = b;
    b_says.explainer = &says;
    // This list goes through the plan and then, in the same order, through the watcher. All claims
    // are for byte 2, so the differing X and Y still make one conflict.
    const std::vector<std::pair<const Claimant*, std::string>> claims = {
        {&a, "c"}, {&b_says, "X"}, {&c, "X"}, {&a, "c"}, {&d, "Y"}};
    Plan p("abcd");
    for (const auto& [place, value] : claims) p.claim(2, value, *place);
    ASSERT_EQ(p.plan.conflict_count(), 1u);
    // The watcher is built from the conflicts of a finished pass, so all claims must have gone
    // through the plan first. It hands out its own target for the file, and its results are taken
    // only after the claims have been repeated.
    Watcher watcher(p.plan.conflicts());
    const Claims::Target again = watcher.target(p.file);
    PastEnd ignored;
    for (const auto& [place, value] : claims)
        watcher.claim(again, 2, reinterpret_cast<const std::uint8_t*>(value.data()), 1, *place, ignored);
    const std::vector<Conflict> named = watcher.take_watched();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].describe(),
              p.dir.file("DATA") +
                  ": byte 0x2 is 0x63 in A.BMP pixel (0, 0) but 0x58 in B.BMP pixel (8, 0) and C.BMP pixel (0, 0) "
                  "and 0x59 in D.BMP pixel (0, 0); places that share a byte must agree on it, and B.BMP pixel (8, 0) "
                  "pixel (8, 0) 99 -> 88");
    EXPECT_TRUE(named[0].unedited_change());
}

TEST(WritePlan, BytesPastTheEndMayOnlyBeZero) {
    Plan p("ab");
    PastEnd past_end;
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    const std::string values("ab\0\x05\0\x07", 6);
    p.plan.claim(p.target, 0, reinterpret_cast<const std::uint8_t*>(values.data()), values.size(), a, past_end);
    // The file has two bytes, so indexes 2 to 5 lie past its end. Indexes 2 and 4 are zero and
    // pass; 3 and 5 hold 5 and 7 and are counted, and the first of them is the one named.
    EXPECT_EQ(past_end.count, 2u);
    EXPECT_EQ(past_end.first, "pixel (3, 0) lies past the end of " + p.dir.file("DATA"));
    EXPECT_EQ(p.data().changed(), 0u);
}

TEST(WritePlan, ASecondWalkThatWatchesNamesTheFirstPlaceOfEachConflict) {
    Plan p("abc");
    const Claimant layout{Claimant::Kind::layout, "the offset tables of DATA"};
    // Claims bytes 1 and 2 at whatever the file holds, so no values are passed. Byte 2 is 'c',
    // 0x63, and the X claimed next disagrees with it; byte 1 has no other claim.
    p.plan.claim_stored(p.target, 1, 2, layout);
    p.claim(2, "X", b);
    ASSERT_EQ(p.plan.conflict_count(), 1u);
    Watcher watcher(p.plan.conflicts());
    const Claims::Target again = watcher.target(p.file);
    watcher.claim_stored(again, 1, 2, layout);
    PastEnd ignored;
    watcher.claim(again, 2, reinterpret_cast<const std::uint8_t*>("X"), 1, b, ignored);
    const std::vector<Conflict> named = watcher.take_watched();
    ASSERT_EQ(named.size(), 1u);
    // A layout claimant appears under its name alone, with no pixel after it.
    EXPECT_EQ(named[0].first, "the offset tables of DATA");
    EXPECT_TRUE(named[0].layout);
    EXPECT_NE(named[0].describe().find("byte 0x2 is 0x63 in the offset tables of DATA but 0x58 in B.BMP pixel "
                                       "(8, 0); layout"),
              std::string::npos)
        << named[0].describe();
}

TEST(PictureOrder, OnlyTheLastPictureOfAFileIsNotNamedLater) {
    PictureOrder order;
    // Two shares its first number with one, and three shares its second, so a comparison of only
    // one half would mix up the files and fail below.
    const platform::Identity one{1, 10}, two{1, 20}, three{2, 10};
    order.add(one, 0);
    order.add(two, 1);
    order.add(one, 2);
    order.add(three, 3);
    order.add(one, 4);
    // Questions are asked only after sealing, once all pictures have been added.
    order.seal();
    EXPECT_TRUE(order.named_later(one, 0));
    EXPECT_TRUE(order.named_later(one, 2));
    EXPECT_FALSE(order.named_later(one, 4));
    EXPECT_FALSE(order.named_later(two, 1));
    EXPECT_FALSE(order.named_later(three, 3));
    // A file that was never added is not named later either.
    EXPECT_FALSE(order.named_later(platform::Identity{9, 9}, 0));
}

TEST(PictureOrder, APictureLeftUnfinishedIsNamedLaterButHidesNoneBeforeIt) {
    PictureOrder order;
    const platform::Identity one{1, 10};
    order.add_unfinished(one, 0);
    order.add(one, 1);
    order.add_unfinished(one, 2);
    order.seal();
    EXPECT_TRUE(order.named_later(one, 0));
    // Only the unfinished picture 2 follows, and it does not count as a later naming; picture 0
    // above is named later because the finished picture 1 follows it.
    EXPECT_FALSE(order.named_later(one, 1));
    EXPECT_FALSE(order.named_later(one, 2));
}

}  // namespace
}  // namespace gfx2bmp
