/* pavo_peer_rttrace.h: ping's round trips one by one, for a look at which
 * of them are slow and how far apart.
 *
 * --rt-trace FILE: at the end, ping writes one line per round trip to FILE:
 *   "<seq> <sent_s> <half_us>", sent_s the CLOCK_MONOTONIC time its sample
 *   went out. The lines go to memory set aside (and touched) before the
 *   first round trip, so the trace adds no allocation or page fault to one.
 * --rt-trace-max N: room for N round trips (default 2000000); those past it
 *   are left out of the file. */
#ifndef pavo_peer_rttrace_h
#define pavo_peer_rttrace_h

#include <stdint.h>

/* 1 when argument a is one of the options above. */
int PeerRtTrace_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerRtTrace_parse(int argc, char **argv, int *i);
/* Before the first round trip: the room, when --rt-trace was given. 0 on
 * failure. */
int PeerRtTrace_start(void);
/* One round trip (from the thread that ends it, under ping's mutex). */
void PeerRtTrace_record(uint32_t seq, double sent, double half);
/* After the last round trip: the file. 0 when it could not be written. */
int PeerRtTrace_write(void);

#endif
