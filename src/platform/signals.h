#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace orvik::platform {

// While a subscription exists, the interrupt (Ctrl+C, Ctrl+Break; SIGINT on
// POSIX) and termination (closing the console, log-off, shutdown; SIGTERM on
// POSIX) signals do not end the process but are queued, room for one; further
// signals are swallowed. Destroying it restores their usual effect.
struct signalSubscription;

struct signalSubscriptionDeleter {
  void operator()(signalSubscription* s) const;
};
using signalSubscriptionPtr = std::unique_ptr<signalSubscription, signalSubscriptionDeleter>;

/// Subscribes to the interrupt and termination signals.
signalSubscriptionPtr subscribeTerminationSignals();

/// Blocks until a signal arrives ("interrupt" or "terminated") or stop is
/// requested (nullopt). Safe to call from one thread while another owns the
/// subscription.
std::optional<std::string> waitForSignal(signalSubscription& subscription, std::stop_token stop);

}  // namespace orvik::platform
