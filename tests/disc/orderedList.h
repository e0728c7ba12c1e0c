// A received discovery parameter list written field by field in the byte
// order asked for: one description gives the PL_CDR_LE and the PL_CDR_BE
// form of the same content. Words and shorts follow the order; octets
// (GUIDs, addresses, versions, vendor ids, booleans) go as they are; a
// string is its length word, its characters and the terminator. Fields are
// aligned to their size from the start of the body, as CDR does.
#ifndef PAVO_TESTS_DISC_ORDERED_LIST_H
#define PAVO_TESTS_DISC_ORDERED_LIST_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "rtps_wire/wire.hpp"

namespace pavo::test {

class OrderedList {
  public:
    explicit OrderedList(bool little)
        : little_(little), bytes_{0x00,
                                  static_cast<unsigned char>(little ? DISC_ENCAPSULATION_PL_CDR_LE
                                                                    : DISC_ENCAPSULATION_PL_CDR_BE),
                                  0x00, 0x00} {}

    // Starts a parameter; its length is set by end().
    OrderedList &begin(uint16_t id) {
        align(4);
        put(id, 2);
        lengthAt_ = bytes_.size();
        put(0, 2);
        return *this;
    }
    OrderedList &u16(uint16_t v) {
        align(2);
        put(v, 2);
        return *this;
    }
    OrderedList &u32(uint32_t v) {
        align(4);
        put(v, 4);
        return *this;
    }
    OrderedList &octets(std::initializer_list<unsigned char> v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    OrderedList &guid(uint32_t host, uint32_t app, uint32_t instance, uint32_t object) {
        for (uint32_t w : {host, app, instance, object}) {
            octets({static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                    static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)});
        }
        return *this;
    }
    OrderedList &string(const char *text) {
        const size_t n = std::strlen(text) + 1;
        u32(static_cast<uint32_t>(n));
        bytes_.insert(bytes_.end(), text, text + n);
        return *this;
    }
    // An IPv4 locator {kind 1, port, address}.
    OrderedList &locator(uint32_t port, std::initializer_list<unsigned char> ipv4) {
        u32(1).u32(port);
        for (int i = 0; i < 12; ++i) {
            bytes_.push_back(0);
        }
        return octets(ipv4);
    }
    // Pads the parameter to 4 and sets its length.
    OrderedList &end() {
        align(4);
        const auto length = static_cast<uint16_t>(bytes_.size() - lengthAt_ - 2);
        store(lengthAt_, length, 2);
        return *this;
    }
    // One parameter of one word, or of two (a duration).
    OrderedList &word(uint16_t id, uint32_t v) { return begin(id).u32(v).end(); }
    OrderedList &duration(uint16_t id, uint32_t seconds, uint32_t fraction) {
        return begin(id).u32(seconds).u32(fraction).end();
    }
    std::vector<unsigned char> done() {
        begin(pavo::rtps::kPidSentinel);
        return bytes_;
    }

  private:
    void align(size_t n) {
        while ((bytes_.size() - 4) % n != 0) {
            bytes_.push_back(0);
        }
    }
    void put(uint32_t v, int size) {
        bytes_.resize(bytes_.size() + static_cast<size_t>(size));
        store(bytes_.size() - static_cast<size_t>(size), v, size);
    }
    void store(size_t at, uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = little_ ? 8 * i : 8 * (size - 1 - i);
            bytes_[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> shift);
        }
    }
    bool little_;
    std::vector<unsigned char> bytes_;
    size_t lengthAt_ = 0;
};

// A publication with one parameter per policy a peer commonly sends, with
// values that change when a word is read in the wrong order. The writer is
// object 0x102 of the participant given.
inline std::vector<unsigned char> publicationList(bool little, uint32_t host, uint32_t app,
                                                  uint32_t instance) {
    OrderedList l(little);
    l.begin(DISC_PID_PARTICIPANT_GUID).guid(host, app, instance, DISC_PARTICIPANT_OBJECT_ID).end();
    l.begin(DISC_PID_ENDPOINT_GUID).guid(host, app, instance, 0x102).end();
    l.begin(DISC_PID_PROTOCOL_VERSION).octets({2, 5}).end();
    l.begin(DISC_PID_VENDOR_ID).octets({1, 1}).end();
    l.begin(DISC_PID_TOPIC_NAME).string("Square").end();
    l.begin(DISC_PID_TYPE_NAME).string("ShapeType").end();
    l.begin(DISC_PID_RELIABILITY).u32(2).u32(0x00000102).u32(0x80000000).end();
    l.word(DISC_PID_DURABILITY, 1);
    l.duration(DISC_PID_DEADLINE, 0x00010203, 0x40000000);
    l.duration(DISC_PID_LATENCY_BUDGET, 3, 0x00000100);
    l.begin(DISC_PID_LIVELINESS).u32(1).u32(0x00000201).u32(0x20000000).end();
    l.word(DISC_PID_OWNERSHIP, 1);
    l.word(DISC_PID_OWNERSHIP_STRENGTH, 0x01020304);
    l.word(DISC_PID_DESTINATION_ORDER, 1);
    l.duration(DISC_PID_LIFESPAN, 0x00000301, 0);
    l.begin(DISC_PID_PRESENTATION).u32(1).octets({1, 0}).end();
    l.begin(DISC_PID_PARTITION).u32(2).string("one").string("second").end();
    l.begin(DISC_PID_USER_DATA).u32(5).octets({1, 2, 3, 4, 5}).end();
    l.begin(DISC_PID_TOPIC_DATA).u32(2).octets({9, 8}).end();
    l.begin(DISC_PID_GROUP_DATA).u32(1).octets({7}).end();
    l.begin(DISC_PID_UNICAST_LOCATOR).locator(0x00011CF3, {10, 1, 2, 3}).end();
    // XCDR2 and XCDR, then the compression ids (zlib)
    l.begin(DISC_PID_DATA_REPRESENTATION).u32(2).u16(2).u16(0).u32(1).end();
    l.begin(DISC_PID_PROPERTY_LIST).u32(1).string("a.b").string("c").end();
    l.begin(DISC_PID_ENTITY_NAME).string("writer").end();
    l.begin(DISC_PID_DURABILITY_SERVICE)
        .u32(0)
        .u32(0x01000000)
        .u32(1)
        .u32(0x00000102)
        .u32(0x01020304)
        .u32(0x00000203)
        .u32(0x00000304)
        .end();
    return l.done();
}

} // namespace pavo::test

#endif
