#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/cancel.hpp"
#include "base/values.hpp"
#include "osc/osc.hpp"
#include "readback/bridge.hpp"
#include "test_util.hpp"
#include "udp_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using base::JSON;
namespace fs = std::filesystem;

constexpr int kGenerous = 20000;  // for answers that must arrive; never reached when all is well

// Keeps empty pieces: n line breaks give n + 1 elements, so "a\n" becomes {"a", ""} and "" becomes
// {""}. The tests rely on this to notice an empty last argument or an unwanted line end at the end
// of the file.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Stands in for the console: every trigger that the bridge sends makes it
// read "request.txt" and act, on its own thread, as `onRequest` says.
class Responder {
 public:
  using Handler = std::function<void(const fs::path& dir, const std::vector<std::string>& request)>;

  // The thread starts in the body, once every other member is initialised, because run() uses the
  // mutex, the condition variable and the queue at once.
  Responder(fs::path dir, Handler onRequest) : dir_(std::move(dir)), onRequest_(std::move(onRequest)) {
    thread_ = std::thread([this] { run(); });
  }
  // Sets the flag under the lock so that run() cannot miss it between testing its condition and
  // going to sleep. The join lets a handler that is still running finish before the members it
  // uses are destroyed.
  ~Responder() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  /// The trigger sender handed to the bridge.
  readback::TriggerSender sender() {
    // Runs on whichever thread sends the trigger and captures `this`, so the responder must
    // outlive each bridge that holds the sender. The tests therefore declare the responder first.
    return [this](const std::string& line) -> base::Result<void> {
      std::lock_guard<std::mutex> lock(mu_);
      triggers_.push_back(line);
      // Holds the state at the latest trigger. It is taken before the request is queued, so the
      // handler for this request cannot have written its answer yet.
      responseExistedAtTrigger_ = fs::exists(dir_ / "response.json");
      // The request is read here, not in run(), so a handler that starts late still gets the text
      // that belonged to its trigger even if the file has been replaced since.
      pending_.push_back(testutil::readFile(dir_ / "request.txt"));
      cv_.notify_all();
      return {};
    };
  }
  // Returns a copy made under the lock, so a test may look while another thread is still sending.
  std::vector<std::string> triggers() {
    std::lock_guard<std::mutex> lock(mu_);
    return triggers_;
  }
  bool responseExistedAtTrigger() {
    std::lock_guard<std::mutex> lock(mu_);
    return responseExistedAtTrigger_;
  }

  static void writeResponse(const fs::path& dir, const std::string& text) {
    testutil::writeFile(dir / "response.json", text);
  }
  // `data` is pasted in as raw JSON text and `id` is not escaped. okAnswer("1-1", "1") gives
  // {"id":"1-1","ok":true,"data":1}.
  static std::string okAnswer(const std::string& id, const std::string& data) {
    return R"({"id":")" + id + R"(","ok":true,"data":)" + data + "}";
  }

 private:
  // Handles requests one at a time, in the order of their triggers. Shutdown takes precedence over
  // the queue: requests still pending when done_ is set are dropped.
  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || !pending_.empty(); });
      if (done_) return;
      std::string request = std::move(pending_.front());
      pending_.pop_front();
      // Handlers sleep and write files, so they run without the lock. Holding it would block the
      // sender, and with it the query under test, until the answer was already written.
      lock.unlock();
      onRequest_(dir_, splitLines(request));
      lock.lock();
    }
  }

  fs::path dir_;
  Handler onRequest_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;
  std::vector<std::string> triggers_;
  bool responseExistedAtTrigger_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Answers every request with its own arguments as data.
void echo(const fs::path& dir, const std::vector<std::string>& req) {
  // Needs at least the id and the query name in `req`; arguments start at index 2. They come back
  // as the text found in the file, so a numeric 3 returns as "3", and a request without arguments
  // returns an empty array.
  JSON args = JSON::array();
  for (size_t i = 2; i < req.size(); ++i) args.push_back(req[i]);
  Responder::writeResponse(
      dir, Responder::okAnswer(req[0], base::writeJSON(JSON{{"query", req[1]}, {"args", args}})));
}

// Answers like echo, but only after the bridge's early looks (the last at
// 15 ms) have passed: only a tick or the watcher can then see the answer.
void lateEcho(const fs::path& dir, const std::vector<std::string>& req) {
  // 40 ms is past the early looks but far below the 300 and 400 ms time-outs used with this
  // handler. When such a query times out, the answer was there and nobody looked.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  echo(dir, req);
}

