// Samples a writer lends the application: a pool of blocks, a list of
// samples out (lent or held by the writer history) and a list of samples
// given back, all under the endpoint data's loan mutex.
#include <cstddef>
#include <cstring>

#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_typePluginDefault.h"
#include "typePlugin/TypePluginDefaultI.h"
#include "typePlugin/TypePluginSubmodule.h"

namespace {

// Blocks are allocated at this alignment. The sample starts a header size into the block, and that
// size is a multiple of 16, so the sample address is 16-byte aligned as well.
constexpr int kBlockAlignment = 16;

// The first 48 bytes of a block; the sample follows.
struct LoanedSampleHeader {
    // The node's list pointer doubles as the membership record: returnWriterLoanedSample compares
    // it with the free list to detect a second return, and NULL means the sample is on neither
    // list.
    REDAInlineListNode node;
    // The pool's own buffers are slots of one pointer each, and this points back to the slot that
    // holds the sample's address. deleteLoanPool needs it because the pool takes back slots, not
    // samples.
    void *poolBuffer;
    // Starts as FREE, becomes ALLOCATED when lent, REMOVED when given back and SERIALIZED through
    // setWriterLoanedSampleSerializedState. It is read and changed under the loan mutex once the
    // block is in use.
    int32_t state;
};
static_assert(sizeof(LoanedSampleHeader) <= PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE);
static_assert(PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE % kBlockAlignment == 0,
              "the sample keeps the block's alignment");
// sampleOf and deleteLoanPool cast a list node straight to its block, which holds only while the
// node is the first member.
static_assert(offsetof(LoanedSampleHeader, node) == 0, "a list node is its header");

// Plain pointer arithmetic with no check: the argument must be an address that came out of the
// loan pool, since anything else yields a header in unrelated memory.
LoanedSampleHeader *headerOf(void *sample) {
    return reinterpret_cast<LoanedSampleHeader *>(static_cast<char *>(sample) -
                                                  PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE);
}

void *sampleOf(REDAInlineListNode *node) {
    return reinterpret_cast<char *>(node) + PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE;
}

struct LoanReport {
    static void takeFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE); }
    static void giveFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE); }
};
using LoanGuard = pavo::osapi::SemaphoreGuard<LoanReport>;

// The range test keeps a damaged state from indexing past the four strings: state 7 or -1 gives
// "UNKNOWN", state 2 gives "REMOVED".
const char *stateName(int32_t state) {
    return state >= 0 && state <= PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED
               ? PRESTypePlugin_g_loanedSampleStateStrings[state]
               : "UNKNOWN";
}

REDAInlineList *newList(const char *name) {
    REDAInlineList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct REDAInlineList)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, name);
        return nullptr;
    }
    REDAInlineList_initialize(list);
    return list;
}

// The first loan's set-up; runs under the loan mutex.
bool createLoanPoolEA(PRESTypePluginDefaultEndpointData *data,
                      const REDAFastBufferPoolGrowthProperty *growth) {
    PRESTypePluginPool *pool = data->pool;
    const PRESTypePlugin *plugin = data->typePlugin;
    if (plugin == nullptr || plugin->getSampleMemorySize == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "writerLoanedSamplePool");
        return false;
    }
    // The size is kept in the pool record rather than in a local because the pool is given its
    // address as the initializer's parameter and may run the initializer again when it grows
    // later.
    pool->loanedSampleSize = static_cast<int32_t>(plugin->getSampleMemorySize(data));
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    if (growth != nullptr) {
        property.growth = *growth;
    }
    // Each pool buffer is just one pointer wide. The initializer allocates the real block and
    // stores the sample's address in that slot.
    pool->writerLoanedSamplePool = REDAFastBufferPool_newWithParams(
        static_cast<int>(sizeof(void *)), static_cast<int>(alignof(void *)),
        PRESTypePluginDefaultEndpointData_loanedSampleInitializeI, &pool->loanedSampleSize,
        PRESTypePluginDefaultEndpointData_loanedsampleFinalizeI, nullptr, &property, "void *", 0);
    if (pool->writerLoanedSamplePool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "writerLoanedSamplePool");
        return false;
    }
    pool->inUseLoanedSamples = newList("inUseWriterLoanedSamples");
    // The second list is tried only when the first exists, so the single test of freeLoanedSamples
    // below catches the failure of either.
    pool->freeLoanedSamples =
        pool->inUseLoanedSamples != nullptr ? newList("freeWriterLoanedSamples") : nullptr;
    if (pool->freeLoanedSamples == nullptr) {
        // This accepts lists that are still NULL and sets writerLoanedSamplePool back to NULL, so
        // the next loan attempt starts the set-up again from the beginning.
        pavo::pres::typePlugin::deleteLoanPool(pool);
        return false;
    }
    return true;
}

} // namespace

