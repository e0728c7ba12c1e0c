// The partition operations for a participant without a partition table: the
// only list it knows is the empty one, named by a null reference.
#include "pres/pres_qosTable.h"

#include "reda/reda_weakReference.h"

namespace {

bool isNull(const REDAWeakReference *reference) {
    return reference == nullptr || reference->manager == nullptr || reference->index == 0xFFFFFFFFu;
}

bool isEmpty(const PRESSequenceString *partition) {
    return partition == nullptr || partition->buffer == nullptr || partition->length == 0;
}

int copyEmpty(PRESSequenceString *partition, const REDAWeakReference *reference) {
    if (!isNull(reference)) {
        return 0;
    }
    partition->length = 0;
    if (partition->buffer != nullptr && partition->maximum > 0) {
        partition->buffer[0] = '\0';
    }
    return 1;
}

} // namespace

extern "C" {

int PRESQosTable_copyPartitionString(struct PRESParticipant *, struct PRESSequenceString *partition,
                                     const struct REDAWeakReference *reference,
                                     struct REDAWorker *) {
    return copyEmpty(partition, reference);
}

int PRESQosTable_copyPartitionToProperty(struct PRESParticipant *,
                                         struct PRESSequenceString *partition,
                                         const struct REDAWeakReference *reference,
                                         struct REDAWorker *) {
    return copyEmpty(partition, reference);
}

int PRESQosTable_copyPartitionFromProperty(struct PRESParticipant *,
                                           struct REDAWeakReference *reference,
                                           const struct PRESSequenceString *partition,
                                           struct REDAWorker *) {
    return isNull(reference) && isEmpty(partition) ? 1 : 0;
}

} // extern "C"
