#pragma once
// Turning a plugin answer into text for the agent (a tab-separated table for a
// list of records, compact JSON otherwise), and the small decisions of the
// read pipeline around it. Pure functions of their inputs.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "readback/bridge.hpp"

namespace server {

/// A plugin query and its positional arguments, read back after a write.
struct ReadBack {
  std::string query;
  std::vector<base::JSON> args;
};

/// One flattened record: column name (dotted for nested objects) to cell text.
using Cells = std::map<std::string, std::string>;

/// The record-set table when formatRecordSet accepts the data, else compactJSON.
std::string formatData(const base::JSON& data);

/// The table text ("scalars\nkey:\nheader\nrow..." or "(none)"), or nullopt when
/// the data is not an object with exactly one array of objects free of arrays.
std::optional<std::string> formatRecordSet(const base::JSON& data);

/// "k=cell k2=cell" over every key but `listKey`, in byte order; empty when none.
std::string scalarLine(const base::JSON& object, std::string_view listKey);

/// The object's cells, nested objects under dotted names; nothing (record
/// refused) when any value at any depth is an array.
std::optional<Cells> flatten(const base::JSON& object);

/// Every column name of every record, sorted in byte order.
std::vector<std::string> columns(const std::vector<Cells>& records);

/// Cell text: "" for null, plain-notation numbers, strings with tab -> blank
/// and line feed -> "\n", "true"/"false", compact JSON for objects and arrays.
std::string cell(const base::JSON& value);

/// True when the value is an array whose elements are all objects (also when empty).
bool allObjects(const base::JSON& array);

/// Compact JSON, keys in byte order; a value that cannot be encoded falls back
/// to its default text form.
std::string compactJSON(const base::JSON& value);

/// "MA3 query %q failed: %s".
std::string queryErr(std::string_view query, std::string_view pluginError);

/// A query's outcome as data: the bridge's failure unchanged, the data of an
/// "ok" answer, else a failure with queryErr.
base::Result<base::JSON> answerData(std::string_view query, const base::Result<readback::Response>& answer);

/// The verification step's plain text after `sent` commands, given the read-back data or its failure.
std::string verifyText(int sent, const base::Result<base::JSON>& readBack);

/// "inspect_macro" with the macro number (even 0); none when "verify" in the
/// tool-call arguments reads false (absent means true).
std::optional<ReadBack> macroReadBack(const base::JSON& request, std::int64_t macro);

/// "inspect_cues" with the sequence and each distinct cue in first-seen order
/// (cue numbers are decimals, written plain); none when "verify" reads false,
/// the sequence is <= 0 or there are no cues.
std::optional<ReadBack> cueReadBack(const base::JSON& request, std::int64_t sequence,
                                    const std::vector<double>& cues);

/// The one "sequence" (getInt) all items share; 0 when they differ or there are none.
std::int64_t sharedSequence(const std::vector<base::JSON>& items);

}  // namespace server
