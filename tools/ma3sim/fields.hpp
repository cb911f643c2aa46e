#pragma once
// Each object kind described once: every property the console shows, with
// the show file's key for it, how it reads and how a command line sets it.
// The console's property lists, the XML export, Set and the show file all
// walk these tables, so a property is added in one place.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.hpp"
#include "ma3sim/objects.hpp"
#include "ma3sim/show.hpp"

namespace ma3sim {

/// An object of the tree with no show data of its own (a collection such as
/// "Macros", the DataPool, the OffCue and CueZero): its values follow from the handle.
struct Virtual {};

/// Where a field's value is stored in the show's struct, when it is.
template <class T>
using FieldMember =
    std::variant<std::monostate, int T::*, double T::*, std::string T::*, bool T::*, std::optional<int> T::*>;

/// Sets a field from command-line text; `typed` is the property name as the
/// command spelled it. Fails with the console's message.
template <class T>
using FieldSetter = base::Result<void> (*)(T& obj, const std::string& value, const std::string& typed);

/// One property of an object kind, or one value only the show file keeps.
template <class T>
struct Field {
  std::string_view name{};  ///< the console's property name, also the XML export's attribute
  std::string_view json{};  ///< the show file's key; empty when the file does not hold the value this way
  FieldMember<T> member{};  ///< the stored value; monostate when the value is worked out
  /// The value as the console shows it, where it is not simply the stored one.
  PropValue (*derive)(const Show& show, const Handle& h, const T& obj) = nullptr;
  bool settable = false;         ///< Set may change it (a stored text, Yes/No or time)
  FieldSetter<T> set = nullptr;  ///< its own rule for Set, in place of the stored type's
  /// 1, 2: part of the object's address, outermost first; the show file writes these first.
  std::uint8_t address = 0;
  bool required = false;  ///< the show file must give it; otherwise it keeps the object's default
  bool listed = true;     ///< false: Set knows it, the property list does not (a cue's part Command)
};

/// The fields of one kind, in the console's property order.
template <class T>
std::span<const Field<T>> fieldsOf();
template <>
std::span<const Field<Macro>> fieldsOf();
template <>
std::span<const Field<MacroLine>> fieldsOf();
template <>
std::span<const Field<Sequence>> fieldsOf();
template <>
std::span<const Field<Cue>> fieldsOf();
template <>
std::span<const Field<PresetPool>> fieldsOf();
template <>
std::span<const Field<Preset>> fieldsOf();
template <>
std::span<const Field<Group>> fieldsOf();
template <>
std::span<const Field<Stage>> fieldsOf();
template <>
std::span<const Field<Fixture>> fieldsOf();
template <>
std::span<const Field<FixtureType>> fieldsOf();
template <>
std::span<const Field<Executor>> fieldsOf();

/// The fields of a cue's part (it shares the cue's show data).
std::span<const Field<Cue>> partFields();
/// The fields of the OffCue and CueZero every sequence has.
std::span<const Field<Virtual>> emptyCueFields();
/// The field of a collection ("Macros", "Stages", ...): its name.
std::span<const Field<Virtual>> collectionFields();
/// The fields of the DataPool.
std::span<const Field<Virtual>> dataPoolFields();

/// The field's value for the console.
template <class T>
PropValue fieldValue(const Field<T>& f, const Show& show, const Handle& h, const T& obj) {
  if (f.derive) return f.derive(show, h, obj);
  return std::visit(
      [&](auto m) -> PropValue {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, std::monostate>) {
          return PropValue();
        } else if constexpr (std::is_same_v<M, int T::*>) {
          return PropValue(static_cast<double>(obj.*m));
        } else if constexpr (std::is_same_v<M, std::optional<int> T::*>) {
          return obj.*m ? PropValue(static_cast<double>(*(obj.*m))) : PropValue();
        } else {
          return PropValue(obj.*m);
        }
      },
      f.member);
}

/// Set's rules for a stored Yes/No and a stored time; fail with the console's message.
base::Result<void> setYesNo(bool& field, const std::string& value);
base::Result<void> setTime(double& field, const std::string& value, const std::string& typed);

/// Sets the field from command-line text by its own rule or its stored type's.
template <class T>
base::Result<void> setField(const Field<T>& f, T& obj, const std::string& value, const std::string& typed) {
  if (f.set) return f.set(obj, value, typed);
  return std::visit(
      [&](auto m) -> base::Result<void> {
        using M = decltype(m);
        if constexpr (std::is_same_v<M, std::string T::*>) {
          obj.*m = value;
          return {};
        } else if constexpr (std::is_same_v<M, bool T::*>) {
          return setYesNo(obj.*m, value);
        } else if constexpr (std::is_same_v<M, double T::*>) {
          return setTime(obj.*m, value, typed);
        } else {
          return base::fail("the field cannot be set");  // no settable field is stored this way
        }
      },
      f.member);
}

}  // namespace ma3sim
