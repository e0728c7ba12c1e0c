// The reliable-loop fixture: a participant on a passive facade with the
// mock clock and a UDPv4 transport on loopback, with the reliable writer and
// reader services; a loopback UDP peer that stands for a remote endpoint
// (what it receives is decoded), a link that relays datagrams between two
// ports by the test's rule (drop, duplicate, hold back), a scripted writer
// history behind the writer listeners and a recording reader behind the
// reader listeners. Endpoints are matched by hand.
#ifndef tests_support_reliableLoop_h
#define tests_support_reliableLoop_h
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commend/commend_facadeSend.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_srReaderService.h"
#include "commend/commend_srWriterService.h"
#include "mig/mig_generator.h"
#include "netio/netio_configurator.h"
#include "support/mockClock.h"
#include "support/workerDatabase.h"
#include "transport/transport_plugin.h"

namespace pavo::test {

// Area levels of a participant, in the order they are entered.
inline constexpr int kPubSubLevel = 30;
inline constexpr int kEndpointLevel = 34;
inline constexpr int kParticipantLevel = 36;
inline constexpr int kConfiguratorLevel = 40;

// A UDPv4 locator of 127.0.0.1.
MOXNetioLocator loopbackLocator(uint32_t port);

class ReliableParticipant {
  public:
    struct Options {
        uint32_t hostId = 0x0A0B0C01;
    };
    ReliableParticipant() : ReliableParticipant(Options{}) {}
    explicit ReliableParticipant(const Options &options);
    ~ReliableParticipant();
    ReliableParticipant(const ReliableParticipant &) = delete;
    ReliableParticipant &operator=(const ReliableParticipant &) = delete;

    bool ok() const { return writers_ != nullptr && readers_ != nullptr; }
    REDAWorker *worker() const { return env_.worker(); }
    REDADatabase *database() { return env_.database(); }
    REDAExclusiveArea *area(int level, const char *name) { return env_.area(level, name); }
    MockClock &clock() { return clock_; }
    // The installed UDPv4 transport plugin.
    PAVO_Transport_Plugin *udp() const { return udp_; }
    COMMENDFacade *facade() const { return facade_ != nullptr ? &facade_->parent : nullptr; }
    COMMENDWriterService *writers() const { return writers_; }
    COMMENDReaderService *readers() const { return readers_; }
    COMMENDSrReaderService *srr() const {
        return reinterpret_cast<COMMENDSrReaderService *>(readers_);
    }
    COMMENDSrWriterService *srw() const {
        return reinterpret_cast<COMMENDSrWriterService *>(writers_);
    }
    REDAExclusiveArea *endpointArea(const char *name) { return env_.area(kEndpointLevel, name); }
    MIGRtpsGuidPrefix prefix() const { return prefix_; }
    // Shuts the reader service down and deletes it before the facade goes.
    void deleteReaders();
    // Runs the due events; receives and handles one message.
    int fireEvents();
    int processMessage();
    // Hands a datagram to the participant's interpreter as if it had been
    // received.
    void deliver(const std::string &datagram);
    // The same on the given worker's receive context (one thread per worker).
    void deliver(const std::string &datagram, REDAWorker *worker);
    // Runs the due events on the given worker.
    int fireEvents(REDAWorker *worker);
    // A worker of the participant's factory for another thread.
    REDAWorker *newWorker(const char *name) { return env_.worker(name); }
    // The number of records of a table of the participant's database (-1
    // when there is no such table).
    int records(const char *table);

  private:
    WorkerDatabase env_;
    MockClock clock_;
    MIGRtpsGuidPrefix prefix_{};
    PAVO_Transport_Plugin *udp_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXNetioConfiguratorStoppedListener stopped_{};
    COMMENDPassiveFacade *facade_ = nullptr;
    COMMENDWriterService *writers_ = nullptr;
    COMMENDReaderService *readers_ = nullptr;
    char receiveBuffer_[65536];
};

// A loopback UDP socket on a port of its own.
class UdpPeer {
  public:
    UdpPeer();
    // A socket on the port (0: one of its own) of every address, joined to
    // the IPv4 multicast group on the loopback interface.
    UdpPeer(const char *multicastGroup, uint32_t port);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;
    uint32_t port() const { return port_; }
    // One datagram, or nothing after the time-out.
    bool receive(std::string &datagram, int timeoutMs = 500);
    // Every datagram that arrives within the time-out of the previous one.
    std::vector<std::string> drain(int timeoutMs = 100);
    bool sendTo(uint32_t port, const std::string &datagram);

