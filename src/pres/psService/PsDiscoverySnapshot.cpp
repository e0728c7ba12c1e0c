// The text of the remote endpoints one local reader or writer discovered on
// its topic: the compatible ones with the state of their match, or the
// incompatible ones with the kind of incompatibility. The length-only call
// and the text call run the same code through one bounded writer.
#include <cstdio>
#include <cstring>

#include "PsServiceI.h"
#include "pavo/escape.hpp"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_qosTable.h"

namespace pavo::pres::psService {

namespace {

constexpr int kSnapshotCursor = 2;
constexpr uint32_t kLocatorTextSize = 1024;
constexpr int32_t kPartitionTextSize = 256;
constexpr const char *kSeparator =
    "\n----------------------------------------------------------------------------\n";

// Appends to the caller's NUL-terminated text within its limit, or only
// counts when there is no text. A piece that does not fit is cut at the
// limit and the writer fails for good.
class BoundedText {
  public:
    BoundedText(char *text, uint32_t limit)
        : text_(text), limit_(limit), used_(text != nullptr ? std::strlen(text) : 0) {}

    void append(const char *piece) {
        const size_t n = std::strlen(piece);
        if (text_ == nullptr) {
            counted_ += n;
            return;
        }
        if (!ok_) {
            return;
        }
        const size_t room = used_ < limit_ ? limit_ - used_ : 0;
        const size_t copied = n <= room ? n : room;
        std::memcpy(text_ + used_, piece, copied);
        used_ += copied;
        text_[used_] = '\0';
        ok_ = copied == n;
    }
    // The value may be a peer's (an endpoint name, partitions).
    void field(const char *label, const char *value) {
        append(label);
        append("=\"");
        pavo::putQuotedValue(value, [this](const char *piece) { append(piece); });
        append("\" ");
    }
    bool ok() const { return ok_; }
    size_t counted() const { return counted_; }

  private:
    char *text_;
    size_t limit_;
    size_t used_;
    size_t counted_ = 0;
    bool ok_ = true;
};

// Which tables serve a local endpoint of that object id.
struct SnapshotTables {
    bool reader = false; // a local reader lists remote writers
    PRESPsServiceTable matching = PRES_PS_SERVICE_TABLE_WRR;
    PRESPsServiceTable remote = PRES_PS_SERVICE_TABLE_REMOTE_READER;
};

bool tablesOf(uint32_t objectId, SnapshotTables *t) {
    const uint32_t kind = objectId & 0x3Fu;
    if (kind == 0x02 || kind == 0x03 || kind == 0x0C) {
        *t = SnapshotTables{};
        return true;
    }
    if (kind == 0x04 || kind == 0x07 || kind == 0x0D || kind == 0x3C || kind == 0x3D) {
        *t = SnapshotTables{true, PRES_PS_SERVICE_TABLE_RRW, PRES_PS_SERVICE_TABLE_REMOTE_WRITER};
        return true;
    }
    return false;
}

const char *incompatibilityOf(const PRESPsServiceMatchingRW &m) {
    if (m.pendingSentKeyMaterialInfo != nullptr) {
        return "Security";
    }
    if (m.requiresRemoteKeyMaterial != 0) {
        return m.receivedKeyMaterial != 0 ? "Unknown" : "Security";
    }
    return "QoS";
}

// What one entry shows of its remote endpoint, copied into fixed buffers
// while the remote record is held.
struct RemoteFields {
    char name[kPartitionTextSize] = {};
    bool hasName = false;
    char partitions[kPartitionTextSize] = {};
    PRESLocatorQosPolicy unicast{};
    PRESLocatorQosPolicy multicast{};
};

// Copies a remote-supplied name bounded by the buffer.
void copyBounded(char (&to)[kPartitionTextSize], const char *from) {
    std::snprintf(to, sizeof(to), "%s", from);
}

class Snapshot {
  public:
    Snapshot(PRESPsService *me, const PRESLocalEndpoint *endpoint, const SnapshotTables &t,
             int compatible, BoundedText &out, REDAWorker *worker)
        : me_(me), endpoint_(endpoint), t_(t), compatible_(compatible), out_(out), worker_(worker) {
    }

    int run() {
        const char *matchingName = tableName(t_.matching);
        REDACursorPerWorker *perWorker = t_.reader ? me_->cursors.readerMatch[kSnapshotCursor]
                                                   : me_->cursors.writerMatch[kSnapshotCursor];
        ServiceCursor matches(perWorker, matchingName, worker_);
        if (!matches.startedAndLocked()) {
            return PRES_RETURN_ERROR;
        }
        REDACursor_gotoTopFnc(matches.get());
        const uint32_t localOid = endpoint_->head.entity.guid.objectId;
        while (matches.gotoNext()) {
            const auto *key = matches.key<PRESPsServiceMatchingKey>();
            if (key == nullptr) {
                return listed_ ? PRES_RETURN_OK : PRES_RETURN_ERROR;
            }
            if (key->localObjectId != localOid) {
                continue;
            }
            const auto *rw = matches.modify<PRESPsServiceMatchingRW>(true);
            if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matchingName);
                return listed_ ? PRES_RETURN_OK : PRES_RETURN_ERROR;
            }
            if (rw->isCompatible != compatible_) {
                matches.finishModify();
                continue;
            }
            const auto *ro = matches.readOnly<PRESPsServiceMatchingRO>();
            if (ro == nullptr) {
                matches.finishModify();
                return listed_ ? PRES_RETURN_OK : PRES_RETURN_ERROR;
            }
            const int rc = entry(key->remoteGuid, *ro, *rw);
            matches.finishModify();
            if (rc != PRES_RETURN_OK) {
                return rc;
            }
            listed_ = true;
        }
        if (!listed_) {
            out_.append("(Empty)");
            out_.append(kSeparator);
        }
        return out_.ok() ? PRES_RETURN_OK : PRES_RETURN_OUT_OF_RESOURCES;
    }

