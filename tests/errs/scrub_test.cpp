// Pure pieces: the before-send scrub, DSN parsing and the event payload.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "errs/client.hpp"
#include "test_util.hpp"

namespace {

using errs::Event;

Event sample(const std::string& text) {
  Event ev;
  ev.message = "msg " + text;
  ev.exceptions = {{"error", "exc " + text}, {"panic", text}};
  ev.breadcrumbs = {{"crumb " + text, "file", "2026-01-02T03:04:05Z"}};
  ev.tags = {{"proc", "mcp"}, {"path", text}};
  ev.userID = text;
  return ev;
}

TEST(Scrub, ReplacesHomeFolderWhereItMayAndNowhereElse) {
  struct Case {
    const char* name;
    base::Result<std::string> home;
    std::string text;
    std::string want;  // text after scrubbing in message, exception values, breadcrumbs
  };
  const Case cases[] = {
      {"home twice", std::string("/home/ana"), "/home/ana/a and /home/ana/b", "~/a and ~/b"},
      {"home back to back", std::string("/home/ana"), "/home/ana/home/ana", "~~"},
      {"windows profile", std::string("C:\\Users\\ana"), "C:\\Users\\ana\\show.xml", "~\\show.xml"},
      {"case differs", std::string("/home/Ana"), "/home/ana/x", "/home/ana/x"},
      {"home is a single backslash", std::string("\\"), "C:\\Users\\ana\\x", "C:\\Users\\ana\\x"},
      {"home empty", std::string(""), "/home/ana/x", "/home/ana/x"},
      {"home unknown", base::fail("$HOME is not defined"), "/home/ana/x", "/home/ana/x"},
      {"no occurrence", std::string("/home/ana"), "nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Event got = errs::scrub(sample(c.text), c.home);
    Event in = sample(c.text);
    EXPECT_EQ(got.message, "msg " + c.want);
    ASSERT_EQ(got.exceptions.size(), 2u);
    EXPECT_EQ(got.exceptions[0].value, "exc " + c.want);
    EXPECT_EQ(got.exceptions[1].value, c.want);
    EXPECT_EQ(got.exceptions[0].type, "error");
    ASSERT_EQ(got.breadcrumbs.size(), 1u);
    EXPECT_EQ(got.breadcrumbs[0].message, "crumb " + c.want);
    EXPECT_EQ(got.breadcrumbs[0].category, "file");
    // Tags and the user are never touched.
    EXPECT_EQ(got.tags, in.tags);
    EXPECT_EQ(got.userID, in.userID);
  }
}

TEST(Scrub, DefaultUsesThePlatformHomeFolder) {
  testutil::ScopedEnv home(platform::homeVariable(), "/home/velkora-scrub");
  EXPECT_EQ(errs::scrub(sample("/home/velkora-scrub/x")).message, "msg ~/x");
}

TEST(DSN, ParsesTheFormsInUse) {
  struct Case {
    const char* dsn;
    errs::DSN want;
    const char* url;
  };
  const Case cases[] = {
      {"https://abc123@o1.ingest.sentry.io/4505",
       {"https", "abc123", "", "o1.ingest.sentry.io", "", "/", "4505"},
       "https://o1.ingest.sentry.io/api/4505/envelope/"},
      {"http://key:secret@127.0.0.1:9000/42",
       {"http", "key", "secret", "127.0.0.1", "9000", "/", "42"},
       "http://127.0.0.1:9000/api/42/envelope/"},
      {"https://key@errors.example.com/sentry/eu/7",
       {"https", "key", "", "errors.example.com", "", "/sentry/eu/", "7"},
       "https://errors.example.com/sentry/eu/api/7/envelope/"},
      {"HTTPS://key@[::1]:8443/p/9",
       {"https", "key", "", "[::1]", "8443", "/p/", "9"},
       "https://[::1]:8443/p/api/9/envelope/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto d = errs::parseDSN(c.dsn);
    ASSERT_OK(d);
    EXPECT_EQ(d->scheme, c.want.scheme);
    EXPECT_EQ(d->publicKey, c.want.publicKey);
    EXPECT_EQ(d->secretKey, c.want.secretKey);
    EXPECT_EQ(d->host, c.want.host);
    EXPECT_EQ(d->port, c.want.port);
    EXPECT_EQ(d->pathPrefix, c.want.pathPrefix);
    EXPECT_EQ(d->projectID, c.want.projectID);
    EXPECT_EQ(d->envelopeURL(), c.url);
  }
}

TEST(DSN, RejectsMalformedDSNs) {
  for (const char* dsn : {
           "",
           "not a dsn",
           "o1.ingest.sentry.io/42",
           "ftp://key@host/1",
           "file://key@host/1",
           "https://host/1",   // no public key
           "https://@host/1",  // empty public key
           "https://:secret@host/1",
           "https://key@/1",  // no host
           "https://key@:80/1",
           "https://key@host",   // no path at all
           "https://key@host/",  // no project id
           "https://key@host/a/b/",
           "https://key@host:/1",  // empty port
           "https://key@host:http/1",
           "https://key@host:0/1",
           "https://key@host:65536/1",
           "https://key@host:123456/1",
           "https://key@::1/1",  // bare IPv6
           "https://key@[::1/1",
           "https://key@[::1]x/1",
           "https://key@host/1?x=y",
           "https://key@host/1#frag",
           "https://key@host/1\r\nX-Evil: 1",
           "https://key@ho st/1",
           "https://key@host//1",
       }) {
    SCOPED_TRACE(dsn);
    EXPECT_FALSE(errs::parseDSN(dsn).has_value());
    errs::Options o;
    o.dsn = dsn;
    EXPECT_FALSE(errs::Client::create(o).has_value());
  }
}

TEST(DSN, AuthHeaderNamesClientAndKey) {
  auto d = errs::parseDSN("https://pub@host/1");
  ASSERT_OK(d);
  EXPECT_EQ(d->authHeader("0.7.5"), "Sentry sentry_version=7, sentry_client=velkora/0.7.5, sentry_key=pub");
  auto s = errs::parseDSN("https://pub:sec@host/1");
  ASSERT_OK(s);
  EXPECT_EQ(s->authHeader("0.7.5"),
            "Sentry sentry_version=7, sentry_client=velkora/0.7.5, sentry_key=pub, sentry_secret=sec");
}

TEST(EventJSON, OmitsEmptyPartsAndKeepsTheRest) {
  Event ev;
  ev.eventID = "0123456789abcdef0123456789abcdef";
  ev.timestamp = "2026-01-02T03:04:05Z";
  ev.level = "error";
  ev.release = "velkora@0.7.5";
  ev.environment = "production";
  EXPECT_EQ(
      errs::eventJSON(ev),
      "{\"environment\":\"production\",\"event_id\":\"0123456789abcdef0123456789abcdef\",\"level\":\"error\","
      "\"platform\":\"native\",\"release\":\"velkora@0.7.5\",\"timestamp\":\"2026-01-02T03:04:05Z\"}");

  ev.message = "m<1>";
  ev.exceptions = {{"error", "e"}};
  ev.breadcrumbs = {{"b", "", "2026-01-02T03:04:05Z"}};
  ev.tags = {{"proc", "tray"}, {"op", "update.apply"}};
  ev.userID = "u";
  auto j = base::parseJSON(errs::eventJSON(ev));
  ASSERT_OK(j);
  EXPECT_EQ((*j)["message"], "m<1>");
  EXPECT_EQ((*j)["exception"]["values"][0]["type"], "error");
  EXPECT_EQ((*j)["exception"]["values"][0]["value"], "e");
  EXPECT_EQ((*j)["breadcrumbs"]["values"][0]["message"], "b");
  EXPECT_FALSE((*j)["breadcrumbs"]["values"][0].contains("category"));
  EXPECT_EQ((*j)["tags"], base::JSON({{"proc", "tray"}, {"op", "update.apply"}}));
  EXPECT_EQ((*j)["user"], base::JSON({{"id", "u"}}));
}

}  // namespace