class BridgeTest : public ::testing::Test {
 protected:
  // The order of these three members matters: dir is built from tmp, and settings from dir. The
  // shared folder itself is not created here; that is left to the bridge.
  testutil::TempDir tmp;
  fs::path dir = tmp.path() / "shared" / "velkora";  // missing parents are created
  readback::Settings settings{dir.string()};

  // The settings these variables give, with the shared directory above.
  readback::Settings settingsWith(const char* name, std::optional<std::string> value,
                                  std::optional<std::string> watch = std::nullopt) {
    // Goes through loadSettings instead of setting fields, so the tests also cover how the text of
    // each variable is read.
    return readback::loadSettings(testutil::envWith(
        {{"MA3_SHARED_DIR", dir.string()}, {"MA3_READBACK_WATCH", watch}, {name, std::move(value)}}));
  }

  // The short form names the fixture's folder; the static one is for a bridge that was given a
  // folder of its own.
  std::string timeoutText(int ms) { return timeoutText(ms, dir); }
  static std::string timeoutText(int ms, const fs::path& dir) {
    return "read-back timed out after " + std::to_string(ms) +
           "ms. Check that the Velkora plugin is imported and runs on trigger \"Plugin \\\"Velkora\\\"\", "
           "that it "
           "was reloaded after any edit, and that its BASE path matches MA3_SHARED_DIR (" +
           dir.string() + ").";
  }
};

// A plugin that reports failure has still answered, so the query succeeds and carries ok == false
// with the plugin's message. The Result's own error is left for cases where no usable answer came.
TEST_F(BridgeTest, OkAndNotOkAnswersAreResponses) {
  Responder responder(dir, [](const fs::path& d, const std::vector<std::string>& req) {
    if (req[1] == "inspect_macro")
      Responder::writeResponse(d, R"({"id":")" + req[0] + R"(","ok":false,"error":"Macro 7 not found"})");
    else
      Responder::writeResponse(d, Responder::okAnswer(req[0], R"({"pong":true,"phase":2,"n":[1,2.5]})"));
  });
  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);

  auto ok = bridge->Query("ping", {}, kGenerous);
  ASSERT_OK(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->data, JSON({{"pong", true}, {"phase", 2.0}, {"n", {1.0, 2.5}}}));
  // The answer spells this number as 2, without a fraction, yet it must arrive as a floating-point
  // value.
  EXPECT_TRUE(ok->data["phase"].is_number_float());
  EXPECT_EQ(ok->error, "");

  auto notOk = bridge->Query("inspect_macro", {JSON(7)}, kGenerous);
  ASSERT_OK(notOk);
  EXPECT_FALSE(notOk->ok);
  EXPECT_EQ(notOk->error, "Macro 7 not found");
  EXPECT_TRUE(notOk->data.is_null());

  // Each query sends the configured line once, unchanged; the query name and its arguments travel
  // in the request file alone.
  EXPECT_EQ(responder.triggers(), (std::vector<std::string>{R"(Plugin "Velkora")", R"(Plugin "Velkora")"}));
  // Both files stay behind: the last request and its answer.
  EXPECT_TRUE(fs::exists(dir / "request.txt"));
  EXPECT_TRUE(fs::exists(dir / "response.json"));
}

