#include "ma3sim/osc.hpp"

#include "test_util.hpp"

namespace ma3sim {
namespace {

using namespace std::string_literals;

std::string oscString(const std::string& s) {
  std::string out = s + '\0';
  while (out.size() % 4) out += '\0';
  return out;
}

std::string message(const std::string& addr, const std::string& tags, const std::string& args) {
  return oscString(addr) + oscString("," + tags) + args;
}

TEST(OSCTest, DecodesTheCommandMessage) {
  // What Velkora sends for "Clear": 20 bytes.
  std::string packet = "/cmd\0\0\0\0,s\0\0Clear\0\0\0"s;
  ASSERT_EQ(packet.size(), 20u);
  auto m = decodeOSC(packet);
  ASSERT_OK(m);
  EXPECT_EQ(m->address, "/cmd");
  EXPECT_EQ(m->tags, "s");
  EXPECT_EQ(std::get<std::string>(m->args[0].value), "Clear");
  auto cmd = commandOf(packet, "/cmd");
  ASSERT_OK(cmd);
  EXPECT_EQ(*cmd, "Clear");
  // A four-byte text still ends in a NUL and takes eight bytes.
  auto four = commandOf(message("/cmd", "s", oscString("List")), "/cmd");
  ASSERT_OK(four);
  EXPECT_EQ(*four, "List");
}

TEST(OSCTest, DecodesOtherArgumentTypes) {
  std::string args = "\x00\x00\x00\x2a"s + "\x3f\x80\x00\x00"s +
                     "\x00\x00\x00\x03"
                     "abc\0"s;
  auto m = decodeOSC(message("/x", "ifbT", args));
  ASSERT_OK(m);
  ASSERT_EQ(m->args.size(), 4u);
  EXPECT_EQ(std::get<std::int64_t>(m->args[0].value), 42);
  EXPECT_EQ(std::get<double>(m->args[1].value), 1.0);
  EXPECT_EQ(std::get<std::string>(m->args[2].value), "abc");
  EXPECT_EQ(m->args[3].tag, 'T');
}

TEST(OSCTest, IgnoresWhatIsNoCommand) {
  struct Case {
    std::string packet;
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"#bundle\0"s + std::string(8, '\0'), "/cmd", "an OSC bundle (bundles are not supported)"},
      {message("/other", "s", oscString("x")), "/cmd", "a message to /other"},
      {message("/cmd", "i", "\0\0\0\1"s), "/cmd",
       "a message to /cmd with type tags \",i\" (one string argument expected)"},
      {message("/cmd", "ss", oscString("a") + oscString("b")), "/cmd",
       "a message to /cmd with type tags \",ss\" (one string argument expected)"},
      {message("/cmd", "s", oscString("x")), "/gma3/cmd", "a message to /cmd"},
      {"cmd\0"s, "/cmd", "a malformed OSC packet: the address does not begin with \"/\""},
      {"/cmd"s, "/cmd", "a malformed OSC packet: the address is not terminated"},
      {"/cmd\0\0\0\0,s\0\0Clear"s, "/cmd", "a malformed OSC packet: a string argument is not terminated"},
      {message("/cmd", "s", "Clear\0"s), "/cmd",
       "a malformed OSC packet: a string argument is not padded to four bytes"},
      {message("/cmd", "i", "\0\0"s), "/cmd", "a malformed OSC packet: argument 'i' runs past the end"},
      {message("/cmd", "b", "\x7f\xff\xff\xff"s), "/cmd", "a malformed OSC packet: a blob runs past the end"},
      {message("/cmd", "z", ""), "/cmd", "a malformed OSC packet: unknown type tag 'z'"},
      {""s, "/cmd", "a malformed OSC packet: empty datagram"},
  };
  for (const auto& tc : cases) EXPECT_ERR(commandOf(tc.packet, tc.address), tc.error);
}

TEST(OSCTest, PrefixedAddress) {
  EXPECT_EQ(commandAddress(""), "/cmd");
  EXPECT_EQ(commandAddress("gma3"), "/gma3/cmd");
  EXPECT_EQ(commandAddress("/gma3/"), "/gma3/cmd");
  auto cmd = commandOf(message("/gma3/cmd", "s", oscString("Clear")), commandAddress("gma3"));
  ASSERT_OK(cmd);
  EXPECT_EQ(*cmd, "Clear");
}

}  // namespace
}  // namespace ma3sim
