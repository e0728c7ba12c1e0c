/* pavo_peer_payload.h: how the writer encodes its payloads, for checks of
 * the serialization paths that only some settings reach.
 *
 * pub --writer-encapsulations ID[,ID]...: the writer serializes every
 *   sample in each of these encapsulations (up to four, e.g. 1,7 for CDR
 *   and CDR2 little endian), on every transport; each reader is sent the
 *   first its locator lists.
 * pub|sub --compression zlib|lz4|bzip2[:THRESHOLD]: the endpoint's
 *   compression (a writer compresses payloads of THRESHOLD octets or more,
 *   0 by default; a reader must list the writer's to match).
 * pub --batch SAMPLES[:BYTES[:FLUSH_MS[:RESOLUTION_MS]]]: the writer batches
 *   up to SAMPLES samples or BYTES octets a batch (-1: no limit), flushes
 *   an open batch FLUSH_MS after its first sample (10 by default; -1:
 *   only when full) and stamps samples RESOLUTION_MS apart one by one
 *   (-1 by default: one timestamp a batch). */
#ifndef pavo_peer_payload_h
#define pavo_peer_payload_h

#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriter.h"

/* 1 when argument a is one of the options above. */
int PeerPayload_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerPayload_parse(int argc, char **argv, int *i);
/* Gives the writer what was asked for, if anything. */
void PeerPayload_applyWriter(struct PRESPsSrWriterProperty *w);
/* Lets the publisher's writers flush their batches from its event thread
 * when --batch gives a flush delay. */
void PeerPayload_applyPublisher(struct PRESPsWriterGroupProperty *g);
/* 1 when --batch was given: the writer's samples then go through
 * PeerPayload_write. */
int PeerPayload_batching(void);
/* Writes (kind 0), unregisters (1) or disposes (2) sample into the writer's
 * batch; params may be NULL. 1, or 0 with *failReason. */
int PeerPayload_write(struct PRESLocalEndpoint *writer, int *failReason, int32_t kind,
                      const void *sample, struct PRESWriteParams *params,
                      struct REDAWorker *worker);
/* Sends the writer's open batch, if batching; 1, or 0 (told). */
int PeerPayload_flush(struct PRESLocalEndpoint *writer, struct REDAWorker *worker);
/* Gives the reader the compression asked for, if any. */
void PeerPayload_applyReader(struct PRESPsSrReaderProperty *r);

#endif