TEST_F(BridgeTest, RequestFileHoldsIDQueryAndOneLinePerArgument) {
  std::vector<std::vector<std::string>> seen;
  std::mutex mu;
  Responder responder(dir, [&](const fs::path& d, const std::vector<std::string>& req) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req);
    }
    echo(d, req);
  });
  auto bridge = readback::NewBridge(responder.sender(), "Plugin 1", settings);

  ASSERT_OK(bridge->Query("ping", {}, kGenerous));
  // Must be read before the next query, which replaces the file.
  std::string noArgs = testutil::readFile(dir / "request.txt");
  // The values sit on the edges of number formatting: 5.0 loses its fraction, 0.0001 stays plain
  // while 0.00001 turns into 1e-05, and the floating-point 1e6 becomes 1e+06 while the integer
  // 1234567 keeps its digits.
  ASSERT_OK(bridge->Query("get_props",
                          {JSON("Macro 1"), JSON(5.0), JSON(1.5), JSON(0.0001), JSON(0.00001), JSON(1e6),
                           JSON(std::int64_t{1234567}), JSON(nullptr), JSON(true), JSON("")},
                          kGenerous));
  std::string withArgs = testutil::readFile(dir / "request.txt");

  auto lines = splitLines(noArgs);
  ASSERT_EQ(lines.size(), 2u) << noArgs;
  EXPECT_EQ(lines[1], "ping");
  // Request id: Unix milliseconds, a dash, 0..999999, plain decimal.
  const std::string& id = lines[0];
  size_t dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  // A part that does not parse becomes -1, which then fails the range checks below, so no separate
  // check for parse errors is needed.
  std::int64_t ms = base::parseDecimalInt(id.substr(0, dash)).value_or(-1);
  std::int64_t rnd = base::parseDecimalInt(id.substr(dash + 1)).value_or(-1);
  // The bound is high enough that a clock value in seconds, a thousand times smaller, would fail.
  EXPECT_GT(ms, 1600000000000);
  EXPECT_GE(rnd, 0);
  EXPECT_LE(rnd, 999999);
  // Writing the number back must give the same text, which rules out zero padding such as 000042.
  EXPECT_EQ(std::to_string(rnd), id.substr(dash + 1));

  auto args = splitLines(withArgs);
  // Id, query name and ten arguments. The last argument is an empty string, so the file ends in a
  // line break followed by an empty twelfth line.
  ASSERT_EQ(args.size(), 12u);
  // Two queries in a row must not share an id, or the answer to the first could pass for the
  // answer to the second.
  EXPECT_NE(args[0], id);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"get_props", "Macro 1", "5", "1.5", "0.0001", "1e-05", "1e+06",
                                      "1234567", "<nil>", "true", ""}));
  EXPECT_EQ(noArgs, id + "\nping");  // no line end after the last line
}

TEST_F(BridgeTest, AnswerForAnotherIDIsNeverTakenAndTimesOut) {
  Responder responder(dir, [](const fs::path& d, const std::vector<std::string>&) {
    // Real ids start with the current Unix milliseconds, so "1-1" can never match one.
    Responder::writeResponse(d, Responder::okAnswer("1-1", R"({"wrong":true})"));
  });
  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
  EXPECT_ERR(bridge->Query("ping", {}, 300), timeoutText(300));
  // The trigger is not repeated while the query waits.
  EXPECT_EQ(responder.triggers().size(), 1u);
}

TEST_F(BridgeTest, HalfWrittenAndMalformedResponsesAreSkippedUntilComplete) {
  Responder responder(dir, [](const fs::path& d, const std::vector<std::string>& req) {
    std::string full = Responder::okAnswer(req[0], R"({"x":1})");
    // Cut in the middle, the text is no complete JSON value, just as a reader would find it while
    // the console is still writing.
    Responder::writeResponse(d, full.substr(0, full.size() / 2));
    // Each pause leaves the bad file in place long enough for the bridge to look at it. Without
    // the pauses the complete answer might be the only one it ever saw.
    std::this_thread::sleep_for(60ms);
    Responder::writeResponse(d, R"({"id":)" + std::string("7") + "}");  // id of the wrong type
    std::this_thread::sleep_for(60ms);
    Responder::writeResponse(d, R"([")" + req[0] + R"("])");  // not an object
    std::this_thread::sleep_for(60ms);
    Responder::writeResponse(d, full);
  });
  auto bridge = readback::NewBridge(responder.sender(), "t", settings);
  auto r = bridge->Query("ping", {}, kGenerous);
  ASSERT_OK(r);
  EXPECT_EQ(r->data, JSON({{"x", 1.0}}));
}

TEST_F(BridgeTest, StaleResponseIsDeletedBeforeTheRequest) {
  // The folder has to exist before the old answer can be planted, as no query has run yet to
  // create it.
  fs::create_directories(dir);
  testutil::writeFile(dir / "response.json", R"({"id":"stale","ok":true,"data":1})");
  Responder responder(dir, [](const fs::path&, const std::vector<std::string>&) {});  // never answers
  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
  EXPECT_ERR(bridge->Query("ping", {}, 200), timeoutText(200));
  // The old file has to be gone by the time of the trigger. Deleting it any later could remove the
  // answer of a console that replies quickly.
  EXPECT_FALSE(responder.responseExistedAtTrigger());
  EXPECT_FALSE(fs::exists(dir / "response.json"));
}

