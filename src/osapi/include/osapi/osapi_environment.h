/* osapi/osapi_environment.h: settings from environment variables or files,
 * setting and removing variables, the user, the build target, the
 * executable's own path, search-path look-up, path normalisation, the
 * executable's times as text, and a private per-process temporary directory.
 * Boolean results are 1 and 0; failures are logged through the osapi module
 * (utility submodule). No locks: the process environment is meant to be
 * changed during start-up only. */
#ifndef osapi_environment_h
#define osapi_environment_h
#include "osapi/osapi_export.h"
#include <stddef.h>
PAVO_BEGIN_C_DECLS

/* The smallest buffer MOXOsapi_envVarOrFileGet accepts. */
#define MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE 4096
/* Characters taken from a file at most (fewer when the buffer is smaller). */
#define MOX_OSAPI_ENV_VAR_OR_FILE_MAX_ITEM_CHARACTERS 4096

/* With a path, the file's content when it opens: comments (from the comment
 * character to the end of the line) dropped, every run of blanks, tabs, line
 * ends and separators turned into one separator, none at either end. Else the
 * variable's value (truncated to size - 1). Returns buffer, or NULL when
 * neither gives a value, on a read error, or when size is below 4096. */
PAVO_EXPORT char *MOXOsapi_envVarOrFileGet(char *buffer, size_t size, const char *name,
                                           const char *path, char separator, char comment);
PAVO_EXPORT int MOXOsapi_isEnvVarSetSupported(void);
/* text is "name=value" (the value may contain '='). */
PAVO_EXPORT int MOXOsapi_envVarSet(const char *text);
PAVO_EXPORT int MOXOsapi_envVarUnset(const char *name);

PAVO_EXPORT int MOXOsapiUtility_getUsername(char *buffer, size_t size);
PAVO_EXPORT int MOXOsapiUtility_getTarget(char *buffer, size_t size);
/* The executable's path; 0 when it cannot be read or does not fit. */
PAVO_EXPORT int MOXOsapiUtility_getSelfFullpath(char *buffer, size_t size);
/* The executable's directory with its trailing '/'; "." and 0 on failure. */
PAVO_EXPORT int MOXOsapiUtility_getSelfDirectoryPath(char *buffer, size_t size);
PAVO_EXPORT char *MOXOsapiUtility_getCurrentDirectory(char *buffer, size_t size);
/* The directory (with trailing '/') of file as given when it exists, else of
 * the first search-path directory that holds it. */
PAVO_EXPORT int MOXOsapiUtility_getExecutablePath(char *out, size_t size, const char *file);
PAVO_EXPORT int MOXOsapiUtility_isGetFilePathSupported(void);
/* The directory (with trailing '/') of the resolved path. */
PAVO_EXPORT int MOXOsapiUtility_getFilePath(char *out, size_t size, const char *path);
/* *length = length of the first '/'-separated segment; returns the text
 * behind that '/', or NULL for the last segment. */
PAVO_EXPORT const char *MOXOsapiUtility_getNextPathToken(int *length, const char *path);
PAVO_EXPORT int MOXOsapiUtility_getTokenCount(const char *path);
/* Removes "." (except in front), empty segments and "name/.." pairs; ".."
 * at the root stays at the root. */
PAVO_EXPORT int MOXOsapiUtility_normalizePath(char *out, size_t size, const char *path);
/* "YYYY-MM-D hh:mm:ssZ" of the executable's last access / status change;
 * size must exceed 20. */
PAVO_EXPORT int MOXOsapiUtility_getExecutionTimestamp(char *buffer, size_t size);
PAVO_EXPORT int MOXOsapiUtility_getCreationTimestamp(char *buffer, size_t size);
/* "/tmp/dds_<pid>" into path (256 bytes at least), created for this user only
 * (0700); an existing one is used only when it is a real directory of this
 * user closed to others. */
PAVO_EXPORT int MOXOsapiUtility_createTempDirectory(char *path);
/* Removes the directory and everything below it (links are removed, never
 * followed); the result says whether that succeeded. */
PAVO_EXPORT int MOXOsapiUtility_deleteDirectory(const char *path);

PAVO_END_C_DECLS
#endif
