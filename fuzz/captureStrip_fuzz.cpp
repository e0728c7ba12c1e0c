// The capture formatter over arbitrary messages: stripping walks submessage
// lengths read from the message and must stay inside both the gather list
// and the room it is given; a formatted frame must fit the size estimate its
// queue message was reserved with.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "log/log_mask.h"
#include "netio_cap/netio_cap_formatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    MOXNetioCapLog_g_instrumentationMask = 0;
    const uint32_t mask = data[0] & 0x3;
    const size_t split = data[1] % (size - 1);
    // Exact-size copies so that any read past either buffer is caught.
    std::vector<char> first(data + 2, data + 2 + split);
    std::vector<char> second(data + 2 + split, data + size);
    REDABuffer buffers[2] = {
        {static_cast<int32_t>(first.size()), first.empty() ? nullptr : first.data()},
        {static_cast<int32_t>(second.size()), second.empty() ? nullptr : second.data()}};
    const MOXNetioCapBufferList list{2, buffers};
    const int32_t room = static_cast<int32_t>(size % 97 + 8);
    std::vector<unsigned char> out(static_cast<size_t>(room));
    int32_t copied = -1;
    if (MOXNetioCapFormatterTransformations_stripUserDataAndCopy(out.data(), &copied, room, mask,
                                                                 &list) &&
        (copied < 0 || copied > room)) {
        __builtin_trap();
    }
    const int32_t estimate = MOXNetioCapPcapFormatter_getRtpsFrameSize(&list, &list, nullptr);
    std::vector<uint32_t> frame(static_cast<size_t>(estimate) / 4 + 1);
    auto *message = reinterpret_cast<MOXNetioCapQueuedFrame *>(frame.data());
    const MOXNtpTime time{1, 2};
    MOXNetioCapTransportContext context{};
    context.transport_classid = 1;
    const uint32_t prefix[3] = {1, 2, 3};
    if (MOXNetioCapPcapFormatter_getRtpsFrame(message, &list, &list, nullptr, &time, &context,
                                              prefix, mask, MOX_NETIO_CAP_DIRECTION_IN) &&
        (message->length <= 0 ||
         static_cast<size_t>(message->length) + sizeof(MOXNetioCapQueuedFrame) >
             static_cast<size_t>(estimate))) {
        __builtin_trap();
    }
    return 0;
}
