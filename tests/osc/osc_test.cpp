/*
 * Checks command lines on their way out as OSC messages: the exact bytes of the encoding, their
 * delivery as UDP datagrams and the settings read from the environment. The sending tests bind a
 * receiver on loopback first, build a sender for its port and compare what arrives. The encoding
 * is pinned against literal bytes, which lets later tests use encodeMessage as their reference.
 * Failures are expected from Send, as a result with a message, and not from building the sender.
 */
#include "osc/osc.hpp"

#include "net_compat.hpp"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"
#include "udp_receiver.hpp"

using namespace std::string_literals;

namespace {

using testutil::UDPReceiver;

// Address keeps its default, which the tests expect to be /cmd. The port is passed on unchecked,
// so out-of-range values reach the sender too.
osc::Config loopback(int port) {
  osc::Config c;
  c.Host = "127.0.0.1";
  c.Port = port;
  return c;
}

}  // namespace

// A message is the address, the type tag ",s" and the argument, each padded on its own. The s
// suffix on the literals keeps the NULs inside them; without it the string would end at the first.
// Padding counts bytes, not characters: the quoted label has 14 characters but 15 bytes, so one
// NUL fills it to 16. Its literal is split because a hex escape would swallow the "ade" that
// follows.
TEST(EncodeMessage, PadsEveryPartToFourBytesWithAtLeastOneNul) {
  struct Case {
    std::string address, arg, want;
  } cases[] = {
      {"/cmd", "Clear", "/cmd\0\0\0\0,s\0\0Clear\0\0\0"s},
      // Lengths that are multiples of 4 still get a terminating NUL, so four.
      {"/cmd", "Off1", "/cmd\0\0\0\0,s\0\0Off1\0\0\0\0"s},
      {"/cm", "", "/cm\0,s\0\0\0\0\0\0"s},
      {"/ma3/cmd", "Go+ Executor 201", "/ma3/cmd\0\0\0\0,s\0\0Go+ Executor 201\0\0\0\0"s},
      {"/cmd",
       "Label \"Fa\xc3\xa7"
       "ade\"",
       "/cmd\0\0\0\0,s\0\0Label \"Fa\xc3\xa7"
       "ade\"\0"s},
  };
  for (const auto& c : cases) {
    std::string got = osc::encodeMessage(c.address, c.arg);
    EXPECT_EQ(got, c.want) << c.arg;
    EXPECT_EQ(got.size() % 4, 0u) << c.arg;
  }
  // "/cmd" takes 8 bytes, ",s" 4 and "Clear" 8, which makes 20.
  EXPECT_EQ(osc::encodeMessage("/cmd", "Clear").size(), 20u);
  EXPECT_EQ(osc::encodeMessage("/cmd", "Off1").size(), 8u + 4u + 8u);  // the argument takes 8 bytes
}

TEST(Sender, DeliversEachCommandLineAsOneDatagramInOrder) {
  UDPReceiver console;
  ASSERT_NE(console.port(), 0);
  auto sender = osc::NewSender(loopback(console.port()));
  const std::vector<std::string> lines = {"Clear", "Fixture 1 Thru 10", "At 50", "Store Cue 3 /Overwrite",
                                          std::string(1000, 'x')};
  for (const auto& l : lines) ASSERT_OK(sender.Send(l));

  auto first = console.receive();
  ASSERT_TRUE(first);
  // Compared with literal bytes, so the wire format is checked here without relying on
  // encodeMessage.
  EXPECT_EQ(*first, "/cmd\0\0\0\0,s\0\0Clear\0\0\0"s);
  for (size_t i = 1; i < lines.size(); ++i) {
    auto got = console.receive();
    ASSERT_TRUE(got) << "datagram " << i << " missing";
    EXPECT_EQ(*got, osc::encodeMessage("/cmd", lines[i]));
  }
}

TEST(Sender, KeepsOneSocketForItsLifeSharedByItsCopies) {
  UDPReceiver console;
  const auto sender = osc::NewSender(loopback(console.port()));
  const osc::Sender copy = sender;
  std::set<int> sources;
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(sender.Send("Go+"));
    ASSERT_OK(copy.Send("Go-"));
    for (int j = 0; j < 2; ++j) {
      ASSERT_TRUE(console.receive());
      sources.insert(console.lastSourcePort());
    }
  }
  // Six datagrams from the sender and its copy, one source port. The first sender is still alive
  // below, so its port is taken and the new sender's must differ.
  EXPECT_EQ(sources.size(), 1u);

  ASSERT_OK(osc::NewSender(loopback(console.port())).Send("Clear"));
  ASSERT_TRUE(console.receive());
  EXPECT_EQ(sources.count(console.lastSourcePort()), 0u) << "a new sender has a socket of its own";
}

