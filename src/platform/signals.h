#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orvik::platform {

// While a subscription exists, the interrupt (Ctrl+C, Ctrl+Break; SIGINT on
// POSIX) and termination (closing the console, log-off, shutdown; SIGTERM,
// and SIGHUP for a closed terminal, on POSIX) signals do not end the process
// but are queued, room for one; further signals are swallowed. Destroying it
// restores their usual effect.
struct signalSubscription;

struct signalSubscriptionDeleter {
  void operator()(signalSubscription* s) const;
};
using signalSubscriptionPtr = std::unique_ptr<signalSubscription, signalSubscriptionDeleter>;

/// Subscribes to the interrupt and termination signals. When the
/// subscription cannot be set up whole, nothing of it stays in place: the
/// signals keep their usual effect and waitForSignal returns at once.
signalSubscriptionPtr subscribeTerminationSignals();

/// Blocks until a signal arrives ("interrupt" or "terminated") or stop is
/// requested (nullopt). Safe to call from one thread while another owns the
/// subscription.
std::optional<std::string> waitForSignal(signalSubscription& subscription, std::stop_token stop);

/// Gives the child-ended signal its default effect (POSIX: SIGCHLD). A parent
/// may have left it ignored, which survives exec; the kernel would then
/// collect every child itself and its exit status could not be read. Call
/// once at start, before any child process starts.
void restoreChildSignal();

}  // namespace orvik::platform