  private:
    int socket_ = -1;
    uint32_t port_ = 0;
};

// Relays what arrives at its front port to a back port, and back, through a
// rule that sees every datagram and its direction and answers how many
// copies go on (0 drops, 2 duplicates); held datagrams go with release().
class Link {
  public:
    enum Direction { kForward, kBackward };
    using Rule = std::function<int(Direction, const std::string &)>;
    Link(uint32_t forwardTo, uint32_t backwardTo)
        : forwardTo_(forwardTo), backwardTo_(backwardTo) {}
    uint32_t frontPort() const { return front_.port(); }
    uint32_t backPort() const { return back_.port(); }
    Rule rule = [](Direction, const std::string &) { return 1; };
    // -1 from the rule holds the datagram until release().
    int pump(int timeoutMs = 50);
    void release();

  private:
    UdpPeer front_, back_;
    uint32_t forwardTo_, backwardTo_;
    std::vector<std::pair<Direction, std::string>> held_;
};

// Writes the datagrams to a capture file as UDP over IPv4 from
// 127.0.0.1:fromPort to 127.0.0.1:toPort; false when it cannot.
bool writeCapture(const std::string &path, const std::vector<std::string> &datagrams,
                  uint32_t fromPort, uint32_t toPort);
// The protocol analyser's full decode of a capture, with the port's traffic
// read as RTPS; nullopt when the analyser is not installed. With lines, only
// the lines that match that extended regular expression (grep -E).
std::optional<std::string> analyse(const std::string &path, uint32_t port,
                                   const std::string &lines = "");

// One ACKNACK of a datagram.
struct AckNack {
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    REDASequenceNumber base{};
    uint32_t numBits = 0;
    std::vector<uint32_t> bits;
    uint32_t count = 0;
    bool final = false;
    // The submessage id (ACKNACK, ACK_BATCH, ACK_SESSION) and its flags.
    uint8_t id = 0x06;
    uint8_t flags = 0;
    // The numbers the set lists.
    std::vector<uint32_t> listed() const;
};
// Every ACKNACK of an RTPS datagram (none for anything else).
std::vector<AckNack> decodeAckNacks(const std::string &datagram);
// The same with ACK_BATCH and ACK_SESSION as well.
std::vector<AckNack> decodeAllAckKinds(const std::string &datagram);

// One NACK_FRAG of a datagram.
struct NackFrag {
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    REDASequenceNumber sn{};
    uint32_t base = 0;
    uint32_t numBits = 0;
    std::vector<uint32_t> bits;
    uint32_t count = 0;
    // The fragment numbers the set lists.
    std::vector<uint32_t> listed() const;
};
std::vector<NackFrag> decodeNackFrags(const std::string &datagram);
// The submessage ids of an RTPS datagram, in order.
std::vector<uint8_t> submessageIds(const std::string &datagram);

// A writer history behind the writer sample and activity listeners:
// samples by sequence number, counted loans, a filter status and a directed
// reader per sample set by the test. A request for a number it does not hold
// finds nothing and moves the candidate to the next number held; a found
// sample moves it past itself. A sample added lazily is serialized on
// demand. Inline QoS buffers come from a pool of its own.
class ScriptedWriterHistory {
  public:
    explicit ScriptedWriterHistory(int inlineQosBufferSize = 256);
    ~ScriptedWriterHistory();
    ScriptedWriterHistory(const ScriptedWriterHistory &) = delete;
    ScriptedWriterHistory &operator=(const ScriptedWriterHistory &) = delete;
    const COMMENDWriterSampleListener *sampleListener() const { return &sample_; }
    const COMMENDWriterActivityListener *activityListener() const { return &activity_; }
    // Before any sample is added: inline QoS buffers of this size.
    void setInlineQosBufferSize(int size);
    void add(uint32_t sn, const std::string &payload, bool lazy = false);
    void remove(uint32_t sn) { samples_.erase(sn); }
    // The sample as the writer service gets it (NULL when not held).
    COMMENDWriterSample *sample(uint32_t sn);
    std::map<uint32_t, int> filterStatus;       // sn -> 1 passes, 0 filtered
    std::map<uint32_t, MIGRtpsGuid> directedTo; // sn -> the only reader
    int loansOut() const { return loans_; }
    int loansTaken() const { return taken_; }
    int serialized = 0;
    bool refuseSerialization = false;
    std::vector<std::string> calls;

