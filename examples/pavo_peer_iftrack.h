/* pavo_peer_iftrack.h: the UDP transports' interface tracking, for checks of
 * a peer whose interfaces and addresses change while it runs.
 *
 * --track-ifaces: the UDP transports track the host's interfaces through
 *   kernel notifications (by default pavo_peer turns tracking off).
 * --track-ifaces-poll MS: they track them by polling every MS ms instead.
 * --track-ifaces-report: a line "ifaces t=S n=N A,B,..." on stdout at the
 *   start and whenever the UDPv4 transport's receive interfaces (at most 64
 *   listed) differ from the last line; they are read every 200 ms. */
#ifndef pavo_peer_iftrack_h
#define pavo_peer_iftrack_h

#include "transport/transport_udp.h"

/* 1 when argument a is one of the options above. */
int PeerIftrack_isOption(const char *a);
/* Takes option argv[*i] and its value, if any (*i moves past it); 0 on a
 * bad value. */
int PeerIftrack_parse(int argc, char **argv, int *i);
/* The options' settings on a UDP transport's property. */
void PeerIftrack_apply(PAVO_Transport_UDP_Property *udp);
/* With --track-ifaces-report, starts the report thread over the transport. */
int PeerIftrack_start(PAVO_Transport_Plugin *udp);
/* Ends the report thread before the transport goes. */
void PeerIftrack_stop(void);

#endif
