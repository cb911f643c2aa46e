/*
 * Runs Lua plugins against the console's show: it finds a plugin through its XML descriptor, loads
 * the Lua file into a state of its own, then calls the Main function and the optional cleanup
 * function the chunk returned. Each function and object method given to a script is a closure over
 * the LuaHost pointer and passes through guarded, which turns failures into Lua errors. Objects
 * reach Lua as Handle values that are resolved against the show when used. Lookups by number share
 * a RunIndex, built on first use in a run and dropped when the run ends. The console must outlive
 * the host, whose destructor still calls it.
 */
#include "ma3sim/luahost.hpp"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <lua.hpp>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace ma3sim {

// Tables for the lookups by number, built in one pass over the show. The vectors attributes and
// firstChannel run parallel to patch, so one position serves all three.
struct LuaHost::RunIndex {
  std::vector<const Fixture*> patch;
  std::vector<std::vector<std::string>> attributes;  ///< per patch position
  std::vector<lua_Integer> firstChannel;             ///< per patch position, then the channel count
  std::vector<std::string> definitions;
  std::unordered_map<std::string, lua_Integer> definitionIndex;
  std::unordered_map<int, size_t> selectionPos;  ///< patch index to its first place in the selection

  explicit RunIndex(const Show& show) : patch(show.patch()), definitions(show.attributeDefinitions()) {
    // Running total of attributes: fixtures with 3, 0 and 2 attributes give firstChannel 0, 3, 3
    // and finally 5.
    lua_Integer channel = 0;
    for (const Fixture* f : patch) {
      attributes.push_back(show.attributesOf(*f));
      firstChannel.push_back(channel);
      channel += static_cast<lua_Integer>(attributes.back().size());
    }
    // The extra last entry is the channel count. It also keeps firstChannel from being empty, so
    // back() is valid even with nothing patched.
    firstChannel.push_back(channel);
    for (size_t i = 0; i < definitions.size(); ++i)
      definitionIndex.emplace(definitions[i], static_cast<lua_Integer>(i));
    // emplace leaves an existing entry alone: in a selection 4, 7, 4 the patch index 4 keeps
    // position 0.
    for (size_t i = 0; i < show.selection.size(); ++i) selectionPos.emplace(show.selection[i], i);
  }
};

namespace fs = std::filesystem;

