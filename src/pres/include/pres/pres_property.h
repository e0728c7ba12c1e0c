/* pres/pres_property.h: name/value property lists and their typed readers,
 * the property policy with its string space, and the domain tag.
 *
 * Lookups compare names exactly and the first entry wins. The typed readers
 * never change their output on a malformed value: they log and return 0, and
 * the operation that called them fails. Readers return 1 for an absent name
 * after storing the default.
 *
 * Grammars: booleans are "true" or "yes" in any letter case or exactly "1",
 * and "false" or "no" in any letter case or exactly "0". Integers are 32-bit,
 * hexadecimal after "0x", octal after "0", else decimal, with optional
 * leading white space and sign; text after the number is ignored. Durations
 * are a bare number of seconds, or up to four parts of a number and a unit
 * ("s", "ms", "us", "ns"), each unit given once: "1 s 500 ms", "250ms". */
#ifndef pres_property_h
#define pres_property_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESProductVersion;

struct PRESProperty {
    char *name;
    char *value;
    int32_t propagate; /* sent to remote participants */
};

struct PRESSequenceProperty {
    uint32_t maximum; /* entries */
    uint32_t length;
    struct PRESProperty *properties;
};

/* A property list with its own string space: every entry's name and value
 * point into stringBuffer, in the order the entries were added. */
struct PRESPropertyQosPolicy {
    struct PRESSequenceProperty properties;
    uint32_t stringMaximum; /* octets */
    uint32_t stringLength;  /* octets used */
    char *stringBuffer;
};

/* Data tags: the layout and the operations of the property policy. */
struct PRESDataTagQosPolicy {
    struct PRESSequenceProperty properties;
    uint32_t stringMaximum;
    uint32_t stringLength;
    char *stringBuffer;
};

#define PRES_PROPERTY_VALUE_KIND_STRING 0
#define PRES_PROPERTY_VALUE_KIND_INTEGER 1 /* the value points to an int32_t */

#define PRES_PROPERTY_DOMAIN_TAG "dds.domain_participant.domain_tag"
#define PRES_PROPERTY_TRANSPORT_MINIMUM_COMPATIBILITY_VERSION                                      \
    "dds.transport.minimum_compatibility_version"

/* The value of the first entry named name, or NULL. */
PAVO_EXPORT const char *PRESSequenceProperty_getValue(const struct PRESSequenceProperty *properties,
                                                      const char *name);
/* derived first, then base; either may be NULL. */
PAVO_EXPORT const char *PRESSequenceProperty_getValue2(const struct PRESSequenceProperty *base,
                                                       const struct PRESSequenceProperty *derived,
                                                       const char *name);
PAVO_EXPORT int PRESSequenceProperty_getInt(const struct PRESSequenceProperty *properties,
                                            int32_t *value, const char *name, int32_t defaultValue);
/* Reads from derived when it holds the name, else from base. */
PAVO_EXPORT int PRESSequenceProperty_getInt2(const struct PRESSequenceProperty *base,
                                             const struct PRESSequenceProperty *derived,
                                             int32_t *value, const char *name,
                                             int32_t defaultValue);
/* *found (optional) says whether the name is present. */
PAVO_EXPORT int PRESSequenceProperty_getBoolean(const struct PRESSequenceProperty *properties,
                                                int *value, int *found, const char *name,
                                                int defaultValue);
PAVO_EXPORT int PRESSequenceProperty_getBoolean2(const struct PRESSequenceProperty *base,
                                                 const struct PRESSequenceProperty *derived,
                                                 int *value, int *found, const char *name,
                                                 int defaultValue);
/* 1 for the true words of the boolean grammar, 0 for anything else. */
PAVO_EXPORT int PRESProperty_isPropertyValueTrue(const char *value);
/* 1 and the duration, or 0 with *duration unchanged. */
PAVO_EXPORT int PRESSequenceProperty_parseDurationString(const char *text,
                                                         struct MOXNtpTime *duration);
/* Absent: the default (seconds above 2^31-1 give {2^31-1, 0xFFFFFFFF},
 * others keep their low 32 bits), or {2^31-1, 0xFFFFFFFF} without one. */
PAVO_EXPORT int PRESSequenceProperty_getDuration(const struct PRESSequenceProperty *properties,
                                                 struct MOXNtpTime *duration, const char *name,
                                                 const struct MOXNtpTime *defaultValue);
/* "OFF" 0, "NFD" 1, "NFC" 2, "NFKD" 3, "NFKC" 4, "NFKC_CASEFOLD" 5; absent
 * or anything else (logged) NFC. */
PAVO_EXPORT int
PRESSequenceProperty_getUnicodeNormalizationKind(const struct PRESSequenceProperty *properties,
                                                 const char *name);
