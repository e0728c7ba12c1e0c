/* pavo_peer_memstat.h: the memory watch of a long-lived peer, for a check of
 * what its process keeps while remote entities come and go.
 *
 * --memstat PERIOD_S: every PERIOD_S seconds (and once after the take-down)
 *   a line "memstat t=S rss_kb=N heap_inuse=N heap_mmap=N lib_bytes=N
 *   lib_blocks=N" on stdout: the resident set, the C heap's bytes in use
 *   (arena and mapped), and, with --memstat-snap, the library heap's live
 *   requested bytes and blocks.
 * --memstat-snap PREFIX: the library heap is monitored from the start, and
 *   each line also writes the live blocks to PREFIX.<n>.csv.
 * --memstat-purge: the reader drops a departed writer's samples and its
 *   queue at once (no-writer and disposed samples and instances autopurged
 *   at 0, the remote writer queue retention 0); a writer gets the
 *   propagated property dds.data_writer.autopurge_virtual_guid=true, which
 *   asks its readers to drop its virtual writer when it goes.
 * --memstat-tables PERIOD_S: while the endpoint lives, at most every
 *   PERIOD_S seconds a line "memtables t=S NAME=N[+P] ..." on stdout: the
 *   record count of every table of the participant's database, and P
 *   removed records still waiting for the clean-up; with --endpoint-lives also
 *   "memtables life=N ..." after the first and every 50th life. */
#ifndef pavo_peer_memstat_h
#define pavo_peer_memstat_h

#include "pres/pres_psServiceProperty.h"

struct REDADatabase;
struct REDAWorker;

/* 1 when argument a is one of the options above. */
int PeerMemstat_isOption(const char *a);
/* Takes option argv[*i] and its value, if any (*i moves past it); 0 on a
 * bad value. */
int PeerMemstat_parse(int argc, char **argv, int *i);
/* Before the library allocates anything: turns monitoring on and starts the
 * watch thread. 0 when asked for and it could not be done. */
int PeerMemstat_start(void);
/* The final line (after the take-down) and the end of the thread. */
void PeerMemstat_stop(void);
/* --memstat-purge's settings on a reader property. */
void PeerMemstat_applyReaderPurge(struct PRESPsSrReaderProperty *r);
void PeerMemstat_applyWriterPurge(struct PRESPsSrWriterProperty *w);
/* --memstat-tables' line when its period is due; on the worker's thread. */
void PeerMemstat_pollTables(struct REDADatabase *database, struct REDAWorker *worker);
/* The same line after endpoint life number life (from 1) ended. */
void PeerMemstat_lifeTables(int life, struct REDADatabase *database, struct REDAWorker *worker);

#endif
