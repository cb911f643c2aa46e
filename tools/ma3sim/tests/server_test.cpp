#include "ma3sim/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "base/timefmt.hpp"
#include "platform/platform.hpp"
#include "test_show.hpp"
#include "test_util.hpp"

namespace ma3sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string oscString(const std::string& s) {
  std::string out = s + '\0';
  while (out.size() % 4) out += '\0';
  return out;
}

std::string cmdMessage(const std::string& line, const std::string& addr = "/cmd") {
  return oscString(addr) + oscString(",s") + oscString(line);
}

std::vector<std::string> lines(const fs::path& p) {
  std::vector<std::string> out;
  std::string text = testutil::readFile(p), cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

/// Waits (generously: the machine may be loaded) until the file has n lines.
bool waitForLines(const fs::path& p, size_t n) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (lines(p).size() >= n) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ServerTest, ParsesItsCommandLine) {
  auto d = parseArgs({});
  ASSERT_OK(d);
  EXPECT_EQ(d->host, "127.0.0.1");
  EXPECT_EQ(d->port, 8000);
  EXPECT_EQ(d->prefix, "");
  EXPECT_EQ(d->showFile, "");
  EXPECT_FALSE(d->cachePlugins);

  auto all = parseArgs({"--host", "0.0.0.0", "--port=0", "--prefix", "gma3", "--show", "s.json", "--library",
                        "lib", "--log", "l.jsonl", "--state", "st.json", "--cache-plugins"});
  ASSERT_OK(all);
  EXPECT_EQ(all->host, "0.0.0.0");
  EXPECT_EQ(all->port, 0);
  EXPECT_EQ(all->prefix, "gma3");
  EXPECT_EQ(all->showFile, "s.json");
  EXPECT_EQ(all->library, "lib");
  EXPECT_EQ(all->logFile, "l.jsonl");
  EXPECT_EQ(all->stateFile, "st.json");
  EXPECT_TRUE(all->cachePlugins);
  EXPECT_TRUE(parseArgs({"--help"})->help);

  EXPECT_ERR(parseArgs({"--port", "70000"}), "--port needs a number from 0 to 65535, not \"70000\"");
  EXPECT_ERR(parseArgs({"--port", "80x"}), "--port needs a number from 0 to 65535, not \"80x\"");
  EXPECT_ERR(parseArgs({"--log"}), "--log needs a value");
  EXPECT_ERR(parseArgs({"--verbose"}), "unknown argument \"--verbose\"");
}

TEST(ServerTest, LogAndStateFiles) {
  testutil::TempDir tmp;
  fs::path log = tmp.path() / "log.jsonl";
  auto now = std::chrono::system_clock::now();
  ASSERT_OK(appendLog(log, "Label Macro 1 \"<x>\"", Outcome::Ok, now));
  ASSERT_OK(appendLog(log, "Foo", Outcome::SyntaxError, now));
  auto l = lines(log);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(0, 9), "{\"time\":\"");
  EXPECT_NE(l[0].find("\",\"command\":\"Label Macro 1 \\\"\\u003cx\\u003e\\\"\",\"result\":\"Ok\"}"),
            std::string::npos)
      << l[0];
  auto entry = base::parseJSON(l[1]);
  ASSERT_OK(entry);
  EXPECT_EQ((*entry)["result"], "Syntax Error");
  EXPECT_TRUE(base::parseRFC3339((*entry)["time"].get<std::string>()).has_value());

  fs::path state = tmp.path() / "state.json";
  auto show = loadShow(testshow::kShow);
  ASSERT_OK(show);
  testutil::writeFile(state, "old");
  ASSERT_OK(writeState(state, *show));
  EXPECT_FALSE(fs::exists(tmp.path() / "state.json.tmp"));
  auto back = loadShow(testutil::readFile(state));
  ASSERT_OK(back);
  EXPECT_EQ(back->macros.size(), 2u);
  EXPECT_ERR(writeState(tmp.path() / "missing" / "state.json", *show),
             "open " + (tmp.path() / "missing" / "state.json.tmp").string() + ": No such file or directory");
}

