// The process-wide reporting state; a separate executable because reporting
// turns on once per process and stays on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/version.hpp"
#include "errs/errs.hpp"
#include "platform/platform.hpp"
#include "receiver.hpp"
#include "test_util.hpp"

namespace {

using testutil::parseEnvelope;

TEST(Build, SettingsAndMachineID) {
  EXPECT_EQ(base::version(), "0.7.5");
  EXPECT_EQ(errs::devBuild(), errs::buildEnv() != "production");

  EXPECT_EQ(errs::hashMachineID("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No input gives no id; hashing the empty text would give all machines without an id the same
  // one.
  EXPECT_EQ(errs::hashMachineID(""), "");
  const std::string raw = platform::rawMachineID();
  const std::string id = errs::machineID();
  EXPECT_EQ(id, errs::hashMachineID(raw));
  // The raw id may be empty, and then the hashed one is empty too, so length and content are
  // checked only when there is one.
  if (!raw.empty()) {
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find(raw), std::string::npos);
  }
  errs::UserIDFn asUserID = errs::machineID;  // the entry point hands it to Init as it is
  EXPECT_EQ(asUserID().value_or("?"), id);
}

// An exception with no text of its own, which makes faultText fall back on the type name.
struct Odd : std::exception {
  const char* what() const noexcept override { return ""; }
};

TEST(Faults, TextOfACaughtFault) {
  // Throws and catches on the spot, because std::current_exception returns a fault only while one
  // is being handled. The last return is reached only if the callable throws nothing.
  auto text = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return errs::faultText(std::current_exception());
    }
    return std::string("not thrown");
  };
  EXPECT_EQ(text([] { throw std::runtime_error("boom"); }), "boom");
  EXPECT_EQ(text([] { throw Odd(); }), "(anonymous namespace)::Odd");
  EXPECT_EQ(text([] { throw 42; }), "unknown exception");
  EXPECT_EQ(errs::faultText(nullptr), "");
}

// The checks of the off state all come before the first init that succeeds, because reporting
// cannot be off again afterwards.
TEST(Process, ReportingTurnsOnOnceAndTagsEachReport) {
  testutil::Receiver recv;
  int idCalls = 0;
  auto userID = [&]() -> base::Result<std::string> {
    ++idCalls;
    return std::string("machine-1");
  };

  // Off: every entry point does nothing, throws nothing, sends nothing.
  auto offChecks = [&] {
    EXPECT_FALSE(errs::enabled());
    errs::Report(base::Error("ignored"), "op");
    errs::ReportPanic("ignored", "op");
    errs::runGuarded([] { throw std::runtime_error("ignored"); });
  };
  offChecks();
  // Init is given no DSN, so it is tried only in a build that has none; otherwise it could turn
  // reporting on too early.
  if (errs::buildDSN().empty()) {
    auto flush = errs::Init("mcp", base::version(), false, userID);
    flush();
    offChecks();
  }
  // The trailing call runs the returned flush at once, which must also work when reporting stayed
  // off.
  errs::initWithDSN(recv.dsn(), "mcp", "0.7.5", /*disabled=*/true, userID)();
  offChecks();
  // This DSN has no project after the host, so reporting stays off without an exception.
  errs::initWithDSN("https://key@host", "mcp", "0.7.5", false, userID)();
  offChecks();
  EXPECT_EQ(idCalls, 0);

  // Sets the home folder that the path in the first report must lose: it has to arrive as
  // ~/settings.json.
  testutil::ScopedEnv home(platform::homeVariable(), "/home/velkora-test");
  auto flush = errs::initWithDSN(recv.dsn(), "tray", "0.7.5", false, userID);
  EXPECT_TRUE(errs::enabled());
  EXPECT_EQ(idCalls, 1);

  errs::Report(base::Error("save /home/velkora-test/settings.json: denied"), "install.plugin");
  errs::Report(base::Error(), "empty");       // no error: nothing
  errs::ReportPanic("boom", "tool.ma3_cmd");  // waits for delivery
  errs::ReportPanic("", "no-value");          // no fault value: nothing
  errs::runGuarded([] { throw std::runtime_error("task died"); });
  try {
    throw std::logic_error("bad state");
  } catch (...) {
    errs::Recover();
  }
  errs::Recover(nullptr);  // not unwinding: nothing
  // A second Init leaves the first one's scope in place.
  errs::initWithDSN(recv.dsn(), "mcp", "0.7.5", false, userID)();
  // The second init does not ask for the id again, and the event after it still carries the tag
  // tray, not mcp.
  EXPECT_EQ(idCalls, 1);
  errs::Report(base::Error("later"), "update.apply");
  flush();

  // Of the eight reporting calls since reporting came on, three carry no error or fault, which
  // leaves five events.
  auto reqs = recv.waitFor(5);
  ASSERT_EQ(reqs.size(), 5u);
  struct Want {
    const char* level;
    const char* op;  // "" for none
    const char* type;
    const char* value;
  };
  // Listed in the order of the calls. runGuarded and Recover are given no op; their type is the
  // class of the exception, while ReportPanic reports "panic".
  const Want wants[] = {
      {"error", "install.plugin", "error", "save ~/settings.json: denied"},
      {"fatal", "tool.ma3_cmd", "panic", "boom"},
      {"fatal", "", "std::runtime_error", "task died"},
      {"fatal", "", "std::logic_error", "bad state"},
      {"error", "update.apply", "error", "later"},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].headers.at("x-sentry-auth"),
              "Sentry sentry_version=7, sentry_client=velkora/0.7.5, sentry_key=pubkey");
    auto ev = parseEnvelope(reqs[i].body).event;
    EXPECT_EQ(ev["release"], "velkora@0.7.5");
    EXPECT_EQ(ev["environment"], "production");
    EXPECT_EQ(ev["level"], wants[i].level);
    EXPECT_EQ(ev["tags"]["proc"], "tray");
    // Looks at the first character of op: zero means empty text, and then the tag must be absent,
    // not blank.
    EXPECT_EQ(ev["tags"].contains("op"), *wants[i].op != 0);
    if (*wants[i].op) {
      EXPECT_EQ(ev["tags"]["op"], wants[i].op);
    }
    EXPECT_EQ(ev["user"], base::JSON({{"id", "machine-1"}}));
    EXPECT_EQ(ev["exception"]["values"][0]["type"], wants[i].type);
    EXPECT_EQ(ev["exception"]["values"][0]["value"], wants[i].value);
  }
}

}  // namespace