TEST_F(BridgeTest, TimeoutOfZeroOrBelowWaitsFiveSeconds) {
  // Both run at once so the test waits 5 s once; each bridge has a folder of
  // its own, as two processes would (Windows refuses to replace a request file
  // while another reader holds it open).
  Responder responder(dir, [](const fs::path&, const std::vector<std::string>&) {});
  auto a = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
  const fs::path other = tmp.path() / "other";
  auto b = readback::NewBridge([](const std::string&) -> base::Result<void> { return {}; },
                               R"(Plugin "Velkora")", readback::Settings{other.string()});
  // Placeholders that each thread overwrites. If a query never ran, "not run" would show up in the
  // failure.
  base::Result<readback::Response> ra = base::fail("not run"), rb = base::fail("not run");
  std::thread ta([&] { ra = a->Query("ping", {}, 0); });
  std::thread tb([&] { rb = b->Query("ping", {}, -40); });
  ta.join();
  tb.join();
  // The message names the 5000 ms actually waited, not the 0 or -40 passed in.
  EXPECT_ERR(ra, timeoutText(5000));
  EXPECT_ERR(rb, timeoutText(5000, other));
}

TEST_F(BridgeTest, TriggerFailureAndUnwritableDirectory) {
  auto failing = readback::NewBridge(
      [](const std::string&) -> base::Result<void> { return base::fail("dial udp: no route"); }, "t",
      settings);
  // The generous time-out is not used up: a failed trigger ends the query with the sender's own
  // error behind a fixed prefix.
  EXPECT_ERR(failing->Query("ping", {}, kGenerous), "OSC trigger failed: dial udp: no route");
  EXPECT_TRUE(fs::exists(dir / "request.txt"));  // the request went out before the trigger

  // The shared directory lies below a regular file: it cannot be created.
  testutil::writeFile(tmp.path() / "file", "x");
  readback::Settings blocked{(tmp.path() / "file" / "velkora").string()};
  int sends = 0;
  auto bridge = readback::NewBridge(
      [&](const std::string&) -> base::Result<void> {
        ++sends;
        return {};
      },
      "t", blocked);
  auto q = bridge->Query("ping", {}, 100);
  ASSERT_FALSE(q.has_value());
  // rfind with position 0 tests for a prefix. Only the start is compared because the system's
  // reason after it differs between platforms.
  EXPECT_EQ(q.error().message().rfind("mkdir " + (tmp.path() / "file" / "velkora").string() + ": ", 0), 0u)
      << q.error().message();
  // Warmup needs the same folder and must report its failure in the same words as a query.
  auto w = bridge->Warmup();
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), q.error().message());
  EXPECT_EQ(sends, 0);
}

TEST_F(BridgeTest, ArgumentWithALineBreakIsRefusedBeforeAnyFileIsWritten) {
  int sends = 0;
  auto bridge = readback::NewBridge(
      [&](const std::string&) -> base::Result<void> {
        ++sends;
        return {};
      },
      "t", settings);
  // The request file holds one argument per line, so "x\nexport_object" would reach the console as
  // two arguments. Positions count from 1, a lone "\r" is enough, and a break inside an array or
  // object is charged to the top-level argument that contains it: the array in the third case is
  // argument 3.
  struct {
    std::vector<JSON> args;
    const char* error;
  } cases[] = {
      {{JSON("Macro 1"), JSON("x\nexport_object")}, "read-back argument 2 contains a line break"},
      {{JSON("a\rb")}, "read-back argument 1 contains a line break"},
      {{JSON(1), JSON(2), JSON::array({"ok", "bad\n"})}, "read-back argument 3 contains a line break"},
      {{JSON::object({{"k", "v\r\n"}})}, "read-back argument 1 contains a line break"},
  };
  for (const auto& c : cases) EXPECT_ERR(bridge->Query("export_object", c.args, 100), c.error);
  EXPECT_EQ(sends, 0);
  // Not even the folder exists, so the arguments are checked before anything on disk is touched.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(BridgeTest, PollIntervalFromTheEnvironment) {
  // Without a watcher only ticks look at a late answer: a 60 s tick never
  // comes within the time-out, a 25 ms or defaulted tick does.
  Responder responder(dir, lateEcho);
  // Text that is not a plain positive number falls back to the default interval: "abc", "0", "-5",
  // the empty string and " 30ms" must all still get their answer. "60000" is taken as it stands,
  // so its first tick lies far beyond the 400 ms time-out.
  struct {
    std::optional<std::string> value;
    bool answers;
  } cases[] = {
      {"25", true}, {"abc", true}, {"0", true}, {"-5", true}, {"", true}, {" 30ms", true}, {"60000", false},
  };
  for (const auto& c : cases) {
    auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")",
                                      settingsWith("MA3_READBACK_POLL_MS", c.value, "0"));
    auto r = bridge->Query("ping", {}, c.answers ? kGenerous : 400);
    if (c.answers) {
      EXPECT_OK(r) << *c.value;
    } else {
      EXPECT_ERR(r, timeoutText(400));
    }
  }
  // An answer that comes at once is seen by an early look, whatever the interval.
  Responder quick(dir, echo);
  auto bridge = readback::NewBridge(quick.sender(), "t", settingsWith("MA3_READBACK_POLL_MS", "60000", "0"));
  EXPECT_OK(bridge->Query("ping", {}, 400));
}

