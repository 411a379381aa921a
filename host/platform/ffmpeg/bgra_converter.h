// BGRA to YUV 4:2:0 with swscale, straight from the captured pixels into the encoder's
// picture: BT.709 coefficients, limited range, to match what the encoder writes into the
// stream's VUI.
#pragma once

#include <cstdint>
#include <memory>

#include "host/kit/encoder/bgra_image.h"
#include "host/platform/ffmpeg/ffmpeg_handles.h"

namespace tw::platform::ffmpeg {

class BgraConverter {
 public:
  // nullptr when swscale refuses the conversion. `threads` slice threads (sws_scale_frame
  // honours them; plain sws_scale does not).
  [[nodiscard]] static std::unique_ptr<BgraConverter> create(int width, int height,
                                                             AVPixelFormat destinationFormat,
                                                             int threads = 2);

  // The image must have the converter's size; `destination` a writable frame of that size
  // and format. False when swscale fails.
  [[nodiscard]] bool convert(const tw::host::BgraImageView& image, AVFrame* destination);

 private:
  BgraConverter(SwsContextPtr context, int width, int height);

  SwsContextPtr context_;
  FramePtr source_;
  int width_;
  int height_;
};

}  // namespace tw::platform::ffmpeg
