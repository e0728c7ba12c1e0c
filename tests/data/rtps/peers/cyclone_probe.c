/* A small Cyclone DDS peer for the RTPS captures: "pub" writes a keyed
 * topic reliably with transient-local durability and a history of one
 * sample per instance (so a late reader gets GAPs for the replaced ones),
 * a sample large enough to be fragmented, then disposes and unregisters;
 * "sub" joins late and takes what it is sent. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"
#include "probe.h"

static dds_qos_t *qos(void) {
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_durability(q, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(q, DDS_HISTORY_KEEP_LAST, 1);
    return q;
}

static void writeSample(dds_entity_t writer, int32_t id, uint32_t size) {
    static unsigned char blob[20000];
    Probe_Sample s;
    memset(blob, (int)id, sizeof(blob));
    s.id = id;
    s.blob._buffer = blob;
    s.blob._length = size;
    s.blob._maximum = size;
    s.blob._release = false;
    if (dds_write(writer, &s) < 0) {
        fprintf(stderr, "write failed\n");
    }
}

int main(int argc, char **argv) {
    const int pub = argc > 1 && strcmp(argv[1], "pub") == 0;
    dds_entity_t participant = dds_create_participant(DDS_DOMAIN_DEFAULT, NULL, NULL);
    dds_entity_t topic = dds_create_topic(participant, &Probe_Sample_desc, "ProbeTopic", NULL, NULL);
    dds_qos_t *q = qos();
    if (participant < 0 || topic < 0) {
        fprintf(stderr, "cannot create the participant or topic\n");
        return 1;
    }
    if (pub) {
        dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
        for (uint32_t i = 0; i < 6; ++i) {
            writeSample(writer, 1, 16 + 4 * i);
        }
        writeSample(writer, 2, 20000);
        writeSample(writer, 3, 32);
        dds_sleepfor(DDS_MSECS(1500));
        Probe_Sample key = {1, {0, 0, NULL, false}};
        dds_dispose(writer, &key);
        key.id = 2;
        dds_unregister_instance(writer, &key);
        dds_sleepfor(DDS_MSECS(1500));
    } else {
        dds_entity_t reader = dds_create_reader(participant, topic, q, NULL);
        int taken = 0;
        for (int round = 0; round < 30; ++round) {
            void *samples[8] = {NULL};
            dds_sample_info_t infos[8];
            const int n = dds_take(reader, samples, infos, 8, 8);
            if (n > 0) {
                taken += n;
                dds_return_loan(reader, samples, n);
            }
            dds_sleepfor(DDS_MSECS(100));
        }
        printf("taken %d\n", taken);
    }
    dds_delete_qos(q);
    dds_delete(participant);
    return 0;
}
