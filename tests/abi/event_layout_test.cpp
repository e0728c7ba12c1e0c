// Layouts of the logger, event and active-database records that outer
// libraries fill, embed or read.
#include <gtest/gtest.h>

#include <cstddef>

#include "advlog/advlog_logger.h"
#include "event/event_activeDatabase.h"
#include "event/event_activeGenerator.h"
#include "event/event_generator.h"
#include "event/event_passiveGenerator.h"
#include "event/event_timer.h"

// Logger: the message record is formatted on the stack once per line.
static_assert(sizeof(ADVLOGMessageInfo) == 1064);
static_assert(offsetof(ADVLOGMessageInfo, text) == 0);
static_assert(offsetof(ADVLOGMessageInfo, levelIndex) == 1024);
static_assert(offsetof(ADVLOGMessageInfo, timestamp) == 1040);
static_assert(offsetof(ADVLOGMessageInfo, facility) == 1056);
static_assert(sizeof(ADVLOGLogDevice) == 24);
static_assert(offsetof(ADVLOGLogDevice, write) == 8);
static_assert(offsetof(ADVLOGLogDevice, close) == 16);
static_assert(sizeof(ADVLOGLoggerDeviceBuiltin) == 40);
static_assert(offsetof(ADVLOGLoggerDeviceBuiltin, target) == 24);
static_assert(offsetof(ADVLOGLoggerDeviceBuiltin, written) == 36);
static_assert(offsetof(ADVLOGLoggerWorkerProvider, data) == 32);

// Events: the listener's first member, the event with its 64-byte storage and
// the activity copy of a record plus five parameter values.
static_assert(offsetof(MOXEventListener, onEvent) == 0);
static_assert(offsetof(MOXEventGenerator, postEvent) == 0);
static_assert(sizeof(MOXEventActivityContextEntry) == 64);
static_assert(offsetof(MOXEventActivityContextStorage, entry) == 8);
static_assert(offsetof(MOXEvent, node) == 0);
static_assert(offsetof(MOXEvent, fireTime) == 24);
static_assert(offsetof(MOXEvent, time) == 40);
static_assert(offsetof(MOXEvent, snooze) == 56);
static_assert(offsetof(MOXEvent, listener) == 72);
static_assert(offsetof(MOXEvent, storage) == 80);
static_assert(offsetof(MOXEvent, isValid) == 144);
static_assert(offsetof(MOXEvent, storageLength) == 148);
static_assert(offsetof(MOXEvent, activityStorage) == 152);

// Timers: the three members first, the timer's own data after them.
static_assert(offsetof(MOXEventTimer, start) == 0);
static_assert(offsetof(MOXEventTimer, sleep) == 8);
static_assert(offsetof(MOXEventTimer, wakeup) == 16);
static_assert(offsetof(MOXEventSmartTimer, semaphore) == 24);
static_assert(offsetof(MOXEventPolledTimer, period) == 24);

// Thread listeners and settings.
static_assert(offsetof(MOXEventActiveObjectListener, onStopped) == 0);
static_assert(offsetof(MOXEventActiveObjectListener, stoppedParam) == 8);
static_assert(offsetof(MOXEventActiveObjectListener, onStarted) == 16);
static_assert(offsetof(MOXEventActiveObjectListener, startedParam) == 24);
static_assert(offsetof(MOXEventActiveObjectListener, onBeforeCleanup) == 32);
static_assert(offsetof(MOXEventThreadSettings, options) == 8);
static_assert(offsetof(MOXEventThreadSettings, cpuBitmap) == 12);

// Generators begin with their posting function; the database is the first
// field of an active database.
static_assert(offsetof(MOXEventActiveGenerator, postEvent) == 0);
static_assert(offsetof(MOXEventPassiveGenerator, postEvent) == 0);
static_assert(offsetof(MOXEventActiveDatabase, database) == 0);
static_assert(offsetof(MOXEventActiveGeneratorProperty, eventGrowth) == 0);
static_assert(offsetof(MOXEventActiveGeneratorProperty, eventTimeout) == 16);
static_assert(offsetof(MOXEventPassiveGeneratorProperty, eventTimeout) == 16);

TEST(EventLayout, RecordsMatchTheirLayouts) {
    SUCCEED();
}
