/* The core runtime family of the Tellwind core library.
 *
 * A core runtime holds, for one host, whether it is running, the active session, the
 * published window list, the last submitted video frame and a queue of input events,
 * with copy counters. Frames, input events and window lists are validated as the
 * protocol messages they stand for before they are kept. */
#ifndef TELLWIND_TELLWIND_CORE_RUNTIME_H
#define TELLWIND_TELLWIND_CORE_RUNTIME_H

#include "tellwind/tellwind.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* TELLWIND_TELLWIND_CORE_RUNTIME_H */
