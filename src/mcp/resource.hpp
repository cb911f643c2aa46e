#pragma once
// Resources and resource templates: fixed URIs and level-1 URI templates
// ("scheme://a/{var}/b") whose reads are answered by handlers.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mcp {

/// A resource with a fixed URI.
struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mimeType;
};

/// A family of resources named by a URI template with {variables}.
struct ResourceTemplate {
  std::string uriTemplate;
  std::string name;
  std::string description;
  std::string mimeType;
};

/// One text content of a resource read.
struct ResourceContent {
  std::string uri;
  std::string mimeType;
  std::string text;
};

/// What a read handler is given: the URI asked for and, for a template, its
/// variables; a failure becomes an error answer of the read request.
struct ResourceRead {
  std::string uri;
  std::map<std::string, std::string> vars;
};
using ResourceHandler = std::function<base::Result<std::vector<ResourceContent>>(const ResourceRead&)>;

/// A handler's failure of this kind (by identity, through any wrapping) is
/// answered as "resource not found", with the failure's own text.
extern const base::Sentinel ErrResourceNotFound;

/// Matches a URI against a template: each {var} takes one or more characters
/// other than "/", "?" and "#"; literal parts must match exactly. Empty when
/// the URI does not fit.
std::optional<std::map<std::string, std::string>> matchTemplate(std::string_view uriTemplate,
                                                                std::string_view uri);

}  // namespace mcp
