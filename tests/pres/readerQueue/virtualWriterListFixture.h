// What the tests of the virtual writer list share: a property builder, the
// service's side of the availability waits over a mock clock, and a
// recording stand-in of the service's reader-queue listener.
#ifndef tests_pres_virtualWriterListFixture_h
#define tests_pres_virtualWriterListFixture_h
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pres/pres_readerQueueVirtualWriterList.h"
#include "support/mockClock.h"
#include "support/virtualWriterListChecker.h"

namespace pavo::test::vwl {

// Only the first and last words vary. The host word keeps roles apart: virtual writers use the
// default, the virtual reader uses 0x0A0A0A0A and physical writers 0x0B0B0B0B, so one objectId can
// serve in two roles without the GUIDs colliding.
inline MIGRtpsGuid guid(uint32_t objectId, uint32_t hostId = 0x01010101u) {
    return MIGRtpsGuid{hostId, 0x02020202u, 0x03030303u, objectId};
}

inline REDASequenceNumber sn(int64_t value) {
    // The upper 32 bits go to the signed half and the lower 32 to the unsigned half: 0x100000005
    // becomes {1, 5}, and -1 becomes {-1, 0xFFFFFFFF}, the same pair as kUnknown.
    return REDASequenceNumber{static_cast<int32_t>(value >> 32),
                              static_cast<uint32_t>(value & 0xFFFFFFFF)};
}

inline int64_t value(const REDASequenceNumber &s) {
    return REDASequenceNumber_toInt64(&s);
}

constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr REDASequenceNumber kUnknown{-1, 0xFFFFFFFFu};

// Both halves must match, so a number that merely has -1 in its high part is not taken as unknown.
inline bool isUnknownSn(const REDASequenceNumber &s) {
    return s.high == kUnknown.high && s.low == kUnknown.low;
}

// The required groups of an availability policy, with storage for the
// sequence to point into.
class EndpointGroups {
  public:
    EndpointGroups() = default;
    // names_ and quorums_ grow together, since sequence() pairs them by index.
    EndpointGroups(std::initializer_list<std::pair<const char *, int32_t>> groups) {
        for (const auto &[name, quorum] : groups) {
            names_.emplace_back(name);
            quorums_.push_back(quorum);
        }
    }
    // Builds the C view of the groups afresh on each call. The result owns nothing: its pointers
    // lead into elements_ and strings_, so it is valid only while this object lives and until
    // sequence() is called again.
    PRESSequenceEndpointGroup sequence() {
        elements_.clear();
        strings_.clear();
        // All names are packed before any pointer is taken, because growing strings_ can move its
        // storage and would leave earlier element pointers dangling.
        for (const std::string &n : names_) {
            strings_.insert(strings_.end(), n.begin(), n.end());
            strings_.push_back('\0');
        }
        size_t offset = 0;
        for (size_t i = 0; i < names_.size(); ++i) {
            elements_.push_back(PRESEndpointGroup{strings_.data() + offset, quorums_[i]});
            // The extra 1 steps over the terminator. For the names "A" and "BC" the buffer holds
            // five chars, and the elements point at offsets 0 and 2.
            offset += names_[i].size() + 1;
        }
        PRESSequenceEndpointGroup s{};
        s.maximum = static_cast<uint32_t>(elements_.size());
        s.length = s.maximum;
        s.buffer = elements_.empty() ? nullptr : elements_.data();
        s.stringMaximum = static_cast<uint32_t>(strings_.size());
        s.stringLength = s.stringMaximum;
        s.stringBuffer = strings_.empty() ? nullptr : strings_.data();
        return s;
    }

