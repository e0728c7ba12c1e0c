// A small Fast DDS peer for the RTPS captures, over UDPv4 only: "pub" writes
// ten small samples and two large ones (fragmented) reliably with
// transient-local durability; "sub" takes what it is sent.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

using namespace eprosima::fastdds::dds;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using eprosima::fastrtps::rtps::InstanceHandle_t;
using eprosima::fastrtps::rtps::SerializedPayload_t;

namespace {

// Runs one end of a publish and subscribe exchange of plain octet sequences, with the first
// argument choosing the writer and anything else the reader. Both ends share the participant setup
// and the hand-written BlobType, which turns a Blob into a payload and back, so the two always
// agree on topic and layout. The writer waits a while for a match, writes, then lingers before
// teardown; the reader polls for a fixed time and prints its count. This constant sets both the
// large sample size and the payload limit.
constexpr uint32_t kLargest = 100000;

// An unkeyed sequence of octets: a CDR little-endian header, a length, the octets.
struct Blob {
    std::vector<unsigned char> octets;
};

class BlobType : public TopicDataType {
  public:
    BlobType() {
        setName("ProbeBlob");
        // The 8 extra bytes are the 4-byte header and the 4-byte length, so the largest payload is
        // 100008 bytes. serialize, deserialize and the size provider all depend on the same 8.
        m_typeSize = kLargest + 8;
        m_isGetKeyDefined = false;
    }
    bool serialize(void *data, SerializedPayload_t *payload) override {
        const auto *blob = static_cast<Blob *>(data);
        const uint32_t n = static_cast<uint32_t>(blob->octets.size());
        // Checked before any copy, since the payload buffer is not grown here.
        if (n + 8 > payload->max_size) {
            return false;
        }
        const unsigned char header[4] = {0x00, 0x01, 0x00, 0x00};
        std::memcpy(payload->data, header, 4);
        // The length is copied in host byte order, which agrees with the little-endian header on a
        // little-endian host.
        std::memcpy(payload->data + 4, &n, 4);
        std::memcpy(payload->data + 8, blob->octets.data(), n);
        payload->length = n + 8;
        payload->encapsulation = CDR_LE;
        return true;
    }
    bool deserialize(SerializedPayload_t *payload, void *data) override {
        auto *blob = static_cast<Blob *>(data);
        uint32_t n = 0;
        // Without this check the unsigned subtraction below would wrap for a short payload and let
        // any length through.
        if (payload->length < 8) {
            return false;
        }
        std::memcpy(&n, payload->data + 4, 4);
        // Subtracting from the payload length avoids overflow: a received n of 0xFFFFFFFF plus 8
        // would wrap to 7 and pass. Extra bytes after the octets are accepted.
        if (n > payload->length - 8) {
            return false;
        }
        blob->octets.assign(payload->data + 8, payload->data + 8 + n);
        return true;
    }
    std::function<uint32_t()> getSerializedSizeProvider(void *data) override {
        // The lambda keeps only the pointer, so the blob must outlive it; the size is read when it
        // is called, giving 72 for 64 octets.
        return [data]() {
            return static_cast<uint32_t>(static_cast<Blob *>(data)->octets.size()) + 8;
        };
    }
    void *createData() override { return new Blob(); }
    void deleteData(void *data) override { delete static_cast<Blob *>(data); }
    bool getKey(void *, InstanceHandle_t *, bool) override { return false; }
};

DomainParticipant *participant() {
    DomainParticipantQos qos = PARTICIPANT_QOS_DEFAULT;
    // With the built-in transports off, the descriptor added below is the only one, and its
    // whitelist keeps traffic on the loopback interface.
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.push_back("127.0.0.1");
    qos.transport().user_transports.push_back(udp);
    return DomainParticipantFactory::get_instance()->create_participant(0, qos);
}

} // namespace

int main(int argc, char **argv) {
    const bool pub = argc > 1 && std::string(argv[1]) == "pub";
    DomainParticipant *p = participant();
    if (p == nullptr) {
        std::fprintf(stderr, "no participant\n");
        return 1;
    }
    // TypeSupport takes ownership of the type, so nothing here deletes it. Registration has to
    // come before the topic that refers to its name.
    TypeSupport type(new BlobType());
    type.register_type(p);
    Topic *topic = p->create_topic("ProbeBlobTopic", type.get_type_name(), TOPIC_QOS_DEFAULT);
    if (pub) {
        Publisher *publisher = p->create_publisher(PUBLISHER_QOS_DEFAULT);
        DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
        qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        qos.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
        // The type has no key, so all samples belong to one instance; keeping only the last would
        // drop the earlier ones for a late reader.
        qos.history().kind = KEEP_ALL_HISTORY_QOS;
        // A 100008-byte payload exceeds one UDP datagram and has to be fragmented, which the
        // asynchronous mode supports.
        qos.publish_mode().kind = ASYNCHRONOUS_PUBLISH_MODE;
        DataWriter *writer = publisher->create_datawriter(topic, qos);
        PublicationMatchedStatus matched{};
        // Waits at most 50 rounds of 100 ms, about 5 seconds, then writes even if no reader has
        // matched.
        for (int i = 0; i < 50 && matched.current_count == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            writer->get_publication_matched_status(matched);
        }
        Blob blob;
        for (int i = 0; i < 10; ++i) {
            blob.octets.assign(64, static_cast<unsigned char>(i));
            writer->write(&blob);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 2; ++i) {
            // The fills 0xA0 and 0xA1 tell the large samples apart from the small ones, filled
            // with 0 to 9.
            blob.octets.assign(kLargest, static_cast<unsigned char>(0xA0 + i));
            writer->write(&blob);
        }
        // Leaves time for queued fragments and resends, which stop once the writer is deleted.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        publisher->delete_datawriter(writer);
        p->delete_publisher(publisher);
    } else {
        Subscriber *subscriber = p->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
        DataReaderQos qos = DATAREADER_QOS_DEFAULT;
        qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        qos.durability().kind = TRANSIENT_LOCAL_DURABILITY_QOS;
        qos.history().kind = KEEP_ALL_HISTORY_QOS;
        DataReader *reader = subscriber->create_datareader(topic, qos);
        int taken = 0;
        Blob blob;
        SampleInfo info;
        for (int round = 0; round < 40; ++round) {
            // Drains everything available before sleeping; 40 rounds give a late sample about 4
            // seconds to arrive. Each successful take is counted without looking at
            // info.valid_data.
            while (reader->take_next_sample(&blob, &info) == ReturnCode_t::RETCODE_OK) {
                ++taken;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::printf("taken %d\n", taken);
        subscriber->delete_datareader(reader);
        p->delete_subscriber(subscriber);
    }
    // Endpoints go first, then the topic, then the participant, because Fast DDS refuses to delete
    // an entity still in use.
    p->delete_topic(topic);
    DomainParticipantFactory::get_instance()->delete_participant(p);
    return 0;
}
