/* pres/pres_locatorQos.h: the locator QoS of endpoints: locator lists, loss
 * probabilities and default encapsulations, a writer's locator filters and
 * locator-filter policy, its transport-encapsulation table, and flow
 * controller properties. No operation locks. */
#ifndef pres_locatorQos_h
#define pres_locatorQos_h
#include "event/event_jobDispatcher.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "pres/pres_sequence.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESDataRepresentationQosPolicy;

#define PRES_LOCATOR_LIST_MAX_COUNT 16

/* Locators are values: a host name pointer is shared with the record it was
 * copied from, never owned by the policy. A count outside 0..16 is read as
 * the nearest bound. */
struct PRESLocatorQosPolicy {
    int32_t count;
    struct MOXNetioLocator locators[PRES_LOCATOR_LIST_MAX_COUNT];
};

/* Copies the count and that many locators; 1. */
PAVO_EXPORT int PRESLocatorQosPolicy_copy(struct PRESLocatorQosPolicy *destination,
                                          const struct PRESLocatorQosPolicy *source);
/* The counts' difference when they differ, else the first nonzero locator
 * compare (class, address, port). */
PAVO_EXPORT int PRESLocatorQosPolicy_compare(const struct PRESLocatorQosPolicy *a,
                                             const struct PRESLocatorQosPolicy *b);

/* Sets each locator's loss probability to 0.0 when destinations holds it
 * and to 1.0 when not; *changed (optional) becomes 1 when a value moved by
 * more than FLT_EPSILON. 1. */
PAVO_EXPORT int PRESCommon_updateLossProbability(struct MOXNetioLocator *locators, int count,
                                                 int *changed,
                                                 struct MOXNetioLocatorInlineList *destinations);
/* Gives each locator without encapsulations those of the representation
 * (empty: XCDR): XCDR is 1, XCDR2 is 7, others as they are. 0 (logged) when
 * a locator would need more than 4; locators before it keep theirs. */
PAVO_EXPORT int
PRESCommon_fillLocatorDefaultEncapsulations(struct MOXNetioLocator *locators, int count,
                                            const struct PRESDataRepresentationQosPolicy *policy);

#define PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE 256

/* One filter: its locators, its expression (in the property's expression
 * space) and a local setting that discovery does not carry. */
struct PRESLocatorFilter {
    struct PRESLocatorQosPolicy locators;
    struct PRESSequenceOctet expression;
    int32_t filterSetting;
};

/* A writer's locator filters over caller-owned storage: maximum filters in
 * the array and expressionSpaceMaximum octets for their expressions. */
struct PRESLocatorFilterQosProperty {
    uint32_t maximum;
    uint32_t length;
    struct PRESLocatorFilter *filters;
    char filterName[PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE];
    uint32_t expressionSpaceMaximum;
    uint32_t expressionSpaceLength;
    unsigned char *expressionSpace;
};

/* Copies the name and the filters into the destination's storage; with a
 * representation, each copied locator without encapsulations gets that
 * representation's. The expressions together must fit in
 * expressionSpaceMaximum - 1 octets. 0 (logged) when the filters or an
 * expression do not fit or the encapsulations overflow; the destination
 * then holds the filters copied whole before the failing one. */
PAVO_EXPORT int
PRESLocatorFilterQosProperty_copy(struct PRESLocatorFilterQosProperty *destination,
                                  const struct PRESLocatorFilterQosProperty *source,
                                  const struct PRESDataRepresentationQosPolicy *representation);
/* length, then per filter the locators, the expression and the setting; the
 * name is not compared. */
PAVO_EXPORT int PRESLocatorFilterQosProperty_compare(const struct PRESLocatorFilterQosProperty *a,
                                                     const struct PRESLocatorFilterQosProperty *b);

/* One entry of the locator-filter policy. */
struct PRESLocatorFilterPolicyEntry {
    unsigned char octets[24];
};

/* The locator-filter policy of a writer's table record. Its members are set
 * by the pub/sub service and discovery and handled here as opaque data. */
struct PRESSequenceLocatorFilterPolicy {
    uint32_t kind;
    uint64_t values[5];
    int32_t setting;
    uint64_t lastValue;
    uint32_t maximum;
    uint32_t length;
    struct PRESLocatorFilterPolicyEntry *entries;
};

/* Copies the leading members and the entries; the destination's maximum
 * stays and must hold them (0, logged, when it does not). */
PAVO_EXPORT int
PRESSequenceLocatorFilterPolicy_copy(struct PRESSequenceLocatorFilterPolicy *destination,
                                     const struct PRESSequenceLocatorFilterPolicy *source);
PAVO_EXPORT int
PRESSequenceLocatorFilterPolicy_compare(const struct PRESSequenceLocatorFilterPolicy *a,
                                        const struct PRESSequenceLocatorFilterPolicy *b);

#define PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT 4

/* The transport an entry is for. */
struct PRESTransportEncapsulationKey {
    int32_t allTransports; /* nonzero: the entry applies to every transport */
    void *transport;       /* the installed transport plugin */
    unsigned char value[16];
};

struct PRESTransportEncapsulationProperty {
    struct PRESTransportEncapsulationKey transportKey;
    int32_t encapsulationCount; /* 0 to 4 */
    uint16_t encapsulations[PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT];
};

struct PRESTransportEncapsulationQosPolicy {
    int32_t maximum;
    int32_t length;
    struct PRESTransportEncapsulationProperty *entries;
};

PAVO_EXPORT void PRESTransportEncapsulationQosPolicy_reset_property(
    struct PRESTransportEncapsulationProperty *entry);
/* Adds the ids to the entry of key (looked for when searchExisting is set,
 * else a new entry is appended): an id already there is skipped, a fifth
 * distinct one sets *overflow (optional, cleared first). 0 (logged) when a
 * new entry finds no room in the table. */
PAVO_EXPORT int PRESTransportEncapsulationQosPolicy_assert_property(
    struct PRESTransportEncapsulationQosPolicy *table,
    const struct PRESTransportEncapsulationKey *key, int idCount, const uint16_t *ids,
    int searchExisting, int *overflow);

struct PRESFlowControllerProperty {
    int32_t schedulingPolicy;
    struct MOXEventJobDispatcherTokenBucketProperty tokenBucket;
};

PAVO_EXPORT int PRESFlowControllerProperty_compare(const struct PRESFlowControllerProperty *a,
                                                   const struct PRESFlowControllerProperty *b);

PAVO_END_C_DECLS
#endif
