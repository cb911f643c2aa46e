#include "ma3sim/cmdline.hpp"

#include "test_util.hpp"

namespace ma3sim {
namespace {

TEST(CmdlineTest, SplitsAtSemicolonsOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Clear", {"Clear"}},
      {"List; Delete Macro 1", {"List", " Delete Macro 1"}},
      {"Label Macro 1 \"a;b\"; Clear", {"Label Macro 1 \"a;b\"", " Clear"}},
      {"Label Macro 1 'x;\"y'; Clear", {"Label Macro 1 'x;\"y'", " Clear"}},
      {"Label Macro 1 \"open;quote", {"Label Macro 1 \"open;quote"}},
      {";;", {"", "", ""}},
      {"Clear\nDelete Macro 1", {"Clear", "Delete Macro 1"}},
      {"Label Macro 1 \"a\r\nDelete Macro 1", {"Label Macro 1 \"a", "", "Delete Macro 1"}},
  };
  for (const auto& tc : cases) EXPECT_EQ(splitCommands(tc.line), tc.want) << tc.line;
}

TEST(CmdlineTest, KeywordsIgnoreCaseAndAbbreviate) {
  struct Case {
    const char* word;
    Kw want;
  };
  const std::vector<Case> cases = {
      {"Sequence", Kw::Sequence},
      {"seq", Kw::Sequence},
      {"SEQU", Kw::Sequence},
      {"Exec", Kw::Executor},
      {"del", Kw::Delete},
      {"Dele", Kw::Delete},
      {"fix", Kw::Fixture},
      {"cd", Kw::ChangeDestination},
      {"go+", Kw::GoPlus},
      {"GO-", Kw::GoMinus},
      {"At", Kw::At},
      {"attr", Kw::Attribute},
      {"Thr", Kw::Thru},
      {"Clear", Kw::Clear},
      {"ClearA", Kw::None},
      {"ClearAl", Kw::ClearAll},
      {"Go", Kw::None},
      {"Pl", Kw::None},
      {"Copy", Kw::Unsupported},
      {"Intro", Kw::None},
  };
  for (const auto& tc : cases) EXPECT_EQ(keywordOf(tc.word), tc.want) << tc.word;
  std::string full;
  keywordOf("exec", &full);
  EXPECT_EQ(full, "Executor");
}

TEST(CmdlineTest, Tokenizes) {
  auto t = tokenize("Store Sequence 2 Cue 1.5 \"In;tro\" /Merge");
  ASSERT_OK(t);
  ASSERT_EQ(t->size(), 7u);
  EXPECT_EQ((*t)[0].kw, Kw::Store);
  EXPECT_EQ((*t)[2].type, Token::Type::Number);
  EXPECT_EQ((*t)[4].text, "1.5");
  EXPECT_EQ((*t)[5].type, Token::Type::String);
  EXPECT_EQ((*t)[5].text, "In;tro");
  EXPECT_EQ((*t)[6].type, Token::Type::Option);
  EXPECT_EQ((*t)[6].text, "Merge");

  t = tokenize("Go+ Exec 201 Fixture 1 Thru 10 - 5 + 'x");
  ASSERT_OK(t);
  EXPECT_EQ((*t)[0].kw, Kw::GoPlus);
  EXPECT_EQ(t->back().type, Token::Type::String);
  EXPECT_EQ(t->back().text, "x");
  EXPECT_EQ((*t)[t->size() - 2].type, Token::Type::Plus);

  t = tokenize(
      "\xc2\xa0"
      "Clear\xe2\x80\x83Macro\t1");
  ASSERT_OK(t);
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ((*t)[0].kw, Kw::Clear);

  t = tokenize("cd ..");
  ASSERT_OK(t);
  EXPECT_EQ((*t)[1].type, Token::Type::Parent);
}

TEST(CmdlineTest, RejectsWhatIsNoToken) {
  EXPECT_ERR(tokenize("At 1e+06"), "unexpected \"e\" after the number 1");
  EXPECT_ERR(tokenize("At <nil>"), "unexpected \"<\"");
  EXPECT_ERR(tokenize("At 5."), "unexpected \".\" after the number 5");
  EXPECT_ERR(tokenize("Store / x"), "\"/\" must be followed by an option name");
  EXPECT_ERR(tokenize("List; Clear"), "unexpected \";\"");
}

}  // namespace
}  // namespace ma3sim
