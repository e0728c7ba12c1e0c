/* pavo_peer_signals.h: signals flowing into the peer's process, as a
 * sampling profiler or a runtime's own signals reach the threads of an
 * application that loads the library.
 *
 * --sigprof US[:int]: a SIGPROF handler that does nothing, installed
 *   without SA_RESTART, an ITIMER_PROF of US microseconds, and a thread that
 *   sends SIGPROF to every thread of the process every US microseconds (the
 *   timer alone reaches mostly the thread that runs). The library's own
 *   threads block SIGPROF; with ":int" the thread sends SIGINT, which they
 *   leave open, caught the same way (SIGINT then no longer stops the peer;
 *   SIGTERM does). At the end a line "sigprof sent=N handled=N" on stdout. */
#ifndef pavo_peer_signals_h
#define pavo_peer_signals_h

/* 1 when argument a is the option above. */
int PeerSignals_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerSignals_parse(int argc, char **argv, int *i);
/* Installs the handler and starts the timer and the thread; 0 when asked
 * for and it could not be done. */
int PeerSignals_start(void);
/* Stops the timer and the thread (the handler stays) and prints the line. */
void PeerSignals_stop(void);

#endif
