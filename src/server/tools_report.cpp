#include "server/tools_report.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "base/textform.hpp"
#include "base/timefmt.hpp"
#include "base/values.hpp"
#include "mcp/args.hpp"
#include "platform/platform.hpp"
#include "reports/builders.hpp"
#include "reports/format.hpp"
#include "server/exports.hpp"
#include "server/read_pipeline.hpp"
#include "server/undo.hpp"

namespace server {
namespace fs = std::filesystem;
namespace {

using base::JSON;
using mcp::description;
using mcp::toolErr;
using mcp::toolOK;

constexpr std::string_view kNotAPath = "filename must be a file in the exports folder, not a path";
constexpr std::string_view kNoExports = "No exports yet. Generate one with ma3_report or ma3_export_xml.";
constexpr int64_t kReadExportDefaultBytes = 50000;
constexpr int64_t kReadXMLDefaultBytes = 100000;
// A single line longer than this (or than maxBytes, when larger) is cut, so a
// file written on one line cannot carry the whole file into one answer.
constexpr size_t kLineCapFloor = size_t{64} * 1024;
// Sample cells of a digest are cut here; the files keep every byte.
constexpr size_t kDigestCellBytes = 2000;

// A file name argument; absent when missing, not a string, or empty.
std::optional<std::string> optString(const JSON& args, std::string_view name) {
  std::string s = mcp::argString(args, name);
  if (s.empty()) return std::nullopt;
  return s;
}

// A string argument; absent only when missing or not a string, so that an
// empty text is a value like any other ("rows" "" is line 1, "grep" "" every line).
std::optional<std::string> givenString(const JSON& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The reader's note on a tree that is not the whole document, as a paragraph
// to add to an answer; empty when the document was read whole.
std::string readNote(const xmltree::Node& root) {
  if (root.ReadNote().empty()) return "";
  return "\n\nNote: " + std::string(root.ReadNote()) + ".";
}

std::string pathText(const fs::path& p) { return platform::pathText(p); }

// The longest prefix of at most n bytes that does not split a UTF-8 sequence.
size_t utf8Cut(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

// ---- records from plugin answers ----

// The object elements of the list under `key`; none when data is not an object.
std::vector<JSON> recordsOf(const JSON& data, std::string_view key) {
  std::vector<JSON> out;
  if (!data.is_object()) return out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_object()) out.push_back(e);
  return out;
}

JSON valueOf(const JSON& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? JSON() : *it;
}

std::optional<int64_t> wholeNumber(const JSON& data, std::string_view key) {
  if (!data.is_object() || !base::getFloat(data, key)) return std::nullopt;
  return base::getInt(data, key);
}

std::vector<reports::CueData> cuesOf(const JSON& data) {
  std::vector<reports::CueData> out;
  for (const auto& r : recordsOf(data, "cues"))
    out.push_back({valueOf(r, "no"), base::getString(r, "name"), base::getString(r, "trigType"),
                   valueOf(r, "trigTime"), valueOf(r, "fade"), valueOf(r, "delay"),
                   base::getString(r, "command")});
  return out;
}

reports::PatchData patchOf(const JSON& data) {
  reports::PatchData p;
  p.Total = wholeNumber(data, "total");
  p.Returned = wholeNumber(data, "returned");
  for (const auto& r : recordsOf(data, "fixtures"))
    p.Fixtures.push_back({valueOf(r, "fid"), valueOf(r, "cid"), base::getString(r, "name"),
                          base::getString(r, "type"), base::getString(r, "mode"),
                          base::getString(r, "patch")});
  return p;
}

std::vector<reports::SequenceData> sequencesOf(const JSON& data) {
  std::vector<reports::SequenceData> out;
  for (const auto& r : recordsOf(data, "sequences"))
    out.push_back({valueOf(r, "no"), base::getString(r, "name"), base::getInt(r, "cueCount")});
  return out;
}

std::vector<reports::MacroData> macrosOf(const JSON& data) {
  std::vector<reports::MacroData> out;
  for (const auto& r : recordsOf(data, "macros"))
    out.push_back({valueOf(r, "no"), base::getString(r, "name"), base::getInt(r, "lineCount")});
  return out;
}

std::vector<reports::PresetPoolData> poolsOf(const JSON& data) {
  std::vector<reports::PresetPoolData> out;
  for (const auto& r : recordsOf(data, "pools"))
    out.push_back({valueOf(r, "no"), base::getString(r, "name")});
  return out;
}

// ---- report writing ----

// The digest's sample rows with over-long cells cut; the row count stays.
void cutSampleCells(reports::Table& table) {
  size_t n = std::min<size_t>(table.Rows.size(), 10);
  for (size_t i = 0; i < n; ++i)
    for (auto& cell : table.Rows[i])
      if (cell.size() > kDigestCellBytes) cell = cell.substr(0, utf8Cut(cell, kDigestCellBytes)) + "…";
}

// Writes base.csv, then base.md, and answers the digest; a failed write ends
// the report with its text (a CSV already written stays).
mcp::ToolResult writeReport(const fs::path& dir, const std::string& base, const std::string& title,
                            std::vector<std::string> lines, reports::Table table) {
  const std::string csv = base + ".csv", md = base + ".md";
  if (auto w = writeExport(dir, csv, reports::FormatCSV(table.Columns, table.Rows)); !w)
    return toolErr(w.error().message());
  if (auto w = writeExport(dir, md, reports::FormatSummary(title, lines, csv, table.Columns, table.Rows)); !w)
    return toolErr(w.error().message());
  cutSampleCells(table);
  reports::Digest d{title, pathText(dir / md), pathText(dir / csv), std::move(lines), std::move(table)};
  return toolOK(d.String());
}

mcp::ToolResult cueListReport(const JSON& args, const fs::path& dir, const QueryFn& query) {
  int64_t seq = mcp::argInt(args, "sequence", 0);
  if (seq <= 0) return toolErr("kind=cuelist requires a sequence number.");
  auto data = query("list_cues", {JSON(seq)});
  if (!data) return toolErr(data.error().message());
  auto cues = cuesOf(*data);
  const std::string n = std::to_string(seq);
  return writeReport(dir, "cuelist-seq" + n, "Cue List — Sequence " + n, reports::SummarizeCueList(cues),
                     reports::CueListTable(cues));
}

mcp::ToolResult patchReport(const JSON& args, const fs::path& dir, const QueryFn& query) {
  std::vector<JSON> qargs;
  // The limit goes on as it came; without it the plugin caps at 1000.
  if (args.is_object())
    if (auto it = args.find("limit"); it != args.end() && !it->is_null()) qargs.push_back(*it);
  auto data = query("get_patch", qargs);
  if (!data) return toolErr(data.error().message());
  auto patch = patchOf(*data);
  return writeReport(dir, "patch", reports::PatchTitle(patch), reports::SummarizePatch(patch),
                     reports::PatchTable(patch));
}

mcp::ToolResult showReport(const fs::path& dir, const QueryFn& query) {
  JSON answers[4];
  const char* queries[4] = {"list_sequences", "list_macros", "list_presets", "get_patch"};
  for (int i = 0; i < 4; ++i) {
    auto data = query(queries[i], {});
    if (!data) return toolErr(data.error().message());
    answers[i] = std::move(*data);
  }
  auto sequences = sequencesOf(answers[0]);
  auto macros = macrosOf(answers[1]);
  auto pools = poolsOf(answers[2]);
  auto patch = patchOf(answers[3]);
  if (auto w = writeExport(dir, "show.md", reports::FormatShow(sequences, macros, pools, patch)); !w)
    return toolErr(w.error().message());
  reports::Digest d{"Show Overview",
                    pathText(dir / "show.md"),
                    "",
                    reports::SummarizeShow(sequences, macros, pools, patch),
                    {}};
  return toolOK(d.String());
}

// The file name without one trailing ".xml" (lower case only).
std::string xmlBase(std::string_view filename) {
  if (filename.size() >= 4 && filename.substr(filename.size() - 4) == ".xml") filename.remove_suffix(4);
  return std::string(filename);
}

mcp::ToolResult xmlReport(const JSON& args, const fs::path& dir) {
  auto filename = optString(args, "filename");
  if (!filename)
    return toolErr(
        "kind=xml requires the filename of an XML export (run ma3_export_xml first, or ma3_read_export with "
        "no "
        "filename to see what is already there).");
  auto root = readExportXML(dir, *filename);
  if (!root) return toolErr(root.error().message());
  auto element = givenString(args, "element");
  if (!element) return toolOK(xmlInventory(*filename, *root));

  auto nodes = root->FindAll(*element);
  reports::XMLData data{*element, *filename, xmltree::AttrNames(nodes), {}};
  data.Rows.reserve(nodes.size());
  for (const auto& n : nodes) data.Rows.push_back(n.Attrs());
  if (data.Rows.empty())
    return toolErr(*filename + " contains no " + base::quote(*element) + " elements.\n\n" +
                   xmlInventory(*filename, *root));
  auto lines = reports::SummarizeXMLTable(data);
  if (!root->ReadNote().empty()) lines.push_back("Note: " + std::string(root->ReadNote()));
  return writeReport(dir, xmlBase(*filename) + "-" + slug(*element), reports::XMLTitle(data),
                     std::move(lines), reports::XMLTable(data));
}

std::string padLeft(int64_t n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// Our own files while they are being written; never a finished export.
bool isTempName(const std::string& name) {
  return name.rfind(".velkora-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

}  // namespace

std::string slug(std::string_view text) {
  auto keep = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  };
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (keep(c)) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  size_t b = out.find_first_not_of('_');
  if (b == std::string::npos) return "object";
  size_t e = out.find_last_not_of('_');
  return out.substr(b, e - b + 1);
}

base::Result<RowRange> parseRowRange(std::string_view spec, int64_t lineCount) {
  const std::string_view s = base::trimSpace(spec);
  auto bad = [&] { return base::fail("rows: " + base::quote(s) + " is not a line range like \"11-60\""); };
  auto number = [](std::string_view part, int64_t empty) -> std::optional<int64_t> {
    part = base::trimSpace(part);
    if (part.empty()) return empty;
    return base::parseDecimalInt(part);
  };
  RowRange r;
  size_t dash = s.find('-');
  auto first = number(s.substr(0, dash), 1);
  if (!first) return bad();
  r.first = *first;
  if (dash == std::string_view::npos) {
    r.last = r.first;
  } else {
    auto last = number(s.substr(dash + 1), lineCount);
    if (!last) return bad();
    r.last = *last;
  }
  r.last = std::min(r.last, lineCount);
  r.first = std::max<int64_t>(r.first, 1);
  if (r.last < r.first)
    return base::fail("rows: " + base::quote(s) + " selects nothing (the file has " +
                      std::to_string(lineCount) + " lines)");
  return r;
}

base::Result<std::string> sliceExport(std::string_view name, std::string_view content,
                                      const std::optional<std::string>& rows,
                                      const std::optional<std::string>& grep, int64_t maxBytes) {
  std::string_view body = content;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t nl = body.find('\n', start);
    lines.push_back(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const auto lineCount = static_cast<int64_t>(lines.size());

  RowRange range{1, lineCount};
  if (rows) {
    auto r = parseRowRange(*rows, lineCount);
    if (!r) return base::fail(r.error());
    range = *r;
  }
  std::unique_ptr<RE2> re;
  if (grep) {
    RE2::Options opts;
    opts.set_log_errors(false);
    re = std::make_unique<RE2>("(?i)" + *grep, opts);
    if (!re->ok()) return base::fail("grep: " + re->error());
  }

  const size_t lineCap = std::max<size_t>(kLineCapFloor, maxBytes > 0 ? static_cast<size_t>(maxBytes) : 0);
  std::string written;
  int64_t count = 0;
  bool stopped = false;
  for (int64_t i = range.first; i <= range.last; ++i) {
    std::string_view line = lines[static_cast<size_t>(i - 1)];
    if (re && !RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re)) continue;
    ++count;
    if (static_cast<int64_t>(written.size()) >= maxBytes) {
      stopped = true;
      break;
    }
    written += padLeft(i, 6);
    written += "  ";
    if (line.size() > lineCap) {
      written += line.substr(0, utf8Cut(line, lineCap));
      written += "…[line cut: " + std::to_string(line.size()) + " bytes]";
    } else {
      written += line;
    }
    written += '\n';
  }

  std::string out(name);
  out += " — " + std::to_string(lineCount) + " line" + reports::plural(lineCount) + ", " +
         std::to_string(content.size()) + " bytes\n";
  const std::string span = std::to_string(range.first) + "–" + std::to_string(range.last);
  if (grep)
    out += "Lines " + span + " matching " + base::quote(*grep) + ": " + std::to_string(count) + "\n\n";
  else
    out += "Lines " + span + " of " + std::to_string(lineCount) + "\n\n";
  if (count == 0) {
    out += "(no matching lines)";
    return out;
  }
  out += written;
  if (stopped)
    out += "\n…stopped at maxBytes (" + std::to_string(maxBytes) +
           "). Narrow with rows or grep, or raise maxBytes.";
  return out;
}

base::Result<std::string> listExports(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::string(kNoExports);
    return base::fail("open " + pathText(dir) + ": " + ec.message());
  }
  struct Entry {
    std::string name;
    uintmax_t size;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  // The folder's own files, then those of its undo folder as "undo/<name>".
  auto scan = [&entries](const fs::path& folder, fs::directory_iterator at, std::error_code& err,
                         const std::string& prefix) {
    const auto realDir = platform::realPath(folder);
    for (; at != fs::directory_iterator(); at.increment(err)) {
      if (err) return;
      const fs::path& p = at->path();
      std::string name = pathText(p.filename());
      if (isTempName(name)) continue;
      // Listed as reading finds it: a link only when it leads to a plain file
      // in this folder (then with that file's size and time), and nothing that
      // reading refuses (links leading elsewhere, pipes, devices).
      std::error_code e1, e2, e3;
      auto st = fs::symlink_status(p, e1);
      if (e1) continue;
      if (st.type() == fs::file_type::symlink) {
        auto real = platform::realPath(p);
        if (!real || !realDir || real->parent_path() != *realDir) continue;
        st = fs::status(p, e1);
        if (e1) continue;
      }
      if (st.type() != fs::file_type::regular) continue;
      uintmax_t size = fs::file_size(p, e2);
      auto modified = fs::last_write_time(p, e3);
      if (e2 || e3) continue;
      entries.push_back({prefix + name, size, modified});
    }
  };
  scan(dir, std::move(it), ec, "");
  if (ec) return base::fail("read " + pathText(dir) + ": " + ec.message());
  const fs::path undo = dir / std::string(kUndoDirName);
  if (fs::symlink_status(undo, ec).type() == fs::file_type::directory) {
    fs::directory_iterator undoIt(undo, ec);
    if (!ec) scan(undo, std::move(undoIt), ec, std::string(kUndoDirName) + "/");
    if (ec) return base::fail("read " + pathText(undo) + ": " + ec.message());
  }
  ec.clear();
  if (entries.empty()) return std::string(kNoExports);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string out = "Exports folder: " + pathText(dir) + "\n\n";
  for (const auto& e : entries) {
    auto t = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(e.modified));
    out += "- " + e.name + " (" + std::to_string(e.size) + " bytes, modified " +
           base::formatRFC3339(t, platform::localUTCOffset(t)) + ")\n";
  }
  out += "\nRead one with ma3_read_export(filename=…), narrowing with rows or grep.";
  return out;
}

std::string xmlInventory(std::string_view filename, const xmltree::Node& root) {
  std::string out = std::string(filename) + " contains (root: " + std::string(root.Name()) + "):\n";
  for (const auto& e : root.Inventory()) {
    out += "- " + e.Name;
    if (e.Count != 1) out += " ×" + std::to_string(e.Count);
    out += '\n';
  }
  out +=
      "\nTabulate a repeated element with ma3_report(kind=\"xml\", element=…), or drill into one with "
      "ma3_read_xml_file(path=…).";
  return out + readNote(root);
}

base::Result<xmltree::Node> readExportXML(const fs::path& dir, std::string_view filename) {
  if (filename.empty()) return base::fail("filename is required");
  if (!isPlainName(filename)) return base::fail(std::string(kNotAPath));
  auto content = readExport(dir, filename);
  if (!content) return base::fail(content.error());
  auto root = xmltree::Parse(*content);
  if (!root) return base::fail("parsing " + std::string(filename) + ": " + root.error().message());
  return root;
}

mcp::ToolResult reportTool(const JSON& args, const fs::path& dir, const QueryFn& query) {
  const std::string kind = mcp::argString(args, "kind");
  if (kind == "cuelist") return cueListReport(args, dir, query);
  if (kind == "patch") return patchReport(args, dir, query);
  if (kind == "show") return showReport(dir, query);
  if (kind == "xml") return xmlReport(args, dir);
  return toolErr("unknown report kind: " + base::quote(kind) + " (expected cuelist, patch, show, or xml)");
}

mcp::ToolResult readExportTool(const JSON& args, const fs::path& dir) {
  auto filename = optString(args, "filename");
  if (!filename) {
    auto list = listExports(dir);
    return list ? toolOK(*list) : toolErr(list.error().message());
  }
  // Backups are read from the undo folder by "undo/<name>", as the listing shows them.
  fs::path folder = dir;
  std::string name = *filename;
  const std::string undoPrefix = std::string(kUndoDirName) + "/";
  std::error_code ec;
  if (name.rfind(undoPrefix, 0) == 0 &&
      fs::symlink_status(dir / std::string(kUndoDirName), ec).type() == fs::file_type::directory) {
    folder = dir / std::string(kUndoDirName);
    name = name.substr(undoPrefix.size());
  }
  if (!isPlainName(name)) return toolErr(std::string(kNotAPath) + ".");
  auto content = readExport(folder, name);
  if (!content) return toolErr(content.error().message());
  auto text = sliceExport(*filename, *content, givenString(args, "rows"), givenString(args, "grep"),
                          mcp::argInt(args, "maxBytes", kReadExportDefaultBytes));
  return text ? toolOK(*text) : toolErr(text.error().message());
}

mcp::ToolResult exportXMLTool(const JSON& args, const fs::path& dir, const QueryFn& query) {
  const std::string address = mcp::argString(args, "address");
  std::string filename = slug(address) + ".xml";
  if (auto given = optString(args, "filename")) {
    if (!isPlainName(*given)) return toolErr(std::string(kNotAPath) + ".");
    filename = *given;
  }
  if (auto made = makeExportsDir(dir); !made) return toolErr(made.error().message());
  auto data = query("export_object", {JSON(address), JSON(filename)});
  if (!data) return toolErr(data.error().message());
  auto exported = data->is_object() ? data->find("exported") : data->end();
  if (!data->is_object() || exported == data->end() || !exported->is_boolean() || !exported->get<bool>())
    return toolErr("MA3 reported export failure for " + base::quote(address) + " (Export returned false).");

  const std::string full = pathText(dir / platform::u8path(filename));
  auto content = readExport(dir, filename);
  if (!content) return toolErr(content.error().message());
  auto root = xmltree::Parse(*content);
  if (!root)
    return toolErr("Exported " + base::quote(address) + " -> " + full +
                   ", but it did not parse as XML: " + root.error().message());
  return toolOK(
      "Exported " + base::quote(address) + " -> " + full + " (" + std::to_string(content->size()) +
      " bytes)\n\n" + xmlInventory(filename, *root) +
      "\n\nThe XML stays on disk. Turn it into a report with ma3_report(kind=\"xml\", filename=" +
      base::quote(filename) +
      ", element=…), drill into a subtree with ma3_read_xml_file, or grep it with ma3_read_export.");
}

mcp::ToolResult readXMLFileTool(const JSON& args, const fs::path& dir) {
  auto filename = optString(args, "filename");
  auto root = readExportXML(dir, filename ? *filename : "");
  if (!root) return toolErr(root.error().message());
  auto path = givenString(args, "path");
  if (!path) return toolOK(xmlInventory(*filename, *root));
  auto node = root->Path(*path);
  if (!node) return toolErr(node.error().message());

  // A cut cannot keep fewer than zero bytes.
  const int64_t maxBytes = std::max<int64_t>(0, mcp::argInt(args, "maxBytes", kReadXMLDefaultBytes));
  // Written only as far as maxBytes: a deep subtree's indentation alone
  // grows with the square of its depth.
  std::string json = base::writeJSONIndentCapped(node->Map(), static_cast<size_t>(maxBytes));
  std::string heading = pathText(dir / platform::u8path(*filename)) + " → " + *path;
  if (json.size() > static_cast<uint64_t>(maxBytes)) {
    json.resize(utf8Cut(json, static_cast<size_t>(maxBytes)));
    json += "\n…[truncated]";
    heading += " (truncated at " + std::to_string(maxBytes) + " bytes — narrow the path, or raise maxBytes)";
  }
  return toolOK(heading + ":\n\n" + json + readNote(*root));
}

namespace {

mcp::ToolDef reportDef() {
  mcp::ToolDef report(
      "ma3_report",
      "Generate show documentation from live read-back and SAVE IT TO DISK as two files in the exports "
      "folder: a "
      ".md summary (the analysis, plus a sample of the rows) and a .csv holding every row — which opens in a "
      "spreadsheet and is the cheaper of the two to grep. Reports: a cue list for a sequence, a patch sheet, "
      "a "
      "show overview, or a table built from an exported XML (kind=xml). The result is a digest — statistics "
      "and "
      "the first rows — never the whole report, which can run to thousands of rows. The statistics usually "
      "answer the question outright; when they don't, pull what you need out of the .csv with "
      "ma3_read_export.");
  report
      .string("kind", {description("Report to generate."), mcp::enumOf({"cuelist", "patch", "show", "xml"}),
                       mcp::required()})
      .integer("sequence", {description("Sequence number — required for kind=cuelist."), mcp::minimum(1)})
      .integer("limit", {description("Max fixtures for kind=patch (default 1000)."), mcp::minimum(1)})
      .string("filename",
              {description("kind=xml: the exported XML to build the report from, e.g. \"sequence-1.xml\".")})
      .string("element", {description("kind=xml: XML element to tabulate, e.g. \"Cue\". Omit to list the "
                                      "elements the file contains.")});
  return report;
}

mcp::ToolDef readExportDef() {
  mcp::ToolDef readExport(
      "ma3_read_export",
      "Read a file back out of the exports folder (reports from ma3_report, XML from ma3_export_xml). Omit "
      "filename to list what is there. Slice with rows and filter with grep so only the lines you actually "
      "need "
      "enter the context — reading a whole patch sheet costs far more than grepping it for the fixture type "
      "you "
      "care about.");
  readExport
      .string("filename",
              {description("File in the exports folder, e.g. \"patch.md\". Omit to list the folder.")})
      .string(
          "rows",
          {description("Line range, 1-based and inclusive: \"11-60\", \"200-\" (to the end), or \"42\".")})
      .string("grep", {description("Return only lines matching this regular expression (case-insensitive).")})
      .integer("maxBytes", {description("Cap the returned text (default 50000)."), mcp::minimum(1)});
  return readExport;
}

mcp::ToolDef exportXMLDef() {
  mcp::ToolDef exportXML(
      "ma3_export_xml",
      "Export any object (e.g. \"Sequence 1\", \"Macro 5\", \"Group 1\") to full-fidelity MA3 XML via the "
      "plugin, then parse it. Returns the parsed structure and the saved file path. Use for complete show "
      "documentation beyond the summarized read tools.");
  exportXML.string("address", {description("Object address, e.g. \"Sequence 1\"."), mcp::required()})
      .string("filename", {description("Override the export filename (default derived).")});
  return exportXML;
}

mcp::ToolDef readXMLDef() {
  mcp::ToolDef readXML(
      "ma3_read_xml_file",
      "Drill into a previously exported MA3 XML file. Give a dot-separated element path (e.g. "
      "\"GMA3File.ShowData.Sequence\") to return just that subtree as JSON, so a large export does not blow "
      "the "
      "tool-result limit. Omit path to see what the file contains. To tabulate repeated elements instead "
      "(every "
      "Cue, every Fixture), prefer ma3_report(kind=\"xml\").");
  readXML
      .string("filename",
              {description("Filename in the exports folder (e.g. \"sequence-1.xml\")."), mcp::required()})
      .string("path", {description("Dot-separated element path from the root, e.g. "
                                   "\"GMA3File.ShowData.Sequence\". Omit to list the elements the file "
                                   "contains.")})
      .integer("maxBytes", {description("Truncate the JSON output to this many bytes (default 100000)."),
                            mcp::minimum(1)});
  return readXML;
}

}  // namespace

void registerReportTools(mcp::Server& server, const ServerContext& ctx) {
  QueryFn query = [&ctx](std::string_view q, const std::vector<JSON>& args) {
    return queryData(ctx, q, args);
  };
  // Resolved at every call, once, so that every file the call touches is in the same folder.
  auto inExports = [shared = ctx.sharedDir](auto run) {
    return [shared, run](const mcp::ToolCall& call) -> mcp::ToolResult {
      auto dir = resolveExportsDir(shared);
      if (!dir) return toolErr(dir.error().message());
      return run(call.arguments, *dir);
    };
  };
  server.addTool(reportDef(), inExports([query](const JSON& args, const fs::path& dir) {
                   return reportTool(args, dir, query);
                 }));
  server.addTool(readExportDef(), inExports(readExportTool));
  server.addTool(exportXMLDef(), inExports([query](const JSON& args, const fs::path& dir) {
                   return exportXMLTool(args, dir, query);
                 }));
  server.addTool(readXMLDef(), inExports(readXMLFileTool));
}

}  // namespace server
