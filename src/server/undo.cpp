#include "server/undo.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "base/json.hpp"
#include "base/textform.hpp"
#include "mcp/args.hpp"
#include "platform/platform.hpp"
#include "safety/safety.hpp"
#include "server/exports.hpp"
#include "server/journal.hpp"
#include "server/read_pipeline.hpp"
#include "xmltree/xmltree.hpp"

namespace server {
namespace fs = std::filesystem;
namespace {

struct Word {
  std::string_view text;
  bool quoted = false;
};

// The words of one command; quoted texts (names, stored command lines) are
// kept as one word each and never read as objects.
std::vector<Word> words(std::string_view command) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < command.size()) {
    char c = command[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t end = command.find(c, i + 1);
      size_t stop = end == std::string_view::npos ? command.size() : end;
      out.push_back({command.substr(i + 1, stop - i - 1), true});
      i = end == std::string_view::npos ? command.size() : end + 1;
    } else {
      size_t j = command.find_first_of(" \t\"'", i);
      if (j == std::string_view::npos) j = command.size();
      out.push_back({command.substr(i, j - i), false});
      i = j;
    }
  }
  return out;
}

// The commands of a line: split at ";" outside double quotes and at line breaks.
std::vector<std::string_view> commandsOf(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if ((line[i] == ';' && !quoted) || line[i] == '\n' || line[i] == '\r') {
      out.push_back(line.substr(start, i - start));
      start = i + 1;
      if (line[i] != ';') quoted = false;
    }
  }
  out.push_back(line.substr(start));
  return out;
}

// A keyword as the console reads it: the whole word or an abbreviation of at
// least `min` letters.
bool isKeyword(std::string_view word, std::string_view keyword, size_t min) {
  return word.size() >= min && word.size() <= keyword.size() &&
         base::equalFoldASCII(word, keyword.substr(0, word.size()));
}

enum class ObjKind { None, Sequence, Cue, Macro, Group, Preset, Filter, Other };

// The object keywords that can follow a destructive command. Only the pool
// objects the export handles can be backed up; the others are named so that
// a command on them is refused rather than sent without a backup.
ObjKind kindOf(std::string_view w) {
  if (isKeyword(w, "Sequence", 3)) return ObjKind::Sequence;
  if (isKeyword(w, "Cue", 3)) return ObjKind::Cue;
  if (isKeyword(w, "Macro", 3)) return ObjKind::Macro;
  if (isKeyword(w, "Group", 3)) return ObjKind::Group;
  if (isKeyword(w, "Preset", 4)) return ObjKind::Preset;
  // Inside a cue or a group they only narrow what is taken out of it.
  static constexpr std::string_view kFilters[] = {"Fixture", "Channel", "Attribute"};
  for (std::string_view f : kFilters)
    if (isKeyword(w, f, 4)) return ObjKind::Filter;
  static constexpr std::string_view kOthers[] = {
      "Executor", "World",  "Filter",     "MAtricks", "Page",   "Layout",  "View",     "Plugin",
      "Timecode", "Timer",  "Appearance", "Tag",      "Agenda", "Quickey", "Scribble", "Image",
      "Mesh",     "Gobo",   "Generator",  "Recipe",   "Phaser", "User",    "Stage",    "Universe",
      "DMX",      "Effect", "Camera",     "Screen",   "Show"};
  for (std::string_view o : kOthers)
    if (isKeyword(w, o, std::min<size_t>(o.size(), 4))) return ObjKind::Other;
  return ObjKind::None;
}

std::string_view kindName(ObjKind k) {
  switch (k) {
    case ObjKind::Sequence:
      return "Sequence";
    case ObjKind::Macro:
      return "Macro";
    case ObjKind::Group:
      return "Group";
    case ObjKind::Preset:
      return "Preset";
    default:
      return "";
  }
}

bool isNumber(const Word& w) {
  static const RE2 re(R"(\d+(\.\d+)?)");
  return !w.quoted && RE2::FullMatch(re2::StringPiece(w.text.data(), w.text.size()), re);
}