TEST_F(BridgeTest, WatcherWakesTheQueryUnlessSwitchedOff) {
  // With a 60 s poll interval only the watcher can deliver a late answer in time.
  Responder responder(dir, lateEcho);
  // Unset, "00", "false" and the empty string all leave the watcher on; the exact text "0" below
  // turns it off.
  for (std::optional<std::string> v : {std::optional<std::string>(), std::optional<std::string>("00"),
                                       std::optional<std::string>("false"), std::optional<std::string>("")}) {
    auto bridge =
        readback::NewBridge(responder.sender(), "t", settingsWith("MA3_READBACK_POLL_MS", "60000", v));
    // Even the generous time-out is shorter than the 60 s tick, so success here cannot come from
    // polling.
    EXPECT_OK(bridge->Query("ping", {}, kGenerous)) << v.value_or("(unset)");
  }

  // "0" polls alone.
  auto polling = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")",
                                     settingsWith("MA3_READBACK_POLL_MS", "60000", "0"));
  EXPECT_ERR(polling->Query("ping", {}, 300), timeoutText(300));

  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")",
                                    settingsWith("MA3_READBACK_POLL_MS", "60000"));
  EXPECT_OK(bridge->Query("ping", {}, kGenerous));  // the watcher starts now

  // Close stops the watcher: the same bridge is back to polling alone.
  bridge->Close();
  // A second Close must be harmless.
  bridge->Close();
  // A closed bridge still accepts queries but does not start the watcher again. The answer arrives
  // after 40 ms and goes unseen until the time-out.
  EXPECT_ERR(bridge->Query("ping", {}, 300), timeoutText(300));
}

TEST_F(BridgeTest, WarmupCreatesTheDirectoryAndStartsTheWatcher) {
  Responder responder(dir, lateEcho);
  // With ticks this far apart, the late answer to the query below can arrive in time through the
  // watcher alone.
  settings.pollMs = 60000;
  auto bridge = readback::NewBridge(responder.sender(), "t", settings);
  ASSERT_OK(bridge->Warmup());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_OK(bridge->Query("ping", {}, kGenerous));
}

TEST_F(BridgeTest, ConcurrentQueriesRunOneAtATimeAndEachGetsItsOwnAnswer) {
  // True from the moment a trigger is sent until the responder is about to answer it. A trigger
  // that finds it already true means two queries were under way together.
  std::atomic<bool> awaiting{false};
  std::atomic<int> overlaps{0};
  Responder responder(dir, [&](const fs::path& d, const std::vector<std::string>& req) {
    std::this_thread::sleep_for(20ms);  // leave room for another query to barge in
    // Cleared before the answer is written. The other way round, the next query could send its
    // trigger between the two steps and be counted as an overlap that never happened.
    awaiting = false;
    echo(d, req);
  });
  auto send = responder.sender();
  auto bridge = readback::NewBridge(
      [&](const std::string& line) {
        // exchange sets the flag and returns its old value in one step, so two senders arriving
        // together cannot both read false.
        if (awaiting.exchange(true)) ++overlaps;
        return send(line);
      },
      "t", settings);

  constexpr int kThreads = 4;
  // Filled to its full size up front. Each thread writes its own element and the results are read
  // after the joins, so no lock is needed.
  std::vector<base::Result<readback::Response>> results(kThreads, base::fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [&, i] { results[i] = bridge->Query("echo", {JSON("caller " + std::to_string(i))}, kGenerous); });
  for (auto& t : threads) t.join();

  EXPECT_EQ(overlaps.load(), 0);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_OK(results[i]);
    // Each caller sent its own name, so an answer handed to the wrong query would show here.
    EXPECT_EQ(results[i]->data["args"], JSON::array({"caller " + std::to_string(i)}));
  }
  EXPECT_EQ(responder.triggers().size(), static_cast<size_t>(kThreads));
}

