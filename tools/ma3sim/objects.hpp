#pragma once
// The console's object tree as plugins see it: handles that name an object
// by its numbers, resolved against the show at every access, so a handle to
// an object that was deleted simply stops resolving.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "ma3sim/show.hpp"

namespace ma3sim {

enum class Kind : std::uint8_t {
  DataPool,
  Macros,
  Macro,      // a = macro
  MacroLine,  // a = macro, b = line (1-based)
  Sequences,
  Sequence,  // a = sequence
  Cue,       // a = sequence, b = cue in thousandths (kOffCue, 0 for CueZero)
  Part,      // a = sequence, b = cue, c = part
  PresetPools,
  PresetPool,  // a = pool
  Preset,      // a = pool, b = preset
  Groups,
  Group,  // a = group
  Patch,
  Stages,
  Stage,     // a = stage index (0-based)
  Fixtures,  // a = stage index
  Fixture,   // a = fid
  FixtureTypes,
  FixtureType,  // a = type index (0-based)
  Executor,     // a = page, b = executor
};

/// Names one object of the show; trivially copyable so Lua can hold it. The
/// numbers a, b and c mean what Kind says; the named views below read them.
struct Handle {
  Kind kind = Kind::DataPool;
  std::int64_t a = 0, b = 0, c = 0;
  bool operator==(const Handle&) const = default;

  int macro() const { return static_cast<int>(a); }     ///< Macro, MacroLine
  std::int64_t line() const { return b; }               ///< MacroLine, 1-based
  int sequence() const { return static_cast<int>(a); }  ///< Sequence, Cue, Part
  std::int64_t cue() const { return b; }                ///< Cue, Part: thousandths, kOffCue, 0 for CueZero
  std::int64_t part() const { return c; }               ///< Part
  int pool() const { return static_cast<int>(a); }      ///< PresetPool, Preset
  std::int64_t preset() const { return b; }             ///< Preset
  int group() const { return static_cast<int>(a); }     ///< Group
  int fid() const { return static_cast<int>(a); }       ///< Fixture
  int page() const { return static_cast<int>(a); }      ///< Executor
  int executor() const { return static_cast<int>(b); }  ///< Executor
};

/// A property value as Get returns it; an empty value reads as nil.
using PropValue = std::variant<std::monostate, double, std::string, bool, Handle>;

struct Prop {
  std::string name;
  PropValue value;
};

/// True while the handle names an object of the show.
bool exists(const Show& show, const Handle& h);
/// The console class name ("Macro", "MacroLine", "Sequence", "Cue", "Part", ...).
std::string className(Kind kind);
/// The object's properties in the console's order; empty when it does not exist.
std::vector<Prop> properties(const Show& show, const Handle& h);
/// One property by name, ignoring case; nullopt when the object has no such property.
std::optional<PropValue> property(const Show& show, const Handle& h, std::string_view name);
/// Sets one property from command-line text, ignoring the name's case; fails
/// with the console's message when the object has no such property that can
/// be set or the text is no value for it. `h` must name an existing object.
base::Result<void> setProperty(Show& show, const Handle& h, const std::string& name,
                               const std::string& value);
/// The object's children in order; empty when it does not exist.
std::vector<Handle> children(const Show& show, const Handle& h);
/// The child collection with this name, ignoring case ("Macros", "Stages", "Fixtures").
std::optional<Handle> childNamed(const Show& show, const Handle& h, std::string_view name);
/// The object's command-line address ("Macro 5.1", "Sequence 3 Cue 1.5").
std::string address(const Show& show, const Handle& h);
/// A property of `owner` as the console displays it ("1.5" for a cue's No 1500).
std::string displayText(const Show& show, const Handle& owner, const Prop& prop);
/// The object as the console's XML export: root GMA3 with DataVersion, the
/// object with its properties as attributes and its children nested.
std::string exportXML(const Show& show, const Handle& h);
/// Replaces the sequence, macro, group or preset `h` names (created when
/// missing) with the object of an export's XML, keeping h's number; fails
/// when the XML does not read or holds another kind of object.
base::Result<void> importXML(Show& show, const Handle& h, std::string_view xml);
/// The object numbered `no` in a pool (Sequences, Macros, Groups or a
/// PresetPool), created empty when missing; none for another handle.
std::optional<Handle> createChild(Show& show, const Handle& pool, std::int64_t no);

}  // namespace ma3sim