// A number as it names a pool object of the kind: a macro line stands for
// its macro; a preset needs its pool.
base::Result<std::string> poolNumber(ObjKind kind, std::string_view n) {
  size_t dot = n.find('.');
  if (kind == ObjKind::Macro) return std::string(n.substr(0, dot));
  if (kind == ObjKind::Preset && dot == std::string_view::npos)
    return base::fail("\"Preset " + std::string(n) + "\" does not say which preset of the pool");
  if (kind != ObjKind::Preset && dot != std::string_view::npos)
    return base::fail(base::quote(std::string(kindName(kind)) + " " + std::string(n)) +
                      " is not an object that can be backed up");
  return std::string(n);
}

// The targets of one destructive command.
base::Result<void> commandTargets(std::string_view command, std::vector<std::string>& out) {
  auto ws = words(command);
  std::optional<std::string> sequence;
  bool cue = false;
  ObjKind last = ObjKind::None;
  std::optional<std::string_view> filter;
  std::vector<std::string> found;
  for (size_t k = 0; k < ws.size(); ++k) {
    const Word& w = ws[k];
    if (w.quoted) continue;
    ObjKind kind = kindOf(w.text);
    // "Copy Macro 1 At 5": the target after At is of the kind before it.
    if (kind == ObjKind::None && base::equalFoldASCII(w.text, "At") && k + 1 < ws.size() &&
        isNumber(ws[k + 1]) && last != ObjKind::None)
      kind = last;
    else if (kind == ObjKind::None)
      continue;
    if (kind == ObjKind::Other)
      return base::fail(base::quote(w.text) + " objects cannot be exported for a backup");
    if (kind == ObjKind::Cue || kind == ObjKind::Filter) {
      if (kind == ObjKind::Cue) cue = true;
      if (kind == ObjKind::Filter && !filter) filter = w.text;
      last = ObjKind::None;
      continue;
    }
    last = kind;
    if (k + 1 >= ws.size() || !isNumber(ws[k + 1])) {
      if (k + 1 < ws.size() && ws[k + 1].quoted)
        return base::fail(std::string(kindName(kind)) + " " + base::quote(ws[k + 1].text) +
                          " is named, not numbered; only numbered objects can be backed up");
      return base::fail("it does not say which " + std::string(kindName(kind)));
    }
    // The numbers that follow: "1", "1 Thru 3", "1 + 4 + 6".
    size_t j = k + 1;
    while (j < ws.size() && isNumber(ws[j])) {
      auto first = poolNumber(kind, ws[j].text);
      if (!first) return base::fail(first.error());
      std::string addr = std::string(kindName(kind)) + " " + *first;
      ++j;
      if (j < ws.size() && !ws[j].quoted && isKeyword(ws[j].text, "Thru", 1)) {
        if (j + 1 >= ws.size() || !isNumber(ws[j + 1]))
          return base::fail("an open range cannot be backed up");
        auto second = poolNumber(kind, ws[j + 1].text);
        if (!second) return base::fail(second.error());
        if (*second != *first) addr += " Thru " + *second;
        j += 2;
      }
      if (kind == ObjKind::Sequence && !sequence) sequence = addr;
      found.push_back(std::move(addr));
      if (j < ws.size() && !ws[j].quoted && ws[j].text == "+")
        ++j;
      else
        break;
    }
    k = j - 1;
  }
  if (cue && !sequence) return base::fail("it names a cue without its sequence");
  if (found.empty() && filter)
    return base::fail(base::quote(*filter) + " objects cannot be exported for a backup");
  if (found.empty()) return base::fail("it names no object that can be backed up");
  for (auto& f : found)
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  return {};
}

// Name, stamp and counter of a backup file.
const RE2& backupName() {
  static const RE2 re(R"(([A-Za-z]+)_(\d+(?:\.\d+)?)-(\d{8}T\d{6}Z)(?:-\d+)?\.xml)");
  return re;
}

}  // namespace

base::Result<std::vector<std::string>> backupTargets(std::string_view line) {
  std::vector<std::string> out;
  bool any = false;
  for (std::string_view command : commandsOf(line)) {
    if (safety::classifySegment(command) != safety::Destructive) continue;
    any = true;
    if (auto r = commandTargets(command, out); !r) return base::fail(r.error());
  }
  // The guard saw a destructive command under another reading of the quotes.
  if (!any) return base::fail("it cannot be told which of its commands is destructive");
  return out;
}

