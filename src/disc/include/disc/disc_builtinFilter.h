/* disc/disc_builtinFilter.h: the content filter property of subscription
 * data (0x0035) and the locator filter property of publication data
 * (0x8006), each received into one pool buffer. */
#ifndef disc_builtinFilter_h
#define disc_builtinFilter_h
#include "disc/disc_builtin.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_qos.h"
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

/* ---- content filter property ---- */

/* The four names, then the parameter count and the parameters. endpointData
 * points to the int32_t limit L (contentfilter_property_max_length); the
 * value's strings together stay below L + 67. A property without a
 * content-filtered topic name is written as five empty strings. */
DISC_DECLARE_SERIALIZE(ContentFilterProperty, struct PRESContentFilterProperty);
/* The record is laid over one pool buffer. A value whose strings do not fit
 * fails, the buffer staying with the record; one with an empty topic,
 * related topic or filter name fails with the buffer returned at once. */
PAVO_EXPORT int
DISCBuiltin_deserializeContentFilterProperty(struct REDAFastBufferPool *pool,
                                             struct PRESContentFilterProperty *value,
                                             struct MOXCdrStream *stream);
DISC_DECLARE_PRINT(ContentFilterProperty, struct PRESContentFilterProperty);
/* limit + 67; the argument is the limit, not an alignment. */
PAVO_EXPORT uint32_t DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(uint32_t limit);
/* -1 when either is NULL; else the strings (NULL as empty), the parameter
 * counts, then the parameters. */
PAVO_EXPORT int
DISCBuiltin_compareContentFilterProperty(const struct PRESContentFilterProperty *left,
                                         const struct PRESContentFilterProperty *right);
/* Into the destination's buffer; 0 when either is NULL or the buffer is
 * smaller than the source's length. */
PAVO_EXPORT int
DISCBuiltin_copyContentFilterProperty(struct PRESContentFilterProperty *destination,
                                      const struct PRESContentFilterProperty *source);

/* ---- locator filter property ---- */

/* count; when nonzero the filter name, then per filter its locators
 * (transport class id, 16 address octets, port) and its expression. */
DISC_DECLARE_SERIALIZE(LocatorFilterQosProperty, struct PRESLocatorFilterQosProperty);
/* A received property uses one pool buffer: the filters from its start
 * (filters is the buffer to give back), 256 bytes kept for the name (read
 * into filterName), then the expressions (expressionSpace). length counts
 * the filters read whole. More than 16 locators in a filter keep 16
 * (logged). */
PAVO_EXPORT int
DISCBuiltin_deserializeLocatorFilterQosProperty(struct REDAFastBufferPool *pool,
                                                struct PRESLocatorFilterQosProperty *value,
                                                struct MOXCdrStream *stream);
DISC_DECLARE_PRINT(LocatorFilterQosProperty, struct PRESLocatorFilterQosProperty);
PAVO_EXPORT uint32_t DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximumFilters, uint32_t maximumExpressionLength);

PAVO_END_C_DECLS
#endif
