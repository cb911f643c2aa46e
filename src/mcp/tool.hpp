#pragma once
// Tool results and tool announcements: what every tool of the server is made of.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace mcp {

using JSON = base::JSON;

/// One tool result: exactly one text content, plain or flagged as an error,
/// and optionally typed data for clients that read "structuredContent".
struct ToolResult {
  std::string text;
  bool isError = false;
  std::optional<JSON> structured;
};

/// A plain result.
ToolResult toolOK(std::string text);
/// A result flagged as an error ("isError": true).
ToolResult toolErr(std::string text);

/// What a tool handler is given: the tool's name and the call's arguments as
/// sent (any JSON value; readers treat a non-object as "all absent").
struct ToolCall {
  std::string name;
  JSON arguments;
};

/// A tool's work. Must not block forever; faults are caught by the middleware.
using ToolHandler = std::function<ToolResult(const ToolCall&)>;
/// Wraps every tool handler: gets the call and the handler to run.
using Middleware = std::function<ToolResult(const ToolCall&, const ToolHandler&)>;

/// The kind of a property: its "type", or none for any value.
enum class Kind { String, Boolean, Integer, Number, Array, Any };

/// One modifier of a property schema (see the factory functions below).
struct Modifier {
  enum class What { Description, Enum, Items, Minimum, MinItems, Required };
  What what;
  JSON value;
  /// Makes the value when the announcement is asked for, in place of `value`.
  JSON (*make)() = nullptr;
};
/// "description": text.
Modifier description(std::string text);
/// "enum": the allowed strings.
Modifier enumOf(const std::vector<std::string>& values);
/// "items": the element schema.
Modifier items(JSON schema);
/// "items": the element schema `make` returns, made only for the announcement.
Modifier items(JSON (*make)());
/// "minimum": n.
Modifier minimum(double n);
/// "minItems": n.
Modifier minItems(double n);
/// Adds the property to the tool's "required" list (no key in the property).
Modifier required();

/// The bare schema of a kind: {"type": ...}, or {} for any value.
JSON schemaOf(Kind kind);

/// A tool announcement, built declaratively: name, description, properties
/// in declaration order, and the fixed hints (never a title).
class ToolDef {
 public:
  ToolDef(std::string name, std::string description);

  /// Adds a property of the given kind with its modifiers.
  ToolDef& prop(const std::string& name, Kind kind, std::initializer_list<Modifier> mods = {});
  ToolDef& string(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::String, mods);
  }
  ToolDef& boolean(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::Boolean, mods);
  }
  ToolDef& integer(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::Integer, mods);
  }
  ToolDef& number(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::Number, mods);
  }
  ToolDef& array(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::Array, mods);
  }
  ToolDef& any(const std::string& name, std::initializer_list<Modifier> mods = {}) {
    return prop(name, Kind::Any, mods);
  }
  /// Declares the JSON Schema of the tool's "structuredContent".
  ToolDef& outputSchema(JSON schema);
  /// The same, made by `make` only when the announcement is asked for.
  ToolDef& outputSchema(JSON (*make)());

  const std::string& name() const { return name_; }
  /// The schema of the tool's "structuredContent", if it declares one.
  std::optional<JSON> output() const;
  /// The announcement as tools/list carries it.
  JSON announcement() const;

 private:
  // Kept as declared and turned into schemas only for tools/list: a server
  // start registers every tool, while few sessions list them more than once.
  struct Prop {
    std::string name;
    Kind kind;
    std::vector<Modifier> mods;
  };
  std::string name_;
  std::string description_;
  std::vector<Prop> props_;
  std::optional<JSON> output_;
  JSON (*makeOutput_)() = nullptr;
};

}  // namespace mcp
