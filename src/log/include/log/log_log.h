/* log/log_log.h: the logging core. One log call becomes one line of at most
 * 1023 characters, handed to the process-wide delivery function. The core keeps
 * no state per call and takes no lock. Call sites test the module's masks first
 * (MOXLog_logMessage and friends below), so a disabled message evaluates none
 * of its arguments. */
#ifndef log_log_h
#define log_log_h
#include "log/log_export.h"
#include <stdarg.h>
#include <stdint.h>
/* The library's own sources are compiled with a header forced in that checks
 * the arguments of the template log macros below against the template's
 * format at compile time; elsewhere the check is nothing. */
#ifndef PAVO_LOG_CHECK_FORMAT_ARGS
#define PAVO_LOG_CHECK_FORMAT_ARGS(message, ...) ((void)0)
#endif
PAVO_BEGIN_C_DECLS

/* A message template: a 32-bit id and a printf format. */
struct MOXLogMessage {
    int32_t id;
    const char *format;
};

/* Level bits passed by a call; the core maps them to a level index 0..5. */
#define MOX_LOG_BIT_FATAL_ERROR 0x01
#define MOX_LOG_BIT_EXCEPTION 0x02
#define MOX_LOG_BIT_WARN 0x04
#define MOX_LOG_BIT_LOCAL 0x08
#define MOX_LOG_BIT_REMOTE 0x10
#define MOX_LOG_BIT_PERIODIC 0x20
#define MOX_LOG_BIT_CONTENT 0x40

#define MOX_LOG_LEVEL_INDEX_COUNT 6

/* Print-format mask bits: which parts make up a line. */
#define MOX_LOG_PRINT_BIT_NUMBER 0x1
#define MOX_LOG_PRINT_BIT_TEXT 0x2
#define MOX_LOG_PRINT_BIT_MODULE 0x4
#define MOX_LOG_PRINT_BIT_LOCATION_FILE 0x8
#define MOX_LOG_PRINT_BIT_LOCATION_METHOD 0x10
#define MOX_LOG_PRINT_BIT_LOCATION_LINE 0x20
#define MOX_LOG_PRINT_BIT_BACKTRACE 0x40
#define MOX_LOG_PRINT_BIT_COLOR 0x10000000
/* The filter almost every call passes. */
#define MOX_LOG_PRINT_FORMAT_MASK_ALL 0xFFFFFFFFu

/* Module ids, as a log call passes them (id shifted left by 16). */
#define MODULE_LOG 0x000000
#define MODULE_OSAPI 0x020000
#define MODULE_CLOCK 0x030000
#define MODULE_REDA 0x040000
#define MODULE_ADVLOG 0x050000
#define MODULE_EVENT 0x060000
#define MODULE_CDR 0x070000
#define MODULE_TRANSPORT 0x080000
#define MODULE_NETIO 0x090000
#define MODULE_MIG 0x0A0000
#define MODULE_COMMEND 0x0B0000
#define MODULE_DISC 0x0C0000
#define MODULE_PRES 0x0D0000
#define MODULE_DL_DRIVER 0x150000
#define MODULE_WRITER_HISTORY 0x160000
#define MODULE_XML 0x1B0000
#define MODULE_XCDR 0x2C0000
#define MODULE_NETIO_CAP 0x2E0000
#define MODULE_JSON 0x2F0000

/* The delivery function: (filter of the call, level index 0..5, module,
 * message id, syslog facility, finished line). Its result is ignored. */
typedef int (*MOXLogOnMessageMethod)(unsigned int printFormatFilter, int levelIndex, int module,
                                     int messageId, int facility, const char *line);
typedef void (*MOXLogOnFatalErrorListenerMethod)(void *data);
typedef void (*MOXLogBacktraceMethod)(int firstFrame, int mode, int fromSigsegvHandler);
typedef void (*MOXLogFunctionHistoryMethod)(void);
typedef void (*MOXLogAddToFunctionHistoryMethod)(const char *functionName);