// The listener over a real UDP socket: command lines in order, with the
// console's answer in the log and the show's state after each of them.
TEST(ServerTest, ExecutesCommandLinesReceivedOverUDP) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "show.json", std::string(testshow::kShow));
  ServerOptions o;
  o.port = 0;
  o.showFile = (tmp.path() / "show.json").string();
  o.library = (tmp.path() / "library").string();
  o.logFile = (tmp.path() / "log.jsonl").string();
  o.stateFile = (tmp.path() / "state.json").string();
  o.prefix = "gma3";
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  int status = -1;
  std::thread server([&] { status = runServer(o, stop, [&](int p) { port = p; }); });
  for (int i = 0; i < 3000 && port == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(port.load(), 0);
  EXPECT_TRUE(fs::exists(o.stateFile));  // written before the first command

  std::string a = "/gma3/cmd";
  for (const auto& packet : {cmdMessage("Fixture 1 Thru 2 At 50", a), cmdMessage("Clear", "/cmd"),
                             std::string("#bundle\0\0\0\0\0\0\0\0\0", 16), cmdMessage("Foo", a),
                             cmdMessage("Label Macro 99 \"x\"", a), cmdMessage("Store Cue 7 \"Seven\"", a)})
    ASSERT_OK(platform::sendUDP("127.0.0.1", port, packet));
  ASSERT_TRUE(waitForLines(o.logFile, 4));
  stop = true;
  server.join();
  EXPECT_EQ(status, 0);

  std::vector<std::string> results, commands;
  for (const auto& line : lines(o.logFile)) {
    auto j = base::parseJSON(line);
    ASSERT_OK(j);
    commands.push_back((*j)["command"]);
    results.push_back((*j)["result"]);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"Fixture 1 Thru 2 At 50", "Foo", "Label Macro 99 \"x\"",
                                                "Store Cue 7 \"Seven\""}));
  EXPECT_EQ(results, (std::vector<std::string>{"Ok", "Syntax Error", "Illegal Command", "Ok"}));
  auto state = loadShowFile(o.stateFile);
  ASSERT_OK(state);
  EXPECT_EQ(state->selection, (std::vector<int>{0, 1}));
  ASSERT_TRUE(state->sequence(1));
  const Cue* cue = findCue(*state->sequence(1), 7000);
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->name, "Seven");
  EXPECT_EQ(cue->values.at(2).at("Dimmer"), 50);
}

/// The ma3sim executable as a child whose standard error the test reads.
struct Child {
  pid_t pid = -1;
  int err = -1;

  static Child start(const std::vector<std::string>& args) {
    int fds[2];
    Child c;
    if (pipe(fds) != 0) return c;
    c.pid = fork();
    if (c.pid == 0) {
      dup2(fds[1], 2);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(MA3SIM_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(MA3SIM_EXE, argv.data());
      _exit(127);
    }
    close(fds[1]);
    c.err = fds[0];
    return c;
  }

  /// Standard error up to the first line end (or its end).
  std::string firstLine() {
    std::string line;
    char ch;
    while (read(err, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }

  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    close(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(ServerTest, ProcessRunsUntilSignalledAndExitsZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testutil::TempDir tmp;
    fs::path log = tmp.path() / "log.jsonl";
    Child c = Child::start({"--port", "0", "--log", log.string(), "--library", tmp.str()});
    ASSERT_GT(c.pid, 0);
    std::string ready = c.firstLine();
    ASSERT_EQ(ready.rfind("ma3sim listening on 127.0.0.1:", 0), 0u) << ready;
    int port = std::stoi(ready.substr(ready.rfind(':') + 1));
    ASSERT_OK(platform::sendUDP("127.0.0.1", port, cmdMessage("Go+ Executor 201")));
    ASSERT_TRUE(waitForLines(log, 1));
    EXPECT_NE(lines(log)[0].find("\"command\":\"Go+ Executor 201\",\"result\":\"Ok\""), std::string::npos);
    kill(c.pid, sig);
    EXPECT_EQ(c.wait(), 0);
  }
}

TEST(ServerTest, ProcessFailsToStartWithAClearMessage) {
  testutil::TempDir tmp;
  Child c = Child::start({"--show", (tmp.path() / "nope.json").string()});
  EXPECT_EQ(c.firstLine(), "ma3sim: read " + (tmp.path() / "nope.json").string() + ": cannot open the file");
  EXPECT_EQ(c.wait(), 1);
  Child bad = Child::start({"--port", "x"});
  EXPECT_EQ(bad.firstLine(), "ma3sim: --port needs a number from 0 to 65535, not \"x\"");
  EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
}  // namespace ma3sim
