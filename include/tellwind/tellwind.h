/* The exported boundary of the Tellwind core library.
 *
 * Every function returns a 32-bit status (0 is success) from its family's table,
 * except the version functions. Handles are 64-bit, never 0 and never reused.
 * Every pointer is borrowed for the duration of the call only; results are copied
 * into caller-owned buffers. No call ever unwinds into the caller. */
#ifndef TELLWIND_TELLWIND_H
#define TELLWIND_TELLWIND_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TW_EXPORT __attribute__((visibility("default")))
#else
#define TW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A borrowed run of bytes; with length 0 it is the empty string whatever data holds. */
typedef struct TwByteSlice {
  const uint8_t* data;
  intptr_t length;
} TwByteSlice;

/* ---- Live host family -------------------------------------------------------
 * A live host runs the network side of live sessions on its own worker thread.
 * It is configured by a JSON document, driven by JSON commands and reports what
 * the tablet does through JSON events read with tw_live_host_poll. */

enum {
  TW_LIVE_OK = 0,
  TW_LIVE_NO_EVENT = 1,         /* poll only; *out_len is 0 */
  TW_LIVE_BUFFER_TOO_SMALL = 2, /* poll only; *out_len holds the event's length, it stays queued */
  TW_LIVE_INVALID_ARGUMENT = 3, /* any argument fault, a rejected document, an unknown channel */
  TW_LIVE_INVALID_HANDLE = 4,
  TW_LIVE_WRONG_STATE = 5,
  TW_LIVE_BUSY = 6, /* 64 live hosts exist, or the command's queue is full */
  TW_LIVE_INTERNAL_FAILURE = 7
};

enum {
  TW_LIVE_CHANNEL_EVENTS = 0, /* terminal "error" event first, then the events queue */
  TW_LIVE_CHANNEL_INPUT = 1
};

#define TW_LIVE_MAX_CONFIG_LEN 131072u
#define TW_LIVE_MAX_DOCUMENT_LEN 12582912u

TW_EXPORT uint32_t tw_live_host_abi_version(void);
TW_EXPORT uint32_t tw_live_host_create(const uint8_t* config, size_t config_len,
                                       uint64_t* out_handle);
TW_EXPORT uint32_t tw_live_host_start(uint64_t handle);
TW_EXPORT uint32_t tw_live_host_send(uint64_t handle, const uint8_t* data, size_t data_len);
TW_EXPORT uint32_t tw_live_host_poll(uint64_t handle, uint32_t channel, uint8_t* buffer,
                                     size_t capacity, uint64_t* out_len);
TW_EXPORT uint32_t tw_live_host_stop(uint64_t handle);
TW_EXPORT uint32_t tw_live_host_destroy(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif /* TELLWIND_TELLWIND_H */
