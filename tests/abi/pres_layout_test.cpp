// Layouts of the presentation records that outer libraries and the layers
// above build, copy or read in place.
#include <gtest/gtest.h>

#include <cstddef>

#include "pres/pres_common.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "pres/pres_qos.h"
#include "pres/pres_sequence.h"

static_assert(sizeof(PRESWorkerStat) == 96);
static_assert(offsetof(PRESWorkerStat, notifyStartTime) == 48);
static_assert(offsetof(PRESWorkerStat, receiveEndTime) == 80);

static_assert(sizeof(PRESSequenceOctet) == 16);
static_assert(offsetof(PRESSequenceOctet, buffer) == 8);
static_assert(sizeof(PRESTransportInfoSeq) == 16);
static_assert(sizeof(PRESSequenceString) == 16);
static_assert(offsetof(PRESSequenceString, length) == 4);
static_assert(sizeof(PRESProperty) == 24);
static_assert(offsetof(PRESProperty, propagate) == 16);
static_assert(sizeof(PRESSequenceProperty) == 16);
static_assert(sizeof(PRESPropertyQosPolicy) == 32);
static_assert(offsetof(PRESPropertyQosPolicy, stringMaximum) == 16);
static_assert(offsetof(PRESPropertyQosPolicy, stringBuffer) == 24);
static_assert(sizeof(PRESDataTagQosPolicy) == sizeof(PRESPropertyQosPolicy));
static_assert(offsetof(PRESDataTagQosPolicy, stringBuffer) == 24);
// The generated sequence layout.
static_assert(sizeof(PRESDDSSequence) == 56);
static_assert(offsetof(PRESDDSSequence, discontiguousBuffer) == 8);
static_assert(offsetof(PRESDDSSequence, maximum) == 32);
static_assert(offsetof(PRESDDSSequence, length) == 36);
static_assert(offsetof(PRESDDSSequence, owned) == 44);
static_assert(sizeof(PRESProductVersion) == 4);

TEST(PresLayout, Records) {
    SUCCEED();
}
