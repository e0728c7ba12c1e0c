// The contents of a remote writer's or reader's record (private to the
// module): the read-only area built from the first announcement and the
// read-write area written on every assertion.
#ifndef pres_psService_PsServiceRemoteEndpointContents_h
#define pres_psService_PsServiceRemoteEndpointContents_h
#include "PsServiceRemoteEndpointI.h"

namespace pavo::pres::psService {

// The endpoint's two security attribute words and algorithms.
struct EndpointSecurityWords {
    int32_t words[2];
    PRESEndpointSecurityAlgorithmInfo algorithms;
};

// What the assertion hands the read-write writers besides the data.
struct RemoteEndpointWrite {
    uint32_t objectId;
    bool created;
    bool parentAlreadyKnown;
    bool shmemIncompatible;
    int32_t sessionCount; // writers: the announced count, 1 at least
    REDAWeakReference typeObject;
    const PRESLocatorDerivableQosPolicy *unicast;
    const PRESLocatorDerivableQosPolicy *multicast; // readers
};

// 1 or 0 after logging; a failure leaves the buffers taken so far in the
// area (the caller returns them).
bool buildWriterReadOnly(PRESPsService *me, PRESPsServiceRemoteWriterRO *ro,
                         const PRESPsRemoteWriterData &data, const PRESProductVersion &fallback,
                         const EndpointSecurityWords &security);
bool buildReaderReadOnly(PRESPsService *me, PRESPsServiceRemoteReaderRO *ro,
                         const PRESPsRemoteReaderData &data, const PRESProductVersion &fallback,
                         const EndpointSecurityWords &security);
// What was written before a failure stays.
bool writeWriterReadWrite(PRESPsService *me, PRESPsServiceRemoteWriterRW *rw,
                          const RemoteEndpointWrite &w, const PRESPsRemoteWriterData &data,
                          REDAWorker *worker);
bool writeReaderReadWrite(PRESPsService *me, PRESPsServiceRemoteReaderRW *rw,
                          const RemoteEndpointWrite &w, const PRESPsRemoteReaderData &data,
                          REDAWorker *worker);
void returnWriterReadWriteBuffers(PRESPsService *me, PRESPsServiceRemoteWriterRW *rw);
void returnReaderReadWriteBuffers(PRESPsService *me, PRESPsServiceRemoteReaderRW *rw);

} // namespace pavo::pres::psService

#endif
