/*
 * Pins down how an XML string becomes a tree of Node handles, and how that tree is searched,
 * counted and turned into JSON. The tests hand literal documents to Parse, often through parseOK,
 * and compare names, text and attributes with expected values, many of them row by row from a
 * table of cases. Two outcomes are kept apart: input from which no element could be read is an
 * error, while a document that breaks off later yields the tree read so far plus a ReadNote saying
 * where reading stopped. The tests share no state, so their order does not matter.
 */
#include "xmltree/xmltree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "test_util.hpp"

namespace {

using xmltree::Node;
using xmltree::Parse;

// EXPECT_TRUE only records a failure and carries on, and gtest's fatal ASSERT macros cannot be
// used in a function that returns a value. The abort keeps an empty result from being
// dereferenced, at the price of ending the whole test program.
Node parseOK(const std::string& xml) {
  auto r = Parse(xml);
  EXPECT_TRUE(r.has_value()) << xml;
  if (!r) std::abort();
  return *r;
}

std::vector<std::string> names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.emplace_back(n.Name());
  return out;
}

std::vector<std::string> strs(const std::vector<std::string_view>& v) { return {v.begin(), v.end()}; }

TEST(Parse, ElementsAttributesAndText) {
  Node root = parseOK(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<GMA3 DataVersion=\"1.9\">\n  <Sequence Name=\"Main &amp; &quot;B&quot;\" No=\"1\">\n"
      "    <Cue No=\"1\" Name=\"Intro\">  Text &lt;one&gt;\n line two &#x2013; end  </Cue>\n"
      "  </Sequence>\n</GMA3>\n");
  EXPECT_EQ(root.Name(), "GMA3");
  // The root holds only line breaks and indentation around its child, which trim away to nothing.
  EXPECT_EQ(root.Text(), "");
  ASSERT_EQ(root.Children().size(), 1u);
  Node seq = root.Children()[0];
  EXPECT_EQ(seq.Attr("Name"), "Main & \"B\"");
  EXPECT_EQ(strs(seq.AttrOrder()), (std::vector<std::string>{"Name", "No"}));
  EXPECT_TRUE(seq.HasAttr("No"));
  EXPECT_FALSE(seq.HasAttr("no"));
  // A missing attribute reads as empty text, so only HasAttr can tell it from one that is present
  // but empty.
  EXPECT_EQ(seq.Attr("Missing"), "");
  Node cue = seq.Children()[0];
  // One run, split by the reader at entities and line ends, trimmed as a whole.
  EXPECT_EQ(cue.Text(), "Text <one>\n line two \xE2\x80\x93 end");
  // The element writes No before Name; document order is the business of AttrOrder, not of this
  // map.
  EXPECT_EQ(cue.Attrs(), (xmltree::AttrMap{{"Name", "Intro"}, {"No", "1"}}));
}