  private:
    struct Entry {
        COMMENDWriterSample sample{};
        std::string payload;
        MIGGeneratorSerializedData data{};
    };
    static ScriptedWriterHistory &of(const void *listener);
    COMMENDWriterSampleListener sample_{};
    COMMENDWriterActivityListener activity_{};
    std::map<uint32_t, Entry> samples_;
    void *pool_ = nullptr;
    int loans_ = 0;
    int taken_ = 0;
};

// The submessages of an RTPS datagram the writer tests look at.
struct Submessage {
    uint8_t id = 0;
    uint8_t flags = 0;
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    REDASequenceNumber sn{};         // DATA; GAP start; HEARTBEAT first
    REDASequenceNumber last{};       // HEARTBEAT last; GAP list base
    uint32_t numBits = 0;            // GAP
    uint32_t firstWord = 0;          // GAP
    uint32_t count = 0;              // HEARTBEAT
    std::string inlineQos;           // DATA with the Q flag
    std::string payload;             // DATA
    MIGRtpsGuidPrefix destination{}; // of the INFO_DST before it
};
std::vector<Submessage> decodeSubmessages(const std::string &datagram);

// A reader behind the reader sample and activity listeners: accepts or
// rejects each number, reports a free count, hands out app acks.
class RecordingReader {
  public:
    RecordingReader();
    const COMMENDReaderSampleListener *sampleListener() const { return &sample_; }
    const COMMENDReaderActivityListener *activityListener() const { return &activity_; }
    std::set<uint32_t> rejected;
    int32_t freeCount = 0x7FFFFFFF;
    std::vector<uint32_t> accepted;
    std::vector<std::string> calls;
    int activeCalls = 0;

    // What each accepted sample carried.
    struct Sample {
        REDASequenceNumber sn{};
        REDASequenceNumber virtualSn{};
        std::string payload;
        std::string inlineQos;
        // The inline QoS as a listener reads it through the sample's stream:
        // its byte order (1 little-endian, 0 big-endian, -1 no stream) and
        // each parameter id with its first 4-octet word (0 when shorter), up
        // to the sentinel.
        int inlineQosLittleEndian = -1;
        std::vector<std::pair<uint16_t, uint32_t>> inlineQosRead;
        uint8_t flags = 0;
        bool hasTimestamp = false;
        MOXNtpTime timestamp{};
        int32_t reassembled = 0;
        uint32_t batchSampleCount = 0;
        int32_t reserved = 0;
        REDASequenceNumber firstUnreceived{};
    };
    std::vector<Sample> samples;
    // The reserved counts of every onNewData call, accepted or not.
    std::vector<int32_t> reservedCounts;
    // What onNewData leaves in the keep-reservation flag.
    int keepReservation = 0;
    // The reserved counts of onCommitData and onLostData, in order.
    std::vector<int32_t> commitReserved;
    std::vector<int32_t> lostReserved;
    // The highest announced numbers onFirstHeartbeat was given.
    std::vector<REDASequenceNumber> firstHeartbeats;
    // Answer HEARTBEATs later (onStateRequest: now + answerDelay).
    bool delayAnswers = false;
    MOXNtpTime answerDelay{0, 0x20000000};
    // onGetAppAck: fills the acknowledgement through fillAppAck when set and
    // returns appAckResult.
    int appAckResult = 1;
    std::function<void(MIGRtpsAppAck *)> fillAppAck;
    int appAckRequests = 0;
    // onAppAckConf: the virtual writers of each confirmation; appAckConfResult.
    int appAckConfResult = 1;
    std::vector<int32_t> appAckConfs;
    int hbVirtualCalls = 0;

  private:
    static RecordingReader &of(const void *listener);
    COMMENDReaderSampleListener sample_{};
    COMMENDReaderActivityListener activity_{};
};

} // namespace pavo::test

#endif
