#include "xmltree/xmltree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "base/textform.hpp"

namespace xmltree {
namespace detail {
namespace {

// Appends elements in fixed-size chunks so that growing never copies (and
// never doubles the peak memory of) a large tree.
template <class T>
class Chunked {
 public:
  static constexpr size_t kBits = 12;
  static constexpr size_t kSize = size_t{1} << kBits;

  size_t size() const { return size_; }
  void push_back(const T& v) {
    if ((size_ >> kBits) == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<T[]>(kSize));
    chunks_[size_ >> kBits][size_ & (kSize - 1)] = v;
    ++size_;
  }
  T& operator[](size_t i) { return chunks_[i >> kBits][i & (kSize - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kBits][i & (kSize - 1)]; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

// Holds the tree's text bytes in large blocks that never move, so views into
// them stay valid for the tree's life.
class Arena {
 public:
  std::string_view add(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > kBig) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
      std::memcpy(blocks_.back().get(), s.data(), s.size());
      return {blocks_.back().get(), s.size()};
    }
    if (s.size() > left_) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      cur_ = blocks_.back().get();
      left_ = kBlock;
    }
    std::memcpy(cur_, s.data(), s.size());
    std::string_view out(cur_, s.size());
    cur_ += s.size();
    left_ -= s.size();
    return out;
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  static constexpr size_t kBig = size_t{1} << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

}  // namespace

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Elements are stored in document order, so the subtree of element i is the
// range [i, end): its first child is i + 1 and a child's next sibling is the
// child's end. Names are interned; attributes of an element are contiguous.
struct NodeRec {
  uint32_t name;
  uint32_t end;
  uint32_t attrBegin;
  uint32_t attrCount;
  uint32_t text;  // index into texts, kNone when the element has no text
};

struct AttrRec {
  const char* value;
  uint32_t name;
  uint32_t len;
};

struct Store {
  Chunked<NodeRec> nodes;
  Chunked<AttrRec> attrs;
  std::vector<std::string_view> texts;
  std::vector<std::string_view> names;  // by name id, exact
  std::vector<uint32_t> foldOf;         // name id -> folded-name id
  std::vector<std::string> foldNames;   // by folded-name id
  std::unordered_map<std::string, uint32_t> foldIds;
  Arena arena;

