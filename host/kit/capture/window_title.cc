/*
 * Cleans window text with ICU and cuts display titles at grapheme cluster boundaries. Sanitizing
 * decodes the UTF-8, replaces ill-formed sequences, drops control and format scalars, and trims
 * white space by scalar at both ends. windowDisplayTitle joins the sanitized name and title, then
 * hands the result to the cluster-aware truncation.
 */
#include "host/kit/capture/window_title.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace tw::host {
namespace {

bool isRemovedControl(UChar32 c) {
  const auto category = u_charType(c);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isTrimmed(UChar32 c) {
  // White space and line breaks: the Unicode White_Space property covers both.
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

void appendUTF8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  std::int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, c, error);
  // When ICU flags the scalar as not encodable, nothing is appended.
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string sanitizeWindowText(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for an ill-formed sequence and still advances past it.
    if (c < 0) c = 0xFFFD;
    if (!isRemovedControl(c)) appendUTF8(kept, c);
  }
  // Trim on scalars: find the first and last kept scalar that is not white space.
  const auto* k = reinterpret_cast<const std::uint8_t*>(kept.data());
  const auto keptLength = static_cast<std::int32_t>(kept.size());
  std::int32_t begin = 0;
  // Example: "  a b\n" keeps "a b". Trimming decodes whole scalars, so a multibyte space such as
  // U+3000 is also removed.
  while (begin < keptLength) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(k, next, keptLength, c);
    if (!isTrimmed(c)) break;
    begin = next;
  }
  std::int32_t end = keptLength;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // U8_PREV is bounded by begin, so the backward scan never re-enters the leading part that was
    // already trimmed.
    U8_PREV(k, begin, previous, c);
    if (!isTrimmed(c)) break;
    end = previous;
  }
  return kept.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string truncateToGraphemeClusters(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
      &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
  // Any ICU failure yields an empty string rather than an uncut title.
  if (U_FAILURE(status)) return {};
  ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return {};
  // With UTF-8 text the iterator's offsets are byte offsets.
  const std::int32_t boundary =
      ubrk_preceding(breaks.get(), static_cast<std::int32_t>(maxBytes) + 1);
  if (boundary == UBRK_DONE || boundary < 0) return {};
  return std::string(text.substr(0, static_cast<std::size_t>(boundary)));
}

std::string windowDisplayTitle(std::string_view applicationName, std::string_view windowTitle) {
  std::string title = sanitizeWindowText(applicationName);
  const std::string own = sanitizeWindowText(windowTitle);
  if (!own.empty()) {
    // The separator is an em dash between two spaces, 5 bytes of UTF-8.
    title += " \u2014 ";
    title += own;
  }
  return truncateToGraphemeClusters(title, kMaxWindowTitleBytes);
}

}  // namespace tw::host
