/* pavo_peer_ackwait.h: a writer that waits for its acknowledgements after
 * each burst, for a check of the wait while readers come and go.
 *
 * pub --ack-every N: after every N-th write (and after the last one) the
 *   writer waits for the acknowledgements of every matched reader before
 *   it writes on; -p still paces the writes inside a burst.
 * pub --ack-wait-ms MS: how long one such wait may last (30000 by default);
 *   a wait that runs out prints "ackwait timeout burst=<b> seq=<last seq
 *   written> matches=<n> ms=<ms>" and the writer goes on with the next
 *   burst.
 * --ack-gap-ms MS: a pause after each wait (0 by default).
 * At the end: "pub: ack waits <w>, timed out <t>, longest <ms> ms, over 1 s
 *   <n>"; a run with a wait that timed out exits 1. */
#ifndef pavo_peer_ackwait_h
#define pavo_peer_ackwait_h

#include <stdint.h>

struct PRESLocalEndpoint;
struct REDAWorker;

/* 1 when argument a is one of the options above. */
int PeerAckWait_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerAckWait_parse(int argc, char **argv, int *i);
/* 1 when --ack-every was given. */
int PeerAckWait_enabled(void);
/* After a write: the wait when the burst is full or last is set. matches is
 * the writer's current match count, for the timeout line. */
void PeerAckWait_afterWrite(struct PRESLocalEndpoint *writer, int written, uint32_t seq, int last,
                            int matches, struct REDAWorker *worker);
/* The summary line; 1 when no wait timed out. */
int PeerAckWait_report(void);

#endif