/* "UTF-8" 0, "ISO-8859-1" 1; absent or anything else (logged) UTF-8. */
PAVO_EXPORT int
PRESSequenceProperty_getCharacterEncodingKind(const struct PRESSequenceProperty *properties,
                                              const char *name);
/* The value of the first entry, in list order, that names name under the
 * plugin's prefix: "<prefix>.<name>", or "<parent>.<name>" where parent is
 * the prefix without its last component, or name itself when the prefix has
 * no parent (or is empty). */
PAVO_EXPORT const char *
PRESSequenceProperty_getPluginValue(const struct PRESSequenceProperty *properties,
                                    const char *prefix, const char *name);
struct PAVO_WriterHistory_AttributeSeq;
/* Fills attributes with the properties of first and then second (either may
 * be NULL) that lie in prefix's plugin scope, named as getPluginValue names
 * them; an attribute of second replaces the value of one of first with the
 * same name ignoring case. Names and values point into the lists. 1, or 0
 * when the sequence cannot be grown. Nothing to convert leaves attributes as
 * they are. */
PAVO_EXPORT int PRESSequenceProperty_to_writerHistoryAttributeSeq(
    struct PAVO_WriterHistory_AttributeSeq *attributes, const struct PRESSequenceProperty *first,
    const struct PRESSequenceProperty *second, const char *prefix);
/* Sets 6.0.0.0, then parses the minimum compatibility version property:
 * the parser's result, or 0 when the property is absent. */
PAVO_EXPORT int PRESSequenceProperty_getTransportMinimumCompatibilityVersion(
    const struct PRESSequenceProperty *properties, struct PRESProductVersion *version);
/* Lays an empty policy over memory: maxEntries entries, then stringSpace
 * octets of string space. The memory stays the caller's. */
PAVO_EXPORT void PRESSequenceProperty_initializeFromBuffer(struct PRESPropertyQosPolicy *policy,
                                                           uint32_t maxEntries,
                                                           uint32_t stringSpace, void *memory);

/* Appends one entry, its texts stored in the string space; 0 (logged) when
 * the entries or the string space are full. Space a stored name took before
 * its value failed stays used. */
PAVO_EXPORT int PRESPropertyQosPolicy_addPropertyWithType(struct PRESPropertyQosPolicy *policy,
                                                          const char *name, const void *value,
                                                          int propagate, int valueKind);
PAVO_EXPORT int PRESPropertyQosPolicy_addStringProperty(struct PRESPropertyQosPolicy *policy,
                                                        const char *name, const char *value);
PAVO_EXPORT int PRESPropertyQosPolicy_addIntegerProperty(struct PRESPropertyQosPolicy *policy,
                                                         const char *name, int32_t value);
PAVO_EXPORT int PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(
    struct PRESPropertyQosPolicy *policy, const char *name, int32_t value, int propagate);
/* Copies the entries in order while they fit; 1 when the first
 * min(source length, destination maximum) entries were copied. */
PAVO_EXPORT int PRESPropertyQosPolicy_copyAtMostMaximum(struct PRESPropertyQosPolicy *destination,
                                                        const struct PRESPropertyQosPolicy *source);
/* All or nothing: 0 (logged) when the destination's entries or string space
 * are smaller than the source's; the destination is then empty. */
PAVO_EXPORT int PRESPropertyQosPolicy_copy(struct PRESPropertyQosPolicy *destination,
                                           const struct PRESPropertyQosPolicy *source);
/* length, then per entry name, value and propagate flag (a differing flag
 * gives -1 in either order). */
PAVO_EXPORT int PRESPropertyQosPolicy_compare(const struct PRESPropertyQosPolicy *a,
                                              const struct PRESPropertyQosPolicy *b);
PAVO_EXPORT int PRESDataTagQosPolicy_compare(const struct PRESDataTagQosPolicy *a,
                                             const struct PRESDataTagQosPolicy *b);
PAVO_EXPORT int PRESDataTagQosPolicy_copy(struct PRESDataTagQosPolicy *destination,
                                          const struct PRESDataTagQosPolicy *source);
PAVO_EXPORT int PRESDataTagQosPolicy_copyAtMostMaximum(struct PRESDataTagQosPolicy *destination,
                                                       const struct PRESDataTagQosPolicy *source);

/* Adds the domain tag property; the stored value, or NULL when the tag is
 * NULL or empty or could not be added (logged). */
PAVO_EXPORT const char *PRESPropertyQosPolicy_copyDomainTag(struct PRESPropertyQosPolicy *policy,
                                                            const char *tag);
/* NULL for a NULL or empty tag; otherwise the policy's domain tag value, or
 * NULL. */
PAVO_EXPORT const char *
PRESPropertyQosPolicy_getDomainTag(const struct PRESPropertyQosPolicy *policy, const char *tag);

PAVO_END_C_DECLS
#endif
