/* The pairing family of the exported boundary.
 *
 * A pairing session owns a one-time grant, its QR text and a pairing endpoint bound to the
 * host's address. The application copies the QR text, blocks in
 * tw_pairing_network_host_accept (on a background thread) until one tablet has paired or
 * failed, and destroys the session. Length outputs and the handle output are written as
 * unsigned 64-bit values, the validity output as two signed 64-bit values; the caller provides
 * suitably aligned storage. */
#ifndef TELLWIND_TELLWIND_PAIRING_H
#define TELLWIND_TELLWIND_PAIRING_H

#include "tellwind/tellwind.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TW_PAIRING_OK = 0,
  TW_PAIRING_INVALID_ARGUMENT = 1, /* also an unknown handle */
  TW_PAIRING_FAILED = 2,           /* session not created, pairing attempt failed, ... */
  TW_PAIRING_BUFFER_TOO_SMALL = 3, /* the required (or maximum) length was written */
  TW_PAIRING_INTERNAL_FAILURE = 4
};

#define TW_PAIRING_ABI_VERSION 4u
#define TW_PAIRING_MAX_CERTIFICATE_LEN 16384u
#define TW_PAIRING_MAX_PRIVATE_KEY_LEN 4096u
/* The longest trust record a pairing with a 32-byte identity key produces. */
#define TW_PAIRING_MAX_TRUST_RECORD_LEN 468u

TW_EXPORT uint32_t tw_pairing_abi_version(void);
/* SHA-256 of the SPKI bytes (1 to 16,384 of them) into out (32 bytes). */
TW_EXPORT uint32_t tw_device_id_from_spki(const uint8_t* spki, size_t spki_len, uint8_t* out,
                                          size_t out_capacity);
/* Fresh host credentials on every call. When an output is too small, the maximum sizes (not the
 * generated ones) are written to the two length outputs and the call returns 3. */
TW_EXPORT uint32_t tw_pairing_host_credentials_generate(
    uint8_t* pin_out, size_t pin_capacity, uint8_t* cert_out, size_t cert_capacity,
    uint64_t* cert_len_out, uint8_t* key_out, size_t key_capacity, uint64_t* key_len_out,
    int64_t* validity_out /* not-before, not-after */);
/* bind_address: "a.b.c.d:port" or "[v6]:port", UTF-8, 1 to 253 bytes. ttl_seconds: 1 to 300. */
TW_EXPORT uint32_t tw_pairing_network_host_create(const uint8_t* bind_address,
                                                  size_t bind_address_len, uint32_t ttl_seconds,
                                                  const uint8_t* host_device_id /* 32 bytes */,
                                                  const uint8_t* certificate_der,
                                                  size_t certificate_len,
                                                  const uint8_t* private_key_der,
                                                  size_t private_key_len, uint64_t* out_handle);
TW_EXPORT uint32_t tw_pairing_network_host_copy_qr(uint64_t handle, uint8_t* buffer,
                                                   size_t capacity, uint64_t* out_len);
/* Blocks for one pairing attempt. The trust record is lost when the buffer is too small, so pass
 * at least TW_PAIRING_MAX_TRUST_RECORD_LEN bytes. */
TW_EXPORT uint32_t tw_pairing_network_host_accept(uint64_t handle, uint8_t* buffer, size_t capacity,
                                                  uint64_t* out_len);
/* Also ends an accept blocked on another thread, which then returns 2. */
TW_EXPORT uint32_t tw_pairing_network_host_destroy(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif /* TELLWIND_TELLWIND_PAIRING_H */