  private:
    std::vector<std::string> names_;
    std::vector<int32_t> quorums_;
    std::vector<PRESEndpointGroup> elements_;
    std::vector<char> strings_;
};

// The knobs a test may turn, with defaults for the rest. With the zero timeouts given here, a wait
// counts as expired at the very instant it started, so tests of waiting have to set a longer one.
struct ListSettings {
    int32_t virtualWriterMode = 2;
    int32_t acknowledgmentKind = 0;
    int32_t accessScope = 0;
    int32_t reliabilityKind = 2;
    MOXNtpTime endpointTimeout{0, 0};
    MOXNtpTime dataTimeout{0, 0};
    PRESReaderQueueAllocation virtualWriters{2, -1, -1};
    PRESReaderQueueAllocation physicalWriters{2, -1, -1};
    PRESReaderQueueAllocation virtualSamples{4, -1, -1};
    PRESReaderQueueAllocation intervals{4, -1, -1};
    int32_t maxPhysicalSamplesPerVirtualSample = 4;
    int32_t maxAppAckResponseLength = 0;
};

// Copies the settings into a zeroed property. The groups are copied shallowly, so the property
// still borrows the buffers of the EndpointGroups that made the sequence, which must outlive its
// use.
inline PRESReaderQueueVirtualWriterListProperty
makeProperty(const ListSettings &s, const PRESSequenceEndpointGroup &groups) {
    PRESReaderQueueVirtualWriterListProperty p{};
    p.physicalWriterAllocation = s.physicalWriters;
    p.virtualWriterAllocation = s.virtualWriters;
    p.virtualSampleAllocation = s.virtualSamples;
    p.sequenceNumberIntervalAllocation = s.intervals;
    p.maxPhysicalSamplesPerVirtualSample = s.maxPhysicalSamplesPerVirtualSample;
    p.availability.maxEndpointAvailabilityWaitingTime = s.endpointTimeout;
    p.availability.maxDataAvailabilityWaitingTime = s.dataTimeout;
    p.availability.requiredMatchedEndpointGroups = groups;
    p.acknowledgmentKind = s.acknowledgmentKind;
    p.maxAppAckResponseLength = s.maxAppAckResponseLength;
    p.accessScope = s.accessScope;
    // The virtual reader and remote writer allocations are fixed here and cannot be changed
    // through ListSettings.
    p.virtualReaderAllocation = {1, -1, -1};
    p.remoteWriterAllocation = {2, -1, -1};
    p.reliabilityKind = s.reliabilityKind;
    p.virtualWriterMode = s.virtualWriterMode;
    return p;
}

// The service's part of the waits: each listener call records when the wait
// started on the mock clock, and the expiry events below end the waits that
// have lasted their timeout, oldest first. Any call can be refused.
class RecordingListener {
  public:
    // The values double as indexes into refuse, so a new kind needs a larger array there as well.
    enum Kind { Lost = 0, Discovered = 1, NewSample = 2, SendAppAck = 3 };
    // Pointers that do not apply to the kind are null; SendAppAck, for instance, carries only the
    // remote writer queue. The pointers are borrowed, so a recorded call does not keep its writer
    // or sample alive.
    struct Call {
        Kind kind;
        PRESReaderQueueVirtualWriter *virtualWriter;
        PRESReaderQueueVirtualSample *virtualSample;
        void *remoteWriterQueue;
    };

    // The callbacks are static functions, so the object travels in words[0] and self() takes it
    // back out. The recorder must therefore stay at one address, and outlive any list that can
    // still call it.
    explicit RecordingListener(MockClock &clock) : clock_(clock) {
        listener_.onLostRequiredMatchedEndpointGroups = &RecordingListener::onLost;
        listener_.onDiscoveredRequiredMatchedEndpointGroups = &RecordingListener::onDiscovered;
        listener_.onNewVirtualSample = &RecordingListener::onNewSample;
        listener_.onSendAppAck = &RecordingListener::onSendAppAck;
        data_.words[0] = this;
    }
    const PRESReaderQueueListener *listener() const { return &listener_; }
    const PRESReaderQueueListenerData *data() const { return &data_; }

    // Refused calls count too, because each callback records itself before it looks at refuse.
    int count(Kind kind) const {
        int n = 0;
        for (const Call &c : calls) {
            n += c.kind == kind ? 1 : 0;
        }
        return n;
    }

