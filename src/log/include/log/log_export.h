/* log/log_export.h: the export macro and C linkage guards of every public
 * header. PAVO_EXPORT marks an operation or datum the outer libraries may use;
 * everything else in the shared library is hidden. */
#ifndef log_export_h
#define log_export_h

#if defined(__GNUC__)
#define PAVO_EXPORT __attribute__((visibility("default")))
#define PAVO_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PAVO_EXPORT
#define PAVO_PRINTF_LIKE(fmt, args)
#endif

#ifdef __cplusplus
#define PAVO_BEGIN_C_DECLS extern "C" {
#define PAVO_END_C_DECLS }
#else
#define PAVO_BEGIN_C_DECLS
#define PAVO_END_C_DECLS
#endif

#endif