TEST_F(BridgeTest, StaysUsableAfterAFailure) {
  // Atomic because the test thread sets it while the responder's thread reads it.
  std::atomic<bool> answer{false};
  Responder responder(dir, [&](const fs::path& d, const std::vector<std::string>& req) {
    if (answer) echo(d, req);
  });
  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
  EXPECT_ERR(bridge->Query("ping", {}, 150), timeoutText(150));
  EXPECT_ERR(bridge->Query("ping", {JSON("a\nb")}, 150), "read-back argument 1 contains a line break");
  // By now one query has timed out and another was refused for its argument; neither may leave the
  // bridge locked or unusable.
  answer = true;
  EXPECT_OK(bridge->Query("ping", {}, kGenerous));
}

// The console's OSC input on loopback: each datagram is one OSC message whose
// string argument is a command line; the trigger makes it answer the request.
class UDPConsole {
 public:
  // The listener is initialised last, so receive() finds the mutex and the list ready even if a
  // datagram arrives at once.
  explicit UDPConsole(fs::path dir)
      : dir_(std::move(dir)), listener_([this](const std::string& datagram) { receive(datagram); }) {}
  int port() const { return listener_.port(); }
  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  // OSC strings are NUL-terminated and padded to four bytes.
  static std::string oscString(const std::string& msg, size_t& at) {
    // Reads the string that starts at `at` and moves `at` on to the next one. A string without a
    // NUL runs to the end of the message.
    size_t end = msg.find('\0', at);
    if (end == std::string::npos) end = msg.size();
    std::string s = msg.substr(at, end - at);
    // Steps over at least one NUL and rounds up to a multiple of four. "/cmd" at 0 ends at 4,
    // giving (4 + 4) & ~3 = 8; ",s" at 8 ends at 10, giving 14 & ~3 = 12, where the command line
    // begins.
    at = (end + 4) & ~size_t{3};
    return s;
  }
  void receive(const std::string& msg) {
    size_t at = 0;
    std::string address = oscString(msg, at);
    std::string tags = oscString(msg, at);
    std::string line = oscString(msg, at);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the answer is written, so once a query has returned, received() is sure to
      // include its trigger.
      received_.push_back(address + " " + tags + " " + line);
    }
    if (line == R"(Plugin "Velkora")") echo(dir_, splitLines(testutil::readFile(dir_ / "request.txt")));
  }
  fs::path dir_;
  std::mutex mu_;
  std::vector<std::string> received_;
  testutil::UDPListener listener_;  // last: its thread ends before the rest goes
};

TEST_F(BridgeTest, TriggerTravelsAsOneOSCMessageOverUDP) {
  UDPConsole console(dir);
  osc::Sender sender(osc::Config{"127.0.0.1", console.port(), "/cmd"});
  auto bridge = readback::NewBridge(sender, R"(Plugin "Velkora")", settings);
  auto r = bridge->Query("list_macros", {JSON(3)}, kGenerous);
  ASSERT_OK(r);
  EXPECT_EQ(r->data, JSON({{"query", "list_macros"}, {"args", {"3"}}}));
  // One query must produce exactly one datagram, with the quotes in the command line left as they
  // are.
  EXPECT_EQ(console.received(), std::vector<std::string>{R"(/cmd ,s Plugin "Velkora")"});

  // A sender that cannot send: the cause follows the fixed prefix.
  osc::Sender broken(osc::Config{"127.0.0.1", 70000, "/cmd"});
  auto failed = readback::NewBridge(broken, R"(Plugin "Velkora")", settings)->Query("ping", {}, kGenerous);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("OSC trigger failed: ", 0), 0u) << failed.error().message();
  // The message must be longer than the prefix, meaning a cause follows; its wording is left open.
  EXPECT_GT(failed.error().message().size(), std::string("OSC trigger failed: ").size());
}

