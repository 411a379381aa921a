/*
 * Binds each member of the export table to the matching tw_ function of the core library, so the
 * adapter's calls reach the real exports.
 */
#include "host/kit/pairing/pairing_exports.h"

#include "tellwind/tellwind.h"

namespace tw::host {

PairingExports PairingExports::engine() {
  return PairingExports{
      .abiVersion = tw_pairing_abi_version,
      .deviceIDFromSPKI = tw_device_id_from_spki,
      .create = tw_pairing_network_host_create,
      .copyQR = tw_pairing_network_host_copy_qr,
      .accept = tw_pairing_network_host_accept,
      .destroy = tw_pairing_network_host_destroy,
  };
}

}  // namespace tw::host
