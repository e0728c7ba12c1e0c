/* pavo_peer_sizemix.h: a pub's run of samples of two sizes, so that one
 * run mixes whole samples with fragmented ones.
 *
 * --size-mix EVERY:SMALL: the sample of seq s carries a blob of -s octets
 *   when s % EVERY == 0 and one of SMALL octets otherwise (SMALL at most
 *   -s). The blob's pattern is the usual one (blob[i] = seq + i), so any
 *   sub checks it as it checks a sample of one size. */
#ifndef pavo_peer_sizemix_h
#define pavo_peer_sizemix_h

#include <stdint.h>

/* 1 when argument a is the option above. */
int PeerSizeMix_isOption(const char *a);
/* Takes option argv[*i] and its value (*i moves past it); 0 on a bad value. */
int PeerSizeMix_parse(int argc, char **argv, int *i);
/* The blob length of the sample of seq, -s being full. */
uint32_t PeerSizeMix_length(uint32_t seq, uint32_t full);

#endif
