// What the participant's content filter sources share with its teardown
// (private to the participant's sources).
#ifndef ContentFilterI_h
#define ContentFilterI_h
#include <cstdint>
#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participant.h"

namespace pavo::pres::participant {

// The most parameters a filter expression is compiled with.
constexpr int kMaxContentFilterParameters = 100;

// The context a class is given: the low 32 bits of the owner's address.
inline int32_t filterContextOf(const void *owner) {
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner)));
}

// The classes that compile afresh on an update and leave the previous
// handle to the caller.
inline bool compilesAfresh(const char *className) {
    return className != nullptr &&
           (std::strcmp(className, "DDSSQL") == 0 || std::strcmp(className, "DDSSTRINGMATCH") == 0);
}

// A compile error: 1 is an error, 2 a warning; errorOnly logs every code as
// an error.
inline void logFilterCompileError(int error, bool errorOnly) {
    if (error == 1 || (errorOnly && error != 0)) {
        PRESLog_exception(PRES_SUBMODULE_MASK_PARTICIPANT,
                          &PRES_LOG_PARTICIPANT_FILTER_COMPILE_ERROR_d, error);
    } else if (error == 2) {
        PRESLog_warn(PRES_SUBMODULE_MASK_PARTICIPANT, &PRES_LOG_PARTICIPANT_FILTER_COMPILE_ERROR_d,
                     error);
    }
}

// A heap copy of text (NULL: an empty text); NULL when out of memory.
inline char *duplicateFilterText(const char *text) {
    if (text == nullptr) {
        text = "";
    }
    const size_t length = std::strlen(text);
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        return nullptr;
    }
    std::memcpy(copy, text, length + 1);
    return copy;
}

// The property's texts and parameters lie in its buffer's first length
// octets, each terminated there, in order, with exactly parameterCount
// parameters (at most 100) and nothing after them.
bool contentFilterPropertyIsLaidOut(const PRESContentFilterProperty &property);

// Destroys every content-filtered topic without the keep marker; false when
// one failed (its reason copied out) or the table could not be walked.
bool destroyContentFilteredTopics(PRESParticipant *participant, int *failReason,
                                  REDAWorker *worker);

} // namespace pavo::pres::participant

#endif