    // The expiry events: the number of waits ended.
    int expireEndpointWaits(PRESReaderQueueVirtualWriterList *list) {
        int n = 0;
        const MOXNtpTime now = clock_.now();
        const MOXNtpTime timeout =
            *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(list);
        while (
            PRESReaderQueueVirtualWriter *vw =
                PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
                    list)) {
            // A deadline equal to the current time counts as expired; only a later one stops the
            // loop.
            if (MOXNtpTime_compare(MOXNtpTime_sumI(vw->endpointWaitStart, timeout), now) > 0) {
                break;
            }
            // Giving up on the endpoints also settles the initial data wait, so both flags are
            // set, unlike in expireInitialDataWaits.
            vw->endpointAvailable = 1;
            vw->initialDataAvailable = 1;
            // Removal is what advances the loop: the next pass asks for the head again and would
            // otherwise get the same writer.
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
                list, vw);
            ++n;
        }
        return n;
    }
    // The second stage of a writer's waiting, measured from the start that onDiscovered stamped.
    // It sets only the initial data flag and leaves endpointAvailable alone.
    int expireInitialDataWaits(PRESReaderQueueVirtualWriterList *list) {
        int n = 0;
        const MOXNtpTime now = clock_.now();
        const MOXNtpTime timeout =
            *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list);
        while (
            PRESReaderQueueVirtualWriter *vw =
                PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
                    list)) {
            if (MOXNtpTime_compare(MOXNtpTime_sumI(vw->initialDataWaitStart, timeout), now) > 0) {
                break;
            }
            vw->initialDataAvailable = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
                list, vw);
            ++n;
        }
        return n;
    }
    // Works per sample rather than per writer, but uses the same data availability timeout as
    // expireInitialDataWaits.
    int expireDataWaits(PRESReaderQueueVirtualWriterList *list) {
        int n = 0;
        const MOXNtpTime now = clock_.now();
        const MOXNtpTime timeout =
            *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list);
        while (
            PRESReaderQueueVirtualSample *s =
                PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                    list)) {
            if (MOXNtpTime_compare(MOXNtpTime_sumI(s->dataWaitStart, timeout), now) > 0) {
                break;
            }
            s->dataAvailable = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(
                list, s);
            ++n;
        }
        return n;
    }

    // In order of arrival. Nothing here empties it, so counts add up over the whole test unless
    // the test clears it.
    std::vector<Call> calls;
    // Indexed by Kind. A true entry makes that callback return 0, yet the call is still recorded
    // and any wait start still stamped.
    bool refuse[4] = {false, false, false, false};

  private:
    static RecordingListener *self(PRESReaderQueueListenerData *data) {
        return static_cast<RecordingListener *>(data->words[0]);
    }
    static int onLost(PRESReaderQueueListener *, PRESReaderQueueListenerData *data,
                      PRESReaderQueueVirtualWriter *vw) {
        RecordingListener *r = self(data);
        r->calls.push_back({Lost, vw, nullptr, nullptr});
        // The start time is written into the list's own writer, where expireEndpointWaits reads it
        // back.
        vw->endpointWaitStart = r->clock_.now();
        return r->refuse[Lost] ? 0 : 1;
    }
    static int onDiscovered(PRESReaderQueueListener *, PRESReaderQueueListenerData *data,
                            PRESReaderQueueVirtualWriter *vw) {
        RecordingListener *r = self(data);
        r->calls.push_back({Discovered, vw, nullptr, nullptr});
        vw->initialDataWaitStart = r->clock_.now();
        return r->refuse[Discovered] ? 0 : 1;
    }
    static int onNewSample(PRESReaderQueueListener *, PRESReaderQueueListenerData *data,
                           PRESReaderQueueVirtualWriter *vw, PRESReaderQueueVirtualSample *vs) {
        RecordingListener *r = self(data);
        r->calls.push_back({NewSample, vw, vs, nullptr});
        // This start belongs to the sample, so samples of one writer can expire at different
        // times.
        vs->dataWaitStart = r->clock_.now();
        return r->refuse[NewSample] ? 0 : 1;
    }
    // Starts no wait, so it leaves no timestamp and has no expiry method.
    static int onSendAppAck(PRESReaderQueueListener *, PRESReaderQueueListenerData *data,
                            void *remoteWriterQueue) {
        RecordingListener *r = self(data);
        r->calls.push_back({SendAppAck, nullptr, nullptr, remoteWriterQueue});
        return r->refuse[SendAppAck] ? 0 : 1;
    }

    // Held by reference: the test owns the clock and moves it between callbacks and expiry calls.
    MockClock &clock_;
    PRESReaderQueueListener listener_{};
    PRESReaderQueueListenerData data_{};
};

