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

/* ---- Core runtime family -------------------------------------------------
 * A core runtime holds, for one host, whether it is running, the active session, the
 * published window list, the last submitted video frame and a queue of input events,
 * with copy counters. Frames, input events and window lists are validated as the
 * protocol messages they stand for before they are kept. */

enum {
  TW_CORE_OK = 0,
  TW_CORE_NULL_POINTER = 1,   /* a required pointer, or a non-empty buffer's pointer, is null */
  TW_CORE_INVALID_LENGTH = 2, /* a region passes 2^64, or a length has its top bit set */
  TW_CORE_INVALID_UTF8 = 3,   /* a text slice is not UTF-8 */
  TW_CORE_LIMIT_EXCEEDED = 4, /* more than 256 windows, or 1,024 queued input events */
  TW_CORE_INVALID_HANDLE = 5, /* 0, not registered, or destroyed */
  TW_CORE_ALREADY_RUNNING = 6,
  TW_CORE_NOT_RUNNING = 7,
  TW_CORE_INVALID_STATE = 8,     /* no session, another session, a session active, no frame yet */
  TW_CORE_INVALID_VALUE = 9,     /* misaligned, overlapping, out of range, or fails validation */
  TW_CORE_BUFFER_TOO_SMALL = 10, /* the needed length was written */
  TW_CORE_ENGINE_PANIC = 11,     /* reserved */
  TW_CORE_INTERNAL_FAILURE = 12  /* a lock is unusable after a fault, or no handles are left */
};

enum { TW_INPUT_KIND_POINTER = 1, TW_INPUT_KIND_SCROLL = 2, TW_INPUT_KIND_KEYBOARD = 3 };

#define TW_CORE_MAX_WINDOWS 256u
#define TW_CORE_MAX_QUEUED_INPUT 1024u

/* Both slices are UTF-8 without a terminator. */
typedef struct TwWindowDescriptor {
  TwByteSlice id;
  TwByteSlice title;
} TwWindowDescriptor;

/* Input of tw_frame_submit; data holds NAL units, each behind a 4-byte big-endian length. */
typedef struct TwFrame {
  uint64_t session_id_high;
  uint64_t session_id_low;
  uint64_t sequence;
  uint64_t presentation_time_us;
  uint8_t key_frame; /* 0 or 1 */
  uint8_t reserved[7];
  const uint8_t* data;
  size_t data_len;
} TwFrame;

/* The first 40 bytes of TwFrame. */
typedef struct TwFrameMetadata {
  uint64_t session_id_high;
  uint64_t session_id_low;
  uint64_t sequence;
  uint64_t presentation_time_us;
  uint8_t key_frame;
  uint8_t reserved[7];
} TwFrameMetadata;

typedef struct TwInputEvent {
  uint32_t kind; /* TW_INPUT_KIND_* */
  uint32_t reserved0;
  uint64_t session_id_high;
  uint64_t session_id_low;
  uint64_t sequence;
  uint16_t x, y;          /* pointer */
  int32_t button;         /* pointer: -1 none, 0 primary, 1 secondary, 2 middle */
  int32_t button_state;   /* pointer: -1 none, 0 pressed, 1 released */
  int32_t delta_x;        /* scroll, thousandths of a point */
  int32_t delta_y;        /* scroll, thousandths of a point */
  uint16_t usb_hid_usage; /* keyboard */
  uint16_t reserved1;
  uint32_t key_state; /* keyboard: 0 pressed, 1 released */
  uint8_t modifiers;  /* keyboard: bit 0 Shift, 1 Control, 2 Option, 3 Command, 4 Caps Lock, 5 Fn */
  uint8_t repeat;     /* keyboard: 0 or 1 */
  uint8_t reserved2[2];
} TwInputEvent;

/* Counters saturate at 2^64 - 1 and are never reset. */
typedef struct TwFrameCopyMetrics {
  uint64_t submissions;
  uint64_t inbound_copies;
  uint64_t inbound_bytes;
  uint64_t outbound_copies;
  uint64_t outbound_bytes;
} TwFrameCopyMetrics;

#ifdef __cplusplus
#define TW_CORE_STATIC_ASSERT static_assert
#else
#define TW_CORE_STATIC_ASSERT _Static_assert
#endif
TW_CORE_STATIC_ASSERT(sizeof(TwByteSlice) == 16, "TwByteSlice is 16 bytes");
TW_CORE_STATIC_ASSERT(sizeof(TwWindowDescriptor) == 32, "TwWindowDescriptor is 32 bytes");
TW_CORE_STATIC_ASSERT(offsetof(TwWindowDescriptor, title) == 16, "title follows id");
TW_CORE_STATIC_ASSERT(sizeof(TwFrame) == 56, "TwFrame is 56 bytes");
TW_CORE_STATIC_ASSERT(offsetof(TwFrame, sequence) == 16, "TwFrame.sequence");
TW_CORE_STATIC_ASSERT(offsetof(TwFrame, presentation_time_us) == 24,
                      "TwFrame.presentation_time_us");
