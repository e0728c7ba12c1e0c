// The texts an enabling writer reads from its configuration: the buffer get,
// return and zero-copy modes of its encapsulations and its numeric
// properties. The first byte chooses 1 to 4 encapsulation ids per
// transport-specific entry, 1 to 3 installed transports and whether an
// all-transports entry is added; the rest, up to its first NUL, is split at
// line ends: the get mode, the return mode, the zero-copy value, then the
// values of the numeric writer keys in turn. Every call succeeds or fails
// with its log line, the lists stay within their lengths and the mode words
// only take the values a mode can have.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/pres_psWriterEnable.h"
#include "psService/PsWriterEnableI.h"

namespace {

using namespace pavo::pres::psService;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

const char *const kNumericKeys[] = {
    "dds.data_writer.protocol.max_inflight_sample_count",
    "dds.data_writer.initial_hb_epoch",
    "dds.data_writer.history.endianness",
    "dds.data_writer.protocol.multicast_repair_threshold",
    "dds.data_writer.protocol.dynamic_send_window_ratio_threshold",
    "dds.data_writer.auto_throttle.spin_low_threshold",
    "dds.data_writer.auto_throttle.spin_high_threshold",
    "dds.data_writer.auto_throttle.max_spin_time",
    "dds.data_writer.turbo_mode.max_flush_delay_microsec",
    "dds.data_writer.turbo_mode.max_data_bytes",
    "dds.xtypes.compliance_mask",
    "dds.data_writer.test.endpoint_link_event_delay",
};

// The lists of a writer whose entries give each of the transports its own
// ids (some shared), over the plugins of plugins.
void encapsulations(uint8_t shape, std::vector<PAVO_Transport_Plugin> &plugins,
                    PRESPsServiceWriterRW &rw, WriterEncapsulations &e) {
    const int idsPerEntry = 1 + (shape & 0x3);
    const int transports = 1 + ((shape >> 2) % 3);
    const bool allTransports = (shape & 0x20) != 0;
    static const uint16_t kIds[] = {1, 7, 0, 6, 9};
    plugins.assign(static_cast<size_t>(transports), PAVO_Transport_Plugin{});
    rw.transportEncapsulationCount = 0;
    for (int t = 0; t < transports; ++t) {
        PRESTransportEncapsulationProperty &p =
            rw.transportEncapsulations[rw.transportEncapsulationCount++];
        p.transportKey.transport = &plugins[static_cast<size_t>(t)];
        p.encapsulationCount = idsPerEntry;
        for (int i = 0; i < idsPerEntry; ++i) {
            p.encapsulations[i] = kIds[(t + i) % 5];
        }
    }
    if (allTransports) {
        PRESTransportEncapsulationProperty &p =
            rw.transportEncapsulations[rw.transportEncapsulationCount++];
        p.transportKey.allTransports = 1;
        p.encapsulationCount = 1;
        p.encapsulations[0] = 7;
    }
    MOXOsapiHeap_allocateArray(&e.transports, transports, PAVO_Transport_Plugin *);
    MOXOsapiHeap_allocateArray(&e.perTransport, transports, COMMENDTransportEncapsulationInfo);
    check(e.transports != nullptr && e.perTransport != nullptr);
    for (int t = 0; t < transports; ++t) {
        e.transports[t] = &plugins[static_cast<size_t>(t)];
    }
    e.transportCount = transports;
    if (buildEncapsulationLists(e, &rw, nullptr, nullptr)) {
        check(e.listLength >= 1 && e.listLength <= 5);
        for (int t = 0; t < transports; ++t) {
            check(e.perTransport[t].encapsulationCount >= 0 &&
                  e.perTransport[t].encapsulationCount <= COMMEND_TRANSPORT_ENCAPSULATION_MAX);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data + 1),
                           strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    const std::vector<std::string> parts = lines(text);
    auto rw = std::make_unique<PRESPsServiceWriterRW>();
    rw->reliability.kind = 2;
    rw->durability.kind = 1;
    std::vector<PAVO_Transport_Plugin> plugins;
    WriterEncapsulations e;
    encapsulations(data[0], plugins, *rw, e);

    // The three modes over the list.
    static const char *const kModeKeys[] = {
        "dds.data_writer.history.memory_manager.fast_pool.buffer_get_mode",
        "dds.data_writer.history.memory_manager.fast_pool.buffer_return_mode",
        "dds.data_writer.history.memory_manager.fast_pool.zero_copy"};
    std::vector<PRESProperty> entries;
    for (size_t i = 0; i < 3 && i < parts.size(); ++i) {
        entries.push_back(PRESProperty{const_cast<char *>(kModeKeys[i]),
                                       const_cast<char *>(parts[i].c_str()), 0});
    }
    for (size_t i = 3; i < parts.size() && i - 3 < std::size(kNumericKeys); ++i) {
        entries.push_back(PRESProperty{const_cast<char *>(kNumericKeys[i - 3]),
                                       const_cast<char *>(parts[i].c_str()), 0});
    }
    entries.push_back(PRESProperty{const_cast<char *>("dds.data_writer.auto_throttle.enable"),
                                   const_cast<char *>("true"), 0});
    entries.push_back(PRESProperty{const_cast<char *>("dds.data_writer.enable_turbo_mode"),
                                   const_cast<char *>("true"), 0});
    rw->property.properties =
        PRESSequenceProperty{static_cast<uint32_t>(entries.size()),
                             static_cast<uint32_t>(entries.size()), entries.data()};
    if (e.list != nullptr) {
        const int ok =
            PRESPsServiceHelper_getEncapsulationInfoFromProperties(e.list, e.listLength, rw.get());
        check(ok == 0 || ok == 1);
        for (int32_t i = 0; i < e.listLength; ++i) {
            check(e.list[i].getLazy == 0 || e.list[i].getLazy == 1);
            check(e.list[i].returnImmediate == 0 || e.list[i].returnImmediate == 1);
        }
    }

    // The numeric keys.
    PRESBatchQosPolicy batch{};
    PRESWriterHistoryDriverProperty driver{};
    PRESWriterHistoryDriverProperty_initialize(&driver);
    PRESPsWriterEnableProperties out{};
    const int ok = PRESPsService_readWriterEnableProperties(rw.get(), 0x102, 2, nullptr, &batch,
                                                            &driver, &out);
    check(ok == 0 || ok == 1);
    if (ok == 1) {
        const PRESPsWriterAutoThrottle &t = rw->writePath.autoThrottle;
        check(t.spinLowThreshold >= 0 && t.spinLowThreshold <= 100);
        // A high threshold put back to its default may stay below a low one.
        check(t.spinHighThreshold >= 0 && t.spinHighThreshold <= 100);
        check(t.maxSpinTime > 0);
        check(batch.maxFlushDelay.frac <= 0xFFFFFFFFu);
    }
    PRESWriterHistoryDriverProperty_finalize(&driver);
    return 0;
}
