// The exported operations of the third quarter of the TypeObject record
// sequences.
#include "typeObject/CdrTypeObjectInstances.h"

MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_3_(PAVO_TO_OPERATIONS_)
