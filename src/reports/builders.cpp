#include "reports/builders.hpp"

#include <cmath>
#include <cstdio>

#include "base/textform.hpp"

namespace reports {
namespace {

const char* const kEnDash = "\xE2\x80\x93";
const char* const kEmDash = "\xE2\x80\x94";

std::string n2s(int64_t n) { return std::to_string(n); }

std::string join(const std::vector<std::string>& parts, std::string_view sep = ", ") {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// "%.1f", with the non-finite values in the same words as %g.
std::string oneDecimal(double x) {
  if (!std::isfinite(x)) return base::formatG(x);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// A decimal whole number with an optional sign, within 64 bits.
std::optional<int64_t> readInt(std::string_view s) {
  s = base::trimSpace(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg) {
    if (v > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - v);
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

bool truncated(const PatchData& p) { return p.Total && p.Returned && *p.Returned < *p.Total; }

struct Span {
  int64_t count = 0, lo = 0, hi = 0;
};

}  // namespace

Table CueListTable(const std::vector<CueData>& cues) {
  Table t;
  t.Columns = {"Cue", "Name", "Trig", "Time", "Fade", "Delay", "Command"};
  t.Rows.reserve(cues.size());
  for (const auto& c : cues)
    t.Rows.push_back({str(c.No), c.Name, c.TrigType, str(c.TrigTime), str(c.Fade), str(c.Delay), c.Command});
  return t;
}

std::vector<std::string> SummarizeCueList(const std::vector<CueData>& cues) {
  if (cues.empty()) return {"No cues in this sequence."};
  std::vector<Value> numbers;
  numbers.reserve(cues.size());
  counter triggers = newCounter();
  int64_t timed = 0, withCommand = 0, unnamed = 0;
  double timedSum = 0, fadeSum = 0;
  for (const auto& c : cues) {
    numbers.push_back(c.No);
    if (!c.TrigType.empty()) triggers.add(c.TrigType);
    if (auto t = num(c.TrigTime); t && *t > 0) {
      ++timed;
      timedSum += *t;
    }
    if (auto f = num(c.Fade)) fadeSum += *f;
    if (!c.Command.empty()) ++withCommand;
    if (c.Name.empty()) ++unnamed;
  }
  std::vector<std::string> lines = rangeGaps(intsIn(numbers), "Cues", "cue");
  if (triggers.distinct() > 0) lines.push_back("Triggers: " + triggers.top(6));
  if (timed > 0)
    lines.push_back("Timed triggers: " + n2s(timed) + " cue" + plural(timed) + " totalling " +
                    base::formatG(timedSum) + "s " + kEmDash + " the sequence's unattended runtime");
  if (fadeSum > 0)
    lines.push_back("Fade: " + base::formatG(fadeSum) + "s total, " +
                    oneDecimal(fadeSum / static_cast<double>(cues.size())) + "s average per cue");
  if (withCommand > 0)
    lines.push_back(n2s(withCommand) + " cue" + plural(withCommand) +
                    " fire a Command (needs \"Command Enable\" on the sequence)");
  if (unnamed > 0) lines.push_back(n2s(unnamed) + " cue" + plural(unnamed) + " unnamed");
  return lines;
}

std::string PatchTitle(const PatchData& p) {
  int64_t n = p.Total ? *p.Total : static_cast<int64_t>(p.Fixtures.size());
  std::string out = std::string("Patch Sheet ") + kEmDash + " " + n2s(n) + " fixture" + plural(n);
  if (truncated(p)) out += " (showing " + n2s(*p.Returned) + " of " + n2s(*p.Total) + ")";
  return out;
}

Table PatchTable(const PatchData& p) {
  Table t;
  t.Columns = {"FID", "CID", "Name", "Type", "Mode", "Patch"};
  t.Rows.reserve(p.Fixtures.size());
  for (const auto& f : p.Fixtures)
    t.Rows.push_back({str(f.FID), str(f.CID), f.Name, f.Type, f.Mode, f.Patch});
  return t;
}

std::optional<UniverseAddress> universeOf(std::string_view patch) {
  std::string_view s = base::trimSpace(patch);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto u = readInt(s.substr(0, dot));
  auto a = readInt(s.substr(dot + 1));
  if (!u || !a) return std::nullopt;
  return UniverseAddress{*u, *a};
}

std::vector<std::string> SummarizePatch(const PatchData& p) {
  if (p.Fixtures.empty()) return {"No fixtures patched."};
  counter types = newCounter();
  std::vector<Value> fids;
  std::map<int64_t, Span> universes;
  int64_t unpatched = 0;
  for (const auto& f : p.Fixtures) {
    if (!f.Type.empty()) types.add(f.Type);
    if (!f.FID.is_null() && !f.FID.is_discarded()) fids.push_back(f.FID);
    auto ua = universeOf(f.Patch);
    if (!ua) {
      ++unpatched;
      continue;
    }
    auto [it, added] = universes.try_emplace(ua->universe, Span{0, ua->address, ua->address});
    Span& s = it->second;
    ++s.count;
    s.lo = std::min(s.lo, ua->address);
    s.hi = std::max(s.hi, ua->address);
  }
  std::vector<std::string> lines;
  lines.push_back("Fixture types: " + types.top(8) + " (" + std::to_string(types.distinct()) + " distinct)");
  if (!universes.empty()) {
    std::vector<std::string> parts;
    for (const auto& [u, s] : universes)
      parts.push_back(n2s(u) + ": " + n2s(s.count) + " fixture" + plural(s.count) + ", addresses " +
                      n2s(s.lo) + kEnDash + n2s(s.hi));
    std::string l = "Universes (" + std::to_string(universes.size()) + "): " + join(parts, "; ");
    lines.push_back(std::move(l));
  }
  for (auto& l : rangeGaps(intsIn(fids), "FIDs", "fixture")) lines.push_back(std::move(l));
  if (unpatched > 0)
    lines.push_back(n2s(unpatched) + " fixture" + plural(unpatched) + " with no patch address");
  if (truncated(p))
    lines.push_back("TRUNCATED: " + n2s(*p.Returned) + " of " + n2s(*p.Total) + " fixtures " + kEmDash +
                    " these stats cover only what was read; raise limit for the whole rig");
  return lines;
}

std::string FormatShow(const std::vector<SequenceData>& sequences, const std::vector<MacroData>& macros,
                       const std::vector<PresetPoolData>& pools, const PatchData& patch) {
  int64_t cues = 0;
  std::vector<Row> seqRows;
  for (const auto& s : sequences) {
    cues += s.CueCount;
    seqRows.push_back({str(s.No), s.Name, n2s(s.CueCount)});
  }
  std::vector<Row> macroRows;
  for (const auto& m : macros) macroRows.push_back({str(m.No), m.Name, n2s(m.LineCount)});
  std::vector<Row> poolRows;
  for (const auto& p : pools) poolRows.push_back({str(p.No), p.Name});

  std::string out = "# Show Overview\n\n";
  out += "## Sequences (" + std::to_string(sequences.size()) + ", " + n2s(cues) + " cue" + plural(cues) +
         " total)\n\n";
  out += markdownTable({"Seq", "Name", "Cues"}, seqRows, 0);
  out += "\n## Macros (" + std::to_string(macros.size()) + ")\n\n";
  out += markdownTable({"Macro", "Name", "Lines"}, macroRows, 0);
  out += "\n## Preset pools (" + std::to_string(pools.size()) + ")\n\n";
  out += markdownTable({"Pool", "Feature"}, poolRows, 0);
  out += "\n## Patch\n\n";
  for (const auto& l : SummarizePatch(patch)) out += "- " + l + "\n";
  out += "\nFull fixture table: run ma3_report with kind=patch (writes patch.md + patch.csv).\n";
  return out;
}

std::vector<std::string> SummarizeShow(const std::vector<SequenceData>& sequences,
                                       const std::vector<MacroData>& macros,
                                       const std::vector<PresetPoolData>& pools, const PatchData& patch) {
  int64_t cues = 0, macroLines = 0;
  for (const auto& s : sequences) cues += s.CueCount;
  for (const auto& m : macros) macroLines += m.LineCount;
  const auto nSeq = static_cast<int64_t>(sequences.size());
  const auto nMacro = static_cast<int64_t>(macros.size());
  const auto nPool = static_cast<int64_t>(pools.size());
  std::vector<std::string> lines = {
      n2s(nSeq) + " sequence" + plural(nSeq) + ", " + n2s(cues) + " cue" + plural(cues) + " total",
      n2s(nMacro) + " macro" + plural(nMacro) + ", " + n2s(macroLines) + " line" + plural(macroLines) +
          " total",
      n2s(nPool) + " preset pool" + plural(nPool),
  };
  for (auto& l : SummarizePatch(patch)) lines.push_back(std::move(l));
  return lines;
}

std::string XMLTitle(const XMLData& d) {
  const auto n = static_cast<int64_t>(d.Rows.size());
  return d.Element + " " + kEmDash + " " + n2s(n) + " element" + plural(n) + " from " + d.File;
}

Table XMLTable(const XMLData& d) {
  Table t;
  t.Columns = d.Columns;
  t.Rows.reserve(d.Rows.size());
  for (const auto& attrs : d.Rows) {
    Row row;
    row.reserve(d.Columns.size());
    for (const auto& c : d.Columns) {
      auto it = attrs.find(c);
      row.push_back(it == attrs.end() ? std::string() : it->second);
    }
    t.Rows.push_back(std::move(row));
  }
  return t;
}

std::vector<std::string> SummarizeXMLTable(const XMLData& d) {
  if (d.Rows.empty()) return {"No " + d.Element + " elements in " + d.File + "."};
  const auto rows = static_cast<int64_t>(d.Rows.size());
  const auto cols = static_cast<int64_t>(d.Columns.size());
  std::vector<int64_t> filled(d.Columns.size(), 0);
  for (const auto& attrs : d.Rows)
    for (size_t i = 0; i < d.Columns.size(); ++i) {
      auto it = attrs.find(d.Columns[i]);
      if (it != attrs.end() && !base::trimSpace(it->second).empty()) ++filled[i];
    }
  std::vector<std::string> lines;
  lines.push_back(n2s(rows) + " " + d.Element + " element" + plural(rows) + ", " + n2s(cols) + " attribute" +
                  plural(cols));
  std::vector<std::string> populated, empty;
  for (size_t i = 0; i < d.Columns.size(); ++i) {
    if (filled[i] > 0)
      populated.push_back(d.Columns[i] + " (" + n2s(filled[i]) + "/" + n2s(rows) + ")");
    else
      empty.push_back(d.Columns[i]);
  }
  // Thousands of distinct attributes would make each list a page of its own:
  // the first names, then how many more there are (the CSV has them all).
  constexpr size_t kListed = 50;
  auto listed = [&](std::vector<std::string>& names) {
    const size_t more = names.size() > kListed ? names.size() - kListed : 0;
    names.resize(names.size() - more);
    return join(names) + (more > 0 ? ", +" + std::to_string(more) + " more" : "");
  };
  if (!populated.empty()) lines.push_back("Populated: " + listed(populated));
  if (!empty.empty()) {
    const size_t count = empty.size();
    lines.push_back("Always empty (" + std::to_string(count) + "): " + listed(empty));
  }
  return lines;
}

}  // namespace reports
