/*
 * Runs peer programs and a capture of lo as child processes, and reads back what they did from the
 * files they write. A Process sends its output to a file of its own; waiting for a line means
 * polling that file together with the child's exit state. LiveCase ends its peers first, then
 * stops the capture, then prints the outputs of a failed test, and deletes the Process objects
 * last, since the report still reads them. The network helpers turn one Network value into the
 * arguments or configuration each kind of peer takes. The tshark helpers read a capture file,
 * which is complete once stop() has returned.
 */
#include "livePeers.h"

#include "support/network.h"
#include "support/tshark.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pavo::interop {
namespace {

// Directories are tried in order and the first executable match wins. An empty result means not
// found, which haveProgram() and LoopbackCapture test for.
std::string firstOnPath(const char *name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A null, empty or non-executable path becomes the empty string, so that callers have one value to
// test for a missing program.
std::string executable(const char *path) {
    return path != nullptr && path[0] != '\0' && access(path, X_OK) == 0 ? path : "";
}

std::string outputDirectory() {
    const char *dir = std::getenv("PAVO_INTEROP_OUTPUT_DIR");
    // A variable set to nothing counts as unset. The result of mkdir is ignored because the
    // directory usually exists already; it makes the last component alone, so the parent must be
    // there.
    std::string d = dir != nullptr && dir[0] != '\0' ? dir : "/tmp/pavo-interop";
    (void)mkdir(d.c_str(), 0755);
    return d;
}

// A file that cannot be opened reads as empty, so a child that has not yet created its output
// looks like one that has printed nothing.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

std::string pavoPeerProgram() {
    return executable(PAVO_PEER_PROGRAM);
}
std::string fastddsPeerProgram() {
    return executable(FASTDDS_PEER_PROGRAM);
}
std::string fastddsXtPeerProgram() {
    return executable(FASTDDS_XT_PEER_PROGRAM);
}
std::string cycloneddsPeerProgram() {
    return executable(CYCLONEDDS_PEER_PROGRAM);
}
std::string ddsperfProgram() {
    return firstOnPath("ddsperf");
}

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// argv[0] must be a path, as execv does not search PATH, and argv must not be empty. Each entry of
// env has the form NAME=value and is added to the inherited environment.
Process::Process(std::string name, std::vector<std::string> argv, std::vector<std::string> env)
    : name_(std::move(name)) {
    // The pid keeps test programs running at the same time apart, the serial keeps processes of
    // one name within a program apart: a second process "pub" under pid 1234 may write
    // pub-1234-2.out.
    static int serial = 0;
    path_ = outputDirectory() + "/" + name_ + "-" + std::to_string(getpid()) + "-" +
            std::to_string(++serial) + ".out";
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // Both streams share one open file and so one offset: errors and normal output follow each
        // other instead of overwriting.
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        for (const std::string &e : env) {
            // putenv keeps the pointer rather than a copy. The strings belong to the child's copy
            // of env, which lives until execv replaces the process.
            putenv(const_cast<char *>(e.c_str()));
        }
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the test program, which
        // would otherwise run and be flushed a second time. 127 is the shell's status for a
        // command not found.
        _exit(127);
    }
}

// A child still running is killed outright, and the blocking reap leaves no zombie. The output
// file stays when the test has failed.
Process::~Process() {
    if (!ended_) {
        signal(SIGKILL);
        (void)reap(true);
    }
    if (!::testing::Test::HasFailure()) {
        std::remove(path_.c_str());
    }
}

std::string Process::output() const {
    return readFile(path_);
}

bool Process::reap(bool block) {
    // After a failed fork pid_ is -1: this counts as over, so no loop waits for it, but ended_
    // stays unset and wait() reports -1.
    if (ended_ || pid_ <= 0) {
        return true;
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    // With WNOHANG, 0 means that the child still runs.
    if (r != pid_) {
        return false;
    }
    // This is the time the end was noticed, which in the polling loops can be some 20 ms after the
    // exit. A child ended by a signal has no exit status and gets -1.
    ended_ = Clock::now();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

std::optional<Clock::time_point> Process::waitForLine(const std::string &pattern, double timeoutS) {
    // A pattern found before returns its first time at once, so waiting again for the same pattern
    // does not wait for a second such line. A new pattern is searched from the start of the output
    // and also finds lines printed before the call.
    for (const auto &s : seen_) {
        if (s.first == pattern) {
            return s.second;
        }
    }
    const std::regex re(pattern);
    const auto end = Clock::now() + std::chrono::duration<double>(timeoutS);
    // The whole lines already searched; a line still being written is
    // searched again once it is whole.
    size_t searched = 0;
    for (;;) {
        const auto now = Clock::now();
        // The exit is checked before the output is read. If the child is gone by now, the read
        // below holds all it wrote; in the other order, a last line written between the two would
        // be missed.
        const bool over = reap(false);
        const std::string out = output();
        for (size_t at = searched; at < out.size();) {
            const size_t eol = out.find('\n', at);
            const size_t stop = eol == std::string::npos ? out.size() : eol;
            // The search is given one line at a time, so ^ and $ in a pattern mean the ends of a
            // line.
            if (std::regex_search(out.cbegin() + static_cast<std::ptrdiff_t>(at),
                                  out.cbegin() + static_cast<std::ptrdiff_t>(stop), re)) {
                seen_.emplace_back(pattern, now);
                return now;
            }
            if (eol == std::string::npos) {
                break;
            }
            at = eol + 1;
            searched = at;
        }
        // Tested after the search, so that a timeout of 0 still looks through the output once.
        if (over || now >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Gives the first matching line of the output so far, without waiting: call it after waitForLine()
// has found the pattern. No match gives an empty string.
std::string Process::matchedLine(const std::string &pattern) const {
    const std::regex re(pattern);
    std::istringstream lines(output());
    std::string line;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, re)) {
            return line;
        }
    }
    return {};
}

void Process::signal(int sig) {
    // A reaped pid may belong to another process by now, and kill with -1 would signal every
    // process it may reach; neither gets past this test.
    if (!ended_ && pid_ > 0) {
        kill(pid_, sig);
    }
}

// Returns the exit status, or -1 for a child that was killed here after the timeout, ended by a
// signal or was never forked.
int Process::wait(double timeoutS) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeoutS);
    while (!reap(false) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended_) {
        signal(SIGKILL);
        (void)reap(true);
        return -1;
    }
    return status_;
}

LoopbackCapture::LoopbackCapture(const std::string &caseName) {
    // dumpcap is what tshark runs to capture: alone it writes the same file
    // without loading every dissector first, which costs a loaded machine a
    // good part of a second for each case.
    std::string capturer = firstOnPath("dumpcap");
    const bool direct = !capturer.empty();
    if (capturer.empty()) {
        capturer = firstOnPath("tshark");
    }
    if (capturer.empty()) {
        // With no capturing program path_ stays empty, and stop() and the destructor have nothing
        // to do.
        return;
    }
    path_ = outputDirectory() + "/" + caseName + "-" + std::to_string(getpid()) + ".pcap";
    process_ = new Process("tshark-" + caseName, {capturer, "-i", "lo", "-q", "-w", path_});
    // dumpcap opens lo before it makes the file: packets are captured once
    // the file is there. Through tshark a margin is left as well.
    for (int i = 0; i < 250; ++i) {
        // At most 250 looks 20 ms apart, about 5 s; after that the case goes on even without the
        // file.
        struct stat st {};
        if (stat(path_.c_str(), &st) == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!direct) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

namespace {
// The end marker: a datagram to the discard port on lo that nothing else
// sends.
constexpr int kMarkerPort = 9;
constexpr char kMarkerText[] = "end of capture";

// Nothing has to listen on the port: the datagram crosses lo and is captured all the same. A
// failed send is ignored, as stop() sends the marker again.
void sendEndMarker() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMarkerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)sendto(fd, kMarkerText, sizeof kMarkerText - 1, 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
    close(fd);
}
} // namespace

// May be called more than once: a test stops the capture to read it, and the destructors call this
// again, when the ended process makes it do nothing.
void LoopbackCapture::stop() {
    if (process_ != nullptr && !process_->ended()) {
        // Late packets of the last exit are in by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // tshark hands packets to the file in batches and may be behind on
        // a loaded machine; what it has not written when it is stopped is
        // lost. A marker sent now is written after everything before it:
        // once the file holds it, the capture is complete.
        sendEndMarker();
        // The marker's payload in the file's bytes: nothing else sends that
        // text, and a search of the file costs far less than a tshark run.
        for (int i = 0; i < 50 && readFile(path_).find(kMarkerText) == std::string::npos; ++i) {
            // Up to 50 rounds of 100 ms, about 5 s. The marker goes out again after every tenth
            // round, in case one was not captured.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (i % 10 == 9) {
                sendEndMarker();
            }
        }
        // SIGINT lets the capturer finish its file; wait() kills it if that takes over 5 s.
        process_->signal(SIGINT);
        (void)process_->wait(5);
    }
}

LoopbackCapture::~LoopbackCapture() {
    // Stopping first matters: deleting a process that still runs kills it, with packets perhaps
    // unwritten.
    stop();
    delete process_;
    if (!path_.empty() && !::testing::Test::HasFailure()) {
        std::remove(path_.c_str());
    }
}

// One row for each packet shown, one string for each field. A field that occurs several times in a
// datagram, as with several submessages, comes as one string joined by commas, which callers
// split.
std::vector<std::vector<std::string>> tsharkFields(const std::string &capture,
                                                   const std::string &filter,
                                                   const std::vector<std::string> &fields) {
    return pavo::test::tsharkRows(capture, {.filter = filter,
                                            .fields = fields,
                                            .separator = "/t",
                                            .aggregator = ",",
                                            .occurrence = 'a',
                                            .rtpsFirst = true});
}

std::string tsharkVerbose(const std::string &capture, const std::string &filter, bool all) {
    // tshark's -c counts the packets read, not those shown: the first shown
    // is cut out of the whole decoding.
    std::string out =
        pavo::test::tsharkText(capture, {.filter = filter, .format = "-V", .rtpsFirst = true});
    // The text begins with the first frame's heading, so the next "Frame " at the start of a line
    // is the second packet. The cut keeps the newline before it.
    if (const size_t next = out.find("\nFrame ", 1); !all && next != std::string::npos) {
        out.resize(next + 1);
    }
    return out;
}

const char *networkName(Network n) {
    return n == Network::Unicast       ? "unicast"
           : n == Network::Multicast   ? "multicast"
           : n == Network::UnicastIpv6 ? "unicast6"
                                       : "multicast6";
}

bool haveIpv6Loopback() {
    const int s = socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) {
        return false;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Binding, not just opening a socket, shows that ::1 is configured: a kernel can offer IPv6
    // sockets while lo has no such address. Port 0 takes any free port.
    const bool bound = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(s);
    return bound;
}

// Every peer of a case is started with a configuration written just before
// it, while the peer started before may still be reading its own: the file
// is written beside its place and renamed into it, so that a peer reads the
// whole of one file or the whole of the other. A file cut short at start-up
// was seen to leave Cyclone DDS on its defaults (multicast discovery, no
// peers, a free port), where nothing in a unicast case ever finds it.
std::string writeCycloneConfig(Network n, const std::string &caseName, int leaseS, int domain) {
    // The name is the same for all peers of a case, so each call replaces the file of the call
    // before.
    const std::string path =
        outputDirectory() + "/" + caseName + "-" + std::to_string(getpid()) + ".xml";
    const std::string written = path + ".part";
    // A lease of 0 or less leaves the element out, and Cyclone DDS keeps its default.
    const std::string lease =
        leaseS > 0 ? "<LeaseDuration>" + std::to_string(leaseS) + "s</LeaseDuration>" : "";
    std::ofstream out(written);
    out << "<CycloneDDS><Domain id=\"" << (domain >= 0 ? std::to_string(domain) : "any")
        << "\"><General><Interfaces>";
    if (n == Network::Unicast || n == Network::UnicastIpv6) {
        const bool v6 = n == Network::UnicastIpv6;
        // Without multicast, participants find each other through the peer address alone. An
        // automatic index gives each process on the host its own discovery port, and the maximum
        // bounds the ports tried at that address.
        out << "<NetworkInterface name=\"lo\"/></Interfaces>"
            << (v6 ? "<Transport>udp6</Transport>" : "")
            << "<AllowMulticast>false</AllowMulticast></General>"
               "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
               "<MaxAutoParticipantIndex>20</MaxAutoParticipantIndex>"
               "<Peers><Peer address=\""
            << (v6 ? "[::1]" : "127.0.0.1") << "\"/></Peers>" << lease << "</Discovery>";
    } else {
        out << "<NetworkInterface name=\"lo\" multicast=\"true\"/></Interfaces>"
            << (n == Network::MulticastIpv6 ? "<Transport>udp6</Transport>" : "")
            << "<AllowMulticast>true</AllowMulticast></General>";
        if (!lease.empty()) {
            out << "<Discovery>" << lease << "</Discovery>";
        }
    }
    out << "</Domain></CycloneDDS>\n";
    out.close();
    // The stream is tested after close, because a write error may show only when the buffer is
    // flushed. A failure marks the test failed, but the path is still returned.
    if (!out || std::rename(written.c_str(), path.c_str()) != 0) {
        ADD_FAILURE() << "cannot write the Cyclone DDS configuration " << path;
        std::remove(written.c_str());
    }
    return path;
}

void reportOnFailure(const std::vector<const Process *> &processes,
                     const LoopbackCapture *capture) {
    if (!::testing::Test::HasFailure()) {
        return;
    }
    for (const Process *p : processes) {
        std::printf("---- output of %s (pid %d) ----\n%s", p->name().c_str(),
                    static_cast<int>(p->pid()), p->output().c_str());
    }
    if (capture != nullptr && !capture->path().empty()) {
        std::printf("---- capture of lo kept in %s ----\n", capture->path().c_str());
    }
    std::fflush(stdout);
}

LiveCase::~LiveCase() {
    for (Process *p : processes_) {
        if (!p->ended()) {
            // A peer gets SIGTERM and 5 s to leave in order, then wait() kills it. The peers are
            // ended one after another, so several that hang add up.
            p->signal(SIGTERM);
            (void)p->wait(5);
        }
    }
    // Stopped after the peers, so that what they send on leaving is still captured.
    capture_.stop();
    reportOnFailure(std::vector<const Process *>(processes_.begin(), processes_.end()), &capture_);
    for (Process *p : processes_) {
        delete p;
    }
}

Process &LiveCase::start(const std::string &name, std::vector<std::string> argv,
                         std::vector<std::string> env) {
    // The vector holds pointers, so the returned reference stays valid when more processes are
    // started. LiveCase owns the object.
    processes_.push_back(new Process(name_ + "-" + name, std::move(argv), std::move(env)));
    return *processes_.back();
}

Process &LiveCase::startPavoPeer(const std::string &name, std::vector<std::string> args,
                                 bool ddsperfName) {
    std::vector<std::string> argv;
    if (ddsperfName) {
        // The shell's pid is the program's once it execs.
        argv = {"/bin/sh", "-c",
                "exec \"$0\" \"$@\" --user-data \"DDSPerf:0:$$:" + hostName() + "\"",
                pavoPeerProgram()};
    } else {
        argv = {pavoPeerProgram()};
    }
    // In the shell form the program's path becomes $0 and these become "$@", so each argument
    // arrives as one word without further quoting. The user data follows them and holds the pid
    // that perfLine() looks for.
    argv.insert(argv.end(), args.begin(), args.end());
    return start(name, std::move(argv));
}

std::string hostName() {
    char name[256] = {};
    // The last byte stays zero even when a long name is cut without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    return name;
}

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The prefix a program printed first, once it has.
std::string localPrefix(Process &p) {
    // An empty result means that the line did not appear within 10 s, so callers check it before
    // using the prefix.
    if (!p.waitForLine(kLocalPrefix, 10)) {
        return {};
    }
    std::smatch m;
    const std::string line = p.matchedLine(kLocalPrefix);
    return std::regex_search(line, m, std::regex(kLocalPrefix)) ? m[1].str() : std::string();
}

// Expects pattern in p within [low, high] seconds after from.
void expectLineWithin(Process &p, const std::string &pattern, Clock::time_point from, double low,
                      double high) {
    // The limit counts from "from", not from this call: with high at 10 and 4 s gone, 6 s are
    // left. Once it has passed, the output is still searched once.
    const double waited = high - secondsBetween(from, Clock::now());
    const auto seen = p.waitForLine(pattern, waited > 0 ? waited : 0);
    // A failed ASSERT leaves this function but not the test that called it.
    ASSERT_TRUE(seen.has_value()) << p.name() << " never printed /" << pattern << "/ within "
                                  << high << " s";
    // The time is when waitForLine() noticed the line. One printed before the call but first
    // looked for now is timed at about now, so a late call can fail the upper bound or hide a line
    // that came too early.
    const double after = secondsBetween(from, *seen);
    EXPECT_GE(after, low) << p.name() << ": /" << pattern << "/ too early";
    EXPECT_LE(after, high) << p.name() << ": /" << pattern << "/ too late";
}

// The process is ended whether or not the pattern appeared; a caller that needs the line checks
// for it itself.
int endOnceSeen(Process &p, const std::string &pattern, double timeoutS) {
    (void)p.waitForLine(pattern, timeoutS);
    p.signal(SIGTERM);
    return p.wait(5);
}

void expectDdsperfEnd(Process &p, double timeoutS) {
    const int status = p.wait(timeoutS);
    if (status == 0) {
        return;
    }
    // Status 1 is accepted if every "error:" line is about a failed match and there is at least
    // one. A timeout gives -1 and fails here, with the output shown.
    EXPECT_EQ(status, 1) << p.name() << " did not end by itself\n" << p.output();
    std::istringstream lines(p.output());
    bool unmatched = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("error:") == std::string::npos) {
            continue;
        }
        const bool benign = line.find(" failed to match ") != std::string::npos;
        EXPECT_TRUE(benign) << p.name() << ": " << line;
        unmatched = unmatched || benign;
    }
    EXPECT_TRUE(unmatched) << p.name() << " ended with 1 and no complaint\n" << p.output();
}

