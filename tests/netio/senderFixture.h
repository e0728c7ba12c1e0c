// A network sender over the configurator fixture, and a transport plugin that
// counts what the sender asks of its send resources.
#ifndef netio_senderFixture_h
#define netio_senderFixture_h
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netio/netio_sender.h"
#include "netioFixture.h"
#include "support/logCapture.h"

namespace netiotest {

// The record is first: the plugin pointer is the object's.
struct SendPlugin {
    PAVO_Transport_Plugin plugin{};
    PAVO_Transport_Property_t property{};
    // A resource is shared by every later destination of the same port.
    bool sharesByPort = true;
    // Makes create return 0 before any id is handed out, so a refused create leaves creates,
    // nextResource and portOf as they were.
    bool createFails = false;
    bool sendFails = false;
    bool recordSends = true; // off for sends from several threads
    // Raised by send before recordSends is looked at, and atomic because with recording off it is
    // the one member that sends on several threads write to.
    std::atomic<int> sendCount{0};
    int creates = 0, shares = 0, unshares = 0, destroys = 0;
    struct Send {
        PAVO_Transport_Address_t address;
        int32_t port;
        int32_t priority;
        std::vector<std::string> buffers;
        intptr_t resource;
    };
    std::vector<Send> sends;
    // Written at create and left in place at destroy. Ids are not reused, so an old entry cannot
    // be taken for a newer resource.
    std::map<intptr_t, int32_t> portOf; // resource -> port
    // Starts at 1 so that no resource is a null pointer. Tests name resources by this order: the
    // first create gives 1, the next 2.
    intptr_t nextResource = 1;

    // The callbacks are captureless lambdas because the plugin table holds plain function
    // pointers; those that need state get back to this object through self().
    SendPlugin(int32_t classId, int32_t messageSizeMax, int32_t gatherMax) {
        property.classid = classId;
        property.address_bit_count = 128;
        property.message_size_max = messageSizeMax;
        property.gather_send_buffer_count_max = gatherMax;
        plugin.property = &property;
        plugin.get_class_name_cEA = [](PAVO_Transport_Plugin *) -> const char * {
            return "sendtest";
        };
        plugin.create_sendresource_srEA =
            [](PAVO_Transport_Plugin *p, PAVO_Transport_SendResource_t *out,
               const PAVO_Transport_Address_t *, int32_t port, int32_t) -> int {
            SendPlugin &s = self(p);
            if (s.createFails) {
                return 0;
            }
            ++s.creates;
            // The id itself travels as the resource pointer. Nothing is allocated behind it, so it
            // may be compared and cast back but not dereferenced.
            const intptr_t id = s.nextResource++;
            s.portOf[id] = port;
            *out = reinterpret_cast<void *>(id);
            return 1;
        };
        plugin.share_sendresource_srEA =
            [](PAVO_Transport_Plugin *p, const PAVO_Transport_SendResource_t *r,
               const PAVO_Transport_Address_t *, int32_t port, int32_t) -> int {
            SendPlugin &s = self(p);
            // The port decides; address and priority are ignored. A resource created for 7410 is
            // shared with a second peer at 7410 and refused for one at 7411, which then gets a
            // create of its own.
            if (!s.sharesByPort || s.portOf[reinterpret_cast<intptr_t>(*r)] != port) {
                return 0;
            }
            ++s.shares;
            return 1;
        };
        plugin.unshare_sendresource_srEA =
            [](PAVO_Transport_Plugin *p, const PAVO_Transport_SendResource_t *,
               const PAVO_Transport_Address_t *, int32_t, int32_t) -> int {
            ++self(p).unshares;
            return 1;
        };
        plugin.destroy_sendresource_srEA = [](PAVO_Transport_Plugin *p,
                                              const PAVO_Transport_SendResource_t *) {
            ++self(p).destroys;
        };
        plugin.send = [](PAVO_Transport_Plugin *p, const PAVO_Transport_SendResource_t *r,
                         const PAVO_Transport_Address_t *address, int32_t port, int32_t priority,
                         const REDABuffer *buffers, int32_t count, REDAWorker *) -> int {
            SendPlugin &s = self(p);
            ++s.sendCount;
            if (!s.recordSends) {
                return 1;
            }
            Send one{*address, port, priority, {}, reinterpret_cast<intptr_t>(*r)};
            for (int32_t i = 0; i < count; ++i) {
                one.buffers.emplace_back(buffers[i].pointer,
                                         static_cast<size_t>(buffers[i].length));
            }
            s.sends.push_back(one);
            return s.sendFails ? 0 : 1;
        };
    }
    // A copy's plugin.property would still point into the object it was copied from.
    SendPlugin(const SendPlugin &) = delete;
    SendPlugin &operator=(const SendPlugin &) = delete;
    PAVO_Transport_Plugin *get() { return &plugin; }
    static SendPlugin &self(PAVO_Transport_Plugin *p) { return *reinterpret_cast<SendPlugin *>(p); }
};

inline MOXNetioLocatorInfo info(int32_t kind, const PAVO_Transport_Address_t &a, uint32_t port) {
    MOXNetioLocatorInfo i{};
    i.locator = locator(kind, a, port);
    return i;
}

class SenderFixture : public ConfiguratorFixture {
  protected:
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        stoppedListener_.onStopped = [](MOXNetioSender *, void *param, REDAWorker *) {
            ++*static_cast<int *>(param);
        };
        stoppedListener_.param = &senderStopped_;
        sender_ = MOXNetioSender_new(nullptr, env_.database(), &stoppedListener_, configurator_,
                                     nullptr, worker_);
        ASSERT_NE(sender_, nullptr);
    }
    void TearDown() override {
        // Null when SetUp could not create the sender, or when a test has shut it down and deleted
        // it itself.
        if (sender_ != nullptr) {
            // Shutdown, cleanup and delete keep this order: the stopped count is read after
            // cleanup() and while the sender still exists, and the configurator it was built on is
            // torn down last.
            EXPECT_EQ(MOXNetioSender_shutdown(sender_, worker_), 1);
            cleanup();
            EXPECT_EQ(senderStopped_, 1);
            MOXNetioSender_delete(sender_, worker_);
        }
        ConfiguratorFixture::TearDown();
    }

