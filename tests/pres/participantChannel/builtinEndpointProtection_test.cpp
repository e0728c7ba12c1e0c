// The protection of a built-in secure endpoint: what the access-control
// plugin gives, with the bits a caller forces, and key protection turned
// off only when the attributes are valid; a refusal fails it. Then the two
// ways a caller stores it.
#include <gtest/gtest.h>

#include "../participant/participantSecurityFixture.h"
#include "pres/builtinEndpointProtection.hpp"
#include "pres/pres_psServiceProperty.h"

namespace {

using pavo::pres::BuiltinEndpointProtection;
using pavo::pres::builtinEndpointProtection;
using pavo::test::SecurityCall;

constexpr uint32_t kValid = PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID;
constexpr uint32_t kKey = PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED;
constexpr uint32_t kLiveliness = PRES_ENDPOINT_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED;
constexpr uint32_t kPayload = PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED;

// Both tests start the secure participant before calling answer, so the scripted reply serves the
// calls the test makes and not the start-up itself.
class BuiltinProtection : public prestest::Security {
  protected:
    // The mask and the result are captured by value, so the handler stays usable after this method
    // returns. The plugin mask 5 and the algorithm words 7 and 9 all differ, which lets a test
    // tell which word ended up in which field.
    void answer(uint32_t bitmask, int64_t result = 1) {
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                            [bitmask, result](const SecurityCall &c) -> int64_t {
                                // The first argument carries the address of the caller's output
                                // record as an integer, so it is cast back before it is filled.
                                auto *out =
                                    reinterpret_cast<PRESEndpointSecAttributes *>(c.args[0]);
                                out->bitmask = bitmask;
                                out->pluginBitmask = 0x5;
                                out->algorithm[0] = 7;
                                out->algorithm[1] = 9;
                                // The record is filled even when the result is 0, so a refusal
                                // shows in the return value alone.
                                return result;
                            });
    }
};

TEST_F(BuiltinProtection, KeyProtectionIsTurnedOffOnlyWhenValid) {
    ASSERT_NO_FATAL_FAILURE(startSecure());
    const struct {
        uint32_t given;
        // Bits the caller adds to the plugin's answer before the key bit is judged. In the fourth
        // row the plugin gives the key bit alone; adding valid and liveliness makes the mask
        // valid, the key bit is taken out, and valid with liveliness remains.
        uint32_t forced;
        uint32_t expected;
        bool dropped;
    } rows[] = {
        {kValid | kKey | kPayload, 0, kValid | kPayload, true},
        {kValid | kPayload, 0, kValid | kPayload, false},
        // Not valid: the key bit means nothing and stays.
        {kKey | kPayload, 0, kKey | kPayload, false},
        // Forced valid first, so the key bit goes.
        {kKey, kValid | kLiveliness, kValid | kLiveliness, true},
        {0, kValid | kLiveliness, kValid | kLiveliness, false},
    };
    for (const auto &row : rows) {
        answer(row.given);
        BuiltinEndpointProtection p;
        // Starts the flag at the opposite of what is expected, so a call that never writes it
        // fails in both directions.
        p.keyProtectionDropped = !row.dropped;
        ASSERT_TRUE(
            builtinEndpointProtection(participant_, "T", 0xFF0200C2u, worker_, p, row.forced))
            << std::hex << row.given;
        EXPECT_EQ(p.attributes.bitmask, row.expected) << std::hex << row.given;
        EXPECT_EQ(p.attributes.pluginBitmask, 0x5u);
        EXPECT_EQ(p.keyProtectionDropped, row.dropped) << std::hex << row.given;
    }
    // The mask itself would be acceptable here; the result 0 alone has to make the call fail.
    answer(kValid, 0);
    BuiltinEndpointProtection refused;
    EXPECT_FALSE(builtinEndpointProtection(participant_, "T", 0xFF0200C2u, worker_, refused));
}

TEST_F(BuiltinProtection, KeptMasksAndAWholeProperty) {
    ASSERT_NO_FATAL_FAILURE(startSecure());
    answer(kValid | kKey | kPayload);
    BuiltinEndpointProtection p;
    ASSERT_TRUE(builtinEndpointProtection(participant_, "T", 0xFF0200C7u, worker_, p));
    // Word 0 receives the endpoint mask and word 1 the plugin mask.
    uint64_t kept[2] = {};
    PRESEndpointSecurity qos{};
    p.keep(kept, qos);
    EXPECT_EQ(kept[0], kValid | kPayload);
    EXPECT_EQ(kept[1], 0x5u);
    EXPECT_EQ(qos.bitmask, kValid | kPayload);
    // The plugin answered 7 for this word, so a zero shows that keep leaves the algorithm words
    // out.
    EXPECT_EQ(qos.algorithmInfo.requiredMask, 0u) << "the masks only";
    PRESPsSrReaderProperty property{};
    p.fill(property);
    EXPECT_EQ(property.endpointSecurity.bitmask, kValid | kPayload);
    EXPECT_EQ(property.endpointSecurity.pluginBitmask, 0x5u);
    EXPECT_EQ(property.endpointSecurity.algorithmInfo.requiredMask, 7u);
    EXPECT_EQ(property.endpointSecurity.algorithmInfo.reservedMask, 9u);
    EXPECT_EQ(property.securityAttributes.bitmask, kValid | kPayload);
    // The same two algorithm words appear a second time, here as the two masks of the plugin
    // attributes: 7 in the first and 9 in the second.
    EXPECT_EQ(property.pluginSecurityAttributes.bitmask, 7u);
    EXPECT_EQ(property.pluginSecurityAttributes.pluginBitmask, 9u);
}

} // namespace