namespace {

// Registry keys, shared by installInterface, which stores the values, and the functions that fetch
// them on each call.
const char* const kHandleMeta = "ma3sim.Handle";
const char* const kMethods = "ma3sim.methods";
const char* const kFormat = "ma3sim.format";

// Upvalue 1 exists only in closures made by setMethod or setGlobal, so functions run through
// guarded must be registered with one of those.
LuaHost* hostOf(lua_State* L) { return static_cast<LuaHost*>(lua_touserdata(L, lua_upvalueindex(1))); }

/// Runs `f` and turns its error text, or any C++ exception, into a Lua error
/// raised only after every C++ object of this frame is gone (lua_error jumps).
template <int (*F)(lua_State*, LuaHost&, std::string&)>
int guarded(lua_State* L) {
  // Declared outside the block because it must outlive the error string; a negative count means
  // failure.
  int n = -1;
  {
    std::string err;
    try {
      n = F(L, *hostOf(L), err);
    } catch (const std::exception& e) {
      err = e.what();
      n = -1;
    }
    // Lua makes its own copy of the text, so the string can be destroyed at the end of this block
    // before lua_error jumps.
    if (n < 0) lua_pushlstring(L, err.data(), err.size());
  }
  if (n < 0) return lua_error(L);
  return n;
}

/// Answers one nil, so callers can pass the result on (tostring(f()) works).
int pushNil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

// Copies the handle into a new userdata. The metatable has no __gc, so Handle must remain a type
// that needs no destructor.
void pushHandle(lua_State* L, const Handle& h) {
  auto* ud = static_cast<Handle*>(lua_newuserdatauv(L, sizeof(Handle), 0));
  *ud = h;
  luaL_setmetatable(L, kHandleMeta);
}

// Gives null for any other value. luaL_testudata is used because luaL_checkudata would raise a Lua
// error and jump past the caller's C++ objects.
const Handle* toHandle(lua_State* L, int idx) {
  return static_cast<Handle*>(luaL_testudata(L, idx, kHandleMeta));
}

// Whole values become Lua integers, so 5.0 prints as 5 while 2.5 stays a float. The limit lies
// just under 2^53, where doubles still hold every integer exactly, and the finite test comes first
// to keep infinities and NaN away from the cast.
void pushNumber(lua_State* L, double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
    lua_pushinteger(L, static_cast<lua_Integer>(d));
  else
    lua_pushnumber(L, d);
}

// A PropValue holding none of these types is an empty one and becomes nil.
void pushValue(lua_State* L, const PropValue& v) {
  if (const auto* d = std::get_if<double>(&v))
    pushNumber(L, *d);
  else if (const auto* s = std::get_if<std::string>(&v))
    lua_pushlstring(L, s->data(), s->size());
  else if (const auto* b = std::get_if<bool>(&v))
    lua_pushboolean(L, *b ? 1 : 0);
  else if (const auto* h = std::get_if<Handle>(&v))
    pushHandle(L, *h);
  else
    lua_pushnil(L);
}

std::string textArg(lua_State* L, int idx) {
  size_t len = 0;
  // A number is converted in place, so the stack slot holds a string afterwards. Nil, booleans and
  // tables give null and so an empty result; the explicit length keeps embedded zero bytes.
  const char* s = lua_tolstring(L, idx, &len);  // numbers convert, as the console accepts them
  return s ? std::string(s, len) : std::string();
}

/// The handle in argument 1 of a method, checked to still name an object.
const Handle* self(lua_State* L, LuaHost& host, std::string& err, const char* method) {
  // A call written with a dot instead of a colon passes no object here, which is what the first
  // message explains.
  const Handle* h = toHandle(L, 1);
  if (!h) {
    err = std::string(method) + ": call it on an object with \":\"";
    return nullptr;
  }
  if (!exists(host.console().show(), *h)) {
    err = std::string(method) + ": the object no longer exists";
    return nullptr;
  }
  return h;
}

// ---- object methods ----

int mGet(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "Get");
  if (!h) return -1;
  std::string name = textArg(L, 2);
  const Show& show = host.console().show();
  // An unknown property answers nil and is not an error, unlike an object that is gone.
  auto v = property(show, *h, name);
  if (!v) {
    lua_pushnil(L);
    return 1;
  }
  // Only the presence of the argument counts, not its value: Default, Edit and Display all give
  // the same text.
  if (!lua_isnoneornil(L, 3)) {  // a role asks for the displayed text
    std::string t = displayText(show, *h, Prop{name, *v});
    lua_pushlstring(L, t.data(), t.size());
    return 1;
  }
  pushValue(L, *v);
  return 1;
}

int mChildren(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "Children");
  if (!h) return -1;
  auto kids = children(host.console().show(), *h);
  lua_createtable(L, static_cast<int>(kids.size()), 0);
  for (size_t i = 0; i < kids.size(); ++i) {
    pushHandle(L, kids[i]);
    // Lua lists start at 1, so child 0 goes to index 1, matching what metaIndex answers for
    // obj[1].
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
  return 1;
}

int mCount(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "Count");
  if (!h) return -1;
  lua_pushinteger(L, static_cast<lua_Integer>(children(host.console().show(), *h).size()));
  return 1;
}

int mGetClass(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "GetClass");
  if (!h) return -1;
  std::string c = className(h->kind);
  lua_pushlstring(L, c.data(), c.size());
  return 1;
}

int mToAddr(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "ToAddr");
  if (!h) return -1;
  std::string a = address(host.console().show(), *h);
  lua_pushlstring(L, a.data(), a.size());
  return 1;
}

