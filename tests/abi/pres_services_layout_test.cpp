// Layouts of the ODBC entry-point table (callers index it by word) and the
// presentation records that outer layers embed or fill: conditions, the
// sample signature, the event thread.
#include <cstddef>

#include "dl_driver/dl_driver_odbc.h"
#include "pres/pres_condition.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_signature.h"
#include "pres/pres_writerHistoryDriver.h"

static_assert(sizeof(DLDRIVEROdbc) == 21 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, allocConnect) == 1 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, connect) == 6 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, setConnectOption) == 18 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, reserved) == 19 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, transact) == 20 * sizeof(void *));

static_assert(offsetof(PRESSampleSignature, nonce) == 8);
static_assert(offsetof(PRESSampleSignature, length) == 12);
static_assert(offsetof(PRESSampleSignature, signature) == 16);
static_assert(offsetof(PRESSampleSignature, verified) == 528);
static_assert(sizeof(PRESRelatedEpoch) == 8);

static_assert(offsetof(PRESCondition, triggerValue) == 0);
static_assert(offsetof(PRESGuardCondition, parent) == 0);
static_assert(offsetof(PRESStatusCondition, enabledStatuses) == sizeof(PRESCondition));
static_assert(offsetof(PRESWaitSetNode, waitSet) == sizeof(REDAInlineListNode));
static_assert(offsetof(PRESConditionNode, condition) == sizeof(REDAInlineListNode));

// The write's argument count, as outer layers call it.
template <typename R, typename... A> constexpr size_t argumentCount(R (*)(A...)) {
    return sizeof...(A);
}
static_assert(argumentCount(&PRESWriterHistoryDriver_addWrite) == 23);
