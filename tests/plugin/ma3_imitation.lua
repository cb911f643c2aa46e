-- A small imitation of the grandMA3 plugin interface: just enough of the
-- console's globals and object handles to run Velkora.lua outside the
-- console. A show is plain Lua tables; tests change it as they need.
local Imitation = {}

---------------------------------------------------------------------------
-- Object handles
---------------------------------------------------------------------------

local methods = {}

function methods:Get(prop)
  local fail = rawget(self, "_getErrors")
  if fail and fail[prop] then
    error(fail[prop], 0)
  end
  return rawget(self, "_props")[prop]
end

function methods:Children()
  local hook = rawget(self, "_onChildren")
  if hook then
    return hook(self)
  end
  local list = {}
  for i, c in ipairs(rawget(self, "_children")) do
    list[i] = c
  end
  return list
end

function methods:GetClass()
  return rawget(self, "_class")
end

function methods:ToAddr()
  local addr = rawget(self, "_addr")
  if addr == nil then
    error("object has no address", 0)
  end
  return addr
end

-- Writes a small XML file the way the console writes an object's export.
function methods:Export(dir, filename)
  Imitation.exportCalls = Imitation.exportCalls + 1
  local hook = rawget(self, "_onExport")
  if hook then
    return hook(self, dir, filename)
  end
  local f = assert(io.open(dir .. "/" .. filename, "wb"))
  f:write('<?xml version="1.0"?><GMA3><' .. rawget(self, "_class") .. "/></GMA3>")
  f:close()
  return true
end

local Object = {}

-- Methods first, then explicit fields, then properties read in lower case
-- (obj.name reads the property Name), as the console's handles allow.
Object.__index = function(self, key)
  local m = methods[key]
  if m then
    return m
  end
  local fields = rawget(self, "_fields")
  if fields and fields[key] ~= nil then
    return fields[key]
  end
  local fieldErrors = rawget(self, "_fieldErrors")
  if fieldErrors and fieldErrors[key] then
    error(fieldErrors[key], 0)
  end
  for name, v in pairs(rawget(self, "_props")) do
    if string.lower(name) == key then
      return v
    end
  end
  return nil
end

-- object{class=, addr=, props=, children=, fields=}
function Imitation.object(spec)
  local o = {
    _class = spec.class or "Object",
    _addr = spec.addr,
    _props = spec.props or {},
    _children = spec.children or {},
    _fields = spec.fields,
  }
  return setmetatable(o, Object)
end

---------------------------------------------------------------------------
-- The default show
---------------------------------------------------------------------------

local obj = Imitation.object

function Imitation.defaultShow()
  local show = { addresses = {} }
  local function at(addr, o)
    rawset(o, "_addr", addr)
    show.addresses[addr] = o
    return o
  end

  local macro1 = at("Macro 1", obj {
    class = "Macro",
    props = { No = 1, Name = "Intro" },
    children = {
      obj { class = "MacroLine", props = { Command = "Go+ Executor 1", Wait = "Go" } },
      obj { class = "MacroLine", props = { Command = "Clear", Wait = "" } },
    },
  })
  local macro2 = at("Macro 2", obj { class = "Macro", props = { No = 2, Name = "" } })

  local function cue(no, name, extra, part)
    local props = { No = no, Name = name }
    for k, v in pairs(extra or {}) do
      props[k] = v
    end
    return obj { class = "Cue", props = props, children = part and { part } or {} }
  end
  local cue1 = cue(1000, "Intro", { TrigType = "Go", TrigTime = 0, CueFade = 2, CueDelay = 0.5 },
    obj { class = "Part", props = { Command = "Macro 1" } })
  local cue15 = cue(1500, "Verse", { TrigType = "Follow" }, obj { class = "Part", props = {} })
  local cue25 = cue(2500, "", {})
  at("Sequence 1 Cue 1", cue1)
  at("Sequence 1 Cue 1.5", cue15)
  at("Sequence 1 Cue 2.5", cue25)
  local seq1 = at("Sequence 1", obj { class = "Sequence", props = { No = 1, Name = "Main" }, children = { cue1, cue15, cue25 } })
  local seq2 = at("Sequence 2", obj { class = "Sequence", props = { No = 2, Name = "Empty" } })

  local function preset(no, name)
    return obj { class = "Preset", props = { No = no, Name = name } }
  end
  local pools = {
    obj { class = "PresetPool", props = { No = 1, Name = "Dimmer" }, children = { preset(1, "Full") } },
    obj { class = "PresetPool", props = { No = 4, Name = "Color" }, children = { preset(1, "Red"), preset(2, "Blue") } },
    obj { class = "PresetPool", props = { No = 21, Name = "All" } },
  }

  show.datapool = obj {
    class = "DataPool",
    fields = {
      Macros = obj { class = "Macros", children = { macro1, macro2 } },
      Sequences = obj { class = "Sequences", children = { seq1, seq2 } },
      PresetPools = obj { class = "PresetPools", children = pools },
    },
  }

  local function fixture(fid, name, typeName)
    return obj {
      class = "Fixture",
      fields = {
        fid = fid,
        cid = fid + 1000,
        name = name,
        fixturetype = obj { class = "FixtureType", fields = { name = typeName } },
        mode = "Mode 0",
        patch = "1." .. string.format("%03d", fid),
      },
    }
  end
  local stage1 = obj { class = "Stage", fields = { fixtures = obj { class = "Fixtures", children = {
    fixture(1, "Dim 1", "Dimmer"), fixture(2, "Dim 2", "Dimmer"), fixture(3, "Spot 1", "Spot") } } } }
  local stage2 = obj { class = "Stage", fields = { fixtures = obj { class = "Fixtures", children = {
    fixture(4, "Spot 2", "Spot"), fixture(5, "Wash 1", "Wash") } } } }
  show.patch = obj { class = "Patch", fields = { Stages = obj { class = "Stages", children = { stage1, stage2 } } } }

  -- Selection indices 5, 9 and 12; 9 has no subfixture handle.
  show.selection = { 5, 9, 12 }
  show.subfixtures = {
    [5] = obj { class = "Subfixture", props = { Name = "Dim 1", FID = 101 } },
    [12] = obj { class = "Subfixture", props = { Name = "Spot 2", FID = 201 } },
  }
  show.attributes = { "Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B", "Gobo1" }
  show.programmer = {
    [5] = { Dimmer = 100 },
    [12] = { Dimmer = 50, Pan = -12.5, ColorRGB_R = 100 },
  }

  show.probe = at("Probe 1", obj { class = "Probe", props = {} })
  return show
