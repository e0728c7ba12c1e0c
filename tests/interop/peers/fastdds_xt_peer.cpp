// A Fast DDS writer or reader of pavo_peer's appendable xt::App
// (examples/pavo_peer_xt.h) built with that package's dynamic types, through
// its public C++ API, on the default transports (multicast discovery).
//   fastdds_xt_peer pub|sub VERSION [-n COUNT] [-t TIMEOUT_S] [-x 1|2] [--from VERSION]
//                   [-d DOMAIN]
// VERSION 1 is {long a; string s}, 2 adds double extra; -x sets the data
// representation (the package's default without it). The values of seq and
// the output lines are those of cyclonedds_xt_peer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fastdds/dds/core/policy/QosPolicies.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastrtps/types/DynamicDataFactory.h>
#include <fastrtps/types/DynamicDataPtr.h>
#include <fastrtps/types/DynamicPubSubType.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/types/DynamicTypeBuilderPtr.h>
#include <fastrtps/types/TypesBase.h>

using namespace eprosima::fastdds::dds;
namespace types = eprosima::fastrtps::types;

namespace {

// Sends or checks a counted run of samples whose string and double can be recomputed from their
// integer. main parses the options, builds the dynamic type, registers it and makes one reliable
// endpoint, then hands that endpoint to runPub or runSub, whose result becomes the exit code. The
// same DynamicType_ptr serves the registered type support and each data object, so the member ids
// 0, 1 and 2 given here must agree with those used by the setters and getters.
types::DynamicType_ptr appType(int version) {
    auto *f = types::DynamicTypeBuilderFactory::get_instance();
    types::DynamicTypeBuilder_ptr b(f->create_struct_builder());
    b->set_name("xt::App");
    b->add_member(0, "a", f->create_int32_type());
    b->add_member(1, "s", f->create_string_type());
    if (version == 2) {
        b->add_member(2, "extra", f->create_float64_type());
    }
    b->apply_annotation(types::ANNOTATION_EXTENSIBILITY_ID, "value",
                        types::EXTENSIBILITY_APPENDABLE);
    return b->build();
}

// parse overwrites from with the peer's own version before it reads the options, and
// representation 0 leaves the QoS untouched.
struct Options {
    bool pub = false;
    int version = 1;
    int count = 6;
    int timeoutS = 10;
    int representation = 0;
    int from = 0;
    int domain = 0;
};

// Options come in name and value pairs after the two positional arguments. An unknown name returns
// false, which makes main print the usage and exit with 1.
bool parse(int argc, char **argv, Options &o) {
    if (argc < 3) {
        return false;
    }
    o.pub = std::strcmp(argv[1], "pub") == 0;
    o.version = std::atoi(argv[2]);
    // Without --from, a reader expects samples from a writer of its own version.
    o.from = o.version;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "-n") {
            o.count = v;
        } else if (a == "-t") {
            o.timeoutS = v;
        } else if (a == "-x") {
            o.representation = v;
        } else if (a == "--from") {
            // For example, "sub 2 --from 1" reads with the three-member type but expects extra to
            // stay 0.
            o.from = v;
        } else if (a == "-d" && v >= 0 && v <= 232) {
            // 232 is the highest domain whose default RTPS ports fit in 16 bits: 7400 + 250 * 232
            // = 65400, while 233 would give 65650.
            o.domain = v;
        } else {
            return false;
        }
    }
    return (o.pub || std::strcmp(argv[1], "sub") == 0) && (o.version == 1 || o.version == 2);
}

using Clock = std::chrono::steady_clock;

int runPub(DataWriter *writer, const types::DynamicType_ptr &type, const Options &o) {
    const auto end = Clock::now() + std::chrono::seconds(o.timeoutS);
    PublicationMatchedStatus m;
    // The comma operator refreshes m before each test, so m still holds the latest count after the
    // loop.
    while ((writer->get_publication_matched_status(m), m.current_count == 0) &&
           Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m.current_count == 0) {
        std::printf("pub: nothing matched\n");
        return 1;
    }
    std::printf("matched %d\n", m.current_count);
    // The match is seen from the writer's side only; the pause gives the reader time to match in
    // turn before the first sample.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int written = 0;
    // seq 4 gives a = 13, s = "app 4" and, in version 2, extra = 4.5. runSub reverses this
    // arithmetic, so both must change together.
    for (uint32_t seq = 0; seq < static_cast<uint32_t>(o.count); ++seq) {
        types::DynamicData_ptr d(types::DynamicDataFactory::get_instance()->create_data(type));
        d->set_int32_value(static_cast<int32_t>(seq * 3u + 1u), 0);
        d->set_string_value("app " + std::to_string(seq), 1);
        if (o.version == 2) {
            d->set_float64_value(seq + 0.5, 2);
        }
        written += writer->write(d.get()) ? 1 : 0;
    }
    // This wait has its own limit of 5 s, apart from -t. Success needs both every write accepted
    // and every sample acknowledged.
    const bool acked = writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(5, 0)) ==
                       ReturnCode_t::RETCODE_OK;
    std::printf("pub: wrote %d samples%s\n", written, acked ? "" : " (not acknowledged)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return written == o.count && acked ? 0 : 1;
}

