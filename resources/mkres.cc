// sitebox-mkres: makes the product's built-in resources and attaches them to
// a freshly linked executable. A build tool only; it is not shipped.
//
//   sitebox-mkres attach EXE [NAME=FILE ...]
//                              replace EXE's resource bundle with the built-in
//                              one, plus each FILE as the data resource NAME
//   sitebox-mkres write DIR    write the resources as files, for a look at them
//
// The pictures are drawn here, in code, so the sources hold no binary files
// and every build makes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config_text.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"

namespace {

using namespace sitebox;

struct Rgba {
  double r, g, b, a;
};

double Clamp(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// The product's icon: a box-shaped browser window holding a page, orange
// frame, blue title bar, white page with grey text lines. (u, v) run over the
// unit square from the top left corner.
Rgba IconPixel(double u, double v) {
  const double m = 0.06;  // margin
  const double r = 0.16;  // corner radius
  double dx = std::max({m + r - u, u - (1 - m - r), 0.0});
  double dy = std::max({m + r - v, v - (1 - m - r), 0.0});
  if (u < m || u > 1 - m || v < m || v > 1 - m || std::hypot(dx, dy) > r) return {0, 0, 0, 0};
  const double t = (v - m) / (1 - 2 * m);
  Rgba frame{0.95 - 0.15 * t, 0.62 - 0.25 * t, 0.18 - 0.1 * t, 1};
  if (u > 0.16 && u < 0.84 && v > 0.16 && v < 0.30) return {0.12, 0.30, 0.62, 1};
  if (u > 0.16 && u < 0.84 && v > 0.30 && v < 0.84) {
    for (double line : {0.42, 0.54, 0.66}) {
      if (v > line && v < line + 0.06 && u > 0.24 && u < (line > 0.6 ? 0.56 : 0.76)) {
        return {0.55, 0.58, 0.62, 1};
      }
    }
    return {1, 1, 1, 1};
  }
  return frame;
}

// Palettes for the 4- and 8-bit images: the classic sixteen colours, and a
// 6x6x6 colour cube followed by a grey ramp.
std::vector<Rgba> Palette(int bits) {
  std::vector<Rgba> p;
  if (bits == 4) {
    const int vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (auto& c : vga) p.push_back({c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, 1});
  } else {
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) p.push_back({r / 5.0, g / 5.0, b / 5.0, 1});
    for (int i = 0; i < 40; ++i) p.push_back({i / 39.0, i / 39.0, i / 39.0, 1});
  }
  return p;
}

int Nearest(const std::vector<Rgba>& pal, const Rgba& c) {
  int best = 0;
  double bestD = 1e9;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    double d =
        std::pow(pal[i].r - c.r, 2) + std::pow(pal[i].g - c.g, 2) + std::pow(pal[i].b - c.b, 2);
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void Le(std::string& s, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint8_t Byte(double v) {
  return static_cast<std::uint8_t>(std::lround(Clamp(v) * 255));
}

// One icon image as an .ico stores it: the bitmap header with twice the
// height, the palette, the colour rows bottom-up, then the 1-bit mask.
ico::IcoImage IconImage(int size, int bits) {
  const auto pal = bits <= 8 ? Palette(bits) : std::vector<Rgba>{};
  const int stride = ((size * bits + 31) / 32) * 4;
  const int maskStride = ((size + 31) / 32) * 4;
  std::string px(static_cast<std::size_t>(stride * size), '\0');
  std::string mask(static_cast<std::size_t>(maskStride * size), '\0');
  for (int y = 0; y < size; ++y) {
    const int row = size - 1 - y;  // bottom-up
    for (int x = 0; x < size; ++x) {
      // Four samples per pixel smooth the rounded corners.
      Rgba c{0, 0, 0, 0};
      for (double sy : {0.25, 0.75})
        for (double sx : {0.25, 0.75}) {
          Rgba s = IconPixel((x + sx) / size, (y + sy) / size);
          c.r += s.r * s.a / 4;
          c.g += s.g * s.a / 4;
          c.b += s.b * s.a / 4;
          c.a += s.a / 4;
        }
      if (c.a > 0) c = {c.r / c.a, c.g / c.a, c.b / c.a, c.a};
      const bool transparent = c.a < 0.5;
      if (transparent) {
        mask[static_cast<std::size_t>(row * maskStride + x / 8)] |=
            static_cast<char>(0x80 >> (x % 8));
      }
      const std::size_t at = static_cast<std::size_t>(row * stride);
      if (bits == 32) {
        std::size_t p = at + static_cast<std::size_t>(x) * 4;
        px[p] = static_cast<char>(Byte(c.b));
        px[p + 1] = static_cast<char>(Byte(c.g));
        px[p + 2] = static_cast<char>(Byte(c.r));
        px[p + 3] = static_cast<char>(Byte(c.a));
      } else {
        const int index = transparent ? 0 : Nearest(pal, c);
        if (bits == 8) {
          px[at + static_cast<std::size_t>(x)] = static_cast<char>(index);
        } else {
          px[at + static_cast<std::size_t>(x / 2)] |=
              static_cast<char>(x % 2 == 0 ? index << 4 : index);
        }
      }
    }
  }
  std::string dib;
  Le(dib, 40, 4);
  Le(dib, static_cast<std::uint32_t>(size), 4);
  Le(dib, static_cast<std::uint32_t>(size * 2), 4);
  Le(dib, 1, 2);
  Le(dib, static_cast<std::uint32_t>(bits), 2);
  Le(dib, 0, 4);
  Le(dib, static_cast<std::uint32_t>(px.size() + mask.size()), 4);
  dib.append(16, '\0');  // resolution and palette counts: none
  for (const auto& c : pal) {
    dib += static_cast<char>(Byte(c.b));
    dib += static_cast<char>(Byte(c.g));
    dib += static_cast<char>(Byte(c.r));
    dib += '\0';
  }
  dib += px;
  dib += mask;
  ico::IcoImage im;
  im.width = static_cast<std::uint8_t>(size);
  im.height = static_cast<std::uint8_t>(size);
  im.colorCount = bits == 4 ? 16 : 0;
  im.planes = 1;
  im.bitCount = static_cast<std::uint16_t>(bits);
  im.image = std::move(dib);
  return im;
}

// Eight images: 48 pixels at 8 and 32 bits, 32 and 16 pixels at 4, 8 and 32.
std::vector<ico::IcoImage> IconImages() {
  std::vector<ico::IcoImage> out;
  for (int size : {48, 32, 16})
    for (int bits : {4, 8, 32}) {
      if (size == 48 && bits == 4) continue;
      out.push_back(IconImage(size, bits));
    }
  return out;
}

// The splash picture: 292 x 73 pixels, 24-bit, a dark blue band that brightens
// to the right, the icon on the left and a row of "page" blocks beside it.
std::string SplashBmp() {
  const int w = 292, h = 73;
  const int stride = ((w * 3 + 3) / 4) * 4;
  std::string px(static_cast<std::size_t>(stride * h), '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double u = x / double(w), v = y / double(h);
      Rgba c{0.05 + 0.10 * u, 0.15 + 0.30 * u, 0.35 + 0.30 * u, 1};
      if (v > 0.86) c = {0.95, 0.55, 0.15, 1};
      if (x >= 10 && x < 66 && y >= 8 && y < 64) {
        Rgba i = IconPixel((x - 10 + 0.5) / 56.0, (y - 8 + 0.5) / 56.0);
        c = {c.r * (1 - i.a) + i.r * i.a, c.g * (1 - i.a) + i.g * i.a, c.b * (1 - i.a) + i.b * i.a,
             1};
      }
      for (int k = 0; k < 5; ++k) {
        int x0 = 84 + k * 40;
        if (x >= x0 && x < x0 + 30 && y >= 22 && y < 52) c = {0.9, 0.93, 0.97, 1};
      }
      std::size_t p = static_cast<std::size_t>((h - 1 - y) * stride + x * 3);
      px[p] = static_cast<char>(Byte(c.b));
      px[p + 1] = static_cast<char>(Byte(c.g));
      px[p + 2] = static_cast<char>(Byte(c.r));
    }
  }
  std::string bmp = "BM";
  Le(bmp, static_cast<std::uint32_t>(14 + 40 + px.size()), 4);
  Le(bmp, 0, 4);
  Le(bmp, 14 + 40, 4);
  Le(bmp, 40, 4);
  Le(bmp, w, 4);
  Le(bmp, h, 4);
  Le(bmp, 1, 2);
  Le(bmp, 24, 2);
  Le(bmp, 0, 4);
  Le(bmp, static_cast<std::uint32_t>(px.size()), 4);
  Le(bmp, 2835, 4);  // 72 dpi
  Le(bmp, 2835, 4);
  bmp.append(8, '\0');  // palette counts: none
  return bmp + px;
}

// autorun.inf of a rebranded product's CD; the product's executable there is
// named runme. The format's own line end is CR LF.
constexpr const char kAutorun[] = "[autorun]\r\nicon=runme\r\nopen=runme\r\n";

res::ResourceSet BuiltinResources() {
  res::ResourceSet set;
  auto data = [&](const char* name, std::string bytes) {
    set.Put({res::RT_RCDATA, *res::ResName::Text(name), res::kLangNeutral, std::move(bytes)});
  };
  const auto images = IconImages();
  data("RES_CONFIG_INI", std::string(kBuiltinConfigIni));
  data("RES_SPLASH", SplashBmp());
  data("RES_AUTORUN", kAutorun);
  data("RES_CD", ico::BuildIcoFile(images));
  ico::IconGroup group;
  const std::string file = ico::BuildIcoFile(images);
  const auto dir = ico::ParseIcoDirectory(file);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto id = static_cast<std::uint16_t>(i + 1);
    group.entries.push_back({dir[i].header, id});
    set.Put({res::RT_ICON, res::ResName::Id(id), res::kLangChinesePrc, images[i].image});
  }
  set.Put({res::RT_GROUP_ICON, *res::ResName::Text("MAINICON"), res::kLangChinesePrc,
           ico::BuildIconGroup(group)});
  return set;
}

int Attach(const std::string& exe, const std::vector<std::string>& files) {
  res::PendingUpdate update;
  if (!update.Begin(exe)) {
    std::perror(("sitebox-mkres: " + exe).c_str());
    return 1;
  }
  update.Resources() = BuiltinResources();
  for (const std::string& arg : files) {
    const std::size_t eq = arg.find('=');
    const auto name =
        eq == std::string::npos ? std::nullopt : res::ResName::Text(arg.substr(0, eq));
    if (!name) {
      std::fprintf(stderr, "sitebox-mkres: expected NAME=FILE, got %s\n", arg.c_str());
      return 2;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      std::fprintf(stderr, "sitebox-mkres: cannot read %s\n", arg.substr(eq + 1).c_str());
      return 1;
    }
    update.Resources().Put({res::RT_RCDATA, *name, res::kLangNeutral, std::move(bytes)});
  }
  if (!update.Commit()) {
    std::perror(("sitebox-mkres: " + exe).c_str());
    return 1;
  }
  return 0;
}

int Write(const std::string& dir) {
  const auto set = BuiltinResources();
  const auto bytes = [&](const char* name) {
    return set.Find(res::RT_RCDATA, *res::ResName::Text(name))->data;
  };
  const std::pair<const char*, std::string> files[] = {
      {"Config.ini", bytes("RES_CONFIG_INI")},
      {"splash.bmp", bytes("RES_SPLASH")},
      {"autorun.inf", bytes("RES_AUTORUN")},
      {"CD.ico", bytes("RES_CD")},
  };
  for (const auto& [name, content] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << content;
    if (!out) {
      std::fprintf(stderr, "sitebox-mkres: cannot write %s/%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc >= 3 ? argv[1] : "";
  if (cmd == "attach") return Attach(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (cmd == "write" && argc == 3) return Write(argv[2]);
  std::fprintf(stderr, "usage: sitebox-mkres attach EXE [NAME=FILE ...] | write DIR\n");
  return 2;
}