end

-- A show of `fixtures` fixtures, all selected and in the programmer, and one
-- sequence of `cues` cues, for timing the plugin's own work: every look-up
-- the console answers at once is answered here without a search too.
function Imitation.largeShow(fixtures, cues)
  local show = { addresses = {} }
  local types = { "Dimmer", "Spot", "Wash" }
  local list, selection, nextOf, subs, prog = {}, {}, {}, {}, {}
  for fid = 1, fixtures do
    local name = types[fid % 3 + 1] .. " " .. fid
    list[fid] = obj {
      class = "Fixture",
      fields = {
        fid = fid,
        cid = fid + 100000,
        name = name,
        fixturetype = obj { class = "FixtureType", fields = { name = types[fid % 3 + 1] } },
        mode = "Mode 0",
        patch = string.format("%d.%03d", fid // 512 + 1, fid % 512 + 1),
      },
    }
    selection[fid] = fid
    if fid > 1 then
      nextOf[fid - 1] = fid
    end
    subs[fid] = obj { class = "Subfixture", props = { Name = name, FID = fid } }
    prog[fid] = { Dimmer = 50, Pan = fid % 100 }
  end
  local stage = obj { class = "Stage", fields = { fixtures = obj { class = "Fixtures", children = list } } }
  show.patch = obj { class = "Patch", fields = { Stages = obj { class = "Stages", children = { stage } } } }
  show.selection, show.selectionNext, show.subfixtures, show.programmer = selection, nextOf, subs, prog
  show.attributes = { "Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B", "Gobo1" }

  local cueList = {}
  for i = 1, cues do
    cueList[i] = obj {
      class = "Cue",
      props = { No = i * 1000, Name = "Cue " .. i, TrigType = "Go", TrigTime = 0, CueFade = 2, CueDelay = 0 },
      children = { obj { class = "Part", props = { Command = "Macro " .. i } } },
    }
  end
  local seq = obj { class = "Sequence", props = { No = 1, Name = "Big" }, children = cueList }
  show.addresses["Sequence 1"] = seq
  show.datapool = obj {
    class = "DataPool",
    fields = {
      Macros = obj { class = "Macros", children = {} },
      Sequences = obj { class = "Sequences", children = { seq } },
      PresetPools = obj { class = "PresetPools", children = {} },
    },
  }
  return show
end

---------------------------------------------------------------------------
-- The console's global functions
---------------------------------------------------------------------------

function Imitation.install(show)
  Imitation.show = show
  Imitation.log = {}
  Imitation.errors = {}
  Imitation.exportCalls = 0

  function ObjectList(addr)
    if addr == "Broken" then
      error("invalid address", 0)
    end
    local o = show.addresses[addr]
    if o == nil then
      return {}
    end
    return { o }
  end

  function DataPool()
    return show.datapool
  end

  function Patch()
    return show.patch
  end

  function SelectionFirst()
    return show.selection[1], 0, 0, 0
  end

  function SelectionNext(idx)
    -- A large show carries the successor of every index, as the console
    -- knows it without a search.
    if show.selectionNext then
      return show.selectionNext[idx]
    end
    for i, v in ipairs(show.selection) do
      if v == idx then
        return show.selection[i + 1]
      end
    end
    return nil
  end

  function GetSubfixture(idx)
    return show.subfixtures[idx]
  end

  function GetAttributeIndex(name)
    for i, n in ipairs(show.attributes) do
      if n == name then
        return i - 1
      end
    end
    return nil
  end

  function GetUIChannelIndex(subIdx, attrIdx)
    if show.programmer[subIdx] == nil then
      return nil
    end
    return subIdx * 1000 + attrIdx
  end

  function GetProgPhaser(channel)
    local sub, attr = channel // 1000, channel % 1000
    local value = (show.programmer[sub] or {})[show.attributes[attr + 1]]
    if value == nil then
      return nil
    end
    return { { absolute = value, relative = 0 } }
  end

  function Printf(fmt, ...)
    Imitation.log[#Imitation.log + 1] = string.format(fmt, ...)
  end

  function ErrPrintf(fmt, ...)
    Imitation.errors[#Imitation.errors + 1] = string.format(fmt, ...)
  end
end

return Imitation
