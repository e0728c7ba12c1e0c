/* pavo_peer's extensible types, known to the library only by their TypeCodes
 * and run through its serialization interpreter (the interpreted type-plugin
 * slots), in two versions each:
 *   app   "xt::App"   @appendable {long a; string s}; v2 adds double extra
 *   mut   "xt::Mut"   @mutable {@key @id(1) long k; @id(2) long a; @id(3) string s;
 *                     @id(4) double d}; v2 {@id(1) @key long k; @id(4) double d;
 *                     @id(3) string s; @id(5) short added}: a removed, added
 *                     added, the others in another order
 *   opt   "xt::Opt"   @appendable {long a; @optional long b; @optional string c;
 *                     long z}; v2 adds @optional double w
 *   nest  "xt::Outer" @final {long id; xt::Nest n; long tail}, xt::Nest
 *                     @appendable {short x; string t}; v2's Nest adds long more
 *   bag   "xt::Bag"   @appendable {sequence<xt::App> apps; sequence<string> words;
 *                     string<16> label}, of v1 or v2 App; v2 adds long count
 * Every value follows from the sample's seq (and mut's key from its id), so a
 * reader checks each member it has against the writer's values: a member the
 * writer's version lacks must hold its default, an optional member must be
 * present exactly when the writer's seq says so. The sample handed to and
 * from pavo_peer stays a PeerSample: a read whose values all match carries
 * the text "pavo #<seq>", any other the first difference. One type and one
 * endpoint a process: the typed samples the slots convert through are
 * static, one for writing and one for reading. */
#ifndef pavo_peer_xt_h
#define pavo_peer_xt_h
#include <stdint.h>

struct PRESTypePlugin;

/* "TYPE:VERSION[:WRITER_VERSION]" (the writer's version that a reader
 * expects, its own by default); 0 when it names no type of the list. */
int PeerXt_select(const char *shape);
int PeerXt_selected(void);
int PeerXt_keyed(void);
const char *PeerXt_typeName(void);
const char *PeerXt_topicName(void);
/* The plugin of the selected type (free it with PeerType_deletePlugin); NULL
 * when the interpreter refused the type or out of memory. */
struct PRESTypePlugin *PeerXt_newPlugin(void);

#endif
