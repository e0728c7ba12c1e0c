// Operations the reader queue's files share (private to the module).
#ifndef pres_readerQueue_ReaderQueueI_h
#define pres_readerQueue_ReaderQueueI_h
#include "pres/pres_readerQueue.h"

extern "C" {
// Creates the snapshot topic-query info list of a topic-query queue; 1, or
// 0 with nothing left.
int PRESReaderQueue_createSnapshotTopicQueryInfoList(struct PRESReaderQueue *queue);
}

#endif