// Comments, CDATA borders, processing instructions and child elements each end a run. Every run
// loses its outer white space and the rest is joined with nothing between: " p ", " <raw> & " and
// " q " become "p", "<raw> &" and "q", hence "p<raw> &q". White space written as a character
// reference is trimmed like any other.
TEST(Parse, TextRunsAreTrimmedSeparatelyAndJoined) {
  struct Case {
    std::string xml, text;
  } cases[] = {
      {"<a>a<!-- c -->b</a>", "ab"},
      {"<a> a <!-- c --> b </a>", "ab"},
      {"<a>  x  <b>inner</b>  y  </a>", "xy"},
      {"<a>\n  <b/>\n  <c/>\n</a>", ""},
      {"<a> p <![CDATA[ <raw> & ]]> q </a>", "p<raw> &q"},
      {"<a>one<?pi data?>two</a>", "onetwo"},
      {"<a>\xC2\xA0nb\xC2\xA0</a>", "nb"},  // Unicode white space trims too
      {"<a>&#32;x&#10;</a>", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOK(c.xml).Text(), c.text) << c.xml;
}

TEST(Parse, NamesLoseTheirPrefixAndNamespaceDeclarationsStayAttributes) {
  Node root = parseOK(
      "<x:Root xmlns:x=\"urn:x\" xmlns=\"urn:d\" xmlns:y=\"urn:y\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:noNamespaceSchemaLocation=\"s.xsd\">"
      "<Item x:id=\"1\" y:id=\"2\" Name=\"n\" id=\"3\"/><y:Item/></x:Root>");
  EXPECT_EQ(root.Name(), "Root");
  // A declaration is stored under what follows its colon, so xmlns:x becomes x, while the plain
  // xmlns has no prefix to lose and keeps its name.
  EXPECT_EQ(strs(root.AttrOrder()),
            (std::vector<std::string>{"x", "xmlns", "y", "xsi", "noNamespaceSchemaLocation"}));
  EXPECT_EQ(root.Attr("xmlns"), "urn:d");
  EXPECT_EQ(root.Attr("xsi"), "http://www.w3.org/2001/XMLSchema-instance");
  Node item = root.Children()[0];
  EXPECT_EQ(item.Name(), "Item");
  // A repeated local name keeps its first place and its last value.
  EXPECT_EQ(strs(item.AttrOrder()), (std::vector<std::string>{"id", "Name"}));
  // x:id, y:id and id all shorten to id. The place before Name comes from x:id, the value 3 from
  // the last of them.
  EXPECT_EQ(item.Attr("id"), "3");
  EXPECT_EQ(names(root.Children()), (std::vector<std::string>{"Item", "Item"}));
  // Names are listed once each: Item and y:Item are two children but one name.
  EXPECT_EQ(root.childNames(), (std::vector<std::string>{"Item"}));
  EXPECT_EQ(root.ReadNote(), "");

  // A prefix nobody declared costs nothing that follows it.
  Node loose = parseOK("<r><a/><u:b q:c=\"1\">t</u:b><d/></r>");
  EXPECT_EQ(names(loose.Children()), (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(loose.Children()[1].Attr("c"), "1");
  EXPECT_EQ(loose.ReadNote(), "");
}

TEST(Parse, CutOrBrokenDocumentsKeepWhatWasRead) {
  // An element enters the tree once its start tag has been read whole. The second Seq is therefore
  // missing when the input ends inside its own tag, but present when the input ends inside the Cue
  // below it. The same rule drops the Seq with the duplicate attribute, yet keeps the one whose
  // text holds the bad byte.
  struct Case {
    std::string xml;
    std::vector<std::string> rootChildren;
  } cases[] = {
      {"<GMA3>", {}},
      {"<GMA3><Seq No=\"1\"/><Seq No=\"2\"", {"Seq"}},
      {"<GMA3><Seq No=\"1\"/><Seq No=\"2\"><Cue", {"Seq", "Seq"}},
      {"<GMA3><Seq/><Macro></Wrong><Late/></GMA3>", {"Seq", "Macro"}},
      {"<GMA3><Seq/></GMA3><Second/>", {"Seq"}},
      {"<GMA3><Seq/></GMA3>trailing junk", {"Seq"}},
      {"<GMA3><Seq a=\"1\" a=\"2\"/><Next/></GMA3>", {}},  // a duplicate attribute is malformed
      {"<GMA3><Seq>bad \xFF byte</Seq></GMA3>", {"Seq"}},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.xml);
    ASSERT_OK(r);
    EXPECT_EQ(r->Name(), "GMA3") << c.xml;
    EXPECT_EQ(names(r->Children()), c.rootChildren) << c.xml;
    // The cut is never silent.
    EXPECT_NE(r->ReadNote().find("the XML reader stopped at line 1, column "), std::string::npos) << c.xml;
  }
  EXPECT_EQ(parseOK("<a>\n<b>\n</a>").ReadNote(),
            "the XML reader stopped at line 3, column 3: mismatched tag; what follows is not in the tree");
  // Text read before the cut stays with its element; an open element ends at the cut.
  Node cut = parseOK("<a><b>kept</b><c>partial");
  EXPECT_EQ(cut.Children()[0].Text(), "kept");
  // The three names are a, b and c: elements still open at the cut count as well.
  EXPECT_EQ(cut.Inventory().size(), 3u);
}

// The counterpart of the broken documents above: here no start tag is ever completed, so there is
// no root to return and Parse must fail instead of attaching a note.
TEST(Parse, NoElementIsAnError) {
  const char* cases[] = {
      "",
      "   \n",
      "just text",
      "<?xml version=\"1.0\"?>",
      "<!-- only a comment -->",
      "</close>",
      "<?xml version=\"1.0\"?><!DOCTYPE x [",
      "<1bad/>",
  };
  for (const char* xml : cases) EXPECT_ERR(Parse(xml), "no XML elements found");
}

TEST(Parse, ReadsTheEncodingsTheDocumentDeclares) {
  // Whatever the input encoding, the tree holds UTF-8: the Latin-1 byte E9 comes out as C3 A9. The
  // UTF-16 rows need their explicit length of 18, two bytes of byte-order mark plus eight
  // characters of two bytes, because a string built from a bare literal would end at its first
  // zero byte.
  struct Case {
    std::string xml;
    std::string text;  // of the root "a"; "fail" when the document is refused
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9</a>", "\xC3\xA9"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", ""},
      {"<?xml version=\"1.0\"?><a/>", ""},
      {"\xEF\xBB\xBF<a>x</a>", "x"},  // byte-order mark
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9t\xE9</a>", "\xC3\xA9t\xC3\xA9"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a b=\"\xFC\"/>", ""},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>x</a>", "x"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 \x93q\x94 \xE9</a>",
       "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC3\xA9"},
      {std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), "\xC3\xA9"},  // UTF-16 little-endian
      {std::string("\xFE\xFF\0<\0a\0>\0x\0<\0/\0a\0>", 18), "x"},            // UTF-16 big-endian
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "fail"},           // says so, is not
      {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>", "fail"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.xml);
    SCOPED_TRACE(c.xml);
    if (c.text == "fail") {
      EXPECT_ERR(r, "no XML elements found");
      continue;
    }
    ASSERT_OK(r);
    EXPECT_EQ(r->Name(), "a");
    EXPECT_EQ(r->Text(), c.text);
    EXPECT_EQ(r->ReadNote(), "");
  }
  // The table compares only element text, so the conversion of attribute values is checked here.
  EXPECT_EQ(parseOK("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xFC\"/>").Attr("b"), "\xC3\xBC");
  // A Latin-1 byte in a document that says nothing of its encoding is not UTF-8: cut there, with a note.
  Node bad = parseOK("<a>x\xE9</a>");
  EXPECT_EQ(bad.Text(), "x");
  EXPECT_NE(bad.ReadNote().find("not well-formed"), std::string::npos) << bad.ReadNote();
}

