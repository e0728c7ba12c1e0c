/* pavo_peer_payload.h: how the writer encodes its payloads, for checks of
 * the serialization paths that only some settings reach.
 *
 * pub --writer-encapsulations ID[,ID]...: the writer serializes every
 *   sample in each of these encapsulations (up to four, e.g. 1,7 for CDR
 *   and CDR2 little endian), on every transport; each reader is sent the
 *   first its locator lists.
 * pub|sub --compression zlib|lz4|bzip2[:THRESHOLD]: the endpoint's
 *   compression (a writer compresses payloads of THRESHOLD octets or more,
 *   0 by default; a reader must list the writer's to match). */
#ifndef pavo_peer_payload_h
#define pavo_peer_payload_h

#include "pres/pres_psServiceProperty.h"

/* 1 when argument a is one of the options above. */
int PeerPayload_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerPayload_parse(int argc, char **argv, int *i);
/* Gives the writer what was asked for, if anything. */
void PeerPayload_applyWriter(struct PRESPsSrWriterProperty *w);
/* Gives the reader the compression asked for, if any. */
void PeerPayload_applyReader(struct PRESPsSrReaderProperty *r);

#endif