  std::string_view text(uint32_t i) const {
    return nodes[i].text == kNone ? std::string_view() : texts[nodes[i].text];
  }
  std::string_view attrValue(const AttrRec& a) const { return {a.value, a.len}; }
  // The folded-name id of a query, kNone when no element bears such a name.
  uint32_t foldId(std::string_view name) const {
    auto it = foldIds.find(foldCase(name));
    return it == foldIds.end() ? kNone : it->second;
  }
};

}  // namespace detail

namespace {

using detail::kNone;
using detail::NodeRec;
using detail::Store;

// Namespace-aware names arrive as "uri\nlocal"; the local name follows the
// last separator (a local name never holds a line feed).
constexpr char kNsSep = '\n';

std::string_view localName(const XML_Char* name) {
  std::string_view s(name);
  size_t i = s.rfind(kNsSep);
  return i == std::string_view::npos ? s : s.substr(i + 1);
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool equalsAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class Builder {
 public:
  explicit Builder(Store& s) : s_(s) {}

  void run(XML_Parser p, std::string_view bytes) {
    p_ = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Builder::onStart, &Builder::onEnd);
    XML_SetCharacterDataHandler(p, &Builder::onText);
    XML_SetCommentHandler(p, [](void* ud, const XML_Char*) { self(ud)->flushRun(); });
    XML_SetProcessingInstructionHandler(
        p, [](void* ud, const XML_Char*, const XML_Char*) { self(ud)->flushRun(); });
    XML_SetCdataSectionHandler(p, &Builder::onBoundary, &Builder::onBoundary);
    XML_SetXmlDeclHandler(p, &Builder::onXmlDecl);
    XML_SetEntityDeclHandler(p, &Builder::onEntityDecl);
    XML_SetSkippedEntityHandler(p, [](void* ud, const XML_Char*, int) { self(ud)->stop(); });

    // Fed in slices because the reader takes an int length.
    constexpr size_t kSlice = size_t{1} << 24;
    size_t off = 0;
    do {
      size_t n = std::min(kSlice, bytes.size() - off);
      bool last = off + n == bytes.size();
      if (XML_Parse(p, bytes.data() + off, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
        break;
      off += n;
    } while (off < bytes.size());
    finish();
  }

  bool haveRoot() const { return haveRoot_; }

 private:
  struct Open {
    uint32_t node;
    std::string text;
  };

  static Builder* self(void* ud) { return static_cast<Builder*>(ud); }
  static void onBoundary(void* ud) { self(ud)->flushRun(); }

  void stop() { XML_StopParser(p_, XML_FALSE); }

  static void onXmlDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
    // The reader is fixed to UTF-8 but would quietly accept other declared
    // encodings; a document that says it is something else is refused.
    if (encoding != nullptr && !equalsAsciiFold(encoding, "UTF-8")) self(ud)->stop();
  }

  // Declared entities are never expanded (no entity-expansion bombs, no
  // external files): a document that declares any is refused.
  static void onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    self(ud)->stop();
  }

  uint32_t intern(std::string_view name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    std::string_view kept = s_.arena.add(name);
    auto id = static_cast<uint32_t>(s_.names.size());
    s_.names.push_back(kept);
    ids_.emplace(kept, id);
    slotOf_.push_back(kNone);
    return id;
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** atts) { self(ud)->start(name, atts); }
  void start(const XML_Char* name, const XML_Char** atts) {
    flushRun();
    if (detached_ > 0 || (depth_ == 0 && haveRoot_)) {
      ++detached_;  // a later top-level element belongs to no tree
      return;
    }
    size_t attCount = 0;
    while (atts[2 * attCount] != nullptr) ++attCount;
    if (s_.nodes.size() >= kNone - 1 || s_.attrs.size() + attCount >= kNone - 1) {
      stop();  // beyond what the tree's indices address
      return;
    }
    NodeRec rec{intern(localName(name)), 0, static_cast<uint32_t>(s_.attrs.size()), 0, kNone};
    // Local names can repeat on one element (a:id and b:id): the first
    // position is kept and the last value wins.
    tmp_.clear();
    for (size_t i = 0; i < 2 * attCount; i += 2) {
      uint32_t id = intern(localName(atts[i]));
      std::string_view value(atts[i + 1]);
      if (slotOf_[id] != kNone) {
        tmp_[slotOf_[id]].second = value;
      } else {
        slotOf_[id] = static_cast<uint32_t>(tmp_.size());
        tmp_.emplace_back(id, value);
      }
    }
    for (const auto& [id, value] : tmp_) {
      slotOf_[id] = kNone;
      std::string_view kept = s_.arena.add(value);
      s_.attrs.push_back({kept.data(), id, static_cast<uint32_t>(kept.size())});
    }
    rec.attrCount = static_cast<uint32_t>(tmp_.size());
    auto index = static_cast<uint32_t>(s_.nodes.size());
    s_.nodes.push_back(rec);
    haveRoot_ = true;
    if (depth_ == stack_.size()) stack_.emplace_back();
    stack_[depth_].node = index;
    stack_[depth_].text.clear();
    ++depth_;
  }

  static void onEnd(void* ud, const XML_Char*) { self(ud)->end(); }
  void end() {
    flushRun();
    if (detached_ > 0) {
      --detached_;
      return;
    }
    if (depth_ > 0) close();
  }

  void close() {
    Open& top = stack_[--depth_];
    NodeRec& rec = s_.nodes[top.node];
    rec.end = static_cast<uint32_t>(s_.nodes.size());
    if (!top.text.empty()) {
      rec.text = static_cast<uint32_t>(s_.texts.size());
      s_.texts.push_back(s_.arena.add(top.text));
    }
  }

  static void onText(void* ud, const XML_Char* s, int len) { self(ud)->text(s, static_cast<size_t>(len)); }
  void text(const char* s, size_t len) {
    if (depth_ == 0 || detached_ > 0) return;
    if (run_.empty()) {
      // Leading blanks of a run are trimmed anyway; skipping them here keeps
      // indentation between elements from being copied at all.
      while (len > 0 && isAsciiSpace(*s)) ++s, --len;
      if (len == 0) return;
    }
    run_.append(s, len);
  }

  // A text run ends at any markup: trim it and add it to the open element.
  void flushRun() {
    if (run_.empty()) return;
    if (depth_ > 0) stack_[depth_ - 1].text += base::trimSpace(run_);
    run_.clear();
  }

  // Whatever the reader stopped on, elements still open end where it stopped.
  void finish() {
    flushRun();
    while (depth_ > 0) close();
    s_.foldOf.reserve(s_.names.size());
    for (std::string_view n : s_.names) {
      auto [it, added] = s_.foldIds.emplace(foldCase(n), static_cast<uint32_t>(s_.foldNames.size()));
      if (added) s_.foldNames.push_back(it->first);
      s_.foldOf.push_back(it->second);
    }
  }

  Store& s_;
  XML_Parser p_ = nullptr;
  std::unordered_map<std::string_view, uint32_t> ids_;
  std::vector<uint32_t> slotOf_;  // name id -> position in tmp_ while reading one start tag
  std::vector<std::pair<uint32_t, std::string_view>> tmp_;
  std::vector<Open> stack_;  // reused across elements so text buffers keep their capacity
  size_t depth_ = 0;
  size_t detached_ = 0;
  bool haveRoot_ = false;
  std::string run_;
};

}  // namespace

base::Result<Node> Parse(std::string_view bytes) {
  // The reader honours a UTF-16 byte-order mark over the encoding it is
  // given; only UTF-8 documents are read.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return base::fail("no XML elements found");
  auto store = std::make_shared<Store>();
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kNsSep), &XML_ParserFree);
  if (!parser) return base::fail("no XML elements found");
  Builder b(*store);
  b.run(parser.get(), bytes);
  if (!b.haveRoot()) return base::fail("no XML elements found");
  return Node(std::shared_ptr<const Store>(std::move(store)), 0);
}

std::string_view Node::Name() const { return store_->names[store_->nodes[index_].name]; }

std::string_view Node::Text() const { return store_->text(index_); }

std::vector<std::string_view> Node::AttrOrder() const {
  const NodeRec& r = store_->nodes[index_];
  std::vector<std::string_view> out;
  out.reserve(r.attrCount);
  for (uint32_t i = 0; i < r.attrCount; ++i)
    out.push_back(store_->names[store_->attrs[r.attrBegin + i].name]);
  return out;
}

AttrMap Node::Attrs() const {
  const NodeRec& r = store_->nodes[index_];
  AttrMap out;
  for (uint32_t i = 0; i < r.attrCount; ++i) {
    const auto& a = store_->attrs[r.attrBegin + i];
    out.emplace(store_->names[a.name], store_->attrValue(a));
  }
  return out;
}

bool Node::HasAttr(std::string_view name) const {
  const NodeRec& r = store_->nodes[index_];
  for (uint32_t i = 0; i < r.attrCount; ++i)
    if (store_->names[store_->attrs[r.attrBegin + i].name] == name) return true;
  return false;
}

std::string_view Node::Attr(std::string_view name) const {
  const NodeRec& r = store_->nodes[index_];
  for (uint32_t i = 0; i < r.attrCount; ++i) {
    const auto& a = store_->attrs[r.attrBegin + i];
    if (store_->names[a.name] == name) return store_->attrValue(a);
  }
  return {};
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  const auto& nodes = store_->nodes;
  for (uint32_t c = index_ + 1; c < nodes[index_].end; c = nodes[c].end) out.push_back(Node(store_, c));
  return out;
}

std::vector<Node> Node::FindAll(std::string_view name) const {
  std::vector<Node> out;
  uint32_t want = store_->foldId(name);
  if (want == kNone) return out;
  const auto& nodes = store_->nodes;
  for (uint32_t i = index_; i < nodes[index_].end; ++i)
    if (store_->foldOf[nodes[i].name] == want) out.push_back(Node(store_, i));
  return out;
}

std::vector<ElementCount> Node::Inventory() const {
  std::vector<int64_t> counts(store_->names.size(), 0);
  const auto& nodes = store_->nodes;
  for (uint32_t i = index_; i < nodes[index_].end; ++i) ++counts[nodes[i].name];
  std::vector<ElementCount> out;
  for (size_t id = 0; id < counts.size(); ++id)
    if (counts[id] > 0) out.push_back({std::string(store_->names[id]), counts[id]});
  std::sort(out.begin(), out.end(), [](const ElementCount& a, const ElementCount& b) {
    return a.Count != b.Count ? a.Count > b.Count : a.Name < b.Name;
  });
  return out;
}

std::optional<Node> Node::Child(std::string_view name) const {
  uint32_t want = store_->foldId(name);
  if (want == kNone) return std::nullopt;
  const auto& nodes = store_->nodes;
  for (uint32_t c = index_ + 1; c < nodes[index_].end; c = nodes[c].end)
    if (store_->foldOf[nodes[c].name] == want) return Node(store_, c);
  return std::nullopt;
}

std::vector<std::string> Node::childNames() const {
  std::vector<std::string> out;
  std::vector<bool> seen(store_->names.size(), false);
  const auto& nodes = store_->nodes;
  for (uint32_t c = index_ + 1; c < nodes[index_].end; c = nodes[c].end) {
    uint32_t id = nodes[c].name;
    if (seen[id]) continue;
    seen[id] = true;
    out.emplace_back(store_->names[id]);
  }
  return out;
}

base::Result<Node> Node::Path(std::string_view path) const {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (foldCase(parts[0]) != store_->foldNames[store_->foldOf[store_->nodes[index_].name]])
    return base::fail("path starts with " + base::quote(parts[0]) + ", but the document root is " +
                      base::quote(Name()));
  Node cur = *this;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::optional<Node> next = cur.Child(parts[i]);
    if (!next) {
      std::vector<std::string> names = cur.childNames();
      std::string avail;
      for (const auto& n : names) avail += (avail.empty() ? "" : ", ") + n;
      if (names.empty()) avail = "(none — this element is a leaf)";
      return base::fail(base::quote(cur.Name()) + " has no child " + base::quote(parts[i]) +
                        ". Available: " + avail);
    }
    cur = std::move(*next);
  }
  return cur;
}

