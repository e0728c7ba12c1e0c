// Layouts of the endpoint communication records that the services and the
// layer above rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "commend/commend_bitmap.h"
#include "commend/commend_facade.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_service.h"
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
