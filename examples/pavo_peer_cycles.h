/* pavo_peer_cycles.h: repeated lives of one peer inside one process, for a
 * check of what a take-down leaves behind while other participants still
 * talk to it.
 *
 * --cycles N: build, run and take down the whole peer N times (worker
 *   factory, clock and timer included), each life a participant of a new
 *   GUID prefix. The library heap is monitored from the start.
 * --cycle-life MIN_MS:MAX_MS: each life ends, as by a signal, at a moment
 *   drawn in [MIN_MS, MAX_MS] after its build began (without it a life
 *   ends as the mode does): a SIGUSR1 to the main thread ends that life, a
 *   SIGTERM or SIGINT every life.
 * --cycle-seed SEED: the draw's seed (by default from the clock).
 * --cycle-snap PREFIX: after each take-down, the live library blocks to
 *   PREFIX.<cycle>.csv.
 * After each take-down: "cycle <n> prefix <guid prefix> life_ms=<drawn>
 *   status=<mode's status> endpoints_down_at=<s.ns> down_at=<s.ns>
 *   threads_down=<n> threads=<n> fds=<n> lib_blocks=<n> lib_bytes=<n>
 *   heap_inuse=<n> rss_kb=<n> others=<names>|-":
 *   - endpoints_down_at: the realtime as the user endpoints' deletion
 *     returned (0 when the build failed);
 *   - down_at, threads_down: the realtime and the process's threads (the
 *     life's ender among them) as the take-down returned;
 *   - the others once the process objects are gone too: threads, open
 *     descriptors, the library heap's live blocks and bytes, the C heap's
 *     bytes in use, the resident set and the names of the threads alive
 *     but the main one. */
#ifndef pavo_peer_cycles_h
#define pavo_peer_cycles_h

#include <pthread.h>

/* 1 when argument a is one of the options above. */
int PeerCycles_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerCycles_parse(int argc, char **argv, int *i);
/* The number of lives (1 without --cycles). */
int PeerCycles_count(void);
/* 1 when --cycles was given. */
int PeerCycles_enabled(void);
/* Before the library allocates anything: heap monitoring. 0 on failure. */
int PeerCycles_start(void);
/* At the start of a life: arms its end, a SIGUSR1 to thread target. */
void PeerCycles_beginLife(pthread_t target);
/* As the user endpoints' deletion returned. */
void PeerCycles_markEndpointsDown(void);
/* As the take-down returned. */
void PeerCycles_markDown(void);
/* Once the life's process objects are gone: disarms the end and prints
 * the life's line. */
void PeerCycles_endLife(int cycle, const char *prefix, int status);

#endif
