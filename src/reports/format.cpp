#include "reports/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "base/textform.hpp"

namespace reports {
namespace {

// A decimal number: optional sign, digits with an optional point, optional
// exponent. Rejects what the library reader would also take (inf, nan, hex).
bool isDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> readNumber(std::string_view text) {
  std::string_view s = base::trimSpace(text);
  if (!isDecimalNumber(s)) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double x = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return x;
}

void appendJoined(std::string& out, const std::vector<std::string>& parts, std::string_view sep) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
}

void appendCSVField(std::string& out, std::string_view cell) {
  if (cell.find_first_of("\",\n") == std::string_view::npos) {
    out += cell;
    return;
  }
  out += '"';
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCSVLine(std::string& out, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    appendCSVField(out, cells[i]);
  }
  out += '\n';
}

void appendMarkdownTable(std::string& out, const std::vector<std::string>& columns,
                         const std::vector<Row>& rows, size_t limit) {
  out += "| ";
  appendJoined(out, columns, " | ");
  out += " |\n| ";
  for (size_t i = 0; i < columns.size(); ++i) out += i > 0 ? " | ---" : "---";
  out += " |\n";
  size_t n = limit > 0 && limit < rows.size() ? limit : rows.size();
  for (size_t r = 0; r < n; ++r) {
    out += "| ";
    for (size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) out += " | ";
      out += mdCell(rows[r][i]);
    }
    out += " |\n";
  }
}

std::string joinInts(const std::vector<int64_t>& values, uint64_t total) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(values[i]);
  }
  if (total > values.size()) out += " (+" + std::to_string(total - values.size()) + " more)";
  return out;
}

constexpr size_t kListed = 10;         // gaps and duplicates listed by name
constexpr size_t kSampleRows = 10;     // rows shown in a summary or digest
constexpr size_t kDigestColumns = 20;  // columns of the rows shown in a digest

}  // namespace

std::string str(const Value& v) {
  if (v.is_null() || v.is_discarded()) return "";
  std::string s = base::vform(v);
  return s == "<nil>" ? std::string() : s;
}

std::optional<double> num(const Value& v) {
  if (v.is_null() || v.is_discarded()) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return readNumber(v.get_ref<const std::string&>());
  return readNumber(base::vform(v));
}

std::vector<int64_t> intsIn(const std::vector<Value>& values) {
  std::vector<int64_t> out;
  for (const Value& v : values) {
    if (v.is_number_integer()) {
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) continue;
      out.push_back(v.get<int64_t>());
      continue;
    }
    auto x = num(v);
    // Only whole numbers that 64 bits hold take part (NaN fails the test).
    if (!x || std::trunc(*x) != *x || !(*x >= -9223372036854775808.0 && *x < 9223372036854775808.0)) continue;
    out.push_back(static_cast<int64_t>(*x));
  }
  return out;
}

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

std::string filename(std::string_view path) {
  size_t i = path.find_last_of("/\\");
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string mdCell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

void counter::add(const std::string& key) {
  auto [it, added] = index_.emplace(key, keys_.size());
  if (added) {
    keys_.push_back(key);
    counts_.push_back(0);
  }
  ++counts_[it->second];
}

std::string counter::top(size_t n) const {
  std::vector<size_t> order(keys_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts_[a] > counts_[b]; });
  std::string out;
  size_t shown = std::min(n, order.size());
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += keys_[order[i]] + " \xC3\x97" + std::to_string(counts_[order[i]]);
  }
  if (order.size() > shown) out += ", +" + std::to_string(order.size() - shown) + " more";
  return out;
}

counter newCounter() { return counter(); }

std::string listInts(const std::vector<int64_t>& values, size_t max) {
  std::vector<int64_t> shown(values.begin(),
                             values.begin() + static_cast<ptrdiff_t>(std::min(max, values.size())));
  return joinInts(shown, values.size());
}

std::vector<std::string> rangeGaps(const std::vector<int64_t>& values, std::string_view label,
                                   std::string_view noun) {
  if (values.empty()) return {};
  std::vector<int64_t> v = values;
  std::sort(v.begin(), v.end());
  const auto n = static_cast<int64_t>(v.size());
  std::vector<std::string> lines;
  lines.push_back(std::string(label) + " " + std::to_string(v.front()) + "\xE2\x80\x93" +
                  std::to_string(v.back()) + " (" + std::to_string(n) + " " + std::string(noun) + plural(n) +
                  ")");

  // Walk the distinct values: the gaps between neighbours are counted, and
  // only the first few are spelled out, so a span of billions costs nothing.
  std::vector<int64_t> gaps, dups;
  uint64_t gapCount = 0, dupCount = 0;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j < v.size() && v[j] == v[i]) ++j;
    if (j - i > 1) {
      ++dupCount;
      if (dups.size() < kListed) dups.push_back(v[i]);
    }
    if (j < v.size()) {
      uint64_t between = static_cast<uint64_t>(v[j]) - static_cast<uint64_t>(v[i]) - 1;
      gapCount += between;
      for (uint64_t k = 1; k <= between && gaps.size() < kListed; ++k)
        gaps.push_back(static_cast<int64_t>(static_cast<uint64_t>(v[i]) + k));
    }
    i = j;
  }
  if (gapCount > 0) lines.push_back("Gaps: " + joinInts(gaps, gapCount));
  if (dupCount > 0) lines.push_back("Duplicates: " + joinInts(dups, dupCount));
  return lines;
}

