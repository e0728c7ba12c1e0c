// The network namespace of a test. scripts/test runs every test inside an
// isolated namespace whose only interface is loopback; tests that change
// interfaces make a namespace of their own below it.
#ifndef tests_support_network_h
#define tests_support_network_h
#include <functional>
#include <string>

namespace pavo::test {

// The namespace has exactly one interface, lo.
bool onlyLoopback();
// Moves the calling thread into a fresh network namespace with loopback up.
// Only as root inside the isolated namespace (never on a real host's
// network); false when it cannot, and the thread stays where it was.
bool enterPrivateNetwork();
// Runs body in a forked child inside a fresh network namespace with loopback
// up and multicast routed to it; the child's failures fail the test, and the
// test is skipped when no namespace can be made.
void runInChildNamespace(const std::function<void()> &body);

// A shell command with its output discarded; its exit status.
int sh(const std::string &command);
// A shell command's standard output.
std::string run(const std::string &command);

} // namespace pavo::test

#endif