std::string backupStamp(base::SysTime t) {
  std::string s = base::formatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(t), 0);
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '-' || c == ':'; }), s.end());
  return s;
}

base::Result<fs::path> undoDir(std::string_view sharedDir) {
  auto exports = resolveExportsDir(sharedDir);
  if (!exports) return base::fail(exports.error());
  fs::path dir = *exports / std::string(kUndoDirName);
  if (auto made = makeExportsDir(dir); !made) return base::fail(made.error());
  return dir;
}

base::Result<std::vector<Backup>> makeBackups(const ServerContext& ctx, const fs::path& dir,
                                              const std::vector<std::string>& targets,
                                              const std::set<std::string>& spare) {
  const std::string stamp = backupStamp(std::chrono::system_clock::now());
  std::vector<Backup> made;
  auto realDir = platform::realPath(dir);
  for (const auto& target : targets) {
    auto data = queryData(ctx, "backup_objects", {base::JSON(target), base::JSON(stamp)});
    if (!data) return base::fail(data.error());
    auto files = data->is_object() ? data->find("files") : data->end();
    if (!data->is_object() || files == data->end() || !(files->is_array() || files->is_object()))
      return base::fail("the console plugin gave no list of backup files for " + base::quote(target));
    for (const auto& f : *files) {
      // Read without trusting the answer's types: a broken answer is no backup.
      auto field = [&f](const char* key) -> const base::JSON* {
        auto it = f.is_object() ? f.find(key) : f.end();
        return f.is_object() && it != f.end() ? &*it : nullptr;
      };
      const base::JSON* fileField = field("file");
      const base::JSON* addrField = field("addr");
      const base::JSON* exportedField = field("exported");
      std::string file = fileField && fileField->is_string() ? fileField->get<std::string>() : "";
      std::string addr = addrField && addrField->is_string() ? addrField->get<std::string>() : target;
      bool exported = exportedField && exportedField->is_boolean() && exportedField->get<bool>();
      if (!exported) return base::fail("the console could not export " + base::quote(addr));
      // Only a plain file of the undo folder counts as a backup.
      std::error_code ec;
      const fs::path p = dir / platform::u8path(file);
      std::optional<fs::path> real;
      if (isPlainName(file))
        if (auto r = platform::realPath(p)) real = *r;
      if (!real || !realDir || real->parent_path() != *realDir || !fs::is_regular_file(*real, ec) ||
          fs::file_size(*real, ec) == 0 || ec)
        return base::fail("the export of " + base::quote(addr) + " left no file " + base::quote(file));
      made.push_back({std::move(addr), std::move(file)});
    }
  }
  std::set<std::string> keep = spare;
  for (const auto& b : made) keep.insert(b.file);
  pruneBackups(dir, kKeepBackups, kKeepBackupBytes, keep);
  return made;
}

size_t pruneBackups(const fs::path& dir, size_t keep, std::uintmax_t keepBytes,
                    const std::set<std::string>& spare) {
  struct File {
    std::string stamp;
    fs::file_time_type modified;
    std::string name;
    std::uintmax_t size = 0;
  };
  std::vector<File> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = platform::pathText(it->path().filename());
    std::string kind, number, stamp;
    // Only backups: no link, folder or file of anyone else is ever removed.
    if (!RE2::FullMatch(name, backupName(), &kind, &number, &stamp)) continue;
    std::error_code e1, e2, e3;
    if (it->symlink_status(e1).type() != fs::file_type::regular || e1) continue;
    auto size = it->file_size(e2);
    auto modified = it->last_write_time(e3);
    if (e2 || e3) continue;
    files.push_back({std::move(stamp), modified, std::move(name), size});
  }
  // Newest first.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
    if (a.stamp != b.stamp) return a.stamp > b.stamp;
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name > b.name;
  });
  size_t count = 0, removed = 0;
  std::uintmax_t bytes = 0;
  for (const auto& f : files) {
    ++count;
    bytes += f.size;
    if ((count <= keep && bytes <= keepBytes) || spare.count(f.name)) continue;
    std::error_code rm;
    if (fs::remove(dir / platform::u8path(f.name), rm)) ++removed;
    --count;
    bytes -= f.size;
  }
  return removed;
}