// The shared folder is open to other programs: whatever lies at
// "response.json", the query ends at its time-out, having read no more
// than the size cap allows.
TEST_F(BridgeTest, AnswersThatCanNeverBeTakenAreRefusedAtOnce) {
  // Valid JSON, but with 100,000 arrays inside one another against a limit of 256 levels.
  auto deep = [](const std::string& id) {
    return R"({"id":")" + id + R"(","ok":true,"data":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}";
  };
  const std::string refused = "the console plugin's answer was refused: ";
  // `plant` puts something at the path of the answer file, given the id of the waiting request;
  // `want` is the whole error expected.
  struct Case {
    std::string what;
    std::function<void(const fs::path& file, const std::string& id)> plant;
    std::string want;
  };
  std::vector<Case> cases = {
      {"300 MB",
       [](const fs::path& f, const std::string&) {
         testutil::writeFile(f, R"({"id":"1-1","ok":true,"data":")");
         // 300 << 20 is 314,572,800 bytes, well over the cap of 32 MiB, or 33,554,432 bytes.
         fs::resize_file(f, 300u << 20);  // sparse: costs no disk
       },
       refused + "larger than 32 MiB"},
      {"100,000 levels for another id",
       [&](const fs::path& f, const std::string&) { testutil::writeFile(f, deep("1-1")); },
       refused + "nested deeper than 256"},
      {"100,000 levels for this id",
       [&](const fs::path& f, const std::string& id) { testutil::writeFile(f, deep(id)); },
       refused + "nested deeper than 256"},
      {"\"ok\" a string",
       [](const fs::path& f, const std::string& id) {
         // The id matches here, so the wrong type is an error at once. The same mistake under
         // another id is merely waited past, as the end of this test shows, whereas size and depth
         // are refused whatever the id.
         testutil::writeFile(f, R"({"id":")" + id + R"(","ok":"yes","data":1})");
       },
       refused + "\"ok\" is not a boolean"},
      {"\"error\" a number",
       [](const fs::path& f, const std::string& id) {
         testutil::writeFile(f, R"({"id":")" + id + R"(","ok":false,"error":7})");
       },
       refused + "\"error\" is not a string"},
      {"a folder", [](const fs::path& f, const std::string&) { fs::create_directory(f); },
       refused + "response.json is not a regular file"},
  };
#ifndef _WIN32  // files that never end: POSIX only
  // Opening a FIFO to read normally blocks until a writer appears, so the kind of file has to be
  // known before a plain open.
  cases.push_back({"a FIFO",
                   [](const fs::path& f, const std::string&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
                   refused + "response.json is not a regular file"});
  // Reading this device never reaches an end, and the link has to be judged by what it points to.
  cases.push_back({"a link to /dev/zero",
                   [](const fs::path& f, const std::string&) { fs::create_symlink("/dev/zero", f); },
                   refused + "response.json is not a regular file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Responder responder(dir, [&](const fs::path& d, const std::vector<std::string>& req) {
      c.plant(d / "response.json", req[0]);
    });
    auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
    // With the generous time-out, the specific message shows that the query ended on the refusal
    // and did not wait for a better answer.
    EXPECT_ERR(bridge->Query("ping", {}, kGenerous), c.want);
    // Clears the way for the next case. remove also takes an empty folder, and for a link it
    // deletes the link, not its target.
    fs::remove(dir / "response.json");
  }
  // An answer for another request with a bad "ok" is no answer at all: waited past.
  Responder other(dir, [](const fs::path& d, const std::vector<std::string>&) {
    testutil::writeFile(d / "response.json", R"({"id":"1-1","ok":"yes"})");
  });
  auto bridge = readback::NewBridge(other.sender(), R"(Plugin "Velkora")", settings);
  EXPECT_ERR(bridge->Query("ping", {}, 200), timeoutText(200));
}

TEST_F(BridgeTest, AnAnswerRewrittenWithinOneClockTickIsStillSeen) {
  // A reader that skips a file whose size and time stamp have not changed would miss the second
  // answer and time out.
  Responder responder(dir, [](const fs::path& d, const std::vector<std::string>& req) {
    const fs::path f = d / "response.json";
    // First an answer for another request of the same length, then the right
    // one written in place with the same size and the same time stamp.
    std::string other = req[0];
    // Changes just the last digit, so the id differs but keeps its length: one ending in 7 then
    // ends in 0, one ending in 0 ends in 1.
    other.back() = other.back() == '0' ? '1' : '0';
    testutil::writeFile(f, Responder::okAnswer(other, "1"));
    const auto stamp = fs::last_write_time(f);
    // Gives the bridge time to read and reject the first answer before it is overwritten.
    std::this_thread::sleep_for(50ms);
    {
      // Opening for both input and output keeps the old content instead of emptying the file, so
      // its size stays the same throughout.
      std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
      out << Responder::okAnswer(req[0], "1");
    }
    // Comes after the block that closes the stream, since the final flush would otherwise move the
    // time stamp on again.
    fs::last_write_time(f, stamp);
  });
  auto bridge = readback::NewBridge(responder.sender(), R"(Plugin "Velkora")", settings);
  auto r = bridge->Query("ping", {}, 2000);
  ASSERT_OK(r);
  EXPECT_EQ(r->data, JSON(1.0));
}