/* Writable process-wide hooks; set them during start-up. */
PAVO_EXPORT extern MOXLogOnMessageMethod MOXLog_onMessage;
PAVO_EXPORT extern MOXLogOnFatalErrorListenerMethod MOXLog_onFatalErrorListenerMethod;
PAVO_EXPORT extern void *MOXLog_onFatalErrorListenerData;
PAVO_EXPORT extern int MOXLog_abortOnFatalError;
PAVO_EXPORT extern MOXLogBacktraceMethod MOXLog_logBacktrace;
PAVO_EXPORT extern MOXLogFunctionHistoryMethod MOXLog_logFunctionHistory;
PAVO_EXPORT extern MOXLogAddToFunctionHistoryMethod MOXLog_addToFunctionHistory;
PAVO_EXPORT extern uint32_t MOXLog_printMask[MOX_LOG_LEVEL_INDEX_COUNT];
PAVO_EXPORT extern int MOXLog_g_detectPrecondition;
PAVO_EXPORT extern int MOXLog_g_preconditionDetected;
PAVO_EXPORT extern int MOXLog_g_enable_backtrace_upon_sigsegv;
PAVO_EXPORT extern int MOXLog_g_securityEventInstrumentationMask;

/* Template form. Returns the length of the delivered line. */
PAVO_EXPORT int MOXLogMessage_printWithParams(unsigned int printFormatFilter, int levelBit,
                                              int module, const char *file, int line,
                                              const char *method,
                                              const struct MOXLogMessage *message, ...);
PAVO_EXPORT int MOXLogMessage_vprintWithParams(unsigned int printFormatFilter, int levelBit,
                                               int module, const char *file, int line,
                                               const char *method,
                                               const struct MOXLogMessage *message, va_list args);
/* Free format, no template: delivered with message id 0. */
PAVO_EXPORT int MOXLogParamString_printWithParams(unsigned int printFormatFilter, int levelBit,
                                                  int module, const char *file, int line,
                                                  const char *method, const char *format, ...)
    PAVO_PRINTF_LIKE(7, 8);
/* Template text, " | ", then a free format, under the template's id. */
PAVO_EXPORT int MOXLogMessageParamString_printWithParams(unsigned int printFormatFilter,
                                                         int levelBit, int module, const char *file,
                                                         int line, const char *method,
                                                         const struct MOXLogMessage *message,
                                                         const char *format, ...)
    PAVO_PRINTF_LIKE(8, 9);
/* Prints a long text in chunks; returns the characters printed or 0. */
PAVO_EXPORT int MOXLogString_printWithParams(unsigned int printFormatFilter, int levelBit,
                                             int module, const char *file, int line,
                                             const char *method, const char *text,
                                             unsigned int length);

PAVO_EXPORT void MOXLog_registerOnMessageMethod(MOXLogOnMessageMethod method);
PAVO_EXPORT MOXLogOnMessageMethod MOXLog_getDefaultOnMessageMethod(void);
PAVO_EXPORT void MOXLog_setOnFatalErrorListener(MOXLogOnFatalErrorListenerMethod method,
                                                void *data);

PAVO_EXPORT uint32_t MOXLog_getPrintMaskByLogLevel(int levelIndex);
PAVO_EXPORT void MOXLog_setPrintMaskByLogLevel(uint32_t mask, int levelIndex);
PAVO_EXPORT uint32_t MOXLog_getPrintMask(void);
PAVO_EXPORT void MOXLog_setPrintMask(uint32_t mask);
PAVO_EXPORT void MOXLog_appendPrintMask(uint32_t bits);

/* With a NULL buffer: the length the output needs. Else the length written,
 * or -1 when it did not fit (the output is then truncated and terminated). */
PAVO_EXPORT int MOXLog_vsnprintf(char *buffer, int size, const char *format, va_list args);
PAVO_EXPORT int MOXLog_snprintf(char *buffer, int size, const char *format, ...)
    PAVO_PRINTF_LIKE(3, 4);

PAVO_EXPORT int MOXLogMessage_getFacility(int module, int messageId);
PAVO_EXPORT int MOXSyslog_getInstrumentBitFromSyslogLevel(int severity);
PAVO_EXPORT int MOXLog_getEnabledBitCount(uint32_t mask);
PAVO_EXPORT void MOXLog_flush(void);
PAVO_EXPORT int MOXLog_AllocateWindowsConsole(void);
PAVO_EXPORT int MOXLog_onAssertBreakpoint(void *a, void *b);

