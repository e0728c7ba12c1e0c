// Arbitrary bytes read as a writer's instance-state answer (XCDR2, either
// byte order) and applied to a keyed reader queue holding a few instances of
// two writers, one of them possibly inactive; the queue's invariants must
// hold after every input, and the answer must be released whole.
//
// Input: byte 0 chooses the byte order (bit 0), destination order by source
// timestamp (1), the propagate switches (2, 3), the no-writers sample (4),
// an inactive second writer (5) and a reader of both data representations
// (6); byte 1 names the answering writer (0 the first, 1 the second, else
// whatever writer GUID the answer carries); the rest is the answer's body.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "pres/cstReaderCollator/cstReaderCollatorFixture.h"
#include "pres/pres_log.h"
#include "reda/reda_log.h"
#include "support/cstReaderCollatorChecker.cpp"
#include "writer_history/writer_history_instanceState.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_stream.h"

namespace {

MOXXCdrProgram *deserializer(bool little) {
    static MOXXCdrProgram *programs[2] = {nullptr, nullptr};
    MOXXCdrProgram *&p = programs[little ? 1 : 0];
    if (p == nullptr) {
        MOXXCdrProgramGenProperty property{};
        property.littleEndian = little ? 1 : 0;
        property.xcdr2 = 1;
        property.resolveAliases = 1;
        property.inlineEnums = 1;
        property.interpretNestedTypes = 1;
        property.foldSequenceElements = 1;
        property.externalPointerSize = 8;
        property.unboundedSize = 0x7FFFFFFF;
        p = MOXXCdrInterpreter_generateTypePluginProgram(
            PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(), nullptr,
            MOX_XCDR_PROGRAM_KIND_DESERIALIZE, &property);
    }
    return p;
}

// The body behind an encapsulation header of the byte order.
bool read(const uint8_t *body, size_t size, bool little,
          PAVO_WriterHistory_InstanceStateDataResponse *answer) {
    MOXXCdrProgram *program = deserializer(little);
    if (program == nullptr) {
        std::abort();
    }
    std::vector<char> buffer(4 + size);
    MOXCdrStream header{};
    MOXXCdrStream_initWithBuffer(&header, buffer.data(), 4);
    if (!MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
            &header, little ? 0x0009 : 0x0008, little ? 1 : 0)) {
        std::abort();
    }
    if (size > 0) {
        std::memcpy(buffer.data() + 4, body, size);
    }
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (!MOXXCdrStream_deserializeAndSetCdrEncapsulation(&s)) {
        return false;
    }
    s.alignBase = s.currentPosition;
    MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    return MOXXCdrInterpreter_fullDeserializeSample(
               answer, &s, PAVO_WriterHistory_InstanceStateDataResponse_get_typecode(), program,
               nullptr, &context) != 0;
}

class Harness : public pavo::test::CollatorFixture {
  public:
    void TestBody() override {}

    void run(const uint8_t *data, size_t size) {
        const uint8_t flags = data[0];
        build([flags](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            p.reliability.instanceStateConsistencyKind = 1;
            p.destinationOrder.kind = (flags & 0x2) != 0 ? 1 : 0;
            p.propagateDisposeOfUnregisteredInstances = (flags >> 2) & 1;
            p.propagateUnregisterOfDisposedInstances = (flags >> 3) & 1;
            p.generateNotAliveNoWritersSample = (flags >> 4) & 1;
            p.cdrSupportMask = (flags & 0x40) != 0 ? 0x3 : 0x1;
        });
        pavo::test::TestRemoteWriterShape second;
        second.guid.objectId = 0x202;
        second.dataRepresentationMask = 0x2;
        Writer *w[2] = {writer(), writer(second)};
        // Instances 1 to 3 from the first writer (3 disposed), 2 and 4 from
        // the second.
        deliver(w[0], 1, 0, 1);
        deliver(w[0], 2, 0, 2);
        deliver(w[0], 3, 0, 3);
        deliver(w[0], 3, 2, 4);
        deliver(w[1], 2, 0, 1);
        deliver(w[1], 4, 0, 2);
        if ((flags & 0x20) != 0) {
            const MOXNtpTime at{10, 0};
            PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, w[1], nullptr, changes_, &at, &at,
                                                              nullptr);
        }
        check("before the answer");

        PAVO_WriterHistory_InstanceStateDataResponse answer;
        if (!PAVO_WriterHistory_InstanceStateDataResponse_initialize(&answer)) {
            std::abort();
        }
        if (read(data + 2, size - 2, (flags & 0x1) != 0, &answer)) {
            if (data[1] < 2) {
                PAVO_WriterHistory_GUID_fromPresGuid(&answer.writer_guid, &w[data[1]]->writerGuid);
            }
            int available = 0;
            uint32_t bits = 0;
            const MOXNtpTime now{20, 0};
            PRESCstReaderCollator_processInstanceStateResponse(c_, &available, &bits, changes_,
                                                               &answer, &now, nullptr);
            check("after the answer");
        }
        PAVO_WriterHistory_InstanceStateDataResponse_finalize(&answer);
        TearDown();
    }

  private:
    void deliver(Writer *w, int key, int32_t lifecycle, int64_t sn) {
        pavo::test::HeldShape shape;
        shape.sn = sn;
        shape.key = key;
        shape.lifecycle = lifecycle;
        shape.values = lifecycle == 0 ? std::vector<int>{key} : std::vector<int>{};
        shape.sourceTimestamp = sn;
        hold(w, shape);
        commitData(w, sn, -1, sn);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        MOXXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the queue broke
    }
    return 0;
}
