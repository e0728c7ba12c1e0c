/* What pavo_peer's hand-written type plugins share: the slots that only hand
 * over to the default participant and endpoint data (samples, keys, buffers,
 * attaching a participant, detaching), and the encapsulation header of a
 * serialized sample. */
#ifndef pavo_peer_plugin_h
#define pavo_peer_plugin_h
#include <stdint.h>

struct MOXCdrStream;
struct PRESTypePlugin;

#define PEER_ENCAPSULATION_HEADER_SIZE 4u

/* The slots of a keyed (by its members) plugin over the default endpoint
 * data that do not depend on the type, and the plugin's kind and version.
 * The caller sets the others. */
void PeerPlugin_setDefaultSlots(struct PRESTypePlugin *plugin);

/* The octets left in the stream's buffer (0 past its end). */
uint32_t PeerCdr_room(const struct MOXCdrStream *s);
/* The stream's encapsulation kind and options; 0 without room. */
int PeerCdr_writeHeader(struct MOXCdrStream *s);
/* CDR and plain CDR2, either byte order, set as the stream's; anything else,
 * or too few octets, is refused (0). */
int PeerCdr_readHeader(struct MOXCdrStream *s);

#endif
