/* pavo_peer's service request channel, the layer above the library that
 * carries the locator ping channel's reachability reports between two of
 * our participants: the writer and reader of "PRESServiceRequest" (type
 * "DDS_ServiceRequest", 0x00020082 and 0x00020087), announced in the
 * vendor built-in endpoint mask, and the built-in channel forwarder through
 * which the pub/sub service hands its reports out and takes received ones
 * in. The locator reachability and topic query kinds are carried.
 *
 * A request sample, XCDR1 little-endian, keyed by its instance:
 *   {int32 service_id; octet instance_id[16]; sequence<octet> body}
 * The reachability body, big-endian: the reporting participant's GUID
 * (16 octets), a locator count (at most 16) and each locator as
 * {int32 kind; uint32 port; octet address[16]}.
 *
 * Each received report prints
 *   locator report from <prefix> reachable=<n>
 * (the locators of ours the sender says it reaches). A topic query (kind
 * 1) goes to the pub/sub service's dispatch; its body is described in
 * pavo_peer_reports.c. Sent and received ones print
 *   topic query <guid> of reader <guid> sent
 *   topic query <guid> from <reader guid> expression="<text>"
 * (" (not applied)" after a dispatch that failed). */
#ifndef pavo_peer_reports_h
#define pavo_peer_reports_h

struct PRESLocalEndpoint;
struct PRESParticipant;
struct PRESPsService;
struct PRESPsServiceBuiltinChannelForwarder;
struct REDAExclusiveArea;
struct REDAWorker;

/* The forwarder, for the pub/sub service property (the service takes it
 * at its creation only). */
struct PRESPsServiceBuiltinChannelForwarder *PeerReports_forwarder(void);
/* Registers the type, makes the topic, the two groups (in area) and the
 * enabled writer and reader, and announces them. Once, before the locator
 * ping channel is enabled, which looks the writer up. 1, or 0 (printed). */
int PeerReports_create(struct PRESParticipant *participant, struct PRESPsService *service,
                       struct REDAExclusiveArea *area, struct REDAWorker *worker);
/* Makes and enables a snapshot topic query of reader (of topicName) for
 * the samples whose sequence number is above the decimal text, and sends
 * it (kind 1, the query's GUID as the instance). 1, or 0 (printed). */
int PeerReports_queryTopic(struct PRESLocalEndpoint *reader, const char *topicName,
                           const char *above, struct REDAWorker *worker);
/* Whatever was made; before the participant's shutdown. */
void PeerReports_destroy(struct PRESParticipant *participant, struct REDAWorker *worker);

#endif