namespace pavo::pres::typePlugin {

// Takes no lock itself. Nodes of both lists are unlinked and their slots returned first, then the
// lists are freed, and the pool is deleted last because the returns need it. The pointers end as
// NULL, which the other functions read as "no loan pool".
void deleteLoanPool(PRESTypePluginPool *pool) {
    for (REDAInlineList *list : {pool->inUseLoanedSamples, pool->freeLoanedSamples}) {
        if (list == nullptr) {
            continue;
        }
        while (REDAInlineListNode *node = REDAInlineList_getFirst(list)) {
            REDAInlineList_removeNodeEA(list, node);
            auto *header = reinterpret_cast<LoanedSampleHeader *>(node);
            REDAFastBufferPool_returnBuffer(pool->writerLoanedSamplePool, header->poolBuffer);
        }
        MOXOsapiHeap_freeStructure(list);
    }
    pool->inUseLoanedSamples = nullptr;
    pool->freeLoanedSamples = nullptr;
    REDAFastBufferPool_delete(pool->writerLoanedSamplePool);
    pool->writerLoanedSamplePool = nullptr;
}

} // namespace pavo::pres::typePlugin

extern "C" {

const char *const PRESTypePlugin_g_loanedSampleStateStrings[4] = {"FREE", "ALLOCATED", "REMOVED",
                                                                  "SERIALIZED"};

// Here buffer is the pool's slot and param points to the sample size. With a size of 100 and the
// 48-byte header, 148 bytes are allocated and the slot receives block + 48. A negative size or a
// failed allocation returns 0.
int PRESTypePluginDefaultEndpointData_loanedSampleInitializeI(void *buffer, void *param) {
    const int32_t size = *static_cast<const int32_t *>(param);
    if (size < 0) {
        return 0;
    }
    char *block = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(
            &block, static_cast<size_t>(size) + PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE,
            kBlockAlignment)) {
        return 0;
    }
    // Clearing the header leaves the node on no list. Sample bytes are not cleared here.
    std::memset(block, 0, PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE);
    auto *header = reinterpret_cast<LoanedSampleHeader *>(block);
    header->poolBuffer = buffer;
    header->state = PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_FREE;
    *static_cast<void **>(buffer) = block + PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE;
    return 1;
}

void PRESTypePluginDefaultEndpointData_loanedsampleFinalizeI(void *buffer, void *param) {
    (void)param;
    void *sample = *static_cast<void **>(buffer);
    if (sample != nullptr) {
        MOXOsapiHeap_freeBufferAligned(headerOf(sample));
    }
}

// A loan comes from the free list if it has a node, otherwise from the pool, and ends on the
// in-use list as ALLOCATED. The growth settings matter only on the call that creates the pool;
// later calls ignore them.
void *PRESTypePluginDefaultEndpointData_getWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct REDAFastBufferPoolGrowthProperty *growth) {
    PRESTypePluginPool *pool = data->pool;
    LoanGuard lock(pool->loanMutex);
    if (!lock.ok()) {
        return nullptr;
    }
    if (pool->writerLoanedSamplePool == nullptr && !createLoanPoolEA(data, growth)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "writerLoanedSamplePool");
        return nullptr;
    }
    void *sample = nullptr;
    // A recycled sample already has its poolBuffer set and keeps whatever contents it had when it
    // was given back.
    if (REDAInlineListNode *node = REDAInlineList_getFirst(pool->freeLoanedSamples)) {
        REDAInlineList_removeNodeEA(pool->freeLoanedSamples, node);
        sample = sampleOf(node);
    } else {
        void *buffer = REDAFastBufferPool_getBufferWithSize(pool->writerLoanedSamplePool, -1);
        if (buffer == nullptr) {
            return nullptr;
        }
        sample = *static_cast<void **>(buffer);
        headerOf(sample)->poolBuffer = buffer;
    }
    LoanedSampleHeader *header = headerOf(sample);
    header->state = PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_ALLOCATED;
    REDAInlineList_addNodeToBackEA(pool->inUseLoanedSamples, &header->node);
    if (!lock.release()) {
        return nullptr;
    }
    return sample;
}

