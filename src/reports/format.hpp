#pragma once
// The shared pieces of every report: cell text and numbers from loosely typed
// values, counting, number ranges with gaps and duplicates, and the exact
// CSV, Markdown summary and digest layouts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace reports {

/// A value as decoded JSON delivers it: null (absent), text, number, boolean
/// or anything else.
using Value = base::JSON;

using Row = std::vector<std::string>;

/// Column names and rows of cell texts; a row may be shorter or longer than
/// the columns, and nothing pads or cuts it.
struct Table {
  std::vector<std::string> Columns;
  std::vector<Row> Rows;
  size_t rowCount() const { return Rows.size(); }
};

/// What a report tool hands back to the agent instead of the whole report.
struct Digest {
  std::string Title;
  std::string SummaryPath;
  std::string DataPath;  // empty when the report has no data file
  std::vector<std::string> Lines;
  reports::Table Table;
  /// The digest text: title, file paths, summary lines, at most ten rows.
  std::string String() const;
};

/// Cell text of a value: empty for null (and for the text "<nil>"), numbers
/// in the %g form, whole numbers in decimal, true/false, else the %v form.
std::string str(const Value& v);
/// The value as a number: numbers as they are, text trimmed and read as a
/// decimal number; nothing for null, booleans and unreadable text.
std::optional<double> num(const Value& v);
/// The values that read as whole numbers (num without a fractional part and
/// within 64 bits), in order; the others are left out silently.
std::vector<int64_t> intsIn(const std::vector<Value>& values);
/// "" for one, "s" for any other count.
std::string plural(int64_t n);
/// The part after the last slash or backslash, or the whole path.
std::string filename(std::string_view path);
/// A Markdown table cell: "|" escaped as "\|", line feeds as blanks.
std::string mdCell(std::string_view text);

/// Counts texts and ranks them; keys keep their order of first appearance.
class counter {
 public:
  void add(const std::string& key);
  /// The number of distinct keys.
  size_t distinct() const { return keys_.size(); }
  /// "key ×count" for the n most frequent keys (ties in order of first
  /// appearance) joined with ", ", then ", +N more" when keys were left out.
  std::string top(size_t n) const;

 private:
  std::vector<std::string> keys_;
  std::vector<int64_t> counts_;
  std::unordered_map<std::string, size_t> index_;
};

/// An empty counter.
counter newCounter();

/// The first `max` values in decimal joined with ", ", then " (+N more)"
/// when values were left out.
std::string listInts(const std::vector<int64_t>& values, size_t max);

/// The range line ("Cues 1–20 (20 cues)") and, when there are any, the
/// "Gaps:" and "Duplicates:" lines (first ten of each listed). No values, no
/// lines. The cost grows with the number of values, never with the span.
std::vector<std::string> rangeGaps(const std::vector<int64_t>& values, std::string_view label,
                                   std::string_view noun);

/// CSV text: the header line and one line per row, each ended by a line feed.
std::string FormatCSV(const std::vector<std::string>& columns, const std::vector<Row>& rows);
/// CSV cells: a cell holding a double quote, comma or line feed is quoted
/// with inner double quotes doubled; others stay as they are.
std::vector<std::string> csvFields(const std::vector<std::string>& cells);

/// A Markdown table of the first `limit` rows (all rows when limit is 0).
std::string markdownTable(const std::vector<std::string>& columns, const std::vector<Row>& rows,
                          size_t limit);

/// The Markdown summary file: title, summary lines, up to ten rows and a
/// pointer to the data file (its bare name, as the caller gives it).
std::string FormatSummary(std::string_view title, const std::vector<std::string>& lines,
                          std::string_view dataFile, const std::vector<std::string>& columns,
                          const std::vector<Row>& rows);

}  // namespace reports
