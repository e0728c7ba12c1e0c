/* pavo_peer_churn.h: a long-lived peer's view of remote endpoints that come
 * and go, and the repeated lives of its own endpoint in one participant.
 *
 * --match-log: pub and sub print "match total=<n> current=<n> peak=<n>
 *   changes=<total change>/<current change>" at every change of their
 *   endpoint's matched status (publication or subscription), looked at
 *   between writes or takes; each look consumes the change counts, so they
 *   are those since the last look. Once more as the endpoint goes: "match
 *   final total=.. current=.. peak=..".
 * --endpoint-lives N: pub and sub build, run and delete their endpoint (its
 *   topic and group too) N times in the one participant, each life as the
 *   mode runs once; after each "endpoint life <i> status <s>". The process's
 *   status is the worst life's. */
#ifndef pavo_peer_churn_h
#define pavo_peer_churn_h

#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"

/* 1 when argument a is one of the options above. */
int PeerChurn_isOption(const char *a);
/* Takes option argv[*i] and its value, if any (*i moves past it); 0 on a
 * bad value. */
int PeerChurn_parse(int argc, char **argv, int *i);
/* The endpoint's lives (1 without --endpoint-lives). */
int PeerChurn_lives(void);
/* At the start of each life: the next life's "match" lines start afresh. */
void PeerChurn_beginLife(void);
/* --match-log: a look at the writer's or reader's matched status. */
void PeerChurn_pollWriter(struct PRESLocalEndpoint *writer, struct REDAWorker *worker);
void PeerChurn_pollReader(struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
/* --match-log: the last look, just before the endpoint goes. */
void PeerChurn_finalWriter(struct PRESLocalEndpoint *writer, struct REDAWorker *worker);
void PeerChurn_finalReader(struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
/* After life i: its line, and the worst status so far returned. */
int PeerChurn_endLife(int life, int status);

#endif
