// The exported operations of the last quarter of the TypeObject record
// sequences and of the sequence of 32-bit integers.
#include "typeObject/CdrTypeObjectInstances.h"

MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES_4_(PAVO_TO_OPERATIONS_)
MOX_SEQUENCE_DEFINE_OPERATIONS(MOXCdrLongSeq, MOXCdrLong, MOXCdrLongSeqInstance)