/* Category masks, indexed by a level bit (1, 2, 4, 8, 16, 32 are used; any
 * other value reads the unused word 0). */
#define MOX_LOG_CATEGORY_MASK_COUNT 33
PAVO_EXPORT extern int32_t MOXLog_g_categoryMask[MOX_LOG_CATEGORY_MASK_COUNT];

/* A mask word read as a relaxed atomic: setters may run while other threads
 * log. The argument is the word itself (an lvalue), not its value. */
#define MOXLog_loadMask(word) __atomic_load_n(&(word), __ATOMIC_RELAXED)

/* The test of every call site: the module's level and submodule mask words. */
#define MOXLog_isEnabled(instrMask, subMask, levelBit, submodule)                                  \
    (((MOXLog_loadMask(instrMask) & (levelBit)) != 0) &&                                           \
     ((MOXLog_loadMask(subMask) & (submodule)) != 0))

/* The category way in: a pointer to the calling thread's activity category
 * word (NULL when the caller has no worker or context). */
#define MOXLog_isCategoryEnabled(categoryWordPtr, levelBit)                                        \
    ((categoryWordPtr) != NULL &&                                                                  \
     ((*(categoryWordPtr)) &                                                                       \
      MOXLog_loadMask(                                                                             \
          MOXLog_g_categoryMask[(unsigned)(levelBit) < MOX_LOG_CATEGORY_MASK_COUNT ? (levelBit)    \
                                                                                   : 0])) != 0)

/* Guarded template log call: nothing is evaluated when the masks say no. */
#define MOXLog_logMessage(instrMask, subMask, levelBit, submodule, module, message, ...)           \
    do {                                                                                           \
        PAVO_LOG_CHECK_FORMAT_ARGS(message, ##__VA_ARGS__);                                        \
        if (MOXLog_isEnabled(instrMask, subMask, levelBit, submodule)) {                           \
            MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (levelBit), (module),     \
                                          __FILE__, __LINE__, __func__, (message), ##__VA_ARGS__); \
        }                                                                                          \
    } while (0)

/* As MOXLog_logMessage, with the category test as a second way in. */
#define MOXLog_logMessageWithCategory(instrMask, subMask, levelBit, submodule, module,             \
                                      categoryWordPtr, message, ...)                               \
    do {                                                                                           \
        PAVO_LOG_CHECK_FORMAT_ARGS(message, ##__VA_ARGS__);                                        \
        if (MOXLog_isEnabled(instrMask, subMask, levelBit, submodule) ||                           \
            MOXLog_isCategoryEnabled(categoryWordPtr, levelBit)) {                                 \
            MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (levelBit), (module),     \
                                          __FILE__, __LINE__, __func__, (message), ##__VA_ARGS__); \
        }                                                                                          \
    } while (0)

/* An unguarded template call, checked as the guarded ones, for a caller that
 * has tested the masks itself or names another method. */
#define MOXLog_printMessage(levelBit, module, method, message, ...)                                \
    do {                                                                                           \
        PAVO_LOG_CHECK_FORMAT_ARGS(message, ##__VA_ARGS__);                                        \
        MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (levelBit), (module),         \
                                      __FILE__, __LINE__, (method), (message), ##__VA_ARGS__);     \
    } while (0)

/* Guarded template plus free text. */
#define MOXLog_logMessageParamString(instrMask, subMask, levelBit, submodule, module, message,     \
                                     format, ...)                                                  \
    do {                                                                                           \
        if (MOXLog_isEnabled(instrMask, subMask, levelBit, submodule)) {                           \
            MOXLogMessageParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (levelBit),    \
                                                     (module), __FILE__, __LINE__, __func__,       \
                                                     (message), (format), ##__VA_ARGS__);          \
        }                                                                                          \
    } while (0)

/* Guarded free format. */
#define MOXLog_logParamString(instrMask, subMask, levelBit, submodule, module, format, ...)        \
    do {                                                                                           \
        if (MOXLog_isEnabled(instrMask, subMask, levelBit, submodule)) {                           \
            MOXLogParamString_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, (levelBit), (module), \
                                              __FILE__, __LINE__, __func__, (format),              \
                                              ##__VA_ARGS__);                                      \
        }                                                                                          \
    } while (0)

PAVO_END_C_DECLS
#endif
