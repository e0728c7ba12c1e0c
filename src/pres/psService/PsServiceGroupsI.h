// What the group operations share with the group operations that take a
// cursor (private to the pub/sub service's sources).
#ifndef pres_psService_PsServiceGroupsI_h
#define pres_psService_PsServiceGroupsI_h
#include <cstddef>
#include <vector>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "participant/ParticipantI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_participant.h"

namespace pavo::pres::psService {

// The publisher (2) and subscriber (1) arguments of the operations that take
// a cursor.
constexpr int32_t kPublisherGroup = 2;
constexpr int32_t kSubscriberGroup = 1;

constexpr int32_t kGroupCreated = 0;
constexpr int32_t kGroupEnabled = 1;
constexpr int32_t kGroupDestroyed = 3;

// The listener mask of a group that has none.
constexpr uint32_t kGroupListenerMaskNone = 0x1EEFFF;

// One of the two group tables, with the names and cursors the operations
// use.
struct GroupTable {
    bool publisher = false;
    PRESPsServiceTable table = PRES_PS_SERVICE_TABLE_WRITER_GROUP;
    PRESPsServiceTable endpointTable = PRES_PS_SERVICE_TABLE_WRITER;
    REDACursorPerWorker *const *cursors = nullptr;         // the group table's four
    REDACursorPerWorker *const *endpointCursors = nullptr; // the endpoint table's
    int32_t kind() const { return publisher ? kPublisherGroup : kSubscriberGroup; }
    const char *name() const { return tableName(table); }
    const char *endpointName() const { return tableName(endpointTable); }
};

inline GroupTable groupTable(const PRESPsService *me, bool publisher) {
    GroupTable t;
    t.publisher = publisher;
    t.table = publisher ? PRES_PS_SERVICE_TABLE_WRITER_GROUP : PRES_PS_SERVICE_TABLE_READER_GROUP;
    t.endpointTable = publisher ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER;
    t.cursors = publisher ? me->cursors.writerGroup : me->cursors.readerGroup;
    t.endpointCursors = publisher ? me->cursors.writer : me->cursors.reader;
    return t;
}

// The group object's head, whichever kind it is.
inline PRESGroupHead *groupHead(void *group) {
    return static_cast<PRESGroupHead *>(group);
}

// The fields both group areas share, by kind.
inline int32_t &endpointCountOf(void *rw, bool publisher) {
    return publisher ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->endpointCount
                     : static_cast<PRESPsServiceReaderGroupRW *>(rw)->endpointCount;
}
inline void *groupOf(void *rw, bool publisher) {
    return publisher ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->group
                     : static_cast<PRESPsServiceReaderGroupRW *>(rw)->group;
}
inline REDAWeakReference &partitionOf(void *rw, bool publisher) {
    return publisher ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->partition
                     : static_cast<PRESPsServiceReaderGroupRW *>(rw)->partition;
}
inline void setGroupListener(void *rw, bool publisher, void *listener, uint32_t mask) {
    if (publisher) {
        static_cast<PRESPsServiceWriterGroupRW *>(rw)->listener = listener;
        static_cast<PRESPsServiceWriterGroupRW *>(rw)->listenerMask = mask;
    } else {
        static_cast<PRESPsServiceReaderGroupRW *>(rw)->listener = listener;
        static_cast<PRESPsServiceReaderGroupRW *>(rw)->listenerMask = mask;
    }
}

// The user publisher and subscriber counts of userEntityCounts.
constexpr int kUserPublisherCount = 2;
constexpr int kUserSubscriberCount = 3;
inline int32_t &userGroupCount(PRESPsService *me, bool publisher) {
    return me->userEntityCounts[publisher ? kUserPublisherCount : kUserSubscriberCount];
}

// The offset of a caller area after a fixed area of size bytes: the first
// multiple of the alignment at or after its end.
inline size_t extensionOffset(size_t size, int32_t alignment) {
    const size_t step = alignment > 0 ? static_cast<size_t>(alignment) : 1;
    return (size + step - 1) / step * step;
}

// The endpoint object of an endpoint area (the endpoint pointer leads both
// kinds), and whether it is gone (state 2 or 3, or none).
inline PRESLocalEndpoint *endpointOf(void *rw) {
    return *static_cast<PRESLocalEndpoint **>(rw);
}
inline bool isGone(const PRESLocalEndpoint *endpoint) {
    return endpoint == nullptr || endpoint->head.entity.state == 2 ||
           endpoint->head.entity.state == 3;
}

// The service's exclusive area entered for the scope of an operation and
// left once; "!take semaphore" / "!give semaphore" when it will not.
class ServiceArea {
  public:
    ServiceArea(PRESPsService *me, REDAWorker *worker) : me_(me), worker_(worker) {
        entered_ = REDAWorker_enterExclusiveArea(worker, nullptr, me->exclusiveArea) != 0;
        if (!entered_) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        }
    }
    ~ServiceArea() { (void)leave(); }
    ServiceArea(const ServiceArea &) = delete;
    ServiceArea &operator=(const ServiceArea &) = delete;
    explicit operator bool() const { return entered_; }
    // For a caller that left the area itself.
    void forget() { entered_ = false; }
    // Leaves once; false (logged) when the area would not be left.
    bool leave() {
        if (!entered_) {
            return true;
        }
        entered_ = false;
        if (!REDAWorker_leaveExclusiveArea(worker_, nullptr, me_->exclusiveArea)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return false;
        }
        return true;
    }

