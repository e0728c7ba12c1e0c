// Layouts of the endpoint communication records that the services and the
// layer above rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "commend/commend_bitmap.h"
#include "commend/commend_facade.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_listener.h"
#include "commend/commend_service.h"
#include "commend/commend_srReaderService.h"
#include "commend/commend_srWriterService.h"
#include "commend/commend_writerServiceKeys.h"

TEST(CommendLayout, FacadeSlotsComeFirst) {
    static_assert(offsetof(COMMENDFacade, addEntryport) == 0);
    static_assert(offsetof(COMMENDFacade, removeDestination) == 3 * sizeof(void *));
    static_assert(offsetof(COMMENDFacade, workerFactory) == 4 * sizeof(void *));
    static_assert(offsetof(COMMENDFacade, captureManager) == 16 * sizeof(void *));
    static_assert(sizeof(COMMENDFacadeThreadListener) == 4 * sizeof(void *));
    SUCCEED();
}

TEST(CommendLayout, ServiceRecords) {
    static_assert(offsetof(COMMENDWriterService, database) == 18 * sizeof(void *));
    static_assert(offsetof(COMMENDWriterService, facade) == 19 * sizeof(void *));
    static_assert(offsetof(COMMENDReaderService, database) == 13 * sizeof(void *));
    static_assert(offsetof(COMMENDReaderService, facade) == 14 * sizeof(void *));
    SUCCEED();
}

TEST(CommendLayout, BitmapFilterStatusAndKeys) {
    static_assert(offsetof(COMMENDBitmap, bitCount) == 8);
    static_assert(offsetof(COMMENDBitmap, words) == 16);
    static_assert(sizeof(COMMENDFilterStatusEx) == 8);
    static_assert(offsetof(COMMENDFilterStatus, extension) == 8);
    static_assert(sizeof(COMMENDWriterServiceJobDispatcherPriorityKey) == 12);
    static_assert(offsetof(COMMENDWriterGroupKey, isMulticast) == 24);
    SUCCEED();
}

// The pub/sub service fills the listener records and reads the reliable
// services' statistics records.
TEST(CommendLayout, ListenerRecordsAndReliableStatistics) {
    constexpr size_t p = sizeof(void *);
    static_assert(offsetof(COMMENDWriterSampleListener, onQueueUpdate) == 11 * p);
    static_assert(offsetof(COMMENDWriterSampleListener, data) == 14 * p);
    static_assert(offsetof(COMMENDWriterActivityListener, data) == 4 * p);
    static_assert(offsetof(COMMENDWriterStatusListener, data) == 2 * p);
    static_assert(offsetof(COMMENDReaderSampleListener, onHbVirtual) == 6 * p);
    static_assert(offsetof(COMMENDReaderSampleListener, data) == 7 * p);
    static_assert(offsetof(COMMENDReaderActivityListener, onFirstHeartbeat) == 3 * p);
    static_assert(offsetof(COMMENDReaderActivityListener, data) == 4 * p);
    static_assert(offsetof(COMMENDSrWriterService, writerCursor) == sizeof(COMMENDWriterService));
    static_assert(offsetof(COMMENDSrReaderService, readerCursor) == sizeof(COMMENDReaderService));
    static_assert(offsetof(COMMENDReaderServiceLocalReaderStatistics, outOfRangeSamplesCount) ==
                  30 * 8);
    static_assert(sizeof(COMMENDReaderServiceLocalReaderStatistics) == 36 * 8);
    static_assert(offsetof(COMMENDReaderServiceMatchedPublicationStatistics, firstAvailableSn) ==
                  26 * 8);
    static_assert(offsetof(COMMENDWriterServiceLocalWriterStatistics, sendWindowSize) == 30 * 8);
    static_assert(sizeof(COMMENDWriterServiceMatchedSubscriptionStatistics) == 45 * 8);
    SUCCEED();
}