// A missing file name raises a Lua error, but a failed write prints a console error and returns
// false, so the script can carry on.
int mExport(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "Export");
  if (!h) return -1;
  std::string dir = textArg(L, 2), file = textArg(L, 3);
  if (file.empty()) {
    err = "Export: a file name is required";
    return -1;
  }
  // An absolute file name replaces the directory, as the path operator defines it; with an empty
  // directory the name is used alone.
  fs::path target = fs::path(dir) / file;
  std::string xml = exportXML(host.console().show(), *h);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out << xml;
  // Closing before the test flushes the buffer, so a write that fails only at that point, such as
  // on a full disk, is still reported.
  out.close();
  if (!out) {
    host.console().printError("Export failed: cannot write " + target.string());
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// The console's object import, the counterpart of Export: replaces the object
// with the one in the file. A change to the show like a command's.
int mImport(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = self(L, host, err, "Import");
  if (!h) return -1;
  std::string dir = textArg(L, 2), file = textArg(L, 3);
  if (file.empty()) {
    err = "Import: a file name is required";
    return -1;
  }
  fs::path source = fs::path(dir) / file;
  std::ifstream in(source, std::ios::binary);
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) xml.clear();
  // The iterators above read the buffer directly and leave the stream's flags alone, so this test
  // tells whether the file could be opened.
  auto done = in ? importXML(host.console().show(), *h, xml) : base::Result<void>(base::fail("cannot read"));
  if (!done) {
    host.console().printError("Import failed: " + source.string() + ": " + done.error().message());
    lua_pushboolean(L, 0);
    return 1;
  }
  // Reached only after a successful import; a failed one returns above without noting a change.
  host.console().noteChange();
  lua_pushboolean(L, 1);
  return 1;
}

// pool:Create(no): the pool's object of that number, made empty when missing.
int mCreate(lua_State* L, LuaHost& host, std::string& err) {
  // The number must be a Lua integer: the string "3" or the float 3.0 ends in the error below, as
  // does a number createChild refuses.
  const Handle* h = self(L, host, err, "Create");
  if (!h) return -1;
  auto made =
      lua_isinteger(L, 2) ? createChild(host.console().show(), *h, lua_tointeger(L, 2)) : std::nullopt;
  if (!made) {
    err = "Create: cannot create that object here";
    return -1;
  }
  host.console().noteChange();
  pushHandle(L, *made);
  return 1;
}

// ---- metamethods ----

