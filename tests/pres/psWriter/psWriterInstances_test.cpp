// A local writer's instances and loans: look-up, key, the writer's own
// handle, and loans against the write path's decision.
#include <gtest/gtest.h>

#include <string>

#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Bytes from Python: struct.pack('>4I', 0x01020304, 0xA0B0C0D0,
// 0x11223344, 0x80000102).hex()
TEST(PsWriterInstanceHandle, IsTheGuidMostSignificantByteFirst) {
    // The handle is derived from the guid alone, so a zeroed endpoint with no service, worker or
    // history behind it is enough.
    PRESLocalEndpoint writer{};
    writer.head.entity.guid = MIGRtpsGuid{0x01020304u, 0xA0B0C0D0u, 0x11223344u, 0x80000102u};
    PRESInstanceHandle handle{};
    PRESPsWriter_getInstanceHandle(&writer, &handle);
    // Each 32-bit word contributes its high byte first whatever the host's byte order: 0x01020304
    // gives 01 02 03 04. Four words of four bytes make the length of 16.
    EXPECT_EQ(whd::hex(handle.keyHash, 16), "01020304a0b0c0d01122334480000102");
    EXPECT_EQ(handle.length, 16);
    EXPECT_EQ(handle.kind, 1);
}

// Runs the tests on one best-effort writer that has written nothing yet. That matters for the loan
// tests, because the first write or loan settles which kind of sample the writer takes from then
// on.
class PsWriterInstances : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        pwtest::WriterFixture::SetUp();
        build(false, 1);
    }
};

TEST_F(PsWriterInstances, LookUpRegisterAndKey) {
    const whd::Sample key{0x11223344u};
    PRESInstanceHandle handle{};
    PRESPsWriter_lookupInstance(writer_, &key, &handle, worker_);
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    // The look-up's result is not checked through a return value; a miss shows only as a nil
    // handle, compared here as a whole structure.
    EXPECT_EQ(std::memcmp(&handle, &nil, sizeof nil), 0); // unknown: nil
    ASSERT_EQ(PRESPsWriter_registerInstance(writer_, &handle, &key, nullptr, worker_), 1);
    PRESInstanceHandle found{};
    PRESPsWriter_lookupInstance(writer_, &key, &found, worker_);
    EXPECT_EQ(std::memcmp(&found, &handle, sizeof handle), 0);
    // out and direct start with different keys, so they can only agree below if the calls filled
    // them in.
    whd::Sample out{0};
    int reason = 0;
    EXPECT_EQ(PRESPsWriter_getKey(writer_, &reason, &out, &handle, worker_), 1);
    // What the history's key deserializes to.
    whd::Sample direct{1};
    int driverReason = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_getKey(driver_, &driverReason, &direct, &handle, worker_), 1);
    EXPECT_EQ(out.key, direct.key);
    // The reason reads PRES_RETURN_ERROR even though the call returned 1. It means something only
    // after a failure, so callers have to test the return value first.
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    // An unknown handle.
    PRESInstanceHandle other = handle;
    // Inverts one byte of the hash and leaves length and kind alone, so the handle is well formed
    // but belongs to no registered instance.
    other.keyHash[0] ^= 0xFF;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriter_getKey(writer_, &reason, &out, &other, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_INSTANCE);
    EXPECT_EQ(log.count("!collator getKey no instance"), 1) << log.all();
}

TEST_F(PsWriterInstances, AnUnkeyedWriterKeepsItsKeyAndNilHandle) {
    // Changing the id's kind byte is enough to have the writer treated as unkeyed; nothing is
    // rebuilt.
    writer_->head.entity.guid.objectId = 0x103; // unkeyed writer kind
    whd::Sample out{5};
    int reason = 0;
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    // With no key to fetch, the call succeeds on a nil handle and leaves the caller's sample as it
    // was, here 5.
    EXPECT_EQ(PRESPsWriter_getKey(writer_, &reason, &out, &nil, worker_), 1);
    EXPECT_EQ(out.key, 5u);
    PRESInstanceHandle handle{};
    PRESPsWriter_lookupInstance(writer_, &out, &handle, worker_);
    EXPECT_EQ(std::memcmp(&handle, &nil, sizeof nil), 0);
    // Restores the id so that teardown finds the writer under the one it was created with.
    writer_->head.entity.guid.objectId = kWriterOid;
}