  private:
    bool readRemote(const PRESPsServiceMatchingRO &ro, RemoteFields *f) {
        const char *remoteName = tableName(t_.remote);
        REDACursorPerWorker *perWorker = t_.reader ? me_->cursors.remoteWriter[kSnapshotCursor]
                                                   : me_->cursors.remoteReader[kSnapshotCursor];
        ServiceCursor remote(perWorker, remoteName, worker_);
        if (!remote) {
            return false;
        }
        if (!remote.gotoReference(&ro.remoteEndpoint)) {
            remote.logGotoReferenceFailure();
            return false;
        }
        const void *roArea = remote.readOnly<void>();
        if (roArea == nullptr) {
            return false;
        }
        const void *rwArea = remote.modify<void>(true);
        if (rwArea == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteName);
            return false;
        }
        const PRESEntityNameQosPolicy &name =
            t_.reader ? static_cast<const PRESPsServiceRemoteWriterRO *>(roArea)->publicationName
                      : static_cast<const PRESPsServiceRemoteReaderRO *>(roArea)->subscriptionName;
        if (name.name != nullptr) {
            copyBounded(f->name, name.name);
            f->hasName = true;
        }
        const REDAWeakReference &partition =
            t_.reader ? static_cast<const PRESPsServiceRemoteWriterRW *>(rwArea)->partition
                      : static_cast<const PRESPsServiceRemoteReaderRW *>(rwArea)->partition;
        if (pavo::reda::isSet(partition)) {
            PRESSequenceString text{kPartitionTextSize, 0, f->partitions};
            if (!PRESQosTable_copyPartitionString(me_->parent.participant, &text, &partition,
                                                  worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                          t_.reader ? "Publisher partitions from QoS table\n"
                                                    : "Subscriber partition from QoS table\n");
                f->partitions[0] = '\0';
            }
            f->partitions[kPartitionTextSize - 1] = '\0';
        }
        if (t_.reader) {
            f->unicast =
                static_cast<const PRESPsServiceRemoteWriterRW *>(rwArea)->unicastLocators.policy;
        } else {
            const auto *r = static_cast<const PRESPsServiceRemoteReaderRW *>(rwArea);
            f->unicast = r->unicastLocators.policy;
            f->multicast = r->multicastLocators.policy;
        }
        return true;
    }

    // A locator list field; false (logged) when its text exceeds the buffer.
    bool locators(const char *label, const PRESLocatorQosPolicy &policy, const char *what) {
        if (policy.count <= 0) {
            return true;
        }
        PRESLocatorQosPolicy bounded = policy;
        if (bounded.count > PRES_LOCATOR_LIST_MAX_COUNT) {
            bounded.count = PRES_LOCATOR_LIST_MAX_COUNT;
        }
        char text[kLocatorTextSize] = {};
        if (PRESLocatorQosPolicy_toString(&bounded, text, kLocatorTextSize) == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, what,
                              static_cast<int>(kLocatorTextSize));
            return false;
        }
        out_.field(label, text);
        return true;
    }

    int entry(const MIGRtpsGuid &guid, const PRESPsServiceMatchingRO &ro,
              const PRESPsServiceMatchingRW &rw) {
        RemoteFields f;
        if (!readRemote(ro, &f)) {
            return PRES_RETURN_ERROR;
        }
        char guidText[kLocatorTextSize];
        std::snprintf(guidText, sizeof(guidText), "0x%08X,0x%08X,0x%08X:0x%08X", guid.hostId,
                      guid.appId, guid.instanceId, guid.objectId);
        out_.field("guid", guidText);
        if (f.hasName) {
            out_.field("name", f.name);
        }
        if (f.partitions[0] != '\0') {
            out_.field(t_.reader ? "publisher_partitions" : "subscriber_partitions", f.partitions);
        }
        if (!locators("unicastLocators", f.unicast,
                      t_.reader ? "remote writer's unicast locators string"
                                : "remote reader's unicast locators string")) {
            return PRES_RETURN_ERROR;
        }
        if (!t_.reader && !locators("multicastLocators", f.multicast,
                                    "remote reader's multicast locators string")) {
            return PRES_RETURN_ERROR;
        }
        if (compatible_ != 0) {
            out_.field("status", PRESPsServiceMatchingEntityState_toString(rw.state));
        } else {
            out_.field("incompatibility", incompatibilityOf(rw));
        }
        out_.append(kSeparator);
        return out_.ok() ? PRES_RETURN_OK : PRES_RETURN_OUT_OF_RESOURCES;
    }

    PRESPsService *me_;
    const PRESLocalEndpoint *endpoint_;
    SnapshotTables t_;
    int compatible_;
    BoundedText &out_;
    REDAWorker *worker_;
    bool listed_ = false;
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(
    char *text, uint32_t *length, const struct PRESLocalEndpoint *endpoint, int compatible,
    struct REDAWorker *worker) {
    SnapshotTables t;
    if (length == nullptr || endpoint == nullptr ||
        !tablesOf(endpoint->head.entity.guid.objectId, &t)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "The type of the local endpoint is unknown");
        return PRES_RETURN_ERROR;
    }
    auto *me = reinterpret_cast<PRESPsService *>(endpoint->head.service);
    BoundedText out(text, *length);
    Snapshot snapshot(me, endpoint, t, compatible, out, worker);
    const int rc = snapshot.run();
    if (text == nullptr && rc == PRES_RETURN_OK) {
        *length += static_cast<uint32_t>(out.counted());
    }
    return rc;
}

} // extern "C"
