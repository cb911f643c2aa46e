#include "server/read_render.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/textform.hpp"
#include "base/values.hpp"
#include "mcp/args.hpp"

namespace server {

namespace {

// Cells stay on one line and one column: tabs and line feeds are what the
// table itself uses.
std::string cellText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t')
      out += ' ';
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

bool verifyWanted(const base::JSON& request) { return mcp::argBool(request, "verify", true); }

bool flattenInto(const base::JSON& object, const std::string& prefix, Cells& cells) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::string name = prefix + it.key();
    const auto& v = it.value();
    if (v.is_object()) {
      if (!flattenInto(v, name + ".", cells)) return false;
    } else if (v.is_array()) {
      return false;
    } else {
      cells[name] = cell(v);
    }
  }
  return true;
}

}  // namespace

std::string cell(const base::JSON& value) {
  switch (value.type()) {
    case base::JSON::value_t::null:
    case base::JSON::value_t::discarded:
      return "";
    case base::JSON::value_t::number_float:
      return base::formatPlain(value.get<double>());
    case base::JSON::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case base::JSON::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case base::JSON::value_t::string:
      return cellText(value.get_ref<const std::string&>());
    case base::JSON::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return cellText(compactJSON(value));
  }
}

std::string compactJSON(const base::JSON& value) {
  try {
    return base::writeJSON(value);
  } catch (const std::exception&) {
    return base::vform(value);
  }
}

bool allObjects(const base::JSON& array) {
  if (!array.is_array()) return false;
  return std::all_of(array.begin(), array.end(), [](const base::JSON& e) { return e.is_object(); });
}

std::optional<Cells> flatten(const base::JSON& object) {
  Cells cells;
  if (!flattenInto(object, "", cells)) return std::nullopt;
  return cells;
}

std::vector<std::string> columns(const std::vector<Cells>& records) {
  std::set<std::string> names;
  for (const auto& r : records)
    for (const auto& [name, text] : r) names.insert(name);
  return {names.begin(), names.end()};
}

std::string scalarLine(const base::JSON& object, std::string_view listKey) {
  std::string out;
  for (auto it = object.begin(); it != object.end(); ++it) {  // base::JSON keeps keys in byte order
    if (it.key() == listKey) continue;
    if (!out.empty()) out += ' ';
    out += it.key() + "=" + cell(it.value());
  }
  return out;
}

std::optional<std::string> formatRecordSet(const base::JSON& data) {
  if (!data.is_object() || data.empty()) return std::nullopt;
  const std::string* listKey = nullptr;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!allObjects(it.value())) continue;
    if (listKey) return std::nullopt;  // two candidate lists: no single table
    listKey = &it.key();
  }
  if (!listKey) return std::nullopt;

  const auto& list = data.at(*listKey);
  std::vector<Cells> records;
  records.reserve(list.size());
  for (const auto& element : list) {
    auto cells = flatten(element);
    if (!cells) return std::nullopt;
    records.push_back(std::move(*cells));
  }

  std::string out;
  if (std::string scalars = scalarLine(data, *listKey); !scalars.empty()) out += scalars + "\n";
  out += *listKey + ":\n";
  if (records.empty()) return out + "(none)";
  auto cols = columns(records);
  for (size_t i = 0; i < cols.size(); ++i) out += (i ? "\t" : "") + cols[i];
  for (const auto& r : records) {
    out += '\n';
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) out += '\t';
      if (auto it = r.find(cols[i]); it != r.end()) out += it->second;
    }
  }
  return out;
}

std::string formatData(const base::JSON& data) {
  if (auto table = formatRecordSet(data)) return *table;
  return compactJSON(data);
}

std::string queryErr(std::string_view query, std::string_view pluginError) {
  return "MA3 query " + base::quote(query) + " failed: " + std::string(pluginError);
}

base::Result<base::JSON> answerData(std::string_view query, const base::Result<readback::Response>& answer) {
  if (!answer) return base::fail(answer.error());
  if (!answer->ok) return base::fail(queryErr(query, answer->error));
  return answer->data;
}

std::string verifyText(int sent, const base::Result<base::JSON>& readBack) {
  if (!readBack)
    return "Sent " + std::to_string(sent) +
           " command(s), but reading the result back failed: " + readBack.error().message();
  return "Sent " + std::to_string(sent) + " command(s). Read back from the console:\n" +
         formatData(*readBack);
}

std::optional<ReadBack> macroReadBack(const base::JSON& request, std::int64_t macro) {
  if (!verifyWanted(request)) return std::nullopt;
  return ReadBack{"inspect_macro", {base::JSON(macro)}};
}

std::optional<ReadBack> cueReadBack(const base::JSON& request, std::int64_t sequence,
                                    const std::vector<double>& cues) {
  if (!verifyWanted(request) || sequence <= 0 || cues.empty()) return std::nullopt;
  ReadBack rb{"inspect_cues", {base::JSON(sequence)}};
  std::set<double> seen;
  for (double c : cues) {
    if (!seen.insert(c).second) continue;
    // The request file holds each argument's default text form, which would
    // write a cue from 1000000 on in exponent form: those go as plain text.
    if (c == std::trunc(c) && std::fabs(c) < 1e15)
      rb.args.emplace_back(static_cast<std::int64_t>(c));
    else if (base::formatG(c) == base::formatPlain(c))
      rb.args.emplace_back(c);
    else
      rb.args.emplace_back(base::formatPlain(c));
  }
  return rb;
}

std::int64_t sharedSequence(const std::vector<base::JSON>& items) {
  if (items.empty()) return 0;
  std::int64_t first = base::getInt(items.front(), "sequence");
  for (const auto& item : items)
    if (base::getInt(item, "sequence") != first) return 0;
  return first;
}

}  // namespace server