// A type that lends samples of its own pool.
struct LendingType {
    int pool[2] = {};
    int lent = 0, returned = 0;
    // The plugin's entries are plain function pointers without captures, so they find the object
    // through this static. The newest object takes it over, so only one may be in use at a time.
    static inline LendingType *current = nullptr;
    explicit LendingType(PRESTypePlugin &p) {
        current = this;
        p.getWriterLoanedSample = [](void *, const REDAFastBufferPoolGrowthProperty *) -> void * {
            // Alternates between the two slots: loans 0, 1 and 2 get pool[0], pool[1] and pool[0]
            // again. It does not look at whether a slot came back, so no more than two loans may
            // be out at once.
            return &current->pool[current->lent++ % 2];
        };
        p.returnWriterLoanedSample = [](void *, void *) { ++current->returned; };
        // Accepts a sample by address only; whatever is not one of the two slots is refused.
        p.validateWriterLoanedSample = [](void *, void *s, int) -> int32_t {
            return s == &current->pool[0] || s == &current->pool[1] ? 1 : 0;
        };
        p.setWriterLoanedSampleSerializedState = [](void *, void *) {};
    }
};

TEST_F(PsWriterInstances, LoansFollowTheFirstWrite) {
    int reason = 0;
    void *sample = nullptr;
    // No loan slot.
    EXPECT_EQ(PRESPsWriter_getLoan(writer_, &reason, &sample, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_UNSUPPORTED);
    // Installed after the first getLoan, which needed a type without these entries to be refused
    // as unsupported.
    LendingType lending(type_.plugin);
    // Nothing lent yet: nothing to discard.
    EXPECT_EQ(PRESPsWriter_discardLoan(writer_, &reason, lending.pool, worker_), 0);
    // The address passed is a real slot of the pool, so the refusal comes from nothing having been
    // lent and not from the sample's validation.
    EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
    ASSERT_EQ(PRESPsWriter_getLoan(writer_, &reason, &sample, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    // The state is 1 from the first loan and 2 from the first unmanaged write. It outlasts the
    // discard: the plain write below is refused although the sample has already gone back.
    EXPECT_EQ(rw()->writePath.loanState, 1);
    // A sample the type does not know is refused and nothing goes back.
    int stranger = 0;
    EXPECT_EQ(PRESPsWriter_discardLoan(writer_, &reason, &stranger, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_BAD_PARAMETER);
    EXPECT_EQ(lending.returned, 0);
    EXPECT_EQ(PRESPsWriter_discardLoan(writer_, &reason, sample, worker_), 1);
    EXPECT_EQ(lending.returned, 1);
    // An unmanaged sample after a loan is refused by the write; a cookie
    // with a loaned sample too.
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(write(1, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_BAD_PARAMETER);
        EXPECT_EQ(log.count("Invalid sample state. Use a loaned sample from the DataWriter's "
                            "get_loan API"),
                  1)
            << log.all();
    }
    unsigned char bytes[2] = {1, 2};
    PRESSequenceOctet cookie{2, 2, bytes};
    PRESWriteParams params{};
    PRESWriteParams_initialize(&params);
    params.cookie = &cookie;
    // The sample has to be a loaned one here, or the write would be refused for its sample state
    // before the cookie mattered.
    ASSERT_EQ(PRESPsWriter_getLoan(writer_, &reason, &sample, worker_), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriter_writeInternal(writer_, nullptr, &reason, -1, nullptr, nullptr, sample,
                                         &params, worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
    EXPECT_EQ(log.count("Cookie cannot be used with RedoZoru writer using loaned samples"), 1)
        << log.all();
    // The type belongs to the fixture and outlives lending, so the entries are removed before
    // current points at a destroyed object.
    type_.plugin.getWriterLoanedSample = nullptr;
    type_.plugin.returnWriterLoanedSample = nullptr;
    type_.plugin.validateWriterLoanedSample = nullptr;
    type_.plugin.setWriterLoanedSampleSerializedState = nullptr;
}

TEST_F(PsWriterInstances, AWriterThatWroteUnmanagedSamplesLendsNothing) {
    int reason = 0;
    ASSERT_EQ(write(1, &reason), 1);
    EXPECT_EQ(rw()->writePath.loanState, 2);
    // The type can lend by now, so the refusal below is due to the earlier write and not to
    // missing entries.
    LendingType lending(type_.plugin);
    void *sample = nullptr;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsWriter_getLoan(writer_, &reason, &sample, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
    EXPECT_EQ(log.count("loaned samples cannot be used if unmanaged samples have been used"), 1)
        << log.all();
    // The writer refuses before asking the type, so no sample is taken from the pool that would
    // have to be returned.
    EXPECT_EQ(lending.lent, 0);
    type_.plugin.getWriterLoanedSample = nullptr;
    type_.plugin.returnWriterLoanedSample = nullptr;
    type_.plugin.validateWriterLoanedSample = nullptr;
    type_.plugin.setWriterLoanedSampleSerializedState = nullptr;
}

} // namespace
