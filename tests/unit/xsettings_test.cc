/*
 * Builds XSETTINGS blocks byte by byte and checks that the integer lookup finds the right value in
 * both byte orders and gives nullopt for damaged input. Block gathers and counts settings through
 * chained calls, and Bytes puts the header in front at the end. The damage tests overwrite single
 * bytes at fixed offsets, so they depend on Block's exact layout. The last test needs no block and
 * checks how the two sources of the scale combine.
 */
#include "xsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sitebox {
namespace {

// An XSETTINGS block as a settings daemon writes it, in either byte order.
class Block {
 public:
  explicit Block(bool msbFirst) : msb_(msbFirst) {}
  Block& Integer(const std::string& name, std::int32_t value) {
    Head(0, name);
    // The cast keeps the bit pattern, so -3 is written as 0xfffffffd.
    Number(static_cast<std::uint32_t>(value), 4);
    return *this;
  }
  Block& String(const std::string& name, const std::string& value) {
    Head(1, name);
    Number(value.size(), 4);
    // The length written above leaves out the padding: "Adwaita" counts 7 and one zero byte
    // follows. The outer % 4 avoids four needless zeros when the length is already a multiple of
    // 4.
    body_ += value + std::string((4 - value.size() % 4) % 4, '\0');
    return *this;
  }
  Block& Color(const std::string& name) {
    Head(2, name);
    body_ += std::string(8, '\x7f');
    return *this;
  }
  // The count is known only once the settings are in, so the header is made here. It takes 12
  // bytes, which puts the first setting's kind at offset 12.
  std::string Bytes() const {
    std::string b(1, msb_ ? '\1' : '\0');
    b += std::string(3, '\0');
    Put(b, 42, 4);  // the serial
    Put(b, count_, 4);
    return b + body_;
  }

 private:
  void Head(char type, const std::string& name) {
    ++count_;
    body_ += type;
    body_ += '\0';
    Number(name.size(), 2);
    body_ += name + std::string((4 - name.size() % 4) % 4, '\0');
    Number(7, 4);  // the last change's serial
  }
  void Number(std::uint64_t v, unsigned width) { Put(body_, v, width); }
  void Put(std::string& to, std::uint64_t v, unsigned width) const {
    for (unsigned i = 0; i < width; ++i) {
      // For width 4 the shifts run 24, 16, 8, 0 or 0, 8, 16, 24, so 42 becomes 0 0 0 42 or 42 0 0
      // 0.
      const unsigned shift = 8 * (msb_ ? width - 1 - i : i);
      to += static_cast<char>((v >> shift) & 0xff);
    }
  }
  bool msb_;
  std::uint32_t count_ = 0;
  std::string body_;
};

constexpr const char* kScale = "Gdk/WindowScalingFactor";

TEST(XSettingsTest, FindsTheIntegerAfterSettingsOfEveryKindInBothByteOrders) {
  for (const bool msb : {false, true}) {
    SCOPED_TRACE(msb ? "most significant first" : "least significant first");
    const std::string block = Block(msb)
                                  .String("Net/ThemeName", "Adwaita")
                                  .Color("Gtk/Colour")
                                  .Integer("Xft/DPI", 98304)
                                  .String(kScale, "2")  // a string of the name is not it
                                  .Integer(kScale, 2)
                                  .Bytes();
    EXPECT_EQ(XSettingsInteger(block, kScale), 2);
    EXPECT_EQ(XSettingsInteger(block, "Xft/DPI"), 98304);
    EXPECT_EQ(XSettingsInteger(block, "Net/ThemeName"), std::nullopt);
    EXPECT_EQ(XSettingsInteger(block, "Gdk/Missing"), std::nullopt);
    EXPECT_EQ(XSettingsInteger(Block(msb).Integer("Gdk/Negative", -3).Bytes(), "Gdk/Negative"), -3);
  }
}

TEST(XSettingsTest, BlocksCutShortOrMalformedGiveNothing) {
  const std::string whole =
      Block(false).String("Net/ThemeName", "Adwaita").Integer(kScale, 2).Bytes();
  // Without this check a lookup that found nothing at all would pass everything below.
  ASSERT_EQ(XSettingsInteger(whole, kScale), 2);
  // Cut anywhere before the value's last byte.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // The integer's value fills the last four of the 84 bytes, so each shorter length loses part
    // of it.
    EXPECT_EQ(XSettingsInteger(whole.substr(0, size), kScale), std::nullopt) << size;
  }
  std::string badOrder = whole;
  badOrder[0] = 2;
  EXPECT_EQ(XSettingsInteger(badOrder, kScale), std::nullopt);
  // A string whose length runs past the block.
  std::string longString = whole;
  // Header 12, kind with name length 4, padded name 16, serial 4, then byte 3 of the length, the
  // highest in this byte order.
  longString[12 + 4 + 16 + 4 + 3] = '\x7f';  // the high byte of the theme name's length
  EXPECT_EQ(XSettingsInteger(longString, kScale), std::nullopt);
  // An unknown kind before it.
  std::string unknown = whole;
  // The size of an unknown kind's value cannot be told, so there is no way to step over it to the
  // integer.
  unknown[12] = 9;
  EXPECT_EQ(XSettingsInteger(unknown, kScale), std::nullopt);
  // More settings counted than there are.
  std::string counted = whole;
  // Offset 8 is the count's low byte. Asking for an absent name drives the search past both real
  // settings to the third, where the block has ended.
  counted[8] = 3;
  EXPECT_EQ(XSettingsInteger(counted, "Gdk/Missing"), std::nullopt);
}

// GDK_SCALE comes first, then the desktop's factor, as GTK takes them.
TEST(XSettingsTest, WindowScaleOnXTakesGdkScaleThenTheDesktops) {
  // A GDK_SCALE that is set wins even when it is "0" or empty, giving 1 and not the desktop's 2.
  // The desktop's factor is held to 1..8 as well.
  const struct {
    const char* gdkScale;
    std::optional<std::int32_t> desktop;
    int scale;
  } cases[] = {
      {nullptr, std::nullopt, 1},
      {nullptr, 2, 2},
      {nullptr, 0, 1},
      {nullptr, -1, 1},
      {nullptr, 30, 8},
      {"1", 2, 1},
      {"3", 2, 3},
      {"0", 2, 1},
      {"", 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowScaleOnX(c.gdkScale, c.desktop), c.scale)
        << (c.gdkScale ? c.gdkScale : "(unset)") << " " << c.desktop.value_or(-99);
  }
}

}  // namespace
}  // namespace sitebox
