/* osapi/osapi_threadFactory.h: lets the application decide how the library's
 * participant threads are made. Whatever the factory does, the thread function
 * runs with the thread's activity context in place. The factory record is
 * read-only after creation and may be shared by all creators. */
#ifndef osapi_threadFactory_h
#define osapi_threadFactory_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_thread.h"
PAVO_BEGIN_C_DECLS

struct MOXOsapiThreadFactory;

/* Starts one thread that calls function(param) once; returns a non-NULL
 * handle that the matching destroy function accepts, or NULL. */
typedef void *(*MOXOsapiThreadFactoryCreateThreadFunction)(
    struct MOXOsapiThreadFactory *factory, const char *name, int32_t priority, int32_t options,
    int32_t stackSize, const struct MOXOsapiCpuBitmap *cpuBitmap, MOXOsapiThreadOnSpawned function,
    void *param);
/* Returns only when the thread has ended: the caller frees what it used. */
typedef void (*MOXOsapiThreadFactoryDestroyThreadFunction)(struct MOXOsapiThreadFactory *factory,
                                                           void *thread);

struct MOXOsapiThreadFactory {
    MOXOsapiThreadFactoryCreateThreadFunction createThread;
    MOXOsapiThreadFactoryDestroyThreadFunction destroyThread;
    void *userObject;
};

PAVO_EXPORT struct MOXOsapiThreadFactory *
MOXOsapiThreadFactory_new(MOXOsapiThreadFactoryCreateThreadFunction createThread,
                          MOXOsapiThreadFactoryDestroyThreadFunction destroyThread,
                          void *userObject);
PAVO_EXPORT struct MOXOsapiThreadFactory *MOXOsapiThreadFactory_newDefault(void);
PAVO_EXPORT void MOXOsapiThreadFactory_delete(struct MOXOsapiThreadFactory *self);
PAVO_EXPORT void *MOXOsapiThreadFactory_getUserObject(const struct MOXOsapiThreadFactory *self);
PAVO_EXPORT void *MOXOsapiThreadFactory_createThread(struct MOXOsapiThreadFactory *self,
                                                     const char *name, int32_t priority,
                                                     int32_t options, int32_t stackSize,
                                                     const struct MOXOsapiCpuBitmap *cpuBitmap,
                                                     MOXOsapiThreadOnSpawned function, void *param);
/* A NULL handle is ignored. */
PAVO_EXPORT void MOXOsapiThreadFactory_destroyThread(struct MOXOsapiThreadFactory *self,
                                                     void *thread);
/* MOXOsapiThread_new with the same arguments. */
PAVO_EXPORT void *
MOXOsapiThreadFactory_createDefaultThread(struct MOXOsapiThreadFactory *self, const char *name,
                                          int32_t priority, int32_t options, int32_t stackSize,
                                          const struct MOXOsapiCpuBitmap *cpuBitmap,
                                          MOXOsapiThreadOnSpawned function, void *param);
/* Joins the thread, then frees its record. */
PAVO_EXPORT void MOXOsapiThreadFactory_destroyDefaultThread(struct MOXOsapiThreadFactory *self,
                                                            void *thread);
PAVO_EXPORT void *MOXOsapiThreadFactory_onSpawned(void *param);

PAVO_END_C_DECLS
#endif