TEST(Sender, UsesTheConfiguredAddressPattern) {
  UDPReceiver console;
  osc::Config c = loopback(console.port());
  c.Address = "/gma3/cmd";
  ASSERT_OK(osc::NewSender(c).Send("Go+"));
  auto got = console.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "/gma3/cmd\0\0\0,s\0\0Go+\0"s);
}

TEST(Sender, AConsoleThatIsNotListeningIsNoFailure) {
  UDPReceiver gone;
  int port = gone.port();
  // Binding and then closing yields a port number that was free a moment ago and now has no
  // listener.
  gone.close();
  auto sender = osc::NewSender(loopback(port));
  // The refusal the first datagram draws must not fail the sends after it.
  for (int i = 0; i < 3; ++i) EXPECT_OK(sender.Send("Clear"));
}

TEST(Sender, ReportsResolverErrors) {
  osc::Config c = loopback(70000);
  EXPECT_ERR(osc::NewSender(c).Send("Clear"), "resolve udp 127.0.0.1:70000: invalid port");
  c.Port = -1;
  EXPECT_ERR(osc::NewSender(c).Send("Clear"), "resolve udp 127.0.0.1:-1: invalid port");

  c = loopback(8000);
  // The .invalid domain is reserved and never resolves. The reason comes from the system's
  // resolver and varies, so just the start of the message is compared: rfind with position 0
  // matches nowhere else.
  c.Host = "no-such-console.invalid";
  auto r = osc::NewSender(c).Send("Clear");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("resolve udp no-such-console.invalid:8000: ", 0), 0u)
      << r.error().message();
}

TEST(Sender, ADatagramTooLargeForUDPFails) {
  UDPReceiver console;
  // Over IPv4 a UDP datagram holds at most 65,507 bytes of payload, so 70,000 cannot go out in
  // one.
  auto r = osc::NewSender(loopback(console.port())).Send(std::string(70000, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("write udp 127.0.0.1:", 0), 0u) << r.error().message();
}

TEST(Sender, ConcurrentSendsAllArriveWhole) {
  UDPReceiver console;
  const auto sender = osc::NewSender(loopback(console.port()));
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // With 25 sends per thread, steps of 100 keep the numbers apart: thread 0 sends 0 to 24,
      // thread 3 sends 300 to 324.
      for (int i = 0; i < kEach; ++i) EXPECT_OK(sender.Send("Macro " + std::to_string(t * 100 + i)));
    });
  for (auto& th : threads) th.join();

  // Threads interleave freely, so arrival order is not checked. A hundred datagrams received and a
  // hundred different ones found leave no room for a duplicate or a mixed-up one.
  std::set<std::string> seen;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto got = console.receive();
    ASSERT_TRUE(got) << "only " << i << " datagrams arrived";
    seen.insert(*got);
  }
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_TRUE(seen.count(osc::encodeMessage("/cmd", "Macro " + std::to_string(t * 100 + i))));
}

TEST(LoadConfig, ReadsTheEnvironmentWithDefaults) {
  // An unset variable and an empty one both mean the default. A port that is not entirely a whole
  // number, such as " 8001" or "80.5", falls back to 8000, and so does 0; a leading plus is
  // accepted.
  struct Case {
    std::optional<std::string> host, port, address;
    std::string wantDest;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "/cmd -> 127.0.0.1:8000"},
      {"", "", "", "/cmd -> 127.0.0.1:8000"},
      {"192.168.1.20", "9000", "/ma3", "/ma3 -> 192.168.1.20:9000"},
      {std::nullopt, "abc", std::nullopt, "/cmd -> 127.0.0.1:8000"},
      {std::nullopt, "0", std::nullopt, "/cmd -> 127.0.0.1:8000"},
      {std::nullopt, "+8001", std::nullopt, "/cmd -> 127.0.0.1:8001"},
      {std::nullopt, " 8001", std::nullopt, "/cmd -> 127.0.0.1:8000"},
      {std::nullopt, "80.5", std::nullopt, "/cmd -> 127.0.0.1:8000"},
      // Out-of-range numbers stand, so that every send reports them.
      {std::nullopt, "70000", std::nullopt, "/cmd -> 127.0.0.1:70000"},
      {std::nullopt, "-1", std::nullopt, "/cmd -> 127.0.0.1:-1"},
  };
  for (const auto& c : cases) {
    auto env = testutil::envWith(
        {{"MA3_OSC_HOST", c.host}, {"MA3_OSC_PORT", c.port}, {"MA3_OSC_ADDRESS", c.address}});
    EXPECT_EQ(osc::NewSender(osc::LoadConfig(env)).Dest(), c.wantDest) << c.port.value_or("<unset>");
  }
}