TEST(Parse, DeclaredEntitiesAreIgnoredNeverExpanded) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  std::string prev = "lol";
  // Each level refers ten times to the one before, so lol1 stands for ten copies of "lol" and lol9
  // for 10^9, about 3 GB if it were ever expanded.
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    std::string body;
    for (int k = 0; k < 10; ++k) body += "&" + prev + ";";
    laughs += " <!ENTITY " + name + " \"" + body + "\">\n";
    prev = name;
  }
  laughs += "]>\n<lolz a=\"&lol9;\" b=\"x&lol;y\">&lol9;<kid/></lolz>";
  // The last row hides "]>" in a comment, a processing instruction and a quoted entity value. None
  // of these ends the DOCTYPE, so a search for the first "]>" would cut it short.
  struct Case {
    std::string xml;
    std::string text;
    std::vector<std::string> children;
  } cases[] = {
      {laughs, "&lol9;", {"kid"}},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>1&e;2</a>", "1&e;2", {}},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", "", {}},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", "&e;", {}},
      {"<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><a>&e;</a>", "&e;", {}},
      {"<!DOCTYPE a PUBLIC \"-//x\" \"a.dtd\" [<!-- ]> --><?pi ]>?><!ENTITY e ']>'>]><a>&e;<b/></a>",
       "&e;",
       {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto r = Parse(c.xml);
    ASSERT_OK(r);
    EXPECT_EQ(r->Text(), c.text);
    EXPECT_EQ(names(r->Children()), c.children);
    // The declaration alone brings the note: the third row never refers to its entity. Comparing
    // the whole note also proves that the reader did not stop early.
    EXPECT_EQ(
        r->ReadNote(),
        "the DOCTYPE declares entities, which were not expanded: references to them in text are kept as "
        "written, in attribute values left out");
  }
  Node lolz = parseOK(laughs);
  EXPECT_EQ(lolz.Attr("a"), "");
  // Only the reference drops out of an attribute value; the characters around it stay, so
  // "x&lol;y" gives "xy".
  EXPECT_EQ(lolz.Attr("b"), "xy");
  // Positions in a later note still count the DOCTYPE's lines.
  EXPECT_NE(parseOK("<!DOCTYPE a [\n<!ENTITY e \"x\">\n]>\n<a>\n<b>\n</a>")
                .ReadNote()
                .find("; the XML reader "
                      "stopped at line 6, "
                      "column 3: mismatched "
                      "tag"),
            std::string::npos);
  // A DOCTYPE that never ends still has no element.
  EXPECT_ERR(Parse("<!DOCTYPE a [<!ENTITY e \"x\"><a/>"), "no XML elements found");

  // An entity nobody declared ends the document where it stands, with a note.
  Node r = parseOK("<a><b/>&undeclared;<c/></a>");
  EXPECT_EQ(names(r.Children()), (std::vector<std::string>{"b"}));
  EXPECT_NE(r.ReadNote().find("undefined entity"), std::string::npos);
  // With an external subset it may be declared there, which is never read: kept as written.
  r = parseOK("<!DOCTYPE a SYSTEM \"a.dtd\"><a><b/>&ext;<c/></a>");
  // Unlike the undeclared entity before it, this one does not stop the reader, so the child after
  // it is still found.
  EXPECT_EQ(names(r.Children()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r.Text(), "&ext;");
  // A DOCTYPE without entities is fine; the predefined and character entities expand.
  r = parseOK("<!DOCTYPE a [<!ELEMENT a ANY>]><a v=\"&lt;&#65;&#x42;&apos;\">&gt;</a>");
  // The four references are a predefined name, decimal 65 for A, hexadecimal 42 for B, and the
  // predefined apostrophe.
  EXPECT_EQ(r.Attr("v"), "<AB'");
  EXPECT_EQ(r.Text(), ">");
  EXPECT_EQ(r.ReadNote(), "");
}

TEST(FindAll, IgnoresCaseAndIncludesTheStart) {
  Node root =
      parseOK("<cue n=\"0\"><Seq><Cue n=\"1\"/><CUE n=\"2\"><cue n=\"3\"/></CUE></Seq><Cues/><Part/></cue>");
  std::vector<std::string> got;
  for (const auto& n : root.FindAll("Cue")) got.emplace_back(n.Attr("n"));
  // Matches come in document order, and the search goes on below a match: the CUE numbered 2 is
  // followed by the cue inside it. Whole names are compared, so Cues is not a match.
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_TRUE(root.FindAll("missing").empty());
  EXPECT_EQ(root.Children()[0].FindAll("cue").size(), 3u);  // only its own subtree
  // Case folding goes beyond ASCII.
  Node u = parseOK(
      "<R><\xC3\x84rger/><\xE2\x84\xAA"
      "elvin/></R>");  // Ärger, Kelvin sign
  EXPECT_EQ(u.FindAll("\xC3\xA4RGER").size(), 1u);
  EXPECT_EQ(u.FindAll("kELVIN").size(), 1u);
  // Folding maps one character to one character: the sharp s stays as it is and does not become
  // "ss". The literals are split because a hex escape takes in every hex digit that follows, and
  // the next letter, E or e, is one.
  EXPECT_EQ(xmltree::foldCase("Stra\xC3\x9F"
                              "E \xCE\xA3"),
            "stra\xC3\x9F"
            "e \xCF\x83");
}

TEST(Inventory, CountsThenNames) {
  Node root = parseOK("<Seq><Cue><Part/></Cue><Cue/><cue/></Seq>");
  auto inv = root.Inventory();
  ASSERT_EQ(inv.size(), 4u);
  EXPECT_EQ(inv[0].Name, "Cue");
  EXPECT_EQ(inv[0].Count, 2);
  std::vector<std::string> rest{inv[1].Name, inv[2].Name, inv[3].Name};
  // Names with equal counts sort by byte value, which puts capitals before small letters. Unlike
  // FindAll, the inventory keeps Cue and cue apart, and it counts the starting element, here Seq.
  EXPECT_EQ(rest, (std::vector<std::string>{"Part", "Seq", "cue"}));
  EXPECT_EQ(inv[3].Count, 1);
  auto sub = root.Children()[0].Inventory();
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].Name, "Cue");
  EXPECT_EQ(sub[1].Name, "Part");
}

