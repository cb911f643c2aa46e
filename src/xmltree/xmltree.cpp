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
  /// Room for n bytes that stays where it is.
  char* alloc(size_t n) {
    if (n > kBig) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(n));
      return blocks_.back().get();
    }
    if (n > left_) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      cur_ = blocks_.back().get();
      left_ = kBlock;
    }
    char* out = cur_;
    cur_ += n;
    left_ -= n;
    return out;
  }
  std::string_view add(std::string_view s) {
    if (s.empty()) return {};
    char* p = alloc(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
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
// child's end. Names are interned. An element's attributes are packed into
// one arena block, each as varint name id, varint length, value bytes: most
// values are a few bytes long, and a fixed record per attribute would
// outweigh them.
struct NodeRec {
  uint32_t name;
  uint32_t end;
  uint32_t attrCount;
  uint32_t text;      // index into texts, kNone when the element has no text
  const char* attrs;  // the packed attribute block
};

void putVarint(char*& p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
}

size_t varintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

uint64_t getVarint(const char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<unsigned char>(*p++);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

// Walks one element's packed attributes in order.
struct AttrCursor {
  const char* p;
  uint32_t left;
  bool next(uint32_t& name, std::string_view& value) {
    if (left == 0) return false;
    --left;
    name = static_cast<uint32_t>(getVarint(p));
    auto len = static_cast<size_t>(getVarint(p));
    value = std::string_view(p, len);
    p += len;
    return true;
  }
};

struct Store {
  Chunked<NodeRec> nodes;
  std::vector<std::string_view> texts;
  std::vector<std::string_view> names;  // by name id, exact
  std::vector<uint32_t> foldOf;         // name id -> folded-name id
  std::vector<std::string> foldNames;   // by folded-name id
  std::unordered_map<std::string, uint32_t> foldIds;
  Arena arena;
  std::string note;  // why the tree may be incomplete or differ from the text; empty when whole

  std::string_view text(uint32_t i) const {
    return nodes[i].text == kNone ? std::string_view() : texts[nodes[i].text];
  }
  AttrCursor attrs(uint32_t i) const { return {nodes[i].attrs, nodes[i].attrCount}; }
  // The folded-name id of a query, kNone when no element bears such a name.
  uint32_t foldID(std::string_view name) const {
    auto it = foldIds.find(foldCase(name));
    return it == foldIds.end() ? kNone : it->second;
  }
};

}  // namespace detail

namespace {

using detail::AttrCursor;
using detail::kNone;
using detail::NodeRec;
using detail::Store;

// Names are read as written and the prefix is dropped here: a prefix that
// was never declared must not cost the rest of the document, and namespace
// declarations stay attributes ("xmlns", and "x" for "xmlns:x").
std::string_view localName(const XML_Char* name) {
  std::string_view s(name);
  size_t i = s.find(':');
  if (i == std::string_view::npos || i == 0 || i + 1 == s.size() || s.find(':', i + 1) != s.npos) return s;
  return s.substr(i + 1);
}

// windows-1252, which Windows tools write under that name; the reader knows
// UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself.
int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  if (!base::equalFoldASCII(name, "windows-1252") && !base::equalFoldASCII(name, "cp1252"))
    return XML_STATUS_ERROR;
  static constexpr int kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  for (int b = 0; b < 256; ++b) info->map[b] = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

bool isASCIISpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Builder {
 public:
  explicit Builder(Store& s) : s_(s) {}

  void run(XML_Parser p, const std::vector<std::string_view>& pieces) {
    p_ = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Builder::onStart, &Builder::onEnd);
    XML_SetCharacterDataHandler(p, &Builder::onText);
    XML_SetCommentHandler(p, [](void* ud, const XML_Char*) { self(ud)->flushRun(); });
    XML_SetProcessingInstructionHandler(
        p, [](void* ud, const XML_Char*, const XML_Char*) { self(ud)->flushRun(); });
    XML_SetCdataSectionHandler(p, &Builder::onBoundary, &Builder::onBoundary);
    XML_SetEntityDeclHandler(p, &Builder::onEntityDecl);
    XML_SetSkippedEntityHandler(p, &Builder::onSkippedEntity);
    XML_SetUnknownEncodingHandler(p, &onUnknownEncoding, nullptr);

    // Fed in small slices: the reader copies its input into a buffer of its
    // own, which then stays small and warm in the cache.
    constexpr size_t kSlice = size_t{1} << 16;
    bool ok = true;
    for (std::string_view bytes : pieces)
      for (size_t off = 0; ok && off < bytes.size(); off += kSlice) {
        size_t n = std::min(kSlice, bytes.size() - off);
        ok = XML_Parse(p, bytes.data() + off, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
      }
    if (ok) ok = XML_Parse(p, "", 0, XML_TRUE) == XML_STATUS_OK;
    if (!ok && haveRoot_ && stopWhy_.empty()) {
      XML_Error code = XML_GetErrorCode(p);
      stopWhy_ = "the XML reader stopped at line " + std::to_string(XML_GetCurrentLineNumber(p)) +
                 ", column " + std::to_string(XML_GetCurrentColumnNumber(p) + 1) + ": " +
                 XML_ErrorString(code) + "; what follows is not in the tree";
    }
    finish();
  }

  /// Whether the reader stopped at an entity declaration.
  bool sawEntityDecl() const { return sawEntityDecl_; }
  /// Why the document was not read to its end (empty when it was).
  const std::string& stopWhy() const { return stopWhy_; }
  bool haveRoot() const { return haveRoot_; }

 private:
  struct Open {
    uint32_t node;
    std::string text;
  };

  static Builder* self(void* ud) { return static_cast<Builder*>(ud); }
  static void onBoundary(void* ud) { self(ud)->flushRun(); }

  void stop() { XML_StopParser(p_, XML_FALSE); }

  // Declared entities are never expanded (no entity-expansion bombs, no
  // external files): the reader stops at a declaration, and Parse reads the
  // document again with its DOCTYPE left out.
  static void onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    self(ud)->sawEntityDecl_ = true;
    self(ud)->stop();
  }

  // A reference to an entity whose declaration was left out stays as written.
  static void onSkippedEntity(void* ud, const XML_Char* name, int isParameter) {
    if (isParameter) return;
    Builder* b = self(ud);
    if (b->depth_ == 0 || b->detached_ > 0) return;
    b->run_ += '&';
    b->run_ += name;
    b->run_ += ';';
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

  // The local-name id of a name as the reader reports it. Every element and
  // attribute goes through here, so the reader's names are kept in an
  // open-addressing table of their own, hashed in the same pass that
  // measures them.
  uint32_t nameID(const XML_Char* name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    const char* p = name;
    for (; *p != 0; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    const auto len = static_cast<size_t>(p - name);
    size_t mask = raw_.size() - 1;
    size_t i = h & mask;
    for (; raw_[i].str != nullptr; i = (i + 1) & mask) {
      const RawSlot& sl = raw_[i];
      if (sl.hash == h && sl.len == len && std::memcmp(sl.str, name, len) == 0) return sl.id;
    }
    uint32_t id = intern(localName(name));
    raw_[i] = {s_.arena.add({name, len}).data(), static_cast<uint32_t>(len), id, h};
    if (++rawCount_ * 2 > raw_.size()) growRaw();
    return id;
  }

  void growRaw() {
    std::vector<RawSlot> old(raw_.size() * 2);
    old.swap(raw_);
    size_t mask = raw_.size() - 1;
    for (const RawSlot& sl : old) {
      if (sl.str == nullptr) continue;
      size_t i = sl.hash & mask;
      while (raw_[i].str != nullptr) i = (i + 1) & mask;
      raw_[i] = sl;
    }
  }

  static void onStart(void* ud, const XML_Char* name, const XML_Char** atts) { self(ud)->start(name, atts); }
  void start(const XML_Char* name, const XML_Char** atts) {
    flushRun();
    if (detached_ > 0 || (depth_ == 0 && haveRoot_)) {
      ++detached_;  // a later top-level element belongs to no tree
      return;
    }
    if (s_.nodes.size() >= kNone - 1) {
      stopWhy_ =
          "the document holds more elements than the tree can address; what follows is not in the tree";
      stop();
      return;
    }
    NodeRec rec{nameID(name), 0, 0, kNone, nullptr};
    // Local names can repeat on one element (a:id and b:id): the first
    // position is kept and the last value wins.
    tmp_.clear();
    for (size_t i = 0; atts[i] != nullptr; i += 2) {
      uint32_t id = nameID(atts[i]);
      std::string_view value(atts[i + 1]);
      if (slotOf_[id] != kNone) {
        tmp_[slotOf_[id]].second = value;
      } else {
        slotOf_[id] = static_cast<uint32_t>(tmp_.size());
        tmp_.emplace_back(id, value);
      }
    }
    if (!tmp_.empty()) {
      size_t size = 0;
      for (const auto& [id, value] : tmp_)
        size += detail::varintSize(id) + detail::varintSize(value.size()) + value.size();
      char* block = s_.arena.alloc(size);
      rec.attrs = block;
      for (const auto& [id, value] : tmp_) {
        slotOf_[id] = kNone;
        detail::putVarint(block, id);
        detail::putVarint(block, value.size());
        std::memcpy(block, value.data(), value.size());
        block += value.size();
      }
      rec.attrCount = static_cast<uint32_t>(tmp_.size());
    }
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
      while (len > 0 && isASCIISpace(*s)) ++s, --len;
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

  struct RawSlot {
    const char* str;
    uint32_t len;
    uint32_t id;
    uint64_t hash;
  };

  Store& s_;
  XML_Parser p_ = nullptr;
  std::vector<RawSlot> raw_ = std::vector<RawSlot>(256);
  size_t rawCount_ = 0;
  std::unordered_map<std::string_view, uint32_t> ids_;
  std::vector<uint32_t> slotOf_;  // name id -> position in tmp_ while reading one start tag
  std::vector<std::pair<uint32_t, std::string_view>> tmp_;
  std::vector<Open> stack_;  // reused across elements so text buffers keep their capacity
  size_t depth_ = 0;
  size_t detached_ = 0;
  bool haveRoot_ = false;
  bool sawEntityDecl_ = false;
  std::string stopWhy_;
  std::string run_;
};

// The byte range of a DOCTYPE with an internal subset in the prolog of a
// document in an ASCII-compatible encoding; none when there is no such
// declaration or it does not end.
std::optional<std::pair<size_t, size_t>> doctypeRange(std::string_view d) {
  size_t i = d.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto skipPast = [&](std::string_view end) {
    size_t e = d.find(end, i);
    i = e == std::string_view::npos ? d.size() : e + end.size();
  };
  while (i < d.size()) {
    char c = d[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (d.compare(i, 2, "<?") == 0) {
      skipPast("?>");
    } else if (d.compare(i, 4, "<!--") == 0) {
      i += 4;
      skipPast("-->");
    } else {
      break;
    }
  }
  if (d.compare(i, 9, "<!DOCTYPE") != 0) return std::nullopt;
  const size_t start = i;
  bool inSubset = false;
  for (i += 9; i < d.size();) {
    char c = d[i];
    if (c == '"' || c == '\'') {
      size_t e = d.find(c, i + 1);
      if (e == std::string_view::npos) return std::nullopt;
      i = e + 1;
    } else if (inSubset && d.compare(i, 4, "<!--") == 0) {
      i += 4;
      skipPast("-->");
    } else if (inSubset && d.compare(i, 2, "<?") == 0) {
      skipPast("?>");
    } else if (!inSubset && c == '[') {
      inSubset = true;
      ++i;
    } else if (inSubset && c == ']') {
      inSubset = false;
      ++i;
    } else if (!inSubset && c == '>') {
      return std::make_pair(start, i + 1);
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Blanks as long as the text, keeping its line feeds so that positions in
// notes still point at the right lines.
std::string blankedLike(std::string_view text) {
  std::string out(text.size(), ' ');
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') out[i] = '\n';
  return out;
}

using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)>;

// One pass of the reader over the pieces; the store is filled as far as it got.
struct PassResult {
  bool haveRoot = false;
  bool sawEntityDecl = false;
  std::string stopWhy;
};

std::optional<PassResult> readPass(Store& store, const std::vector<std::string_view>& pieces,
                                   bool foreignDTD) {
  ParserPtr parser(XML_ParserCreate(nullptr), &XML_ParserFree);
  if (!parser) return std::nullopt;
  // With the DOCTYPE left out, references to what it declared are skipped
  // instead of failing the document.
  if (foreignDTD) XML_UseForeignDTD(parser.get(), XML_TRUE);
  Builder b(store);
  b.run(parser.get(), pieces);
  return PassResult{b.haveRoot(), b.sawEntityDecl(), b.stopWhy()};
}

}  // namespace

base::Result<Node> Parse(std::string_view bytes) {
  auto store = std::make_shared<Store>();
  auto pass = readPass(*store, {bytes}, false);
  if (pass && pass->sawEntityDecl) {
    // Read again without the declarations: they are ignored, never expanded.
    auto range = doctypeRange(bytes);
    if (!range) return base::fail("no XML elements found");
    const std::string blank = blankedLike(bytes.substr(range->first, range->second - range->first));
    store = std::make_shared<Store>();
    pass = readPass(*store, {bytes.substr(0, range->first), blank, bytes.substr(range->second)}, true);
    if (pass && pass->haveRoot) {
      store->note =
          "the DOCTYPE declares entities, which were not expanded: references to them in text are kept as "
          "written, in attribute values left out";
      if (!pass->stopWhy.empty()) store->note += "; " + pass->stopWhy;
    }
  } else if (pass) {
    store->note = pass->stopWhy;
  }
  if (!pass || !pass->haveRoot || pass->sawEntityDecl) return base::fail("no XML elements found");
  return Node(std::shared_ptr<const Store>(std::move(store)), 0);
}

std::string_view Node::ReadNote() const { return store_->note; }

std::string_view Node::Name() const { return store_->names[store_->nodes[index_].name]; }

std::string_view Node::Text() const { return store_->text(index_); }

std::vector<std::string_view> Node::AttrOrder() const {
  std::vector<std::string_view> out;
  out.reserve(store_->nodes[index_].attrCount);
  uint32_t name;
  std::string_view value;
  for (AttrCursor c = store_->attrs(index_); c.next(name, value);) out.push_back(store_->names[name]);
  return out;
}

AttrMap Node::Attrs() const {
  AttrMap out;
  uint32_t name;
  std::string_view value;
  for (AttrCursor c = store_->attrs(index_); c.next(name, value);) out.emplace(store_->names[name], value);
  return out;
}

bool Node::HasAttr(std::string_view name) const {
  uint32_t id;
  std::string_view value;
  for (AttrCursor c = store_->attrs(index_); c.next(id, value);)
    if (store_->names[id] == name) return true;
  return false;
}

std::string_view Node::Attr(std::string_view name) const {
  uint32_t id;
  std::string_view value;
  for (AttrCursor c = store_->attrs(index_); c.next(id, value);)
    if (store_->names[id] == name) return value;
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
  uint32_t want = store_->foldID(name);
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
  uint32_t want = store_->foldID(name);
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

base::JSON Node::Map() const {
  // Built bottom-up without recursion, so that however deep a document
  // nests, the call stack does not grow with it: in reverse document order
  // every child's map is complete before its parent's.
  const Store& s = *store_;
  const auto& nodes = s.nodes;
  const uint32_t first = index_, last = nodes[index_].end;
  std::vector<base::JSON> built(last - first);
  std::vector<uint32_t> groupSize(s.names.size(), 0);
  std::vector<bool> started(s.names.size(), false);
  for (uint32_t i = last; i-- > first;) {
    const NodeRec& r = nodes[i];
    base::JSON m = base::JSON::object();
    uint32_t name;
    std::string_view value;
    for (AttrCursor c = s.attrs(i); c.next(name, value);) m[std::string(s.names[name])] = std::string(value);
    if (r.text != kNone) m["#text"] = std::string(s.texts[r.text]);
    for (uint32_t c = i + 1; c < r.end; c = nodes[c].end) ++groupSize[nodes[c].name];
    for (uint32_t c = i + 1; c < r.end; c = nodes[c].end) {
      uint32_t id = nodes[c].name;
      std::string key(s.names[id]);
      if (groupSize[id] == 1) {
        m[key] = std::move(built[c - first]);
      } else {
        if (!started[id]) {
          m[key] = base::JSON::array();  // replaces an attribute of the same name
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
