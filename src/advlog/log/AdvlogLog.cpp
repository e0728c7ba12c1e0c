// Message templates of the advlog module.
#include "advlog/advlog_log.h"

extern "C" {
// Entity formats of activity contexts.
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s = {0x02050000, "%s"};
// The trailing letters of a name spell the conversions in order: ssssd is four %s, then one %d.
// Arguments must follow that order, here the resource, topic, type, entity and domain.
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_TO_TY_KI_DO_ssssd = {
    0x02050001, "%s{Topic=%s,Type=%s,Entity=%s,Domain=%d}"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_g = {0x02050002, "%g"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_DO_gd = {0x02050003, "%g{Domain=%d}"};
// Takes the same argument types as the KI_DO template below and differs only in the label, so
// mixing up the two still formats but mislabels the string.
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_NA_DO_gsd = {0x02050004,
                                                                         "%g{Name=%s,Domain=%d}"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_DO_gsd = {0x02050005,
                                                                         "%g{Entity=%s,Domain=%d}"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_TOPIC_KI_s = {0x02050006,
                                                                     "%s{Entity=Topic}"};
// Entity comes before Topic and Type here, but after them in the ssssd template; all three are
// strings, so a swapped order shows only in the output.
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_TO_TY_DO_gsssd = {
    0x02050007, "%g{Entity=%s,Topic=%s,Type=%s,Domain=%d}"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_TO_TY_KI_DO_gssd = {
    0x02050008, "%g{Topic=%s,Type=%s,Domain=%d}"};
const struct MOXLogMessage MOX_ADVLOG_CONTEXT_TEMPLATE_GUID_KI_ID_RECEIVE_gsg = {
    0x02050009, "%g{Entity=DR,MessageKind=%s}|RECEIVE FROM %g"};
// Logger back end.
const struct MOXLogMessage ADVLOG_LOGGER_LOG_INVALID_PARAMETER_s = {0x02052000,
                                                                    "Invalid paramater %s\n"};
const struct MOXLogMessage ADVLOG_LOGGER_LOG_FAILED_TO_GET_s = {0x02052001, "Failed to get %s\n"};
const struct MOXLogMessage ADVLOG_LOGGER_LOG_FAILED_TO_OPEN_FILE_s = {
    0x02052002, "Failed to open file \"%s\"\n"};
// The second %d is the highest valid slot, not the slot count: with ten slots it must be 9, or the
// text would call slot 10 valid.
const struct MOXLogMessage ADVLOG_LOGGER_LOG_BAD_SLOT_dd = {
    0x02052003, "Invalid slot: %d. Should be 0 <= slot <= %d\n"};
}