TEST_F(BridgeTest, AnswerWithBytesThatAreNotUTF8IsTakenWithReplacements) {
  Responder responder(dir, [](const fs::path& d, const std::vector<std::string>& req) {
    // Byte E9 opens a three-byte sequence in UTF-8 but a space follows it, and FF occurs nowhere
    // in UTF-8.
    Responder::writeResponse(d, Responder::okAnswer(req[0], "{\"show\":\"Caf\xe9 \xff\"}"));
  });
  auto bridge = readback::NewBridge(responder.sender(), "t", settings);
  auto r = bridge->Query("ping", {}, kGenerous);
  ASSERT_OK(r);
  // Each bad byte turns into one U+FFFD, written EF BF BD, and the space between them survives.
  EXPECT_EQ(r->data["show"], "Caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST_F(BridgeTest, RequestFileReplacesALinkInsteadOfWritingThroughIt) {
  SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(dir);
  const fs::path outside = tmp.path() / "private.txt";
  testutil::writeFile(outside, "secret");
  // Owner-only access differs from the mode expected of the new request file, so a mode change
  // that went through the link would be noticed.
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_symlink(outside, dir / "request.txt");
  Responder responder(dir, echo);
  auto bridge = readback::NewBridge(responder.sender(), "t", settings);
  ASSERT_OK(bridge->Query("ping", {}, kGenerous));
  EXPECT_EQ(testutil::readFile(outside), "secret");
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Checked before the permissions because fs::status follows links; only now is the mode below
  // known to be that of the request file itself.
  EXPECT_FALSE(fs::is_symlink(dir / "request.txt"));
  EXPECT_EQ(fs::status(dir / "request.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(BridgeTest, CancellationEndsTheWaitForTheBridgeAndForTheAnswer) {
  Responder responder(dir, [](const fs::path&, const std::vector<std::string>&) {});  // never answers
  auto bridge = readback::NewBridge(responder.sender(), "t", settings);
  // One token for each query, so that cancelling the second cannot end the first.
  auto first = std::make_shared<base::Cancel>();
  auto second = std::make_shared<base::Cancel>();
  base::Result<readback::Response> r1 = base::fail("not run"), r2 = base::fail("not run");
  std::thread t1([&] {
    // The scope is opened on the thread that runs the query, so each call finds its own token.
    base::CancelScope scope(first);
    // Two minutes is far longer than the test should take, so the end has to come from the
    // cancellation.
    r1 = bridge->Query("ping", {}, 120000);
  });
  while (responder.triggers().empty()) std::this_thread::sleep_for(1ms);
  std::thread t2([&] {
    base::CancelScope scope(second);
    r2 = bridge->Query("ping", {}, 120000);  // waits for the first to let go of the bridge
  });
  // Leaves the second query time to start waiting for its turn. The first already holds the
  // bridge, since its trigger has been seen.
  std::this_thread::sleep_for(50ms);
  second->cancel();
  t2.join();
  EXPECT_ERR(r2, std::string(readback::kCancelled));
  EXPECT_EQ(responder.triggers().size(), 1u) << "a query cancelled while waiting its turn sends nothing";
  first->cancel();
  t1.join();
  EXPECT_ERR(r1, std::string(readback::kCancelled));
  // The bridge is free again at once.
  auto third = bridge->Query("ping", {}, 100);
  ASSERT_FALSE(third.has_value());
  // Reaching its own time-out shows that the third query got its turn; a bridge still held would
  // have kept it waiting.
  EXPECT_NE(third.error().message().find("timed out after 100ms"), std::string::npos);
}

TEST(SharedDir, EnvironmentOrHomeFolder) {
  // A path from the environment is returned as written, without being made absolute.
  EXPECT_EQ(readback::SharedDir(testutil::envWith({{"MA3_SHARED_DIR", "relative/dir with space"}})),
            "relative/dir with space");
  // The home folder is the platform's to find.
  const auto empty = testutil::envWith({{"MA3_SHARED_DIR", ""}});
  {
    testutil::ScopedEnv home(platform::homeVariable(), "/home/lx");
    EXPECT_EQ(fs::path(readback::SharedDir(empty)),
              fs::path("/home/lx") / "MALightingTechnology" / "gma3_library" / "velkora");
  }
  // Without a home folder the same path remains, but relative, with nothing in front of it.
  testutil::ScopedEnv noHome(platform::homeVariable(), std::nullopt);
  EXPECT_EQ(fs::path(readback::SharedDir(empty)),
            fs::path("MALightingTechnology") / "gma3_library" / "velkora");
}

}  // namespace
