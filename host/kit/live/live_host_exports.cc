/*
 * Fills the export table with the core library's tw_live_host_* functions, so a transport built
 * with these default exports drives the real live host.
 */
#include "host/kit/live/live_host_exports.h"

#include "tellwind/tellwind.h"

namespace tw::host {

LiveHostExports coreLiveHostExports() {
  return LiveHostExports{
      .abiVersion = tw_live_host_abi_version,
      .create = tw_live_host_create,
      .start = tw_live_host_start,
      .send = tw_live_host_send,
      .poll = tw_live_host_poll,
      .stop = tw_live_host_stop,
      .destroy = tw_live_host_destroy,
  };
}

}  // namespace tw::host
