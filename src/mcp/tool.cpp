#include "mcp/tool.hpp"

namespace mcp {

ToolResult toolOK(std::string text) { return ToolResult{std::move(text), false, std::nullopt}; }
ToolResult toolErr(std::string text) { return ToolResult{std::move(text), true, std::nullopt}; }

Modifier description(std::string text) { return {Modifier::What::Description, JSON(std::move(text))}; }
Modifier enumOf(const std::vector<std::string>& values) { return {Modifier::What::Enum, JSON(values)}; }
Modifier items(JSON schema) { return {Modifier::What::Items, std::move(schema)}; }
Modifier items(JSON (*make)()) { return {Modifier::What::Items, JSON(), make}; }
Modifier minimum(double n) { return {Modifier::What::Minimum, JSON(n)}; }
Modifier minItems(double n) { return {Modifier::What::MinItems, JSON(n)}; }
Modifier required() { return {Modifier::What::Required, JSON()}; }

JSON schemaOf(Kind kind) {
  switch (kind) {
    case Kind::String:
      return {{"type", "string"}};
    case Kind::Boolean:
      return {{"type", "boolean"}};
    case Kind::Integer:
      return {{"type", "integer"}};
    case Kind::Number:
      return {{"type", "number"}};
    case Kind::Array:
      return {{"type", "array"}};
    case Kind::Any:
      break;
  }
  return JSON::object();
}

ToolDef::ToolDef(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

ToolDef& ToolDef::prop(const std::string& name, Kind kind, std::initializer_list<Modifier> mods) {
  props_.push_back({name, kind, std::vector<Modifier>(mods)});
  return *this;
}

ToolDef& ToolDef::outputSchema(JSON schema) {
  output_ = std::move(schema);
  makeOutput_ = nullptr;
  return *this;
}

ToolDef& ToolDef::outputSchema(JSON (*make)()) {
  output_.reset();
  makeOutput_ = make;
  return *this;
}

std::optional<JSON> ToolDef::output() const {
  if (makeOutput_) return makeOutput_();
  return output_;
}

JSON ToolDef::announcement() const {
  JSON properties = JSON::object();
  JSON required = JSON::array();
  for (const auto& p : props_) {
    JSON schema = schemaOf(p.kind);
    for (const auto& m : p.mods) {
      switch (m.what) {
        case Modifier::What::Description:
          schema["description"] = m.value;
          break;
        case Modifier::What::Enum:
          schema["enum"] = m.value;
          break;
        case Modifier::What::Items:
          schema["items"] = m.make ? m.make() : m.value;
          break;
        case Modifier::What::Minimum:
          schema["minimum"] = m.value;
          break;
        case Modifier::What::MinItems:
          schema["minItems"] = m.value;
          break;
        case Modifier::What::Required:
          required.push_back(p.name);
          break;
      }
    }
    properties[p.name] = std::move(schema);
  }
  JSON a = {
      {"name", name_},
      {"description", description_},
      {"inputSchema",
       {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}},
      {"annotations",
       {{"readOnlyHint", false},
        {"destructiveHint", true},
        {"idempotentHint", false},
        {"openWorldHint", true}}},
  };
  if (auto out = output()) a["outputSchema"] = std::move(*out);
  return a;
}

}  // namespace mcp
