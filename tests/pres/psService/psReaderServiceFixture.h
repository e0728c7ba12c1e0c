// Matched readers served by the participant's real reader services: the
// service enabled, its area ordered below the participant's as a
// participant orders them, the readers created in the best-effort or
// reliable reader service and the writer's sessions asserted there, and
// datagrams parsed by the participant's message interpreter. The keyed
// reader's type is the peers' KS type {seq, keyval (the key), baggage}: its
// key is keyval, its value seq, its key hash keyval big-endian.
#ifndef tests_pres_psService_psReaderServiceFixture_h
#define tests_pres_psService_psReaderServiceFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../commend/readerServiceSupport.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "mig/mig_interpreter.h"
#include "pres/pres_service.h"
#include "psReaderMatchFixture.h"

namespace pstest {

class PsReaderServiceFixture : public PsReaderMatchFixture {
  protected:
    // The reader services lock their tables in the service's area and then
    // the interpreter's in the participant's.
    PsReaderServiceFixture() { serviceArea_ = env_.area(19, "service"); }

    static MIGRtpsKeyHash ksHash(int32_t keyval) {
        MIGRtpsKeyHash k{};
        for (int b = 0; b < 4; ++b) {
            k.value[b] = static_cast<unsigned char>(static_cast<uint32_t>(keyval) >> (24 - 8 * b));
        }
        k.length = 16;
        return k;
    }
    static int ksDeserialize(void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                             void *) {
        auto *t = static_cast<TestSample *>(*sample);
        return (!withHeader || header(s)) && MOXCdrStream_deserializeLong(s, &t->value) &&
               MOXCdrStream_deserializeLong(s, &t->key);
    }
    static int ksToKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
        int32_t seq = 0;
        int32_t keyval = 0;
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &seq) ||
            !MOXCdrStream_deserializeLong(s, &keyval)) {
            return 0;
        }
        *kh = ksHash(keyval);
        return 1;
    }

    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        keyedPlugin_.deserialize = ksDeserialize;
        keyedPlugin_.serializedSampleToKeyHash = ksToKeyHash;
        keyedPlugin_.instanceToKeyHash = [](void *, MIGRtpsKeyHash *kh, const void *sample,
                                            uint16_t) {
            *kh = ksHash(static_cast<const TestSample *>(sample)->key);
            return 1;
        };
        ASSERT_EQ(slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, nullptr, worker_),
                  1);
    }

    // Reader e in the best-effort or reliable reader service (once), and the
    // writer session of match m asserted for it.
    void serve(PRESLocalEndpoint *e, const Match &m, bool reliable) {
        COMMENDReaderService *s =
            reliable ? service_->reliableReaderService : service_->bestEffortReaderService;
        ASSERT_NE(s, nullptr);
        const uint32_t oid = e->head.entity.guid.objectId;
        if (served_.insert(oid).second) {
            unsigned char settings[32] = {};
            std::memcpy(settings, &e->head.selfReference, sizeof(REDAWeakReference));
            REDAWeakReference ref{};
            COMMENDBeReaderServiceReaderProperty be{};
            be.parent = commendtest::readerProperty(false);
            COMMENDSrReaderServiceReliableReaderProperty sr{};
            COMMENDSrReaderServiceReliableReaderProperty_setDefault(&sr);
            sr.disablePreemptiveNack = 1;
            sr.parent.fragmentsAccepted = acceptFragments_ ? 1 : 0;
            const void *property =
                reliable ? static_cast<const void *>(&sr) : static_cast<const void *>(&be);
            ASSERT_EQ(s->createReader(s, &ref, oid, nullptr, &service_->readerSampleListener,
                                      &service_->readerActivityListener, settings, property,
                                      readerArea_, worker_),
                      1);
            if (recordServiceEntry_) {
                // As the enable records it, for what asks the reader's
                // service about it.
                PRESPsServiceReaderRW *rw = area(e);
                rw->reliability.kind = reliable ? 2 : 1;
                (reliable ? rw->reliableServiceReader : rw->bestEffortServiceReader) = ref;
            }
        }
        COMMENDSrReaderServiceRemoteWriterProperty writer{};
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&writer);
        ASSERT_EQ(s->assertRemoteWriter(s, oid, &m.session, m.argument.get(), m.argument.get(),
                                        reliable ? &writer : nullptr, worker_),
                  1);
    }

    // One datagram through the interpreter, received at seconds.
    void parse(const void *bytes, size_t size, int64_t seconds) {
        parseDatagram(service_, bytes, size, seconds, worker_);
    }

    std::set<uint32_t> served_;
    bool recordServiceEntry_ = false;
    bool acceptFragments_ = false; // by the reliable service
};

} // namespace pstest

#endif