// The sample goes to the free list for reuse, and its slot stays taken from the buffer pool until
// deleteLoanPool. A NULL sample, or an endpoint that has no loan pool, is ignored.
void PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data, void *sample) {
    PRESTypePluginPool *pool = data->pool;
    LoanGuard lock(pool->loanMutex);
    if (!lock.ok() || pool->writerLoanedSamplePool == nullptr || sample == nullptr) {
        return;
    }
    LoanedSampleHeader *header = headerOf(sample);
    if (header->node.list == pool->freeLoanedSamples) {
        return; // given back already
    }
    if (header->node.list != nullptr) {
        REDAInlineList_removeNodeEA(header->node.list, &header->node);
    }
    // REMOVED rather than FREE, so that validateWriterLoanedSample can still accept a returned
    // sample when onlyAllocated is 0.
    header->state = PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED;
    REDAInlineList_addNodeToBackEA(pool->freeLoanedSamples, &header->node);
}

void PRESTypePluginDefaultEndpointData_returnWriterLoanedSampleFromCookie(
    struct PRESTypePluginDefaultEndpointData *data, void *historySample) {
    // A writer that never lent finds no loan pool (tested under the mutex).
    if (historySample == nullptr) {
        return;
    }
    // The second pointer of the history sample leads to a holder whose first word is the loaned
    // sample. If either is NULL there is no loan to return.
    void **holder = static_cast<void **>(static_cast<void **>(historySample)[1]);
    if (holder == nullptr || *holder == nullptr) {
        return;
    }
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(data, *holder);
}

// Returns 1 for an ALLOCATED sample, and also for a REMOVED one when onlyAllocated is 0. FREE and
// SERIALIZED are refused and logged with the state's name. The state is read from memory in front
// of the sample, so the pointer must be a loan.
int32_t PRESTypePluginDefaultEndpointData_validateWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data, void *sample, int onlyAllocated) {
    PRESTypePluginPool *pool = data->pool;
    LoanGuard lock(pool->loanMutex);
    if (!lock.ok()) {
        return 0;
    }
    if (pool->writerLoanedSamplePool == nullptr || sample == nullptr) {
        return 0;
    }
    const int32_t state = headerOf(sample)->state;
    const bool valid = state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_ALLOCATED ||
                       (!onlyAllocated && state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED);
    if (!valid) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_ss,
                          "invalid sample state. Current state: ", stateName(state));
    }
    if (!lock.release()) {
        return 0;
    }
    return valid ? 1 : 0;
}

void PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(
    struct PRESTypePluginDefaultEndpointData *data, void *sample) {
    PRESTypePluginPool *pool = data->pool;
    LoanGuard lock(pool->loanMutex);
    if (!lock.ok() || pool->writerLoanedSamplePool == nullptr || sample == nullptr) {
        return;
    }
    LoanedSampleHeader *header = headerOf(sample);
    // A sample that was given back and is now serialized must leave the free list, or the next
    // getWriterLoanedSample could lend it again while it is in use. The list check ensures it is
    // unlinked from the list it is really on.
    if (header->state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED &&
        header->node.list == pool->freeLoanedSamples) {
        REDAInlineList_removeNodeEA(pool->freeLoanedSamples, &header->node);
        REDAInlineList_addNodeToBackEA(pool->inUseLoanedSamples, &header->node);
    }
    header->state = PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED;
}

} // extern "C"