// The deadline covers the whole run, not each sample. It ends early once count valid samples have
// arrived, good or bad.
int runSub(DataReader *reader, const types::DynamicType_ptr &type, const Options &o) {
    const auto end = Clock::now() + std::chrono::seconds(o.timeoutS);
    int received = 0;
    int bad = 0;
    int matched = 0;
    while (received < o.count && Clock::now() < end) {
        SubscriptionMatchedStatus m;
        reader->get_subscription_matched_status(m);
        // Prints only when the number of matched writers changes, including a fall back to 0.
        if (m.current_count != matched) {
            matched = m.current_count;
            std::printf("matched %d\n", matched);
        }
        // A new object for each take keeps values of an earlier sample from showing through where
        // the writer's type lacks a member.
        types::DynamicData_ptr d(types::DynamicDataFactory::get_instance()->create_data(type));
        SampleInfo info;
        if (reader->take_next_sample(d.get(), &info) != ReturnCode_t::RETCODE_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Such a sample reports a change of instance state and carries no data, so it doesn't
        // count towards received.
        if (!info.valid_data) {
            continue;
        }
        int32_t a = 0;
        std::string s;
        double extra = 0.0;
        d->get_int32_value(a, 0);
        d->get_string_value(s, 1);
        if (o.version == 2) {
            d->get_float64_value(extra, 2);
        }
        // a = 13 gives (13 - 1) / 3 = 4, so s must be "app 4".
        const uint32_t seq = static_cast<uint32_t>(a - 1) / 3u;
        // extra carries a value only if both sides have the member. A version 2 reader of version
        // 1 samples expects the default 0, and a version 1 reader never fetches it.
        const double wantExtra = o.version == 2 && o.from == 2 ? seq + 0.5 : 0.0;
        const bool ok = s == "app " + std::to_string(seq) && extra == wantExtra;
        ++received;
        bad += ok ? 0 : 1;
        std::printf("recv seq=%u %s a=%d s=\"%s\" extra=%g\n", seq, ok ? "ok" : "BAD", a, s.c_str(),
                    extra);
    }
    std::printf("sub: received %d samples (expected %d), bad %d\n", received, o.count, bad);
    return received == o.count && bad == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s pub|sub 1|2 [-n COUNT] [-t TIMEOUT_S] [-x 1|2] "
                     "[--from VERSION] [-d DOMAIN]\n",
                     argv[0]);
        return 1;
    }
    // Line buffering makes each line appear at once even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const types::DynamicType_ptr type = appType(o.version);
    DomainParticipant *participant = DomainParticipantFactory::get_instance()->create_participant(
        o.domain, PARTICIPANT_QOS_DEFAULT);
    if (participant == nullptr) {
        return 2;
    }
    // The TypeSupport takes ownership of the new object.
    TypeSupport support(new types::DynamicPubSubType(type));
    // Both switches must be set before register_type, which consults them.
    support.get()->auto_fill_type_information(false);
    support.get()->auto_fill_type_object(false);
    if (support.register_type(participant) != ReturnCode_t::RETCODE_OK) {
        return 2;
    }
    Topic *topic = participant->create_topic("XtApp", support.get_type_name(), TOPIC_QOS_DEFAULT);
    DataRepresentationQosPolicy representation;
    if (o.representation == 1) {
        representation.m_value.push_back(XCDR_DATA_REPRESENTATION);
    } else if (o.representation == 2) {
        representation.m_value.push_back(XCDR2_DATA_REPRESENTATION);
    }
    // 2 remains the exit code when an endpoint can't be created; 1 means bad usage or a failed
    // run.
    int rc = 2;
    if (o.pub) {
        Publisher *publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT);
        DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
        qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        // Keep-all on both sides stops a newer sample from replacing one not yet delivered or
        // taken, which would leave the reader short of count.
        qos.history().kind = KEEP_ALL_HISTORY_QOS;
        if (o.representation != 0) {
            qos.representation() = representation;
        }
        DataWriter *writer = topic != nullptr ? publisher->create_datawriter(topic, qos) : nullptr;
        if (writer != nullptr) {
            rc = runPub(writer, type, o);
        }
    } else {
        Subscriber *subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT);
        DataReaderQos qos = DATAREADER_QOS_DEFAULT;
        qos.reliability().kind = RELIABLE_RELIABILITY_QOS;
        qos.history().kind = KEEP_ALL_HISTORY_QOS;
        if (o.representation != 0) {
            // A reader holds its representation list inside the type consistency policy, whereas
            // the writer has a policy of its own for it.
            qos.type_consistency().representation = representation;
        }
        DataReader *reader = topic != nullptr ? subscriber->create_datareader(topic, qos) : nullptr;
        if (reader != nullptr) {
            rc = runSub(reader, type, o);
        }
    }
    // The participant can't be deleted while it still contains endpoints or topics, so they go
    // first.
    participant->delete_contained_entities();
    DomainParticipantFactory::get_instance()->delete_participant(participant);
    return rc;
}
