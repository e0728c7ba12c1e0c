// Runners for the live interoperability cases: programs started with their
// output in a file, lines waited for by regular expression with the time
// they showed, a tshark capture of lo, the Cyclone DDS configurations, and
// everything printed when a case fails.
#ifndef tests_interop_livePeers_h
#define tests_interop_livePeers_h

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pavo::interop {

using Clock = std::chrono::steady_clock;

// The programs the cases run; empty when not installed or not built.
std::string pavoPeerProgram();
std::string fastddsPeerProgram();
std::string fastddsXtPeerProgram();
std::string cycloneddsPeerProgram();
std::string ddsperfProgram();
// Seconds between two instants.
double secondsBetween(Clock::time_point from, Clock::time_point to);

// A program running with its standard output and error in one file.
class Process {
  public:
    // name labels the output in failure reports; env entries are NAME=VALUE.
    Process(std::string name, std::vector<std::string> argv, std::vector<std::string> env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &name() const { return name_; }
    Clock::time_point started() const { return started_; }
    // When the program ended (the time it was reaped), once it has.
    std::optional<Clock::time_point> ended() const { return ended_; }
    std::string output() const;
    // The first line matching pattern (ECMAScript, whole line searched),
    // waited for up to timeout; the instant it was first seen.
    std::optional<Clock::time_point> waitForLine(const std::string &pattern, double timeoutS);
    // The line's text once waitForLine found it (empty otherwise).
    std::string matchedLine(const std::string &pattern) const;
    // Sends sig and forgets nothing: wait() still reaps.
    void signal(int sig);
    // Waits up to timeout for the exit; the exit status (-1 on a signal or
    // still running, then killed).
    int wait(double timeoutS);

  private:
    bool reap(bool block);

    std::string name_;
    std::string path_;
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point started_;
    std::optional<Clock::time_point> ended_;
    std::vector<std::pair<std::string, Clock::time_point>> seen_;
};

// tshark on lo into a file for the length of a case; the file is kept
// (and named in the report) when the case failed.
class LoopbackCapture {
  public:
    explicit LoopbackCapture(const std::string &caseName);
    ~LoopbackCapture();
    bool running() const { return process_ != nullptr; }
    const std::string &path() const { return path_; }
    // Ends the capture (flushing the file).
    void stop();

  private:
    std::string path_;
    Process *process_ = nullptr;
};

// tshark's fields of the packets of a capture that pass filter, one line of
// tab-separated values per packet. Here and in tsharkVerbose RTPS is known
// by its header first: a socket's ephemeral port may be another protocol's
// registered one (34962 is read as PROFINET), and its datagrams would
// otherwise pass no RTPS filter.
std::vector<std::vector<std::string>> tsharkFields(const std::string &capture,
                                                   const std::string &filter,
                                                   const std::vector<std::string> &fields);
// tshark's full decoding of the first packet that passes filter (of every
// such packet with all).
std::string tsharkVerbose(const std::string &capture, const std::string &filter, bool all = false);

// UnicastIpv6: initial peers only, as Unicast, over UDPv6 on ::1.
// MulticastIpv6: as Multicast, over UDPv6 on lo; ours and Cyclone DDS use
// the group ff02::ffff:239.255.0.1.
enum class Network { Unicast, Multicast, UnicastIpv6, MulticastIpv6 };
const char *networkName(Network n);
// Whether this namespace's loopback has ::1 (a UDPv6 socket binds to it).
bool haveIpv6Loopback();
// A Cyclone DDS configuration for the network, written to a file; its path.
// leaseS > 0 gives its participants that lease (seconds) in place of the
// package's 10 s; domain >= 0 puts its participants into that domain in
// place of 0.
std::string writeCycloneConfig(Network n, const std::string &caseName, int leaseS = 0,
                               int domain = -1);

// Prints every process's output (and the capture's path) when the running
// test has failed.
void reportOnFailure(const std::vector<const Process *> &processes, const LoopbackCapture *capture);

std::string hostName();

// One live case: its capture of lo, the programs it started (ended when it
// goes), and on failure every output and the capture's path.
class LiveCase {
  public:
    explicit LiveCase(const std::string &name) : name_(name), capture_(name) {}
    ~LiveCase();
    LiveCase(const LiveCase &) = delete;
    LiveCase &operator=(const LiveCase &) = delete;

    const std::string &name() const { return name_; }
    LoopbackCapture &capture() { return capture_; }
    Process &start(const std::string &name, std::vector<std::string> argv,
                   std::vector<std::string> env = {});
    // pavo_peer with args; with ddsperfName its user data names it the way
    // ddsperf names participants ("DDSPerf:0:<its pid>:<host>").
    Process &startPavoPeer(const std::string &name, std::vector<std::string> args,
                           bool ddsperfName = false);

  private:
    std::string name_;
    LoopbackCapture capture_;
    std::vector<Process *> processes_;
};

// ---- what the live cases share ----

// The first line every peer program prints: its GUID prefix.
inline constexpr const char *kLocalPrefix = "^local participant ([0-9a-f]{24})$";
void pause(double seconds);
// The prefix a program printed first, once it has (empty after 10 s).
std::string localPrefix(Process &p);
// Expects pattern in p within [low, high] seconds after from.
void expectLineWithin(Process &p, const std::string &pattern, Clock::time_point from, double low,
                      double high);
// Waits up to timeoutS for pattern in p, then ends p (SIGTERM, and up to 5 s
// for its exit): for a program whose own end would be its run time, once
// what the case reads from it has been printed. Returns p's exit status (-1
// while it still runs, or when a signal ended it): the caller checks it
// against how its program ends on a stop.
[[nodiscard]] int endOnceSeen(Process &p, const std::string &pattern, double timeoutS);
// Waits up to timeoutS for ddsperf p to end and expects how it ended: 0
// (at the end of its -D, and on a SIGTERM),
// or 1 where its only complaint is a participant that failed to match its
// own endpoints in 5 s (ours mirror none of them). A crash, a hang or any
// other error fails the case.
void expectDdsperfEnd(Process &p, double timeoutS);
// The network options of pavo_peer and of the Fast DDS peer.
std::vector<std::string> pavoNetwork(Network n);
std::vector<std::string> fastddsNetwork(Network n);
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b);
// CYCLONEDDS_URI naming the case's configuration for the network.
std::string cycloneEnv(Network n, const std::string &caseName, int leaseS = 0, int domain = -1);
// ddsperf's line for a participant it named from the user data.
std::string perfLine(const Process &ours, const char *what);
std::string caseName(const char *what, Network n);
// false, with a message, when the program is not there.
bool haveProgram(const std::string &path, const char *what);
// The sequence numbers of the intact samples a reader printed ("recv ...
// ok" lines), in the order it took them.
std::vector<int> intactSequences(const Process &p);
// Whether the SQLite ODBC driver the database writer history uses is
// installed (false with a message).
bool haveSqliteOdbcDriver();

// A directory of its own under /tmp (named from prefix) for a case's
// files, removed with it; path is empty when it could not be made.
struct ScratchDirectory {
    std::string path;
    explicit ScratchDirectory(const char *prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
};

// A case run against one peer on the unicast network, Cyclone DDS's
// cyclonedds_peer (parameter false) or Fast DDS's fastdds_peer (true), beside
// pavo_peer.
class OnePeerLive : public testing::TestWithParam<bool> {
  protected:
    static constexpr Network kPeerNet = Network::Unicast;
    bool fastdds() const { return GetParam(); }
    bool havePrograms() const {
        return haveProgram(pavoPeerProgram(), "pavo_peer") &&
               (fastdds() ? haveProgram(fastddsPeerProgram(), "fastdds_peer")
                          : haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer"));
    }
    Process &startPeer(LiveCase &c, const std::string &name, std::vector<std::string> args) const {
        return fastdds() ? c.start(name, concat(concat({fastddsPeerProgram()}, args),
                                                fastddsNetwork(kPeerNet)))
                         : c.start(name, concat({cycloneddsPeerProgram()}, args),
                                   {cycloneEnv(kPeerNet, c.name())});
    }
    std::string label(const char *what) const {
        return caseName((std::string(what) + (fastdds() ? "-fastdds" : "-cyclone")).c_str(),
                        kPeerNet);
    }
};

} // namespace pavo::interop

#endif
