/* osapi/osapi_file.h: file helpers over the platform's buffered streams, and
 * private directories. Boolean results are 1 (true) and 0 (false); failures
 * are logged through the osapi module (utility submodule) at error level.
 *
 * Directories are created for this user only (0700). An existing directory is
 * used as it is only when it is a real directory (not a link) owned by the
 * effective user and not writable by group or others; its mode is never
 * changed. Recursive removal never follows a symbolic link: links are removed
 * themselves. */
#ifndef osapi_file_h
#define osapi_file_h
#include "osapi/osapi_export.h"
#include <stdio.h>
PAVO_BEGIN_C_DECLS

struct MOXNtpTime;

PAVO_EXPORT FILE *MOXOsapiFile_open(const char *path, const char *mode);
PAVO_EXPORT int MOXOsapiFile_close(FILE *stream);
PAVO_EXPORT int MOXOsapiFile_getc(FILE *stream);
PAVO_EXPORT int MOXOsapiFile_putc(FILE *stream, int character);
/* True when the path opens for reading. */
PAVO_EXPORT int MOXOsapiFile_exists(const char *path);
PAVO_EXPORT int MOXOsapiFile_remove(const char *path);
/* Reads up to max characters, through the first line feed; carriage returns
 * are dropped. The buffer needs max + 1 bytes and is always terminated;
 * *length gets the characters stored, and *eof is set to 1 at the end of the
 * stream (it is never cleared). Returns 1. */
PAVO_EXPORT int MOXOsapiFile_copyLineToBuffer(int *eof, int *length, char *buffer, int max,
                                              FILE *stream);
/* True when both files exist and have the same lines (line endings aside). */
PAVO_EXPORT int MOXOsapiFile_equals(const char *path1, const char *path2);
PAVO_EXPORT int MOXOsapiFile_copy(const char *destinationPath, const char *sourcePath);
/* Creates a private directory, or accepts an existing one (see above). */
PAVO_EXPORT int MOXOsapiFile_createDirectory(const char *path);
/* Writes "/tmp/<prefix>_<pid or time>[_<suffix>]" into path (pathSize bytes)
 * and, with create set, makes that directory. Prefix and suffix are parts of
 * one name and must not contain '/'. */
PAVO_EXPORT int MOXOsapiFile_createOrGetTempDirectory(char *path, int pathSize, const char *prefix,
                                                      const char *suffix, int usePid, int create);
/* Removes a file, or a directory and everything below it. A missing path is
 * success. */
PAVO_EXPORT int MOXOsapiFile_removeFileOrDirectory(const char *path);
/* True when some line of the stream contains text; the stream is rewound. */
PAVO_EXPORT int MOXOsapiFile_searchString(FILE *stream, const char *text);
/* The file's times; access may be NULL. */
PAVO_EXPORT int MOXOsapiFile_getTimestamps(const char *path, struct MOXNtpTime *access,
                                           struct MOXNtpTime *modification,
                                           struct MOXNtpTime *statusChange);
/* The whole content as a new terminated string (free with
 * MOXOsapiHeap_freeString), or NULL. */
PAVO_EXPORT char *MOXOsapiFile_readFile(const char *path);

/* Logs a failed file operation with errno: the template (id, text) with
 * "<path> with error code <errno> (<text>) in <function>", when level and the
 * utility submodule are enabled. */
PAVO_EXPORT void MOXOsapiUtility_reportFileErrnoI(const char *function, int level, int id,
                                                  const char *text, const char *path);

PAVO_END_C_DECLS
#endif
