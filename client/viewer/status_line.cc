#include "client/viewer/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/viewer/viewer_texts.h"

namespace tw::client {
namespace {

// One decimal, with the German decimal comma.
std::string decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string result = text;
  std::replace(result.begin(), result.end(), '.', ',');
  return result;
}

}  // namespace

std::string statusFigures(const ViewerStatistics& statistics) {
  std::string text = decimal(statistics.framesPerSecond) + " fps · ";
  // A still window streams a few kilobits: shown in Mbit/s it would read as nothing at all.
  if (statistics.bitsPerSecond < 1e6) {
    text += std::to_string(std::lround(statistics.bitsPerSecond / 1e3)) + " kbit/s · ";
  } else {
    text += decimal(statistics.bitsPerSecond / 1e6) + " Mbit/s · ";
  }
  if (statistics.latencyMilliseconds) {
    text +=
        std::string(texts::statusLatencyPrefix) + decimal(*statistics.latencyMilliseconds) + " ms";
  } else {
    text += std::string(texts::statusJitterPrefix) + decimal(statistics.jitterMilliseconds) + " ms";
  }
  return text;
}

}  // namespace tw::client
