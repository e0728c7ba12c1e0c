/* The two user types of pavo_peer, written by hand as type plugins: final,
 * XCDR1 little-endian, keyed.
 *   sample   "peers::Sample" {@key int32 id; uint32 seq; string text;
 *                              sequence<octet> blob}
 *   keyedseq "KeyedSeq" {uint32 seq; @key uint32 keyval;
 *                        sequence<octet> baggage}
 *   keywide  "peers::KeyWide" {@key int32 id; @key int64 big; @key octet tag[6];
 *                        @key string name; uint32 seq; string text}
 *            big, tag and name follow from id: big = id << 32 | (id ^
 *            0xA5A5A5A5), tag[i] = id * 7 + i, name "instance <id> of the
 *            wide key"; a sample whose key members are not the ones its id
 *            gives is refused. Its key hash is the MD5 digest of the key
 *            (big-endian, in the sample's encoding version).
 * Either type reads CDR and plain CDR2 in both byte orders (their layouts
 * are the same for these members). */
#ifndef pavo_peer_types_h
#define pavo_peer_types_h
#include <stdint.h>

struct PRESTypePlugin;

enum PeerTypeKind { PEER_TYPE_SAMPLE = 0, PEER_TYPE_KEYEDSEQ = 1, PEER_TYPE_KEYWIDE = 2 };

#define PEER_TEXT_MAX 64 /* with the terminating zero */

/* One sample of any type; id is keyval for keyedseq, text stays empty.
 * The blob belongs to the sample (blobCapacity octets). */
struct PeerSample {
    int32_t id;
    uint32_t seq;
    char text[PEER_TEXT_MAX];
    uint32_t blobLength;
    uint32_t blobCapacity;
    unsigned char *blob;
};

/* The plugin of the type, for blobs of at most maxBlob octets. One type per
 * process. NULL when out of memory. */
struct PRESTypePlugin *PeerType_newPlugin(enum PeerTypeKind kind, uint32_t maxBlob);
void PeerType_deletePlugin(struct PRESTypePlugin *plugin);
const char *PeerType_typeName(enum PeerTypeKind kind);
const char *PeerType_topicName(enum PeerTypeKind kind);
/* Room for length octets in the sample's blob; 0 when out of memory. */
int PeerSample_reserve(struct PeerSample *sample, uint32_t length);

#endif
