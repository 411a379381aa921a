// The DNS-SD announcement as the tray holds it.
#pragma once

namespace tw::host {

// The tray starts the announcement once the application runs and stops it before it
// quits. Neither call fails nor reports anything: problems of the announcement are the
// publisher's to log and retry.
class HostDiscoveryPublishing {
 public:
  virtual ~HostDiscoveryPublishing() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace tw::host