base::Json Node::Map() const {
  // Built bottom-up without recursion, so that however deep a document
  // nests, the call stack does not grow with it: in reverse document order
  // every child's map is complete before its parent's.
  const Store& s = *store_;
  const auto& nodes = s.nodes;
  const uint32_t first = index_, last = nodes[index_].end;
  std::vector<base::Json> built(last - first);
  std::vector<uint32_t> groupSize(s.names.size(), 0);
  std::vector<bool> started(s.names.size(), false);
  for (uint32_t i = last; i-- > first;) {
    const NodeRec& r = nodes[i];
    base::Json m = base::Json::object();
    for (uint32_t k = 0; k < r.attrCount; ++k) {
      const auto& a = s.attrs[r.attrBegin + k];
      m[std::string(s.names[a.name])] = std::string(s.attrValue(a));
    }
    if (r.text != kNone) m["#text"] = std::string(s.texts[r.text]);
    for (uint32_t c = i + 1; c < r.end; c = nodes[c].end) ++groupSize[nodes[c].name];
    for (uint32_t c = i + 1; c < r.end; c = nodes[c].end) {
      uint32_t id = nodes[c].name;
      std::string key(s.names[id]);
      if (groupSize[id] == 1) {
        m[key] = std::move(built[c - first]);
      } else {
        if (!started[id]) {
          m[key] = base::Json::array();  // replaces an attribute of the same name
          started[id] = true;
        }
        m[key].push_back(std::move(built[c - first]));
      }
      built[c - first] = nullptr;
    }
    for (uint32_t c = i + 1; c < r.end; c = nodes[c].end) {
      groupSize[nodes[c].name] = 0;
      started[nodes[c].name] = false;
    }
    built[i - first] = std::move(m);
  }
  return std::move(built[0]);
}

std::vector<std::string> AttrNames(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  std::unordered_map<std::string_view, bool> seen;
  for (const Node& n : nodes)
    for (std::string_view a : n.AttrOrder())
      if (seen.emplace(a, true).second) out.emplace_back(a);
  return out;
}

}  // namespace xmltree