TEST(Path, WalksChildrenIgnoringCase) {
  Node root = parseOK(
      "<GMA3><ShowData><Sequences><Sequence No=\"1\"/><Sequence No=\"2\"/></Sequences><Macros/><Sequences/>"
      "</ShowData></GMA3>");
  // The first segment names the root itself, not a child of it. Each later segment takes the first
  // child that matches, so the walk enters the filled Sequences, not the empty one after Macros,
  // and ends at the Sequence with No 1.
  auto r = root.Path("gma3.SHOWDATA.sequences.Sequence");
  ASSERT_OK(r);
  EXPECT_EQ(r->Attr("No"), "1");
  ASSERT_OK(root.Path("GMA3"));
  EXPECT_TRUE(*root.Path("GMA3") == root);

  // The list of available names gives each once, in document order, although Sequences occurs
  // twice. Empty segments are looked up like any other and not skipped, and a quote inside a
  // segment is escaped in the message.
  struct Case {
    std::string path, err;
  } cases[] = {
      {"Show.ShowData", "path starts with \"Show\", but the document root is \"GMA3\""},
      {"", "path starts with \"\", but the document root is \"GMA3\""},
      {"GMA3.ShowData.Cues", "\"ShowData\" has no child \"Cues\". Available: Sequences, Macros"},
      {"GMA3.ShowData.Macros.X", "\"Macros\" has no child \"X\". Available: (none — this element is a leaf)"},
      {"GMA3..ShowData", "\"GMA3\" has no child \"\". Available: ShowData"},
      {"GMA3.Show\"Data", "\"GMA3\" has no child \"Show\\\"Data\". Available: ShowData"},
  };
  for (const auto& c : cases) EXPECT_ERR(root.Path(c.path), c.err);
}