std::vector<std::string> pavoNetwork(Network n) {
    switch (n) {
    case Network::Unicast:
        return {"-P", "127.0.0.1"};
    case Network::Multicast:
        return {"--mcast"};
    case Network::UnicastIpv6:
        return {"--transport", "udpv6", "-P", "::1"};
    case Network::MulticastIpv6:
        return {"--transport", "udpv6", "--mcast"};
    }
    return {};
}

// Multicast needs no argument here, whereas pavoNetwork() asks for it with --mcast.
std::vector<std::string> fastddsNetwork(Network n) {
    switch (n) {
    case Network::Unicast:
        return {"-P", "127.0.0.1"};
    case Network::Multicast:
        return {};
    case Network::UnicastIpv6:
        return {"--transport", "udpv6", "-P", "::1"};
    case Network::MulticastIpv6:
        return {"--transport", "udpv6"};
    }
    return {};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes the configuration file as well as naming it, so call it just before starting the peer.
// The result is an entry for the env of a Process.
std::string cycloneEnv(Network n, const std::string &caseName, int leaseS, int domain) {
    return "CYCLONEDDS_URI=file://" + writeCycloneConfig(n, caseName, leaseS, domain);
}

// ddsperf's line for a participant it named from the user data.
std::string perfLine(const Process &ours, const char *what) {
    // This is a regular expression, and what goes in unescaped. For pid 4711 it matches
    // "participant host:4711: " followed by what.
    return "participant [^ :]+:" + std::to_string(ours.pid()) + ": " + what;
}

std::string caseName(const char *what, Network n) {
    return std::string(what) + "-" + networkName(n);
}

bool haveProgram(const std::string &path, const char *what) {
    if (path.empty()) {
        std::printf("skipped: %s is not installed or not built\n", what);
        return false;
    }
    return true;
}

// The numbers come in the order printed, repeats included. The whole line must match, so one that
// does not end in "ok", or "ok" and a from= part, is left out: "recv id=1 seq=7 x ok" gives 7.
std::vector<int> intactSequences(const Process &p) {
    static const std::regex line("^recv id=\\d+ seq=(\\d+) .* ok( from=.*)?$");
    std::vector<int> out;
    std::istringstream lines(p.output());
    std::smatch m;
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, m, line)) {
            out.push_back(std::stoi(m[1]));
        }
    }
    return out;
}

bool haveSqliteOdbcDriver() {
    for (const char *c :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
          "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"}) {
        if (std::filesystem::exists(c)) {
            return true;
        }
    }
    std::printf("skipped: the SQLite ODBC driver is not installed\n");
    return false;
}

ScratchDirectory::ScratchDirectory(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so the pattern must be writable. If it fails, path
    // stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    }
}

ScratchDirectory::~ScratchDirectory() {
    if (!path.empty()) {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

} // namespace pavo::interop
