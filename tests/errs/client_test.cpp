// The client end to end against a real HTTP receiver on loopback.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "errs/client.hpp"
#include "receiver.hpp"
#include "test_util.hpp"

namespace {

using namespace std::chrono_literals;
using testutil::parseEnvelope;
using testutil::Receiver;
using testutil::ReceiverOptions;

// Limit for each flush that is expected to succeed, long enough that a slow machine does not fail
// the test.
constexpr auto kGenerous = 60s;

// Settings the tests start from. The callback keeps its own copy of home because it outlives this
// call; with the default home, /home/ana/show.xml arrives as ~/show.xml.
errs::Options options(const std::string& dsn, const std::string& home = "/home/ana") {
  errs::Options o;
  o.dsn = dsn;
  o.release = "velkora@0.7.5";
  o.environment = "production";
  o.clientVersion = "0.7.5";
  o.beforeSend = [home](errs::Event ev) { return errs::scrub(std::move(ev), home); };
  return o;
}

// Turns a failed create into an exception, so the test ends there instead of going on without a
// client.
std::unique_ptr<errs::Client> makeClient(errs::Options o) {
  auto c = errs::Client::create(std::move(o));
  if (!c) throw std::runtime_error(c.error().message());
  return std::move(*c);
}

// Sends an error, a message and a fault through one client. Scope and breadcrumb are set before
// the first report, so all three events must carry them.
TEST(Client, DeliversEnvelopesWithScopesAndScrubbing) {
  Receiver recv;
  // Capturing starts before the client exists and ends after the inner block has destroyed it, so
  // output during teardown is caught too.
  testing::internal::CaptureStdout();
  {
    auto c = makeClient(options(recv.dsn()));
    c->setProcessScope("mcp", [] { return base::Result<std::string>("machine-1"); });
    c->addBreadcrumb("read /home/ana/show.xml", "file");
    c->captureError(base::Error("open /home/ana/show: denied"), "install.plugin");
    c->captureMessage("at /home/ana and /home/ana", "", "error");
    c->captureFault("std::runtime_error", "fault in /home/ana", "");
    EXPECT_TRUE(c->flush(kGenerous));
  }
  // The service's reply must never reach standard output (the MCP protocol channel).
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The checks by index further down rely on requests arriving in the order of the reports.
  auto reqs = recv.waitFor(3);
  ASSERT_EQ(reqs.size(), 3u);
  std::set<std::string> ids;
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/42/envelope/");
    EXPECT_EQ(r.headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=velkora/0.7.5, sentry_key=pubkey");
    EXPECT_EQ(r.headers.at("content-type"), "application/x-sentry-envelope");
    // Searches the raw body, so a home path left in any field fails the test, not only in the
    // fields checked by name.
    EXPECT_EQ(r.body.find("/home/ana"), std::string::npos) << r.body;

    auto env = parseEnvelope(r.body);
    ASSERT_TRUE(env.event.is_object()) << r.body;
    EXPECT_EQ(env.header["dsn"], recv.dsn());
    EXPECT_EQ(env.header["event_id"], env.event["event_id"]);
    EXPECT_TRUE(env.header.contains("sent_at"));
    EXPECT_EQ(env.item["type"], "event");
    // The declared length must equal the payload's size, or a reader that relies on it would cut
    // the event at the wrong place.
    EXPECT_EQ(env.item["length"], static_cast<double>(env.payload.size()));

    const auto& ev = env.event;
    ids.insert(ev["event_id"].get<std::string>());
    EXPECT_EQ(ev["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(ev["release"], "velkora@0.7.5");
    EXPECT_EQ(ev["environment"], "production");
    EXPECT_EQ(ev["platform"], "native");
    EXPECT_EQ(ev["tags"]["proc"], "mcp");
    EXPECT_EQ(ev["user"], base::JSON({{"id", "machine-1"}}));
    EXPECT_EQ(ev["breadcrumbs"]["values"][0]["message"], "read ~/show.xml");
    EXPECT_EQ(ev["breadcrumbs"]["values"][0]["category"], "file");
  }
  // A set drops repeats, so three entries mean three different ids.
  EXPECT_EQ(ids.size(), 3u);

  auto err = parseEnvelope(reqs[0].body).event;
  EXPECT_EQ(err["level"], "error");
  EXPECT_EQ(err["tags"]["op"], "install.plugin");
  EXPECT_EQ(err["exception"]["values"],
            base::JSON::parse(R"([{"type":"error","value":"open ~/show: denied"}])"));
  EXPECT_FALSE(err.contains("message"));

  auto msg = parseEnvelope(reqs[1].body).event;
  EXPECT_EQ(msg["message"], "at ~ and ~");
  EXPECT_FALSE(msg["tags"].contains("op"));  // the first event's "op" stayed on that event

  // The fault keeps the type name it was given and is rated fatal, where the error above has the
  // type "error" and the level error.
  auto fault = parseEnvelope(reqs[2].body).event;
  EXPECT_EQ(fault["level"], "fatal");
  EXPECT_FALSE(fault["tags"].contains("op"));
  EXPECT_EQ(fault["exception"]["values"],
            base::JSON::parse(R"([{"type":"std::runtime_error","value":"fault in ~"}])"));
}

// A missing, empty, failing or throwing id function leaves the user off the event, but must not
// stop the report or the proc tag.
TEST(Client, UserIsSetOnlyFromANonEmptyIdentifier) {
  struct Case {
    const char* name;
    std::function<base::Result<std::string>()> id;
  };
  const Case cases[] = {
      {"no function", nullptr},
      {"empty id", [] { return base::Result<std::string>(""); }},
      {"failing id", [] { return base::Result<std::string>(base::fail("no machine id")); }},
      {"throwing id", []() -> base::Result<std::string> { throw std::runtime_error("boom"); }},
  };
  Receiver recv;
  auto c = makeClient(options(recv.dsn()));
  for (const auto& k : cases) c->setProcessScope("tray", k.id);
  for (const auto& k : cases) c->captureMessage(k.name, "", "error");
  EXPECT_TRUE(c->flush(kGenerous));
  auto reqs = recv.waitFor(std::size(cases));
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (const auto& r : reqs) {
    auto ev = parseEnvelope(r.body).event;
    SCOPED_TRACE(ev["message"].dump());
    EXPECT_FALSE(ev.contains("user"));
    EXPECT_EQ(ev["tags"], base::JSON({{"proc", "tray"}}));
  }
}

// The threads share one client, and each report must keep the op passed with it, whatever the
// other threads report meanwhile.
TEST(Client, ConcurrentReportsEachKeepTheirOwnOp) {
  Receiver recv;
  auto o = options(recv.dsn());
  // 4 threads with 15 reports each make 60, so none is dropped for lack of room.
  o.queueCapacity = 1000;
  auto c = makeClient(o);
  c->setTag("proc", "mcp");
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < kEach; ++j) {
        const std::string tag = "t" + std::to_string(t);
        // True for j = 2, 5, 8, 11 and 14, which is 5 of the 15 reports on each thread.
        if (j % 3 == 2)
          c->captureError(base::Error(tag), "");  // no op of its own
        else
          c->captureError(base::Error(tag), "tool." + tag);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(c->flush(kGenerous));
  auto reqs = recv.waitFor(kThreads * kEach);
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kThreads * kEach));
  int withoutOp = 0;
  for (const auto& r : reqs) {
    auto ev = parseEnvelope(r.body).event;
    // The error text names the thread and so tells which op belongs here: t2 goes with tool.t2.
    const std::string who = ev["exception"]["values"][0]["value"];
    EXPECT_EQ(ev["tags"]["proc"], "mcp");
    if (ev["tags"].contains("op")) {
      EXPECT_EQ(ev["tags"]["op"], "tool." + who);
    } else {
      ++withoutOp;
    }
  }
  // 4 * (15 / 3) = 20; an op leaking in from another report would lower the count.
  EXPECT_EQ(withoutOp, kThreads * (kEach / 3));
}

TEST(Client, SilentServiceNeitherBlocksReportsNorFlushBeyondItsLimit) {
  ReceiverOptions silent;
  silent.answer = false;
  Receiver recv(silent);
  auto o = options(recv.dsn());
  o.queueCapacity = 4;
  auto c = makeClient(o);
  for (int i = 0; i < 50; ++i)
    c->captureError(base::Error("e" + std::to_string(i)), "op");  // beyond capacity: dropped
  // The first request gets no answer, so the queue cannot drain and flush has to give up after its
  // 500 ms.
  EXPECT_FALSE(c->flush(500ms));
  // Waits until the request has arrived, so the reset below ends one that is really in flight.
  recv.waitFor(1);
  c.reset();  // aborts the request in flight
  // Reports still queued are dropped with the client and not sent while it shuts down.
  EXPECT_EQ(recv.requests().size(), 1u);
}

TEST(Client, UnreachableServiceIsSwallowed) {
  int port = 0;
  {
    // Lives just long enough to obtain a port; after the block this receiver no longer listens
    // there.
    Receiver gone;
    port = gone.port();
  }
  auto c = makeClient(options("http://key@127.0.0.1:" + std::to_string(port) + "/1"));
  c->captureError(base::Error("lost"), "op");
  EXPECT_TRUE(c->flush(kGenerous));  // handled, though never delivered
}

TEST(Client, RateLimitedServiceIsLeftAloneUntilRetryAfter) {
  ReceiverOptions limited;
  limited.status = 429;
  limited.extraHeaders = "Retry-After: 600\r\n";
  Receiver recv(limited);
  auto c = makeClient(options(recv.dsn()));
  c->captureError(base::Error("first"), "op");
  // Has to finish before the next reports, so that the client has already seen the 429 and its
  // wait of 600 seconds.
  EXPECT_TRUE(c->flush(kGenerous));
  c->captureError(base::Error("second"), "op");
  c->captureError(base::Error("third"), "op");
  // Reports held back by the limit count as handled, so flush returns true without sending them.
  EXPECT_TRUE(c->flush(kGenerous));
  EXPECT_EQ(recv.waitFor(1).size(), 1u);
}

}  // namespace
