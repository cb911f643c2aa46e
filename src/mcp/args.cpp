#include "mcp/args.hpp"

#include "base/values.hpp"

namespace mcp {

std::string argString(const base::JSON& args, std::string_view name, std::string def) {
  const base::JSON* v = base::member(args, name);
  if (v && v->is_string()) return v->get<std::string>();
  return def;
}

std::int64_t argInt(const base::JSON& args, std::string_view name, std::int64_t def) {
  const base::JSON* v = base::member(args, name);
  if (!v) return def;
  if (v->is_number()) return base::truncateToInt64(v->get<double>());
  if (!v->is_string()) return def;
  return base::parseDecimalInt(v->get_ref<const std::string&>()).value_or(def);
}

double argNumber(const base::JSON& args, std::string_view name, double def) {
  const base::JSON* v = base::member(args, name);
  if (!v) return def;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return def;
  return base::parseDecimalFloat(v->get_ref<const std::string&>()).value_or(def);
}

bool argBool(const base::JSON& args, std::string_view name, bool def) {
  const base::JSON* v = base::member(args, name);
  if (!v) return def;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  }
  return def;
}

std::vector<std::string> argStringList(const base::JSON& args, std::string_view name) {
  std::vector<std::string> out;
  const base::JSON* v = base::member(args, name);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool argPresent(const base::JSON& args, std::string_view name) {
  const base::JSON* v = base::member(args, name);
  return v && !v->is_null();
}

}  // namespace mcp
