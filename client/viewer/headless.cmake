# Headless mode of tellwind-viewer and its MP4 recorder; no Qt, so the viewer's main can run it
# before any Qt object exists.
pkg_check_modules(FFMPEG_HEADLESS REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

add_library(tw_client_headless STATIC
  ${CMAKE_CURRENT_LIST_DIR}/headless.cc
  ${CMAKE_CURRENT_LIST_DIR}/mp4_recorder.cc
)
target_include_directories(tw_client_headless PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tw_client_headless
  PUBLIC tw_client_session tw_client_identity PkgConfig::FFMPEG_HEADLESS)
