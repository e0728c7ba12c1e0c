// A gathered message (header, submessage header, payload) sent through the
// network sender to a UDPv4 destination on loopback and received through the
// network receiver, beside plain sendmsg/recvmsg of the same three buffers on
// two sockets, by message size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include "netio/netio_configurator.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpv4.h"

namespace {

// Network assembles a configurator, a UDPv4 plugin, a sender and a receiver in one process and
// points the sender at the receiver's own loopback port. Message supplies the same three buffers
// to both benchmarks. Each loop sends one message and receives it on the same thread before
// sending the next, so a figure is a full round through send and receive and not a one-way rate.
// The library side uses this fixed port, while the raw side lets the system pick one.
constexpr int32_t kPort = 17420;

// The three buffers of one message of the given size.
struct Message {
    std::vector<char> header = std::vector<char>(20, 'h');
    std::vector<char> submessage = std::vector<char>(24, 's');
    std::vector<char> payload;
    // The size is that of the whole message: 64 leaves 64 - 20 - 24 = 20 octets of payload. It
    // must be at least 44, as the subtraction is unsigned and would wrap to a huge value below
    // that.
    explicit Message(size_t size) : payload(size - 44, 'p') {}
    REDABuffer buffers[3];
    // Returns pointers into this object's vectors, so the Message must outlive the use of the
    // result and its vectors must not be resized meanwhile.
    const REDABuffer *gather() {
        buffers[0] = {static_cast<int32_t>(header.size()), header.data()};
        buffers[1] = {static_cast<int32_t>(submessage.size()), submessage.data()};
        buffers[2] = {static_cast<int32_t>(payload.size()), payload.data()};
        return buffers;
    }
};

// The member initialisers run in declaration order, and worker, areas and database each use
// members above them, so the order of these declarations matters. The constructor body then builds
// what depends on the database.
struct Network {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(256);
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "bench");
    REDAExclusiveArea *databaseArea = REDAWorkerFactory_createExclusiveAreaEx(factory, 100, "db");
    REDAExclusiveArea *configuratorArea =
        REDAWorkerFactory_createExclusiveAreaEx(factory, 40, "configurator");
    REDAExclusiveArea *senderArea = REDAWorkerFactory_createExclusiveAreaEx(factory, 41, "sender");
    REDAExclusiveArea *receiverArea =
        REDAWorkerFactory_createExclusiveAreaEx(factory, 42, "receiver");
    REDADatabase *database = REDADatabase_new(factory, databaseArea, nullptr, worker);
    MOXNetioConfigurator *configurator = nullptr;
    PAVO_Transport_Plugin *udp = nullptr;
    MOXNetioSender *sender = nullptr;
    MOXNetioReceiver *receiver = nullptr;
    REDAWeakReference destination = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;

    Network() {
        const MOXNetioConfiguratorConcurrency areas = {configuratorArea, senderArea, receiverArea};
        configurator =
            MOXNetioConfigurator_newWithConcurrency(nullptr, database, &areas, nullptr, worker);
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        // 1 << 20 = 1048576 octets for each direction, the same request as the raw sockets make,
        // so buffer size does not separate the two results.
        p.send_socket_buffer_size = 1 << 20;
        p.recv_socket_buffer_size = 1 << 20;
        udp = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        const MOXNetioAliasList none{};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        // Fills handle, which both routes below refer to, so the plugin must be installed before
        // the routes are added.
        MOXNetioConfigurator_installTransportPlugin(configurator, &handle, udp, &none, nullptr,
                                                    worker);
        const MOXNetioAddressFilter everything{};
        MOXNetioConfigurator_addDestinationRoute(configurator, 0, &everything, &handle, nullptr,
                                                 worker);
        MOXNetioConfigurator_addEntryportRoute(configurator, &everything, &handle, worker);
        sender = MOXNetioSender_new(nullptr, database, nullptr, configurator, nullptr, worker);
        receiver = MOXNetioReceiver_new(nullptr, database, nullptr, configurator, nullptr, nullptr,
                                        worker);
        // One locator serves as the receiver's entry port and as the sender's destination, which
        // is what closes the loop. In the 16-octet address the IPv4 part sits in octets 12 to 15;
        // setting the first and last of these gives the loopback address.
        MOXNetioLocatorInfo info{};
        MOXNetioLocator_initialize(&info.locator);
        info.locator.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        info.locator.address.network_ordered_value[12] = 127;
        info.locator.address.network_ordered_value[15] = 1;
        info.locator.port = kPort;
        MOXNetioReceiver_addEntryport(receiver, &entryport, &resource, &info, worker);
        // Uses the resource reference that addEntryport has just filled in; the receive loop later
        // reads from that same resource.
        MOXNetioReceiver_bindResource(receiver, &resource, worker, worker);
        MOXNetioSender_addDestination(sender, nullptr, nullptr, nullptr, 0, &destination, nullptr,
                                      &info, 1, worker);
    }
    // First gives back the destination, entry port and resource, then shuts down receiver, sender
    // and configurator, and only then cleans up the database and deletes the objects. The plugin
    // is deleted after the configurator in which it was installed, through its own function
    // pointer. The factory goes last, because the worker passed to the calls before it comes from
    // there.
    ~Network() {
        MOXNetioSender_removeDestination(sender, nullptr, &destination, worker);
        MOXNetioReceiver_removeEntryport(receiver, &entryport, worker);
        MOXNetioReceiver_returnLoanAndDisownResource(receiver, &resource, nullptr, worker);
        MOXNetioReceiver_preShutdownWakeup(receiver, worker);
        MOXNetioReceiver_shutdown(receiver, worker);
        MOXNetioSender_shutdown(sender, worker);
        MOXNetioConfigurator_shutdown(configurator, worker);
        REDADatabase_cleanup(database, nullptr, worker);
        MOXNetioReceiver_delete(receiver, worker);
        MOXNetioSender_delete(sender, worker);
        MOXNetioConfigurator_delete(configurator, worker);
        udp->delete_cEA(udp, worker);
        REDADatabase_delete(database, worker);
        REDAWorkerFactory_delete(factory);
    }
    // A copy would run the same teardown on the same pointers a second time.
    Network(const Network &) = delete;
    Network &operator=(const Network &) = delete;
};