// A list with one virtual reader, deleted at the end.
class ListHolder {
  public:
    ListHolder(const ListSettings &settings, EndpointGroups groups = {},
               const RecordingListener *listener = nullptr)
        : groups_(std::move(groups)) {
        // Called on the member after the move, not on the parameter, so the pointers lead into
        // buffers that live as long as the holder.
        const PRESSequenceEndpointGroup sequence = groups_.sequence();
        const PRESReaderQueueVirtualWriterListProperty p = makeProperty(settings, sequence);
        list_ = PRESReaderQueueVirtualWriterList_new(
            &p, listener != nullptr ? listener->listener() : nullptr,
            listener != nullptr ? listener->data() : nullptr);
        // If creation fails both pointers stay null, which a test detects through ok().
        if (list_ != nullptr) {
            const MIGRtpsGuid readerGuid = guid(0x107, 0x0A0A0A0Au);
            reader_ = PRESReaderQueueVirtualWriterList_newVirtualReader(list_, &readerGuid, nullptr,
                                                                        nullptr);
        }
    }
    // Every test's last state passes the invariant checker.
    ~ListHolder() {
        // The check has to come before the delete, as it reads the list. groups_ is destroyed only
        // after this body, so its buffers outlast the list.
        if (list_ != nullptr) {
            pavo::test::checkVirtualWriterList(list_);
        }
        PRESReaderQueueVirtualWriterList_delete(list_);
    }
    // For checks in the middle of a test, once ok() has held.
    void check() const { pavo::test::checkVirtualWriterList(list_); }
    // A copy would delete the same list a second time. Declaring these also suppresses the
    // implicit moves.
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;

    PRESReaderQueueVirtualWriterList *list() const { return list_; }
    PRESReaderQueueVirtualReader *reader() const { return reader_; }
    bool ok() const { return list_ != nullptr && reader_ != nullptr; }

    // The GUID depends on objectId alone, so repeated calls with one id ask for the same virtual
    // writer. Needs ok(), since both the list and the reader are passed on.
    PRESReaderQueueVirtualWriter *writer(uint32_t objectId, int32_t *failCode = nullptr) {
        const MIGRtpsGuid g = guid(objectId);
        return PRESReaderQueueVirtualWriterList_assertVirtualWriter(list_, reader_, failCode, &g,
                                                                    0);
    }

  private:
    EndpointGroups groups_;
    PRESReaderQueueVirtualWriterList *list_ = nullptr;
    PRESReaderQueueVirtualReader *reader_ = nullptr;
};

// A physical writer of a virtual writer, with the remote writer queue's
// fields the list reads.
struct PhysicalWriterSetup {
    const char *roleName = nullptr;
    int32_t accessScope = 0;
    int32_t writerKind = 0;
    MIGRtpsAppAck *appAck = nullptr;
    // Equal to sn(1).
    REDASequenceNumber nextCommitSn{0, 1};
};

// The setup itself is passed as the remote writer queue, along with the addresses of its
// writerKind and nextCommitSn. Keep it alive and in place for as long as the physical writer
// exists.
inline PRESReaderQueuePhysicalWriter *assertPhysical(PRESReaderQueueVirtualWriter *vw,
                                                     uint32_t objectId, PhysicalWriterSetup *setup,
                                                     int32_t *failCode = nullptr,
                                                     int32_t *existed = nullptr) {
    const MIGRtpsGuid g = guid(objectId, 0x0B0B0B0Bu);
    // A local copy: changing setup->accessScope afterwards does not alter what was passed here.
    const PRESPresentationQosPolicy presentation{setup->accessScope, 0, 0};
    return PRESReaderQueueVirtualWriter_assertPhysicalWriter(
        vw, failCode, existed, setup->appAck, &g, setup->roleName, setup, &presentation,
        &setup->writerKind, &setup->nextCommitSn, 1);
}

inline bool removePhysical(PRESReaderQueueVirtualWriter *vw, uint32_t objectId) {
    // Must use the same host word as assertPhysical, or the id would name a different writer.
    const MIGRtpsGuid g = guid(objectId, 0x0B0B0B0Bu);
    return PRESReaderQueueVirtualWriter_removePhysicalWriter(vw, &g) != 0;
}

// Looks only at the node's back pointer to its list, so it takes no walk and tells nothing about
// position.
inline bool inList(const REDAInlineList &list, const REDAInlineListNode &node) {
    return node.list == &list;
}

} // namespace pavo::test::vwl

#endif
