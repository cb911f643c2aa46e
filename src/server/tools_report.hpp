#pragma once
// The report and export tools: ma3_report, ma3_read_export, ma3_export_xml and
// ma3_read_xml_file. Their results go to files in the exports folder and the
// agent gets a digest, an inventory or a slice back. Each handler takes the
// exports folder and the query function, so tests drive them directly.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/server.hpp"
#include "server/context.hpp"
#include "xmltree/xmltree.hpp"

namespace server {

/// One plugin query whose answer data the caller works on (queryData).
using QueryFn =
    std::function<base::Result<base::JSON>(std::string_view query, const std::vector<base::JSON>& args)>;

/// Registers the four tools, in their announced order, reading through queryData.
void registerReportTools(mcp::Server& server, const ServerContext& ctx);

/// A file-name-safe word: runs outside [A-Za-z0-9._-] become one "_", "_" is
/// trimmed from both ends, and an empty result is "object".
std::string slug(std::string_view text);

/// A 1-based inclusive line range.
struct RowRange {
  int64_t first = 0;
  int64_t last = 0;
};

/// Reads "42", "11-60", "200-" or "-10" against a file of `lineCount` lines,
/// clamped to the file; fails with "rows: %q is not a line range like …" or
/// "rows: %q selects nothing (the file has %d lines)".
base::Result<RowRange> parseRowRange(std::string_view spec, int64_t lineCount);

/// The numbered lines of `content` in the range (all when `rows` is none)
/// that match `grep` (case-insensitive RE2; all when none), stopping once
/// `maxBytes` bytes are written. Fails with the rows error or "grep: …".
base::Result<std::string> sliceExport(std::string_view name, std::string_view content,
                                      const std::optional<std::string>& rows,
                                      const std::optional<std::string>& grep, int64_t maxBytes);

/// The folder's files with size and modification time, or the "No exports
/// yet." text when there are none; fails when the folder cannot be read.
base::Result<std::string> listExports(const std::filesystem::path& dir);

/// "F contains (root: R):" with one line per element name, most frequent first, and the hint.
std::string xmlInventory(std::string_view filename, const xmltree::Node& root);

/// Reads and parses an XML file of the folder; fails with "filename is
/// required", the not-a-path text, the read error or "parsing F: …".
base::Result<xmltree::Node> readExportXML(const std::filesystem::path& dir, std::string_view filename);

/// ma3_report: writes the report's files and answers the digest.
mcp::ToolResult reportTool(const base::JSON& args, const std::filesystem::path& dir, const QueryFn& query);
/// ma3_read_export: lists the folder or answers a slice of one file.
mcp::ToolResult readExportTool(const base::JSON& args, const std::filesystem::path& dir);
/// ma3_export_xml: has the plugin export an object, then answers its inventory.
mcp::ToolResult exportXMLTool(const base::JSON& args, const std::filesystem::path& dir, const QueryFn& query);
/// ma3_read_xml_file: answers the inventory or one subtree as JSON.
mcp::ToolResult readXMLFileTool(const base::JSON& args, const std::filesystem::path& dir);

}  // namespace server
