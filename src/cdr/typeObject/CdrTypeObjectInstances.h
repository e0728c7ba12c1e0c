// The sequence template's instances over the TypeObject records (private to
// the module): the records' own operations and the sequences' share them.
#ifndef CdrTypeObjectInstances_h
#define CdrTypeObjectInstances_h
#include "cdr/cdr_sequence.h"
#include "cdr/cdr_typeObject.h"
#include "typeObject/CdrTypeObject.h"

#define PAVO_TO_INSTANCE_(Seq, T)                                                                  \
    MOX_SEQUENCE_RECORD_INSTANCE(Seq##Instance, Seq, T, ::pavo::cdr::sequence::g_cdrFamily);
MOX_CDR_TYPE_OBJECT_RECORD_SEQUENCES(PAVO_TO_INSTANCE_)
#undef PAVO_TO_INSTANCE_
MOX_SEQUENCE_PRIMITIVE_INSTANCE(MOXCdrLongSeqInstance, MOXCdrLongSeq, MOXCdrLong,
                                ::pavo::cdr::sequence::g_cdrFamily);

// The 32 exported operations of a record sequence, over its instance.
#define PAVO_TO_OPERATIONS_(Seq, T) MOX_SEQUENCE_DEFINE_OPERATIONS(Seq, T, Seq##Instance)

#endif
