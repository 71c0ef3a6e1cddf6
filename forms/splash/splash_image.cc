#include "splash_image.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "bmp_decode.h"
#include "image_sniff.h"

namespace sitebox::forms {

namespace {

// A picture's header can claim any size, and libjpeg and libpng allocate what
// it claims before they find the data missing: tens of gigabytes for a few
// bytes. A splash larger than a 4K screen has no use, so a larger claim is
// taken as no picture, as the bitmap decoder takes a truncated file.
bool FitsASplash(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= 8192 && height <= 8192 &&
         width * height <= 4096u * 4096u;
}

// The same holds for a chunk's length: libpng allocates the length a chunk
// claims (a text chunk, say) before it reads the chunk. Every chunk up to the
// image's end must fit in the file, or the file is damaged and no picture.
bool PngChunksFit(const std::string& bytes) {
  std::size_t at = 8;  // past the signature
  while (at + 12 <= bytes.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::uint64_t length = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (length > bytes.size() - at - 12) return false;
    if (std::memcmp(p + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return false;
}

std::optional<SplashPicture> DecodePng(const std::string& bytes) {
  if (!PngChunksFit(bytes)) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (!FitsASplash(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  SplashPicture picture{static_cast<int>(image.width), static_cast<int>(image.height), true, {}};
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::optional<SplashPicture> DecodeJpeg(const std::string& bytes) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit =
      +[](j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); };
  // libjpeg's own warnings ("Premature end of JPEG file") would land on the
  // standard error of the splash or of the /splash tool, where they only get
  // in the way of the tool's own message.
  error.mgr.output_message = +[](j_common_ptr) {};
  SplashPicture picture;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  if (!FitsASplash(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
  picture.pixels.resize(stride * picture.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture.pixels[info.output_scanline * stride];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

}  // namespace

std::optional<SplashPicture> DecodeSplashPicture(const std::string& bytes) {
  const ImageKinds kinds = SniffImage(bytes);
  std::optional<SplashPicture> picture;
  auto take = [&](std::optional<SplashPicture> p) {
    if (p) picture = std::move(p);
  };
  if (kinds.bmp) {
    if (auto bmp = DecodeBmp(bytes)) take(SplashPicture{bmp->width, bmp->height, false, bmp->rgb});
  }
  if (kinds.jfif) take(DecodeJpeg(bytes));
  if (kinds.png) take(DecodePng(bytes));
  return picture;
}

bool ShowsSplashPicture(const std::string& bytes) {
  return DecodeSplashPicture(bytes).has_value();
}

}  // namespace sitebox::forms