    // Installs a plugin and adds a destination route to it, so that destinations of its class can
    // be served. The reference stays valid when more plugins are made, because the vector holds
    // pointers and not the objects.
    SendPlugin &makeSendPlugin(int32_t classId = PAVO_TRANSPORT_CLASSID_UDPv4,
                               int32_t messageSizeMax = 65507, int32_t gatherMax = 16) {
        sendPlugins_.push_back(std::make_unique<SendPlugin>(classId, messageSizeMax, gatherMax));
        SendPlugin &p = *sendPlugins_.back();
        const MOXNetioAliasList none = aliases("");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, p.get(),
                                                                &none, nullptr, worker_));
        EXPECT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle,
                                                             nullptr, worker_));
        return p;
    }

    // A refused add fails the test here but does not stop it, so tests that expect a refusal call
    // the sender directly.
    REDAWeakReference add(const MOXNetioLocatorInfo &i,
                          MOXNetioSenderDestinationGroup *group = nullptr, int addReference = 1) {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &handle,
                                                group, &i, addReference, worker_),
                  1);
        return handle;
    }

    int refCount(const REDAWeakReference &handle) {
        return MOXNetioSender_getLocatorRefCountFromWR(sender_, &handle, worker_);
    }

    int send(MOXNetioSenderDestinationGroup *group, const REDAWeakReference *handles, int count,
             const std::vector<std::string> &parts) {
        std::vector<REDABuffer> buffers;
        // The buffers point into the strings of parts, which therefore have to outlive the call.
        // Lengths leave out the terminating zero. The cast is needed because REDABuffer holds a
        // non-const pointer.
        for (const std::string &part : parts) {
            buffers.push_back({static_cast<int32_t>(part.size()), const_cast<char *>(part.data())});
        }
        return MOXNetioSender_send(sender_, group, handles, count, buffers.data(),
                                   static_cast<int>(buffers.size()), 0, nullptr, worker_);
    }

    // Destroyed with the fixture object, which is after TearDown, so the plugins outlive the
    // sender and the configurator that call them.
    std::vector<std::unique_ptr<SendPlugin>> sendPlugins_;
    MOXNetioSenderStoppedListener stoppedListener_{};
    int senderStopped_ = 0;
    MOXNetioSender *sender_ = nullptr;
};

} // namespace netiotest

#endif
