// The state bitmap of read and query conditions: a condition's masks as
// bits, and the bits the keyed queue reports for its instances agreeing
// with the common conversion of states.
#include <gtest/gtest.h>

#include <vector>

#include "../cstReaderCollator/cstReaderCollatorFixture.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"

namespace {

// With every bit set, a mask narrows nothing, yet the result stays within 24 bits: four such masks
// give 0xFFFFFF.
constexpr uint32_t kAny = 0xFFFFFFFFu;

uint32_t bitsOf(std::initializer_list<int> bits) {
    uint32_t out = 0;
    for (const int b : bits) {
        out |= 1u << b;
    }
    return out;
}

// The table fixes the bit layout. A state's bit index is sample (read 0, not read 1) + view (new
// 0, not new 2) + instance (alive 0, disposed 4, no writers 8) + stream (live 0, topic query 12).
// Not read, not new, alive and live gives 1 + 2 + 0 + 0 = 3, so 0x000008.
TEST(ReadConditionBits, MasksToBits) {
    struct Case {
        const char *name;
        uint32_t sample, view, instance, stream;
        uint32_t bits;
    };
    // Out-of-range masks are not treated alike: sample mask 4 clears the result, while instance
    // masks 3, 5 and 7 and view or stream mask 3 leave the other dimensions' bits as they are.
    // Instance mask 6 does narrow, to disposed plus no writers, which is where bits 16, 17, 20 and
    // 21 come from.
    const std::vector<Case> cases = {
        {"read, new, alive, live", 1, 1, 1, 1, 0x000001u},
        {"not read, not new, alive, live", 2, 2, 1, 1, 0x000008u},
        {"not read, any view", 2, kAny, kAny, kAny, 0xAAAAAAu},
        {"both samples, new, not alive, topic query", 3, 1, 6, 2, bitsOf({16, 17, 20, 21})},
        {"all of everything", kAny, kAny, kAny, kAny, 0xFFFFFFu},
        {"sample mask 3 equals all", 3, kAny, kAny, kAny, 0xFFFFFFu},
        {"sample mask 4 selects nothing", 4, kAny, kAny, kAny, 0u},
        {"disposed", kAny, kAny, 2, kAny, 0x0F00F0u},
        {"no writers", kAny, kAny, 4, kAny, 0xF00F00u},
        {"instance 3 leaves the bits", kAny, kAny, 3, kAny, 0xFFFFFFu},
        {"instance 5 leaves the bits", 1, kAny, 5, kAny, 0x555555u},
        {"instance 7 leaves the bits", 2, kAny, 7, kAny, 0xAAAAAAu},
        {"view 3 leaves the bits", 1, 3, kAny, kAny, 0x555555u},
        {"stream 3 leaves the bits", 1, kAny, kAny, 3, 0x555555u},
        {"live stream", kAny, kAny, kAny, 1, 0x000FFFu},
        {"topic-query stream", kAny, 2, kAny, 2, 0xCCC000u},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PRESReadCondition_convertMasksToBitsI(c.sample, c.view, c.instance, c.stream),
                  c.bits)
            << c.name;
    }
}

// Every single bit is reachable from masks, and the state of that bit's
// combination converts to the same bit.
TEST(ReadConditionBits, EachCombinationIsOneBitBothWays) {
    const int views[] = {PRES_VIEW_STATE_NEW, PRES_VIEW_STATE_NOT_NEW};
    const int instances[] = {PRES_INSTANCE_STATE_ALIVE, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
                             PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS};
    uint32_t seen = 0;
    for (int stream = 1; stream <= 2; ++stream) {
        for (const int instance : instances) {
            for (const int view : views) {
                for (int sample = 1; sample <= 2; ++sample) {
                    const uint32_t masks = PRESReadCondition_convertMasksToBitsI(
                        static_cast<uint32_t>(sample), static_cast<uint32_t>(view),
                        static_cast<uint32_t>(instance), static_cast<uint32_t>(stream));
                    // The first two arguments tell whether read and not-read samples are present,
                    // so exactly one of them is 1 here.
                    const uint32_t states = PRESReadCondition_convertStatusToBits(
                        sample == 1 ? 1 : 0, sample == 2 ? 1 : 0, view, instance, stream);
                    ASSERT_EQ(__builtin_popcount(masks), 1);
                    EXPECT_EQ(masks, states);
                    // No earlier combination may have produced this bit. With 2 * 3 * 2 * 2 = 24
                    // disjoint single bits, the final check for 0xFFFFFF also proves that there is
                    // no gap.
                    EXPECT_EQ(seen & masks, 0u);
                    seen |= masks;
                }
            }
        }
    }
    EXPECT_EQ(seen, 0xFFFFFFu);
}

// The keyed queue's read-condition state of one instance, not read and
// new, in each instance state, is the common conversion's bit.
class ReadConditionBitsCollatorTest : public pavo::test::CollatorFixture {};

TEST_F(ReadConditionBitsCollatorTest, TheKeyedQueueAgreesForEveryInstanceState) {
    struct Case {
        const char *name;
        int32_t lifecycle; // of the instance's last sample
        int32_t instanceState;
    };
    const std::vector<Case> cases = {
        {"alive", 0, PRES_INSTANCE_STATE_ALIVE},
        {"disposed", 2, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED},
        {"unregistered", 1, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        build();
        Writer *w = writer();
        pavo::test::HeldShape alive;
        alive.sn = 1;
        alive.key = 7;
        alive.values = {70};
        ASSERT_NE(hold(w, alive), nullptr);
        commitData(w, 1);
        // The second sample has the same key 7, so it changes the state of the existing instance
        // instead of starting another. The alive case needs no second sample.
        if (k.lifecycle != 0) {
            pavo::test::HeldShape last;
            last.sn = 2;
            last.key = 7;
            last.lifecycle = k.lifecycle;
            ASSERT_NE(hold(w, last), nullptr);
            commitData(w, 2);
        }
        // The comparison is for equality, so a leftover alive bit would fail the test. Not read
        // and new in the live stream gives bit 1 for alive, bit 5 for disposed and bit 9 for no
        // writers.
        EXPECT_EQ(c_->readConditionStates, PRESReadCondition_convertStatusToBits(
                                               0, 1, PRES_VIEW_STATE_NEW, k.instanceState, 1));
    }
}

} // namespace
