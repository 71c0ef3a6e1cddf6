#include "instance_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sitebox {
namespace {

// What the launcher makes of a message on its channel: the start-up id of a
// show request, or nothing for anything that is not one.
TEST(InstanceRequestTest, ParsesShowRequestsAndRefusesEverythingElse) {
  const struct {
    std::string message;
    std::optional<std::string> id;
  } cases[] = {
      {"show", ""},
      {"show host-1234-5678-sitebox-0_TIME4567", "host-1234-5678-sitebox-0_TIME4567"},
      {"show " + std::string(200, 'x'), std::string(200, 'x')},
      {"show " + std::string(201, 'x'), std::nullopt},  // longer than any id
      {"show ", std::nullopt},
      {"show a b", std::nullopt},  // a space inside the id
      {"show a\nb", std::nullopt},
      {"show id\x7f", std::nullopt},
      {"show caf\xc3\xa9", std::nullopt},  // not plain ASCII
      {"showid", std::nullopt},
      {"Show", std::nullopt},
      {"show\n", std::nullopt},
      {std::string("show\0x", 6), std::nullopt},
      {"quit", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseShowWindowRequest(c.message), c.id) << c.message;
  }
}

// A request made from any id reads back as the id it carried, or without an
// id when that one could not travel.
TEST(InstanceRequestTest, RequestsReadBackWithTheirUsableId) {
  const struct {
    std::string id, sent;
  } cases[] = {
      {"", ""},          {"launch-42_TIME9", "launch-42_TIME9"},
      {"two words", ""}, {std::string(201, 'y'), ""},
      {"tab\there", ""},
  };
  for (const auto& c : cases) {
    const std::string request = ShowWindowRequest(c.id);
    EXPECT_EQ(ParseShowWindowRequest(request), c.sent) << request;
  }
}

}  // namespace
}  // namespace sitebox
