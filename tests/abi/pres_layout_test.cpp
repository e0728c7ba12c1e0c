// Layouts of the presentation records that outer libraries and the layers
// above build, copy or read in place.
#include <gtest/gtest.h>

#include <cstddef>

#include "pres/pres_common.h"
#include "pres/pres_qos.h"

static_assert(sizeof(PRESWorkerStat) == 96);
static_assert(offsetof(PRESWorkerStat, notifyStartTime) == 48);
static_assert(offsetof(PRESWorkerStat, receiveEndTime) == 80);

TEST(PresLayout, Records) {
    SUCCEED();
}