TW_CORE_STATIC_ASSERT(offsetof(TwFrame, key_frame) == 32, "TwFrame.key_frame");
TW_CORE_STATIC_ASSERT(offsetof(TwFrame, data) == 40, "TwFrame.data");
TW_CORE_STATIC_ASSERT(offsetof(TwFrame, data_len) == 48, "TwFrame.data_len");
TW_CORE_STATIC_ASSERT(sizeof(TwFrameMetadata) == 40, "TwFrameMetadata is 40 bytes");
TW_CORE_STATIC_ASSERT(offsetof(TwFrameMetadata, key_frame) == 32, "TwFrameMetadata.key_frame");
TW_CORE_STATIC_ASSERT(sizeof(TwInputEvent) == 64, "TwInputEvent is 64 bytes");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, session_id_high) == 8, "TwInputEvent.session_id_high");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, sequence) == 24, "TwInputEvent.sequence");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, x) == 32, "TwInputEvent.x");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, y) == 34, "TwInputEvent.y");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, button) == 36, "TwInputEvent.button");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, button_state) == 40, "TwInputEvent.button_state");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, delta_x) == 44, "TwInputEvent.delta_x");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, delta_y) == 48, "TwInputEvent.delta_y");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, usb_hid_usage) == 52, "TwInputEvent.usb_hid_usage");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, key_state) == 56, "TwInputEvent.key_state");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, modifiers) == 60, "TwInputEvent.modifiers");
TW_CORE_STATIC_ASSERT(offsetof(TwInputEvent, repeat) == 61, "TwInputEvent.repeat");
TW_CORE_STATIC_ASSERT(sizeof(TwFrameCopyMetrics) == 40, "TwFrameCopyMetrics is 40 bytes");
TW_CORE_STATIC_ASSERT(offsetof(TwFrameCopyMetrics, outbound_bytes) == 32,
                      "TwFrameCopyMetrics.outbound_bytes");
#undef TW_CORE_STATIC_ASSERT

/* Returns 1; needs no prior call and never fails. */
TW_EXPORT uint32_t tw_ffi_version(void);

/* Writes a new, stopped core runtime's handle to *out_handle. */
TW_EXPORT uint32_t tw_host_create(uint64_t* out_handle);
/* Stops and forgets the runtime; the handle is invalid afterwards. */
TW_EXPORT uint32_t tw_host_destroy(uint64_t handle);
TW_EXPORT uint32_t tw_host_start(uint64_t handle);
/* Ends any session and clears windows, last frame and input queue; metrics stay. */
TW_EXPORT uint32_t tw_host_stop(uint64_t handle);

/* A session id is (high << 64) + low and never 0. */
TW_EXPORT uint32_t tw_session_start(uint64_t handle, uint64_t session_id_high,
                                    uint64_t session_id_low);
/* Ends the active session and drops its last frame and queued input. */
TW_EXPORT uint32_t tw_session_stop(uint64_t handle, uint64_t session_id_high,
                                   uint64_t session_id_low);

/* Replaces the published window list with at most 256 descriptors, in order. */
TW_EXPORT uint32_t tw_windows_replace(uint64_t handle, const TwWindowDescriptor* windows,
                                      size_t count);
TW_EXPORT uint32_t tw_window_count(uint64_t handle, uint64_t* out_count);
/* Writes both lengths first; copies both strings only when both buffers are large enough.
 * All present output regions must be pairwise disjoint. */
TW_EXPORT uint32_t tw_window_copy(uint64_t handle, uint64_t index, uint8_t* id_buffer,
                                  size_t id_capacity, uint64_t* id_len, uint8_t* title_buffer,
                                  size_t title_capacity, uint64_t* title_len);

/* Keeps a copy of the frame as the last frame of the active session. */
TW_EXPORT uint32_t tw_frame_submit(uint64_t handle, const TwFrame* frame);
/* Writes the data length first; writes metadata and data only when capacity suffices. */
TW_EXPORT uint32_t tw_frame_copy_last(uint64_t handle, TwFrameMetadata* metadata, uint8_t* data,
                                      size_t capacity, uint64_t* out_len);

/* Queues the event for the active session; at most 1,024 wait. */
TW_EXPORT uint32_t tw_input_submit(uint64_t handle, const TwInputEvent* event);
/* *out_has_event is 1 when the oldest event was removed into *out_event, else 0. */
TW_EXPORT uint32_t tw_input_take(uint64_t handle, TwInputEvent* out_event, uint8_t* out_has_event);

/* Also answers for a stopped runtime. */
TW_EXPORT uint32_t tw_copy_metrics(uint64_t handle, TwFrameCopyMetrics* out_metrics);

/* ---- Pairing family ------------------------------------------------------
 * A pairing session owns a one-time grant, its QR text and a pairing endpoint bound to the
 * host's address. The application copies the QR text, blocks in
 * tw_pairing_network_host_accept (on a background thread) until one tablet has paired or
 * failed, and destroys the session. Length outputs and the handle output are written as
 * unsigned 64-bit values, the validity output as two signed 64-bit values; the caller provides
 * suitably aligned storage. */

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

#endif /* TELLWIND_TELLWIND_H */