int metaIndex(lua_State* L, LuaHost& host, std::string& err) {
  // A numeric key picks a child by position. A string key is tried as a method, then a property,
  // then a child's name, so a method hides a property or child of the same name.
  const Handle* h = toHandle(L, 1);
  if (!h) {
    err = "not an object";
    return -1;
  }
  const Show& show = host.console().show();
  // lua_type sees the real type, so the string "2" is taken as a name and not a position. A float
  // such as 2.5 has no integer form, converts to 0 and gives nil.
  if (lua_type(L, 2) == LUA_TNUMBER) {
    lua_Integer i = lua_tointeger(L, 2);
    auto kids = children(show, *h);
    if (i >= 1 && i <= static_cast<lua_Integer>(kids.size()))
      pushHandle(L, kids[static_cast<size_t>(i - 1)]);
    else
      lua_pushnil(L);
    return 1;
  }
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  // The key as Lua holds it: no copy to intern again on every field read.
  lua_getfield(L, LUA_REGISTRYINDEX, kMethods);
  // The raw lookup replaces the key copy with the result. On a hit that value is returned and Lua
  // discards the table beneath it; on a miss both the nil and the table must be popped.
  lua_pushvalue(L, 2);
  if (lua_rawget(L, -2) != LUA_TNIL) return 1;
  lua_pop(L, 2);
  std::string key = textArg(L, 2);
  if (auto v = property(show, *h, key)) {  // nothing when the object is gone
    pushValue(L, *v);
    return 1;
  }
  // Checked only after the property lookup found nothing, so a successful read does not pay for
  // it. It separates a vanished object, an error, from an unknown name, which gives nil.
  if (!exists(show, *h)) {
    err = "the object no longer exists";
    return -1;
  }
  if (auto c = childNamed(show, *h, key)) {
    pushHandle(L, *c);
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

int metaLen(lua_State* L, LuaHost& host, std::string& err) {
  const Handle* h = toHandle(L, 1);
  if (!h) {
    err = "not an object";
    return -1;
  }
  lua_pushinteger(L, static_cast<lua_Integer>(children(host.console().show(), *h).size()));
  return 1;
}

// Every push creates a new userdata, so without this two handles to the same object would compare
// unequal. Table keys ignore __eq: two such handles are still different keys.
int metaEq(lua_State* L, LuaHost&, std::string&) {
  const Handle* a = toHandle(L, 1);
  const Handle* b = toHandle(L, 2);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

int metaToString(lua_State* L, LuaHost& host, std::string&) {
  const Handle* h = toHandle(L, 1);
  std::string s = h ? className(h->kind) + ": " + address(host.console().show(), *h) : "object";
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

// ---- global functions ----

int fObjectList(lua_State* L, LuaHost& host, std::string&) {
  std::vector<Handle> hs;
  // Any argument that is not a string leaves the list empty, so the caller gets an empty table and
  // never nil.
  if (lua_type(L, 1) == LUA_TSTRING) hs = host.console().objectList(textArg(L, 1));
  lua_createtable(L, static_cast<int>(hs.size()), 0);
  for (size_t i = 0; i < hs.size(); ++i) {
    pushHandle(L, hs[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
  return 1;
}

int fDataPool(lua_State* L, LuaHost&, std::string&) {
  pushHandle(L, Handle{Kind::DataPool});
  return 1;
}

int fPatch(lua_State* L, LuaHost&, std::string&) {
  pushHandle(L, Handle{Kind::Patch});
  return 1;
}

int fSelectionFirst(lua_State* L, LuaHost& host, std::string&) {
  const auto& sel = host.console().show().selection;
  if (sel.empty()) return pushNil(L);
  // The value is a patch index counted from 0, the form GetSubfixture and GetUIChannelIndex take.
  lua_pushinteger(L, sel.front());
  return 1;
}

int fSelectionNext(lua_State* L, LuaHost& host, std::string&) {
  const auto& sel = host.console().show().selection;
  if (!lua_isinteger(L, 1)) return pushNil(L);
  // The position map makes each step a single lookup instead of a search through the selection.
  // The last entry, or an index that is not selected, ends the walk with nil.
  const auto& pos = host.runIndex().selectionPos;
  auto it = pos.find(static_cast<int>(lua_tointeger(L, 1)));
  if (it == pos.end() || it->second + 1 >= sel.size()) return pushNil(L);
  lua_pushinteger(L, sel[it->second + 1]);
  return 1;
}

int fSelectionCount(lua_State* L, LuaHost& host, std::string&) {
  lua_pushinteger(L, static_cast<lua_Integer>(host.console().show().selection.size()));
  return 1;
}

int fGetSubfixture(lua_State* L, LuaHost& host, std::string&) {
  const auto& patch = host.runIndex().patch;
  if (!lua_isinteger(L, 1)) return pushNil(L);
  lua_Integer i = lua_tointeger(L, 1);
  // Patch indexes count from 0, unlike the child positions of metaIndex, so 0 is the first fixture
  // and the patch size is already out of range.
  if (i < 0 || i >= static_cast<lua_Integer>(patch.size())) return pushNil(L);
  pushHandle(L, Handle{Kind::Fixture, patch[static_cast<size_t>(i)]->fid});
  return 1;
}

int fGetAttributeIndex(lua_State* L, LuaHost& host, std::string&) {
  const auto& defs = host.runIndex().definitionIndex;
  // The result counts from 0 and is what GetUIChannelIndex expects as its second argument.
  auto it = defs.find(textArg(L, 1));
  if (it == defs.end()) return pushNil(L);
  lua_pushinteger(L, it->second);
  return 1;
}

/// UI channels number every attribute of every fixture, in patch order.
int fGetUIChannelIndex(lua_State* L, LuaHost& host, std::string&) {
  const auto& ix = host.runIndex();
  if (!lua_isinteger(L, 1) || !lua_isinteger(L, 2)) return pushNil(L);
  lua_Integer sub = lua_tointeger(L, 1), attr = lua_tointeger(L, 2);
  if (sub < 0 || sub >= static_cast<lua_Integer>(ix.patch.size()) || attr < 0 ||
      attr >= static_cast<lua_Integer>(ix.definitions.size()))
    return pushNil(L);
  const auto& attrs = ix.attributes[static_cast<size_t>(sub)];
  // The attribute index refers to the show's definitions, while a channel depends on the place
  // within the fixture, so the name links the two. With first channels 0 and 3, the second
  // attribute of the second fixture is channel 3 + 1 = 4. A fixture lacking the attribute gives
  // nil.
  auto it = std::find(attrs.begin(), attrs.end(), ix.definitions[static_cast<size_t>(attr)]);
  if (it == attrs.end()) return pushNil(L);
  lua_pushinteger(L, ix.firstChannel[static_cast<size_t>(sub)] + (it - attrs.begin()));
  return 1;
}

int fGetProgPhaser(lua_State* L, LuaHost& host, std::string&) {
  const Show& show = host.console().show();
  const auto& ix = host.runIndex();
  if (!lua_isinteger(L, 1)) return pushNil(L);
  lua_Integer ui = lua_tointeger(L, 1);
  // The last entry is the total, so this accepts 0 up to total - 1. With entries 0, 3, 3, 5 and
  // channel 3, the search below stops at the 5 and steps back to position 2, past the fixture at
  // position 1 that has no attributes.
  if (ui < 0 || ui >= ix.firstChannel.back()) return pushNil(L);
  // The last fixture whose first channel is at or before `ui`; fixtures
  // without attributes share their first channel with the next one.
  size_t sub = static_cast<size_t>(std::upper_bound(ix.firstChannel.begin(), ix.firstChannel.end(), ui) -
                                   ix.firstChannel.begin() - 1);
  const Fixture* f = ix.patch[sub];
  const auto& attrs = ix.attributes[sub];
  // A valid channel without a programmer value returns this table empty; nil is kept for channels
  // that do not exist.
  lua_newtable(L);
  auto fx = show.programmer.find(f->fid);
  if (fx == show.programmer.end()) return 1;
  auto v = fx->second.find(attrs[static_cast<size_t>(ui - ix.firstChannel[sub])]);
  if (v == fx->second.end()) return 1;
  lua_newtable(L);
  pushNumber(L, v->second);
  lua_setfield(L, -2, "absolute");
  lua_pushinteger(L, 0);
  lua_setfield(L, -2, "relative");
  // The value becomes step 1 of the result, so a script reads it as result[1].absolute.
  lua_rawseti(L, -2, 1);
  return 1;
}

/// Printf and ErrPrintf: string.format of the arguments, one console line.
template <bool Error>
int fPrint(lua_State* L, LuaHost& host, std::string& err) {
  // Counted before the function is pushed, so it covers the script's arguments alone.
  int n = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kFormat);
  for (int i = 1; i <= n; ++i) lua_pushvalue(L, i);
  // The protected call brings a format error back here as text, so it leaves through guarded like
  // other failures. Printf("50%") takes this path, since a lone percent sign is not a valid
  // format.
  if (lua_pcall(L, n, 1, 0) != LUA_OK) {
    err = textArg(L, -1);
    return -1;
  }
  std::string line = textArg(L, -1);
  lua_pop(L, 1);
  if (Error)
    host.console().printError(line);
  else
    host.console().print(line);
  return 0;
}

// Expects the receiving table on top of the stack and leaves it there. The host pointer is stored
// as upvalue 1, where hostOf reads it.
void setMethod(lua_State* L, const char* name, lua_CFunction f, LuaHost* host) {
  lua_pushlightuserdata(L, host);
  lua_pushcclosure(L, f, 1);
  lua_setfield(L, -2, name);
}

void setGlobal(lua_State* L, const char* name, lua_CFunction f, LuaHost* host) {
  lua_pushlightuserdata(L, host);
  lua_pushcclosure(L, f, 1);
  lua_setglobal(L, name);
}

// Must run after luaL_openlibs, because it takes string.format from the standard library, and
// before the plugin's chunk, which may use these globals at once.
void installInterface(lua_State* L, LuaHost* host) {
  lua_newtable(L);
  setMethod(L, "Get", guarded<mGet>, host);
  setMethod(L, "Children", guarded<mChildren>, host);
  setMethod(L, "Count", guarded<mCount>, host);
  setMethod(L, "GetClass", guarded<mGetClass>, host);
  setMethod(L, "ToAddr", guarded<mToAddr>, host);
  setMethod(L, "Addr", guarded<mToAddr>, host);
  setMethod(L, "Export", guarded<mExport>, host);
  setMethod(L, "Import", guarded<mImport>, host);
  setMethod(L, "Create", guarded<mCreate>, host);
  lua_setfield(L, LUA_REGISTRYINDEX, kMethods);

  luaL_newmetatable(L, kHandleMeta);
  setMethod(L, "__index", guarded<metaIndex>, host);
  setMethod(L, "__len", guarded<metaLen>, host);
  setMethod(L, "__eq", guarded<metaEq>, host);
  setMethod(L, "__tostring", guarded<metaToString>, host);
  // With this field set, getmetatable on a handle returns the text "handle" and not the table, so
  // scripts cannot reach the metamethods that way.
  lua_pushliteral(L, "handle");
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  lua_getglobal(L, "string");
  lua_getfield(L, -1, "format");
  // Kept in the registry so that Printf still works when a plugin replaces string.format.
  lua_setfield(L, LUA_REGISTRYINDEX, kFormat);
  lua_pop(L, 1);

  setGlobal(L, "ObjectList", guarded<fObjectList>, host);
  setGlobal(L, "DataPool", guarded<fDataPool>, host);
  setGlobal(L, "Patch", guarded<fPatch>, host);
  setGlobal(L, "SelectionFirst", guarded<fSelectionFirst>, host);
  setGlobal(L, "SelectionNext", guarded<fSelectionNext>, host);
  setGlobal(L, "SelectionCount", guarded<fSelectionCount>, host);
  setGlobal(L, "GetSubfixture", guarded<fGetSubfixture>, host);
  setGlobal(L, "GetAttributeIndex", guarded<fGetAttributeIndex>, host);
  setGlobal(L, "GetUIChannelIndex", guarded<fGetUIChannelIndex>, host);
  setGlobal(L, "GetProgPhaser", guarded<fGetProgPhaser>, host);
  setGlobal(L, "Printf", guarded<fPrint<false>>, host);
  setGlobal(L, "ErrPrintf", guarded<fPrint<true>>, host);

  // Enums.Roles.Display for Get(property, role).
  lua_newtable(L);
  // This inner table becomes Roles; setting that field pops it into the outer table, which then
  // becomes the global Enums.
  lua_newtable(L);
  lua_pushinteger(L, 0);
  lua_setfield(L, -2, "Default");
  lua_pushinteger(L, 1);
  lua_setfield(L, -2, "Edit");
  lua_pushinteger(L, 2);
  lua_setfield(L, -2, "Display");
  lua_setfield(L, -2, "Roles");
  lua_setglobal(L, "Enums");
}

// ---- plugin descriptors ----

struct Descriptor {
  std::string name;
  std::string luaFile;
  int depth = 0;
  // True between the start and end of the UserPlugin being read, so a ComponentLua elsewhere is
  // ignored.
  bool inPlugin = false;
};

void XMLCALL onStart(void* data, const XML_Char* el, const XML_Char** attrs) {
  auto* d = static_cast<Descriptor*>(data);
  std::string e = el;
  auto attr = [&](const char* n) -> std::string {
    // Expat passes names and values alternately and ends the list with a null, hence the step of
    // two.
    for (int i = 0; attrs[i]; i += 2)
      if (std::string(attrs[i]) == n) return attrs[i + 1];
    return "";
  };
  // Once a name is taken, later UserPlugin elements no longer set inPlugin, so a file with several
  // yields the first named one and its first component with a file name.
  if (e == "UserPlugin" && d->name.empty()) {
    d->name = attr("Name");
    d->inPlugin = true;
  } else if (e == "ComponentLua" && d->inPlugin && d->luaFile.empty()) {
    d->luaFile = attr("FileName");
  }
}

void XMLCALL onEnd(void* data, const XML_Char* el) {
  auto* d = static_cast<Descriptor*>(data);
  if (std::string(el) == "UserPlugin") d->inPlugin = false;
}

// Gives nothing when the file cannot be read, is not well-formed XML or lacks either name, so
// findPlugin just moves on to the next candidate.
std::optional<Descriptor> readDescriptor(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  Descriptor d;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &d);
  XML_SetElementHandler(p, onStart, onEnd);
  // The final 1 marks this as the whole document, so a file cut off in the middle counts as an
  // error.
  bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_ERROR;
  XML_ParserFree(p);
  if (!ok || d.name.empty() || d.luaFile.empty()) return std::nullopt;
  return d;
}

}  // namespace

// Owns one plugin's Lua state. The references live in that state's registry and vanish when it is
// closed, so they are not released one by one.
struct LuaHost::Loaded {
  lua_State* L = nullptr;
  int mainRef = LUA_NOREF;
  // Stays LUA_NOREF when the chunk returned no cleanup function; runPlugin tests for that.
  int cleanupRef = LUA_NOREF;
  ~Loaded() {
    if (L) lua_close(L);
  }
};

LuaHost::LuaHost(Console& console, HostOptions options) : console_(console), options_(std::move(options)) {
  console_.setPluginRunner(this);
}

LuaHost::~LuaHost() { console_.setPluginRunner(nullptr); }

// Closes every cached state, so globals kept by plugins are lost and the next run reads the files
// again. Call it only between runs, since runPlugin holds a plain pointer into the cache.
void LuaHost::reloadPlugins() { cache_.clear(); }

// The name inside the descriptor decides, not the file's own name. The file called after the
// plugin is tried first as the likely match, then the other XML files.
base::Result<fs::path> LuaHost::findPlugin(const std::string& name) const {
  fs::path dir = options_.library / "datapools" / "plugins";
  std::vector<fs::path> candidates{dir / (name + ".xml")};
  // With an error code the iterator does not throw: a missing directory yields no entries and ends
  // in the "no plugin" failure.
  std::error_code ec;
  std::vector<fs::path> others;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".xml" && it->path() != candidates.front()) others.push_back(it->path());
  // Directory order is unspecified; sorting makes the choice repeatable when two descriptors carry
  // the same name.
  std::sort(others.begin(), others.end());
  candidates.insert(candidates.end(), others.begin(), others.end());
  for (const auto& c : candidates) {
    auto d = readDescriptor(c);
    if (d && d->name == name) return dir / fs::path(d->luaFile);
  }
  return base::fail("no plugin \"" + name + "\" in " + dir.string());
}

base::Result<std::unique_ptr<LuaHost::Loaded>> LuaHost::load(const std::string& name, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail("cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  std::string code = ss.str();

  // Owned from the start, so each failure return below closes the state. The error text has been
  // copied out of Lua by then.
  auto loaded = std::make_unique<Loaded>();
  loaded->L = luaL_newstate();
  if (!loaded->L) return base::fail("cannot create a Lua state");
  lua_State* L = loaded->L;
  luaL_openlibs(L);
  installInterface(L, this);

  std::string chunk = file.filename().string();
  // Mode "t" accepts source text only; a precompiled chunk is refused with an error.
  if (luaL_loadbufferx(L, code.data(), code.size(), chunk.c_str(), "t") != LUA_OK)
    return base::fail(textArg(L, -1));
  lua_pushlstring(L, name.data(), name.size());
  std::string component = file.stem().string();
  lua_pushlstring(L, component.data(), component.size());
  lua_newtable(L);  // the signal table
  // Runs the file's top level with the plugin name, component name and signal table. Exactly two
  // results are kept, Main and then cleanup, with nil filling in for what the chunk did not
  // return.
  if (lua_pcall(L, 3, 2, 0) != LUA_OK) return base::fail(textArg(L, -1));
  if (!lua_isfunction(L, -2)) return base::fail("the plugin's chunk returned no Main function");
  // luaL_ref pops the top value, so cleanup must be taken or dropped first; only then is Main on
  // top for its own reference.
  if (lua_isfunction(L, -1))
    loaded->cleanupRef = luaL_ref(L, LUA_REGISTRYINDEX);
  else
    lua_pop(L, 1);
  loaded->mainRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return loaded;
}

// Built on the first request, so a plugin that never asks costs nothing. Outside a run every call
// replaces the index, which ends the life of a reference from an earlier call.
const LuaHost::RunIndex& LuaHost::runIndex() {
  // Outside a run nothing keeps the show still, so nothing is kept.
  if (!index_ || !running_) index_ = std::make_unique<RunIndex>(console_.show());
  return *index_;
}

Outcome LuaHost::runPlugin(const std::string& name, const std::string& argument) {
  // Plugins cannot change the show, so what is indexed during the run stays true.
  struct Running {
    LuaHost& host;
    explicit Running(LuaHost& h) : host(h) {
      host.index_.reset();
      host.running_ = true;
    }
    // Runs on every way out of runPlugin, including the early returns, so no index outlives its
    // run.
    ~Running() {
      host.running_ = false;
      host.index_.reset();
    }
  } running(*this);
  // Looked up even when the plugin is cached, so one whose descriptor has been removed is an
  // illegal command despite its cached state.
  auto file = findPlugin(name);
  if (!file) return Outcome::IllegalCommand;
  std::unique_ptr<Loaded> fresh;
  Loaded* plugin = nullptr;
  auto cached = cache_.find(name);
  // A cached plugin runs in the same state as before, so its globals carry over and edits to its
  // file go unseen until reloadPlugins.
  if (options_.cachePlugins && cached != cache_.end()) {
    plugin = cached->second.get();
  } else {
    auto l = load(name, *file);
    // The plugin exists but does not load: the command itself was valid, so the fault is printed
    // and the outcome is still Ok.
    if (!l) {
      console_.printError("Error in plugin \"" + name + "\": " + l.error().message());
      return Outcome::Ok;
    }
    fresh = std::move(*l);
    plugin = fresh.get();
  }
  lua_State* L = plugin->L;
  // Main goes on the stack first, followed by its two arguments; an empty argument is passed as
  // nil, not as an empty string.
  lua_rawgeti(L, LUA_REGISTRYINDEX, plugin->mainRef);
  lua_pushnil(L);  // the display handle
  if (argument.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, argument.data(), argument.size());
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
    console_.printError("Error in plugin \"" + name + "\": " + textArg(L, -1));
    lua_pop(L, 1);
  }
  // Cleanup runs even when Main failed, and its own failure is printed separately.
  if (plugin->cleanupRef != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, plugin->cleanupRef);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      console_.printError("Error in plugin \"" + name + "\" cleanup: " + textArg(L, -1));
      lua_pop(L, 1);
    }
  }
  // Kept even if Main raised an error. The move hands over ownership without moving the Loaded
  // object; with caching off, fresh closes the state on return.
  if (options_.cachePlugins && fresh) cache_[name] = std::move(fresh);
  return Outcome::Ok;
}

}  // namespace ma3sim