base::Result<std::string> backupAddress(std::string_view file) {
  std::string kind, number, stamp;
  if (!RE2::FullMatch(re2::StringPiece(file.data(), file.size()), backupName(), &kind, &number, &stamp))
    return base::fail(base::quote(file) + " is not the name of a backup");
  static constexpr std::string_view kKinds[] = {"Sequence", "Macro", "Group", "Preset"};
  bool known = std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
  bool dotted = number.find('.') != std::string::npos;
  if (!known || dotted != (kind == "Preset"))
    return base::fail(base::quote(file) + " is not the name of a backup");
  return kind + " " + number;
}

mcp::ToolResult restoreBackupTool(const ServerContext& ctx, const base::JSON& args) {
  if (ctx.readOnly)
    return mcp::toolErr("Server is in read-only mode (MA3_READ_ONLY set); refusing to send commands.");
  const std::string file = mcp::argString(args, "file");
  if (file.empty())
    return mcp::toolErr("file is required: the name of a backup in the exports folder's undo/ folder");
  // Only a bare name, read from the undo folder and nowhere else.
  if (!isPlainName(file))
    return mcp::toolErr("file must be a backup in the exports folder's undo/ folder, not a path.");
  auto address = backupAddress(file);
  if (!address) return mcp::toolErr(address.error().message());
  if (!mcp::argBool(args, "confirm", false))
    return mcp::toolErr("Refused (nothing sent): restoring " + base::quote(file) + " replaces what " +
                        base::quote(*address) +
                        " holds now. Confirm intent with the user, then re-run with confirm=true.");
  auto dir = undoDir(ctx.sharedDir);
  if (!dir) return mcp::toolErr(dir.error().message());
  auto content = readExport(*dir, file);
  if (!content) return mcp::toolErr(content.error().message());
  auto root = xmltree::Parse(*content);
  if (!root) return mcp::toolErr("parsing " + file + ": " + root.error().message());

  // What is there now is backed up like before any destructive line.
  auto saved = makeBackups(ctx, *dir, {*address}, {file});
  if (!saved)
    return mcp::toolErr("Refused (nothing sent): no backup could be made of what " + base::quote(*address) +
                        " holds now: " + saved.error().message() + ".");
  auto data = queryData(ctx, "import_object", {base::JSON(*address), base::JSON(file)});
  if (!data) return mcp::toolErr(data.error().message() + backupNote(*saved));
  auto imported = data->is_object() ? data->find("imported") : data->end();
  if (!data->is_object() || imported == data->end() || !imported->is_boolean() || !imported->get<bool>())
    return mcp::toolErr("MA3 reported import failure for " + base::quote(*address) + " from " + file +
                        " (Import returned false)." + backupNote(*saved));
  std::string out = "Restored " + base::quote(*address) + " from undo/" + file + ".";
  auto back = queryData(ctx, "get_object", {base::JSON(*address)});
  if (back)
    out += "\n\nRead back: " + base::writeJSON(*back);
  else
    out += "\n\nThe read-back failed: " + back.error().message();
  return mcp::toolOK(out + backupNote(*saved));
}

void registerUndoTools(mcp::Server& server, const ServerContext& ctx) {
  mcp::ToolDef def(
      "ma3_restore_backup",
      "Put back an object that a confirmed destructive command replaced or deleted: imports a backup from "
      "the "
      "exports folder's undo/ folder (named in the result of that command, or listed by ma3_read_export) to "
      "the "
      "address it came from. This replaces what is there now, so it needs confirm=true; what is there now is "
      "backed up first.");
  def.string("file",
             {mcp::description("The backup's file name in undo/, e.g. \"Sequence_3-20261217T211500Z.xml\"."),
              mcp::required()})
      .boolean("confirm",
               {mcp::description("Must be true: the restore replaces the object at that address.")});
  server.addTool(std::move(def),
                 [&ctx](const mcp::ToolCall& call) { return restoreBackupTool(ctx, call.arguments); });
}

std::string backupNote(const std::vector<Backup>& backups) {
  if (backups.empty()) return "";
  std::string out = "\n\nBacked up first (exports folder, undo/):";
  for (const auto& b : backups) out += "\n- " + b.file + " (" + b.address + ")";
  out += "\nTo put one back: ma3_restore_backup(file=\"" + backups.front().file + "\", confirm=true).";
  return out;
}

}  // namespace server
