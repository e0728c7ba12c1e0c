/* pavo_peer_repair.h: the writer's repair budget, for a check of how fast a
 * reliable writer repairs a reader that lost a large burst.
 *
 * pub --repair-bytes N: the most bytes of samples the writer resends in
 *   answer to one NACK (its maxBytesPerRepair; pavo_peer's own value
 *   otherwise: the library's 9216, or four samples of a volatile reliable
 *   writer when that is more). What is asked for beyond it waits for the
 *   reader's next NACK. */
#ifndef pavo_peer_repair_h
#define pavo_peer_repair_h

#include "pres/pres_psServiceProperty.h"

/* 1 when argument a is the option above. */
int PeerRepair_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerRepair_parse(int argc, char **argv, int *i);
/* Gives the writer the budget asked for, if any; after pavo_peer's own
 * protocol settings. */
void PeerRepair_applyWriter(struct PRESPsWriterProtocolProperty *protocol);

#endif
