/* pavo_peer_signals.c: the --sigprof option (pavo_peer_signals.h). */
#define _GNU_SOURCE
#include "pavo_peer_signals.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* 0 means the option was not given: start and stop then return at once. */
static int g_periodUs;
static int g_spread = SIGPROF; /* what the thread sends */
static _Atomic int g_signalsStop;
static _Atomic unsigned long g_sent;
static _Atomic unsigned long g_handled;
static pthread_t g_thread;
static int g_threadStarted;

static void countSignal(int signal) {
    (void)signal;
    /* Several threads can be in the handler at once, hence the atomic count; taking a lock or
       calling stdio here could deadlock with the code that was interrupted. */
    g_handled++;
}

int PeerSignals_isOption(const char *a) {
    return strcmp(a, "--sigprof") == 0;
}

int PeerSignals_parse(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        return 0;
    }
    char *end = NULL;
    const long value = strtol(argv[*i + 1], &end, 10);
    if (end == argv[*i + 1] || value < 1 || value > 1000000) {
        return 0;
    }
    if (strcmp(end, ":int") == 0) {
        g_spread = SIGINT;
    } else if (*end != '\0') {
        return 0;
    }
    g_periodUs = (int)value;
    *i += 1;
    return 1;
}

static void *spread(void *unused) {
    (void)unused;
    const pid_t self = (pid_t)syscall(SYS_gettid);
    const struct timespec period = {0, (long)g_periodUs * 1000L};
    while (!g_signalsStop) {
        /* Opened anew each round, so that threads made since the last one get the signal too. */
        DIR *tasks = opendir("/proc/self/task");
        if (tasks == NULL) {
            return NULL;
        }
        const struct dirent *e;
        while ((e = readdir(tasks)) != NULL) {
            const pid_t tid = (pid_t)atoi(e->d_name);
            /* "." and ".." turn into 0 and are skipped, as is this thread. A thread that ended
               after it was listed makes tgkill fail and is not counted. */
            if (tid > 0 && tid != self && syscall(SYS_tgkill, getpid(), tid, g_spread) == 0) {
                g_sent++;
            }
        }
        closedir(tasks);
        (void)nanosleep(&period, NULL);
    }
    return NULL;
}

int PeerSignals_start(void) {
    if (g_periodUs == 0) {
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no SA_RESTART: interrupted calls fail with EINTR */
    const struct itimerval timer = {{0, g_periodUs}, {0, g_periodUs}};
    /* The handler goes in before the timer starts, because the default action of SIGPROF ends the
       process. */
    if (sigaction(SIGPROF, &action, NULL) != 0 || sigaction(g_spread, &action, NULL) != 0 ||
        setitimer(ITIMER_PROF, &timer, NULL) != 0) {
        perror("sigprof");
        return 0;
    }
    /* Threads made from now on, the library's among them, start with it. */
    if (pthread_create(&g_thread, NULL, spread, NULL) != 0) {
        fprintf(stderr, "sigprof: no thread\n");
        return 0;
    }
    g_threadStarted = 1;
    return 1;
}

void PeerSignals_stop(void) {
    if (g_periodUs == 0) {
        return;
    }
    /* The handler is left in place: a signal still pending would otherwise take its default action
       and end the process. */
    const struct itimerval off = {{0, 0}, {0, 0}};
    (void)setitimer(ITIMER_PROF, &off, NULL);
    /* The thread looks at the flag once a round, so the join below waits for its current round and
       sleep. */
    g_signalsStop = 1;
    if (g_threadStarted) {
        pthread_join(g_thread, NULL);
        g_threadStarted = 0;
    }
    /* The two counts need not agree: the timer's signals are in handled but not in sent, and equal
       signals pending for one thread merge into one. */
    printf("sigprof sent=%lu handled=%lu\n", (unsigned long)g_sent, (unsigned long)g_handled);
}
