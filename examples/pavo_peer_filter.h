/* pavo_peer's content filter class, for the sample type: an expression of
 * one to four comparisons joined by AND,
 *   FIELD OP VALUE [AND FIELD OP VALUE]...
 * FIELD id or seq, OP one of = <> != < <= > >=, VALUE a decimal integer or
 * a parameter %0..%99 (a decimal integer too). Anything else does not
 * compile (error 1), so a remote reader's filter of another syntax is never
 * evaluated by it. It evaluates the user sample only.
 *
 * --filter-class NAME registers it under NAME (pub: the writer filters for
 * the remote readers announcing that class); sub --filter EXPR
 * [--filter-param VALUE]... makes the reader one of a content-filtered
 * topic of that class ("DDSSQL" when --filter-class is not given). */
#ifndef pavo_peer_filter_h
#define pavo_peer_filter_h

struct PRESContentFilteredTopic;
struct PRESLocalEndpoint;
struct PRESParticipant;
struct PRESTopic;
struct REDAWorker;

#define PEER_FILTER_PARAMETER_MAX 8

/* Registers the class under className. 1, or 0 (printed). */
int PeerFilter_register(struct PRESParticipant *participant, const char *className,
                        struct REDAWorker *worker);
/* Makes the content-filtered topic "<topic name>Filtered" of topic with the
 * expression and parameters, and attaches reader (created, not yet
 * enabled) to it. 1 with *filtered set (destroyed by the caller after the
 * reader, before topic), or 0 (printed). */
int PeerFilter_attachReader(struct PRESParticipant *participant, struct PRESTopic *topic,
                            struct PRESLocalEndpoint *reader, const char *className,
                            const char *expression, const char *const *parameters,
                            int parameterCount, struct PRESContentFilteredTopic **filtered,
                            struct REDAWorker *worker);
/* The filter of filtered gets these parameters in place of its own (its
 * readers are told). 1, or 0 (printed). */
int PeerFilter_setParameters(struct PRESContentFilteredTopic *filtered,
                             const char *const *parameters, int parameterCount,
                             struct REDAWorker *worker);

#endif
