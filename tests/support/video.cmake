# Decoding and muxing of the encoder's output for tests: libavcodec, libavformat, libswscale.
pkg_check_modules(TW_TEST_FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale)
add_library(tw_test_video_decode STATIC video_decode.cc)
target_include_directories(tw_test_video_decode PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_test_video_decode PUBLIC PkgConfig::TW_TEST_FFMPEG)