  private:
    PRESPsService *me_;
    REDAWorker *worker_;
    bool entered_ = false;
};

// A name buffer of the pool made the empty string, or NULL.
inline char *takeEmptyName(REDAFastBufferPool *pool) {
    auto *buffer = pool != nullptr
                       ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                       : nullptr;
    if (buffer != nullptr) {
        buffer[0] = '\0';
    }
    return buffer;
}

// A group's data copied while the group's area is held, for an
// announcement handed on after the area is left (when the group may change
// or return its buffer).
class KeptOctets {
  public:
    PRESSequenceOctet keep(const PRESSequenceOctet &data) {
        if (data.length == 0 || data.buffer == nullptr) {
            bytes_.clear();
            return PRESSequenceOctet{0, 0, nullptr};
        }
        bytes_.assign(data.buffer, data.buffer + data.length);
        return PRESSequenceOctet{data.length, data.length, bytes_.data()};
    }

  private:
    std::vector<unsigned char> bytes_;
};

// A topic's data copied while the topic's record is open: a change of the
// topic on another thread rewrites the record's buffer in place, so an
// announcement that is read after the record is left keeps a copy.
class KeptTopicData {
  public:
    bool fetch(PRESParticipant *participant, const REDAWeakReference &topic, PRESSequenceOctet *out,
               REDAWorker *worker) {
        const int32_t max = participant != nullptr ? participant->property.topicDataMax : 0;
        bytes_.resize(static_cast<size_t>(max > 0 ? max : 0) + 1);
        *out = PRESSequenceOctet{static_cast<uint32_t>(bytes_.size() - 1), 0, bytes_.data()};
        return participant::copyTopicDataOfLocalTopic(participant, out, &topic, worker);
    }

  private:
    std::vector<unsigned char> bytes_;
};

// What a property copied back from an endpoint's record with the full flag
// still points at in the record, copied while the record is open: its user
// data, property and data-tag lists, entity name, durability file names,
// and a writer's locator filters or a reader's content filter. An
// announcement handed on after the record is left reads these copies: a
// property change on another thread rewrites or returns the record's
// buffers, and a destroy returns them all. The copies live in one block
// until the next keep or the end of this object.
class KeptEndpointFields {
  public:
    // false (logged) when there is no memory or a copy failed; the property
    // is then left as it was.
    bool keep(PRESPsSrWriterProperty &property);
    bool keep(PRESPsSrReaderProperty &property);

  private:
    template <typename Property> bool keepAll(Property &property);
    pavo::osapi::OwnedAlignedBuffer<unsigned char> block_;
};

// A property that an endpoint's announcement never carries, whatever its
// propagate flag says: a password (a name ending in ".password") or a
// writer history's key material.
bool isSecretProperty(const char *name);

// The announced property list without the secret entries, over the strings
// of the list it is given. Every announcement of an endpoint (enable,
// property change, topic data, group data or partition, content filter)
// passes its list through one. The entries live in this object until the
// next apply or the end of the object.
class AnnouncedProperties {
  public:
    // false when there is no memory (the caller logs it); the list is then
    // left as it was.
    bool apply(PRESSequenceProperty &list);

  private:
    pavo::osapi::OwnedArray<PRESProperty> kept_;
};

// A reader's announcement taken while its record is open: the fields it
// borrows copied into fields, its content filter as the record keeps it (as
// its enable announced it), and its property list without secrets over
// properties; false after the failure's line.
bool keepAnnouncedReader(PRESPsSrReaderProperty &property, const PRESPsServiceReaderRW &rw,
                         KeptEndpointFields &fields, AnnouncedProperties &properties);

// The fatal "!precondition" with the assertion hook.
void preconditionFailed();

} // namespace pavo::pres::psService

#endif