TEST(Map, ShapesFollowTheElement) {
  // Attributes, child names and "#text" share one JSON object. A child name found once maps to an
  // object, a repeated one to an array, and a child displaces an attribute of the same name. Keys
  // keep their case, and empty text adds no "#text".
  struct Case {
    std::string xml, json;
  } cases[] = {
      {"<a/>", "{}"},
      {"<a>hi</a>", R"({"#text":"hi"})"},
      {"<a x=\"1\">hi</a>", R"({"#text":"hi","x":"1"})"},
      {"<a><Cue No=\"1\"/></a>", R"({"Cue":{"No":"1"}})"},
      {"<a><Cue No=\"1\"/><Cue No=\"2\">t</Cue></a>", R"({"Cue":[{"No":"1"},{"#text":"t","No":"2"}]})"},
      {"<a Cue=\"attr\"><Cue/></a>", R"({"Cue":{}})"},
      {"<a Cue=\"attr\"><Cue/><Cue/></a>", R"({"Cue":[{},{}]})"},
      {"<a><cue/><Cue/></a>", R"({"Cue":{},"cue":{}})"},
      {"<a>\n  <b/>\n</a>", R"({"b":{}})"},
      {"<a><b><c><d v=\"&lt;\"/></c></b><b/></a>", R"({"b":[{"c":{"d":{"v":"\u003c"}}},{}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::writeJSON(parseOK(c.xml).Map()), c.json) << c.xml;
}

TEST(Map, DeepNestingNeedsNoDeepStack) {
  const int depth = 20000;
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<n>";
  auto r = Parse(xml);  // cut off: every element still open
  ASSERT_OK(r);
  base::JSON m = r->Map();
  int seen = 0;
  // The root is m itself, so the walk takes one step fewer than there are elements: 19999 steps
  // for 20000. The innermost element maps to an empty object, which ends the loop.
  for (const base::JSON* p = &m; p->contains("n"); p = &(*p)["n"]) ++seen;
  EXPECT_EQ(seen, depth - 1);
  EXPECT_EQ(r->FindAll("N").size(), static_cast<size_t>(depth));
}

TEST(AttrNames, UnionInOrderOfFirstAppearance) {
  Node root =
      parseOK("<r><Cue No=\"1\" Name=\"a\"/><Cue Name=\"b\" Fade=\"2\"/><Cue/><Cue Cmd=\"x\" No=\"3\"/></r>");
  // The first Cue gives No and Name, the second adds only Fade, the third nothing, and the last
  // adds Cmd, its No being known already.
  EXPECT_EQ(xmltree::AttrNames(root.FindAll("cue")), (std::vector<std::string>{"No", "Name", "Fade", "Cmd"}));
  EXPECT_TRUE(xmltree::AttrNames({}).empty());
}

TEST(Node, HandlesKeepTheTreeAlive) {
  // Declared outside the block so that the handles outlive root; reading them afterwards works
  // only if each handle keeps what it needs of the tree alive.
  std::vector<Node> cues;
  {
    Node root = parseOK("<r><Cue No=\"1\">t</Cue></r>");
    cues = root.FindAll("Cue");
  }
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].Attr("No"), "1");
  EXPECT_EQ(cues[0].Text(), "t");
}

}  // namespace

namespace {

TEST(Parse, ManyNamesAndLongValuesKeepTheirPlace) {
  // Hundreds of distinct names, values from empty to far larger than a block.
  std::string xml = "<r>";
  // All three elements use the same attribute names, but the value lengths depend on the element:
  // a299 has 0, 299 and 598 characters. A value stored under the wrong element would therefore
  // show up.
  for (int e = 0; e < 3; ++e) {
    xml += "<E" + std::to_string(e);
    for (int a = 0; a < 300; ++a)
      xml += " a" + std::to_string(a) + "=\"" + std::string(static_cast<size_t>(a * e), 'v') + "\"";
    xml += " big=\"" + std::string(200000, static_cast<char>('x' + e)) + "\">" + std::string(70000, 't') +
           "</E" + std::to_string(e) + ">";
  }
  xml += "</r>";
  Node root = parseOK(xml);
  auto kids = root.Children();
  ASSERT_EQ(kids.size(), 3u);
  for (int e = 0; e < 3; ++e) {
    const Node& k = kids[static_cast<size_t>(e)];
    auto order = k.AttrOrder();
    // The 300 numbered names plus big make 301, with big last at index 300.
    ASSERT_EQ(order.size(), 301u);
    EXPECT_EQ(order[299], "a299");
    EXPECT_EQ(order[300], "big");
    EXPECT_EQ(k.Attr("a299"), std::string(static_cast<size_t>(299 * e), 'v'));
    EXPECT_EQ(k.Attr("big"), std::string(200000, static_cast<char>('x' + e)));
    EXPECT_EQ(k.Text().size(), 70000u);
    EXPECT_EQ(k.Attrs().size(), 301u);
  }
}

}  // namespace
