/*
 * Encodes an 8-bit BGRA picture as an RGBA PNG with libpng. It writes to "<path>.partial" and then
 * renames, so path never holds a half-written file. The size checks come before any row pointer is
 * built. On failure of encoding or closing, the partial file is removed.
 */
#include "host/app/probes/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tw::app {
namespace {

struct FileCloser {
  // Used only while encoding; the caller releases the pointer to close the file itself.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng reports errors by longjmp; keep every object with a destructor outside the
// frame that calls setjmp.
bool encode(std::FILE* file, const BgraImageView& image, const std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when a later libpng call fails. Control comes back here, destroys both
  // structs and reports false.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  // The rows are stored as B, G, R, A, while the header declares RGBA; this swaps the first and
  // third channels as the rows are written.
  png_set_bgr(png);  // the rows are B, G, R, A
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::expected<void, std::string> writePng(const std::filesystem::path& path,
                                          const BgraImageView& image) {
  // The last row needs only width × 4 bytes, not a full stride. For example, width 10, height 3
  // and stride 48 need 48 × 2 + 40 = 136 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height - 1) +
                                static_cast<std::size_t>(image.width) * 4) {
    return std::unexpected("ungültiges Bild für " + path.string());
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Each row pointer starts stride bytes after the previous one; any padding beyond width × 4 is
    // skipped.
    rows[row] = const_cast<png_bytep>(image.pixels.data() + row * image.stride);
  }
  const std::filesystem::path temporary = path.string() + ".partial";
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) return std::unexpected("kann " + temporary.string() + " nicht anlegen");
    const bool encoded = encode(file.get(), image, rows);
    // Release hands the file to this fclose so that FileCloser does not close it again, and a
    // failed close counts as a failed write.
    const bool closed = std::fclose(file.release()) == 0;
    if (!encoded || !closed) {
      std::remove(temporary.c_str());
      return std::unexpected("kann " + path.string() + " nicht schreiben");
    }
  }
  std::error_code error;
  // Rename replaces an existing picture at path; its error is reported with the system's message.
  std::filesystem::rename(temporary, path, error);
  if (error) return std::unexpected(path.string() + ": " + error.message());
  return {};
}

}  // namespace tw::app
