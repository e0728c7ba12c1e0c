// A local reader's settings from its own property list and the
// participant's, as its queue creation and its enable read them.
#include <cstdlib>

#include "PsServiceReaderI.h"

namespace pavo::pres::psService {

ReaderSettings::ReaderSettings(const PRESPsServiceReaderRW &rw, const PRESParticipant *participant)
    : own_(&rw.property.properties), participant_(participantProperties(participant)) {}

bool ReaderSettings::boolean(const char *key, int defaultValue, int *value, bool ownOnly,
                             int *found) const {
    const int ok = ownOnly ? PRESSequenceProperty_getBoolean(own_, value, found, key, defaultValue)
                           : PRESSequenceProperty_getBoolean2(participant_, own_, value, found, key,
                                                              defaultValue);
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value\n", key);
        return false;
    }
    return true;
}

bool ReaderSettings::integer(const char *key, int32_t defaultValue, int32_t *value,
                             bool ownOnly) const {
    const int ok = ownOnly
                       ? PRESSequenceProperty_getInt(own_, value, key, defaultValue)
                       : PRESSequenceProperty_getInt2(participant_, own_, value, key, defaultValue);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, key);
        return false;
    }
    return true;
}

const char *ReaderSettings::text(const char *key, bool ownOnly) const {
    return ownOnly ? PRESSequenceProperty_getValue(own_, key)
                   : PRESSequenceProperty_getValue2(participant_, own_, key);
}

int32_t decimalValue(const char *text) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(text, nullptr, 10)));
}

} // namespace pavo::pres::psService
