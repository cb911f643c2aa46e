#pragma once
// A small generic element tree read from a console XML export: names,
// attributes, own text and children, plus the walks the export tools need.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace xmltree {

namespace detail {
struct Store;
}

/// One element name and how many elements bear it.
struct ElementCount {
  std::string Name;
  int64_t Count = 0;
};

/// Attribute name to value, ordered by name.
using AttrMap = std::map<std::string, std::string, std::less<>>;

/// A handle on one element of a parsed tree; every handle keeps the whole
/// tree alive, and the tree never changes after parsing.
class Node {
 public:
  /// The element's local name (namespace prefix removed), case as written.
  std::string_view Name() const;
  /// The element's own text: its direct text runs, each trimmed, concatenated.
  std::string_view Text() const;
  /// Attribute local names in order of first appearance, each once.
  std::vector<std::string_view> AttrOrder() const;
  /// A copy of the attributes (for a repeated name the last value won).
  AttrMap Attrs() const;
  /// The value of the attribute with exactly this name; empty when absent.
  std::string_view Attr(std::string_view name) const;
  /// Whether the element has an attribute with exactly this name.
  bool HasAttr(std::string_view name) const;
  /// Child elements in document order.
  std::vector<Node> Children() const;

  /// This element and all below it, in document order, whose name equals
  /// `name` ignoring case (Unicode simple case folding).
  std::vector<Node> FindAll(std::string_view name) const;
  /// Element names of the subtree (this element included) with their counts,
  /// most frequent first, equal counts by name in byte order.
  std::vector<ElementCount> Inventory() const;
  /// Walks a dot-separated path whose first part names this element; fails
  /// with the texts the export tools show ("path starts with …", "… has no child …").
  base::Result<Node> Path(std::string_view path) const;
  /// The subtree as a JSON object: attributes, "#text", children grouped by
  /// name (one child as an object, several as a list); a child replaces an
  /// attribute of the same name.
  base::JSON Map() const;
  /// The first child whose name equals `name` ignoring case; none when absent.
  std::optional<Node> Child(std::string_view name) const;
  /// The distinct names of the children, in order of first appearance.
  std::vector<std::string> childNames() const;

  /// Why the tree may not hold the whole document as written: the reader's
  /// error and its position when it stopped after the root, or that declared
  /// entities were ignored. Empty when the document was read whole.
  std::string_view ReadNote() const;

  /// Whether two handles point at the same element of the same tree.
  bool operator==(const Node& o) const { return store_ == o.store_ && index_ == o.index_; }

 private:
  friend base::Result<Node> Parse(std::string_view bytes);
  Node(std::shared_ptr<const detail::Store> store, uint32_t index)
      : store_(std::move(store)), index_(index) {}

  std::shared_ptr<const detail::Store> store_;
  uint32_t index_ = 0;
};

/// Reads an XML document (UTF-8, UTF-16, ISO-8859-1, US-ASCII or
/// windows-1252, as it declares) into a tree rooted at its first element.
/// Names lose their prefix; namespace declarations stay attributes. A
/// document broken or cut off after its first start tag yields the tree read
/// so far, with the reader's error in ReadNote(); one without any element (or
/// broken before it) fails with "no XML elements found". Entities declared
/// in a DOCTYPE are never expanded: the declarations are ignored.
base::Result<Node> Parse(std::string_view bytes);

/// The union of the nodes' attribute names, in order of first appearance.
std::vector<std::string> AttrNames(const std::vector<Node>& nodes);

/// The Unicode simple case folding of a UTF-8 text (invalid bytes kept).
std::string foldCase(std::string_view s);

}  // namespace xmltree
