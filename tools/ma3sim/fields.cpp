#include "ma3sim/fields.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/textform.hpp"

namespace ma3sim {

namespace {

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::optional<double> parseNumberText(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  while (end && *end == ' ') ++end;
  if (!end || *end != '\0' || !std::isfinite(d)) return std::nullopt;
  for (char ch : s)
    if (std::isalpha(static_cast<unsigned char>(ch))) return std::nullopt;  // no "inf", "1e3", hex
  return d;
}

std::optional<bool> parseYesNo(const std::string& s) {
  for (const char* y : {"yes", "on", "true", "1"})
    if (base::equalFoldASCII(s, y)) return true;
  for (const char* n : {"no", "off", "false", "0"})
    if (base::equalFoldASCII(s, n)) return false;
  return std::nullopt;
}

base::Result<void> setTrigType(Cue& cue, const std::string& value, const std::string&) {
  for (const char* t : {"Go", "Time", "Follow", "Sound", "BPM", "Timecode"}) {
    if (base::equalFoldASCII(value, t)) {
      cue.trigType = t;
      return {};
    }
  }
  return base::fail(inQuotes(value) + " is not a trigger type");
}

base::Result<void> setWait(MacroLine& line, const std::string& value, const std::string&) {
  if (value.empty())
    line.wait = nullptr;
  else if (auto d = parseNumberText(value); d && *d >= 0)
    line.wait = *d;
  else if (base::equalFoldASCII(value, "Go") || base::equalFoldASCII(value, "Follow"))
    line.wait = base::equalFoldASCII(value, "Go") ? "Go" : "Follow";
  else
    return base::fail(inQuotes(value) + " is not a wait (seconds, Go or Follow)");
  return {};
}

PropValue waitOf(const Show&, const Handle&, const MacroLine& line) {
  if (line.wait.is_number()) return line.wait.get<double>();
  if (line.wait.is_string()) return line.wait.get<std::string>();
  return PropValue();
}

// The last type of that name, should two share it.
PropValue fixtureTypeOf(const Show& show, const Handle&, const Fixture& f) {
  for (size_t k = show.fixtureTypes.size(); k-- > 0;)
    if (show.fixtureTypes[k].name == f.type) return Handle{Kind::FixtureType, static_cast<std::int64_t>(k)};
  return PropValue();
}

PropValue patchOf(const Show&, const Handle&, const Fixture& f) {
  if (f.universe <= 0) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%03d", f.universe, f.address);
  return std::string(buf);
}

PropValue executorName(const Show& show, const Handle&, const Executor& e) {
  const Sequence* s = show.sequence(e.sequence);
  return s ? s->name : std::string();
}

PropValue executorObject(const Show& show, const Handle&, const Executor& e) {
  const Sequence* s = show.sequence(e.sequence);
  return s ? PropValue(Handle{Kind::Sequence, s->no}) : PropValue();
}

const Field<Macro> kMacro[] = {
    {.name = "No", .json = "no", .member = &Macro::no, .address = 1, .required = true},
    {.name = "Name", .json = "name", .member = &Macro::name, .settable = true},
};

const Field<MacroLine> kMacroLine[] = {
    {.name = "No",
     .derive = [](const Show&, const Handle& h,
                  const MacroLine&) { return PropValue(static_cast<double>(h.b)); }},
    {.name = "Command", .json = "command", .member = &MacroLine::command, .settable = true},
    // The file keeps the wait as it came (a whole number stays one), so it writes it itself.
    {.name = "Wait", .derive = waitOf, .settable = true, .set = setWait},
};

const Field<Sequence> kSequence[] = {
    {.name = "No", .json = "no", .member = &Sequence::no, .address = 1, .required = true},
    {.name = "Name", .json = "name", .member = &Sequence::name, .settable = true},
    {.name = "CommandEnable", .json = "commandEnable", .member = &Sequence::commandEnable, .settable = true},
    {.json = "active", .member = &Sequence::active},
};

// The cue number is in thousandths; the file writes it as the console shows it.
const Field<Cue> kCue[] = {
    {.name = "No",
     .derive = [](const Show&, const Handle&, const Cue& c) { return PropValue(static_cast<double>(c.no)); }},
    {.name = "Name", .json = "name", .member = &Cue::name, .settable = true},
    {.name = "TrigType", .json = "trigType", .member = &Cue::trigType, .settable = true, .set = setTrigType},
    {.name = "TrigTime", .json = "trigTime", .member = &Cue::trigTime, .settable = true},
    {.name = "CueFade", .json = "fade", .member = &Cue::fade, .settable = true},
    {.name = "CueDelay", .json = "delay", .member = &Cue::delay, .settable = true},
    // The command of the cue's part, which Set also reaches through the cue.
    {.name = "Command", .json = "command", .member = &Cue::command, .settable = true, .listed = false},
};

const Field<Cue> kPart[] = {
    {.name = "No", .derive = [](const Show&, const Handle&, const Cue&) { return PropValue(0.0); }},
    {.name = "Name",
     .derive = [](const Show&, const Handle&, const Cue&) { return PropValue(std::string("Main")); }},
    {.name = "Command", .member = &Cue::command, .settable = true},
};

const Field<PresetPool> kPresetPool[] = {
    {.name = "No", .json = "no", .member = &PresetPool::no, .address = 1, .required = true},
    {.name = "Name", .json = "name", .member = &PresetPool::name, .settable = true},
};

const Field<Preset> kPreset[] = {
    {.name = "No", .json = "no", .member = &Preset::no, .address = 1, .required = true},
    {.name = "Name", .json = "name", .member = &Preset::name, .settable = true},
};

const Field<Group> kGroup[] = {
    {.name = "No", .json = "no", .member = &Group::no, .address = 1, .required = true},
    {.name = "Name", .json = "name", .member = &Group::name, .settable = true},
};

const Field<Stage> kStage[] = {
    {.name = "No", .json = "no", .member = &Stage::no, .address = 1},
    {.name = "Name", .json = "name", .member = &Stage::name},
};

const Field<Fixture> kFixture[] = {
    {.name = "FID", .json = "fid", .member = &Fixture::fid, .address = 1, .required = true},
    {.name = "CID", .json = "cid", .member = &Fixture::cid},
    {.name = "Name", .json = "name", .member = &Fixture::name},
    {.name = "FixtureType", .json = "type", .member = &Fixture::type, .derive = fixtureTypeOf},
    {.name = "Mode", .json = "mode", .member = &Fixture::mode},
    {.name = "Patch", .json = "patch", .derive = patchOf},
};

const Field<FixtureType> kFixtureType[] = {
    {.name = "No", .json = "no", .member = &FixtureType::no, .address = 1},
    {.name = "Name", .json = "name", .member = &FixtureType::name},
    {.name = "ShortName", .json = "shortName", .member = &FixtureType::shortName},
};

const Field<Executor> kExecutor[] = {
    {.name = "No", .json = "no", .member = &Executor::no, .address = 2, .required = true},
    {.name = "Page", .json = "page", .member = &Executor::page, .address = 1},
    {.name = "Name", .derive = executorName},
    {.name = "Object", .json = "sequence", .member = &Executor::sequence, .derive = executorObject},
    {.name = "Fader", .json = "fader", .member = &Executor::fader},
};

const Field<Virtual> kEmptyCue[] = {
    {.name = "No",
     .derive = [](const Show&, const Handle& h,
                  const Virtual&) { return h.b == 0 ? PropValue(0.0) : PropValue(); }},
    {.name = "Name",
     .derive = [](const Show&, const Handle& h,
                  const Virtual&) { return PropValue(std::string(h.b == 0 ? "CueZero" : "OffCue")); }},
    {.name = "TrigType",
     .derive = [](const Show&, const Handle&, const Virtual&) { return PropValue(std::string("Go")); }},
};

const Field<Virtual> kCollection[] = {
    {.name = "Name",
     .derive = [](const Show&, const Handle& h, const Virtual&) { return PropValue(className(h.kind)); }},
};

const Field<Virtual> kDataPool[] = {
    {.name = "No", .derive = [](const Show&, const Handle&, const Virtual&) { return PropValue(1.0); }},
    {.name = "Name",
     .derive = [](const Show&, const Handle&, const Virtual&) { return PropValue(std::string("Default")); }},
};

}  // namespace

template <>
std::span<const Field<Macro>> fieldsOf() {
  return kMacro;
}
template <>
std::span<const Field<MacroLine>> fieldsOf() {
  return kMacroLine;
}
template <>
std::span<const Field<Sequence>> fieldsOf() {
  return kSequence;
}
template <>
std::span<const Field<Cue>> fieldsOf() {
  return kCue;
}
template <>
std::span<const Field<PresetPool>> fieldsOf() {
  return kPresetPool;
}
template <>
std::span<const Field<Preset>> fieldsOf() {
  return kPreset;
}
template <>
std::span<const Field<Group>> fieldsOf() {
  return kGroup;
}
template <>
std::span<const Field<Stage>> fieldsOf() {
  return kStage;
}
template <>
std::span<const Field<Fixture>> fieldsOf() {
  return kFixture;
}
template <>
std::span<const Field<FixtureType>> fieldsOf() {
  return kFixtureType;
}
template <>
std::span<const Field<Executor>> fieldsOf() {
  return kExecutor;
}

std::span<const Field<Cue>> partFields() { return kPart; }
std::span<const Field<Virtual>> emptyCueFields() { return kEmptyCue; }
std::span<const Field<Virtual>> collectionFields() { return kCollection; }
std::span<const Field<Virtual>> dataPoolFields() { return kDataPool; }

base::Result<void> setYesNo(bool& field, const std::string& value) {
  auto b = parseYesNo(value);
  if (!b) return base::fail(inQuotes(value) + " is not Yes or No");
  field = *b;
  return {};
}

base::Result<void> setTime(double& field, const std::string& value, const std::string& typed) {
  auto d = parseNumberText(value);
  if (!d || *d < 0) return base::fail(inQuotes(value) + " is not a time for " + typed);
  field = *d;
  return {};
}

}  // namespace ma3sim