void BM_SenderReceiver(benchmark::State &state) {
    Network net;
    Message message(static_cast<size_t>(state.range(0)));
    const REDABuffer *gather = message.gather();
    // 65536 octets hold the largest message sent here, 65000, in one piece.
    std::vector<char> in(65536);
    const REDABuffer into{static_cast<int32_t>(in.size()), in.data()};
    for (auto _ : state) {
        MOXNetioSender_send(net.sender, nullptr, &net.destination, 1, gather, 3, 0, nullptr,
                            net.worker);
        MOXNetioReceivedMessage received{};
        // Receives through a copy, so net.resource keeps the value that the destructor hands back.
        REDAWeakReference resource = net.resource;
        if (MOXNetioReceiver_receiveFast(net.receiver, &received, &resource, &into, net.worker) !=
            1) {
            // The break has to follow, since SkipWithError alone does not end the loop. It also
            // skips returnLoan, as there is no received message to return.
            state.SkipWithError("nothing received");
            break;
        }
        benchmark::DoNotOptimize(received.buffer.length);
        // Gives the message back before the next receive, so loans do not pile up over the
        // iterations.
        MOXNetioReceiver_returnLoan(net.receiver, &resource, &received, net.worker);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawSendmsgRecvmsg(benchmark::State &state) {
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    const int in = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 1 << 20;
    setsockopt(out, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the system chooses a free one. getsockname then
    // writes it into the same variable, which from there on serves as the destination of the
    // sends.
    bind(in, reinterpret_cast<sockaddr *>(&to), sizeof to);
    socklen_t length = sizeof to;
    getsockname(in, reinterpret_cast<sockaddr *>(&to), &length);
    Message message(static_cast<size_t>(state.range(0)));
    const REDABuffer *gather = message.gather();
    // Describes the same three buffers as the library's send, so the kernel gathers them here too.
    // They are set up once, outside the timed loop.
    iovec parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i] = {gather[i].pointer, static_cast<size_t>(gather[i].length)};
    }
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        msghdr send{};
        send.msg_name = &to;
        send.msg_namelen = sizeof to;
        send.msg_iov = parts;
        send.msg_iovlen = 3;
        sendmsg(out, &send, 0);
        // The source address is requested as well, so the raw receive includes the cost of
        // returning it.
        sockaddr_in from{};
        iovec into{buffer.data(), buffer.size()};
        msghdr receive{};
        receive.msg_name = &from;
        receive.msg_namelen = sizeof from;
        receive.msg_iov = &into;
        receive.msg_iovlen = 1;
        // With flags 0 the call blocks until a datagram is there. As each send is followed by one
        // receive, at most one datagram is waiting at a time.
        benchmark::DoNotOptimize(recvmsg(in, &receive, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    close(out);
    close(in);
}

// 65000 stands for 64 KiB: the largest UDPv4 payload is 65507 bytes.
BENCHMARK(BM_SenderReceiver)->Arg(64)->Arg(1024)->Arg(65000);
// The sizes repeat those of BM_SenderReceiver, so each library figure has a raw one to set against
// it.
BENCHMARK(BM_RawSendmsgRecvmsg)->Arg(64)->Arg(1024)->Arg(65000);

} // namespace

BENCHMARK_MAIN();