std::vector<std::string> csvFields(const std::vector<std::string>& cells) {
  std::vector<std::string> out;
  out.reserve(cells.size());
  for (const auto& c : cells) {
    std::string f;
    appendCSVField(f, c);
    out.push_back(std::move(f));
  }
  return out;
}

std::string FormatCSV(const std::vector<std::string>& columns, const std::vector<Row>& rows) {
  std::string out;
  appendCSVLine(out, columns);
  for (const auto& r : rows) appendCSVLine(out, r);
  return out;
}

std::string markdownTable(const std::vector<std::string>& columns, const std::vector<Row>& rows,
                          size_t limit) {
  std::string out;
  appendMarkdownTable(out, columns, rows, limit);
  return out;
}

std::string FormatSummary(std::string_view title, const std::vector<std::string>& lines,
                          std::string_view dataFile, const std::vector<std::string>& columns,
                          const std::vector<Row>& rows) {
  std::string out = "# " + std::string(title) + "\n\n";
  if (!lines.empty()) {
    out += "## Summary\n\n";
    for (const auto& l : lines) out += "- " + l + "\n";
    out += "\n";
  }
  if (rows.empty()) {
    out += "No rows.\n";
    return out;
  }
  if (rows.size() > kSampleRows)
    out +=
        "## Sample (first " + std::to_string(kSampleRows) + " of " + std::to_string(rows.size()) + " rows)\n";
  else
    out += "## Rows (" + std::to_string(rows.size()) + ")\n";
  out += "\n";
  appendMarkdownTable(out, columns, rows, kSampleRows);
  out += "\nFull data: ";
  out += dataFile;
  out += "\n";
  return out;
}

std::string Digest::String() const {
  const auto n = static_cast<int64_t>(Table.rowCount());
  std::string out = Title + "\n";
  out += "Summary: " + SummaryPath + "\n";
  if (!DataPath.empty())
    out += "Data:    " + DataPath + " (" + std::to_string(n) + " row" + plural(n) + ")\n";
  if (!Lines.empty()) {
    out += "\nSummary\n";
    for (const auto& l : Lines) out += "- " + l + "\n";
  }
  if (n > 0) {
    out += "\nFirst ";
    out += std::to_string(std::min<int64_t>(n, kSampleRows)) + " row" + plural(n) + ":\n";
    if (Table.Columns.size() <= kDigestColumns) {
      appendMarkdownTable(out, Table.Columns, Table.Rows, kSampleRows);
    } else {
      // A wide table (an XML element with thousands of attributes) would
      // fill the answer with one row: only its first columns are shown.
      std::vector<std::string> cols(Table.Columns.begin(), Table.Columns.begin() + kDigestColumns);
      std::vector<Row> rows;
      for (size_t r = 0; r < std::min(Table.Rows.size(), kSampleRows); ++r)
        rows.emplace_back(Table.Rows[r].begin(),
                          Table.Rows[r].begin() + std::min(Table.Rows[r].size(), kDigestColumns));
      appendMarkdownTable(out, cols, rows, kSampleRows);
      const size_t more = Table.Columns.size() - kDigestColumns;
      out += "(" + std::to_string(more) + " more column" + plural(static_cast<int64_t>(more)) +
             " not shown here; every column is in " + filename(DataPath) + ".)\n";
    }
  }
  if (n > static_cast<int64_t>(kSampleRows)) {
    const int64_t more = n - static_cast<int64_t>(kSampleRows);
    out += '\n';
    out += std::to_string(more) + " more row" + plural(more) + " in " + filename(DataPath) + ".\n";
    // Only when rows were left out: the agent then knows where the rest is.
    out +=
        "\nThe rows were NOT all returned here. Read what you need from the CSV with ma3_read_export "
        "(grep=\"\xE2\x80\xA6\" to filter, rows=\"11-60\" for a slice) rather than regenerating the report.";
  }
  return out;
}

}  // namespace reports
