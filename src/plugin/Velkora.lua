-- Velkora console plugin.
--
-- Velkora cannot read anything back over OSC, so it asks through files: it
-- writes one request into the shared folder and runs this plugin with the
-- command line  Plugin "Velkora".  Each run reads request.txt, answers one
-- query against the show and writes response.json, then ends. The plugin
-- keeps no state between runs.
--
-- request.txt:   line 1 the request id, line 2 the query name, then one line
--                per argument (lines are separated by LF).
-- response.json: {"id":...,"ok":true,"data":...} or
--                {"id":...,"ok":false,"error":"..."}
--
-- Velkora's installer rewrites the two settings below; keep each on a line
-- of its own, starting at the first column.

local BASE = "@MA3_SHARED_DIR@"
local FINGERPRINT = "dev"

local REQUEST_NAME = "/request.txt"
local RESPONSE_NAME = "/response.json"
local EXPORTS_NAME = "/exports"

local DEFAULT_ATTRS = { "Dimmer", "Pan", "Tilt", "ColorRGB_R", "ColorRGB_G", "ColorRGB_B" }

---------------------------------------------------------------------------
-- JSON encoding
---------------------------------------------------------------------------

local ESCAPES = {
  ["\\"] = "\\\\",
  ['"'] = '\\"',
  ["\n"] = "\\n",
  ["\r"] = "\\r",
  ["\t"] = "\\t",
}

local function escapeChar(c)
  return ESCAPES[c] or string.format("\\u%04x", c:byte())
end

-- Any value as the inside of a JSON string. Control characters are escaped;
-- every other byte passes unchanged (the console's texts are UTF-8 already).
local function escapeString(value)
  local s = tostring(value)
  -- Most texts need no escape: looking first spares the copy.
  if s:find('[\0-\31"\\]') then
    s = s:gsub('[\0-\31"\\]', escapeChar)
  end
  return s
end

local function encodeString(value)
  return '"' .. escapeString(value) .. '"'
end

-- A table is written as an array when all its keys are numbers and there are
-- exactly as many of them as its length; an empty table is therefore [].
local function isArray(t)
  local count = 0
  for k in pairs(t) do
    if type(k) ~= "number" then
      return false
    end
    count = count + 1
  end
  return count == #t
end

-- Appends the JSON text of `value` to `buf` after its `n` pieces and returns
-- the new count. The pieces are joined once at the end, so an answer of many
-- records is not copied again for every level it is nested in. `keys` keeps
-- each object key's encoded form, since every record repeats the same few.
local function put(buf, n, keys, value)
  local kind = type(value)
  if kind == "string" then
    buf[n + 1] = '"'
    buf[n + 2] = escapeString(value)
    buf[n + 3] = '"'
    return n + 3
  elseif kind == "number" then
    -- JSON has no NaN or infinities.
    if value ~= value or value == math.huge or value == -math.huge then
      buf[n + 1] = "null"
    else
      buf[n + 1] = tostring(value)
    end
    return n + 1
  elseif kind == "boolean" then
    buf[n + 1] = value and "true" or "false"
    return n + 1
  elseif kind == "table" then
    if isArray(value) then
      n = n + 1
      buf[n] = "["
      for i = 1, #value do
        if i > 1 then
          n = n + 1
          buf[n] = ","
        end
        n = put(buf, n, keys, value[i])
      end
      buf[n + 1] = "]"
      return n + 1
    end
    local sep = "{"
    for k, v in pairs(value) do
      local key = keys[k]
      if key == nil then
        key = encodeString(k) .. ":"
        keys[k] = key
      end
      buf[n + 1] = sep
      buf[n + 2] = key
      sep = ","
      n = put(buf, n + 2, keys, v)
    end
    buf[n + 1] = sep == "{" and "{}" or "}"
    return n + 1
  end
  -- nil, functions, object handles and the like: no JSON form.
  buf[n + 1] = "null"
  return n + 1
end

-- The JSON text of `value`, between `prefix` and `suffix`.
local function encode(value, prefix, suffix)
  local buf = { prefix or "" }
  local n = put(buf, 1, {}, value)
  buf[n + 1] = suffix
  return table.concat(buf)
end

---------------------------------------------------------------------------
-- Defensive readers: any property read on the console may raise an error.
---------------------------------------------------------------------------

local function usable(v)
  return v ~= nil and v ~= ""
end

-- The readers below run once per object and property, so they are called
-- through pcall directly rather than through a new closure each time.
local function getProp(obj, prop)
  return obj:Get(prop)
end

local function getField(obj, field)
  return obj[field]
end

-- The property through Get, else the lower-case field of the same name.
local function safeGet(obj, prop)
  if obj == nil then
    return nil
  end
  local ok, v = pcall(getProp, obj, prop)
  if ok and usable(v) then
    return v
  end
  ok, v = pcall(getField, obj, string.lower(prop))
  if ok and usable(v) then
    return v
  end
  return nil
end

local function safeField(obj, field)
  if obj == nil then
    return nil
  end
  local ok, v = pcall(getField, obj, field)
  if ok and usable(v) then
    return v
  end
  return nil
end

local function safeClass(obj)
  local ok, v = pcall(function()
    return obj:GetClass()
  end)
  if ok then
    return v
  end
  return nil
end

local function safeAddr(obj)
  local ok, v = pcall(function()
    return obj:ToAddr()
  end)
  if ok then
    return v
  end
  return nil
end

-- Finds an object through the console's own address syntax ("Macro 5").
local function resolve(addr)
  local ok, list = pcall(ObjectList, addr)
  if ok and type(list) == "table" then
    return list[1]
  end
  return nil
end

-- The object's children as a list; an object without any gives {}.
local function childrenOf(obj)
  return obj:Children() or {}
end

local function firstChild(obj)
  local ok, kids = pcall(function()
    return obj:Children()
  end)
  if ok and type(kids) == "table" then
    return kids[1]
  end
  return nil
end

local function readProgValue(subIdx, attrIdx)
  local channel = GetUIChannelIndex(subIdx, attrIdx)
  if channel == nil then
    return nil
  end
  local phaser = GetProgPhaser(channel)
  if phaser == nil or phaser[1] == nil then
    return nil
  end
  return phaser[1].absolute
end

-- The console's index of each attribute name, false where it has none; nil
-- when the console lacks any of the programmer functions. An index does not
-- depend on the fixture, so a query looks each name up once, not per fixture.
local function attributeIndexes(names)
  if type(GetAttributeIndex) ~= "function" or type(GetUIChannelIndex) ~= "function"
    or type(GetProgPhaser) ~= "function" then
    return nil
  end
  local indexes = {}
  for _, name in ipairs(names) do
    local ok, idx = pcall(GetAttributeIndex, name)
    indexes[name] = ok and idx ~= nil and idx
  end
  return indexes
end

-- The programmer's value of one attribute of a selected subfixture, in the
-- console's normalised percent; nil when the console lacks any piece of it.
-- `indexes` comes from attributeIndexes.
local function progValue(subIdx, name, indexes)
  local attrIdx = indexes and indexes[name]
  if not attrIdx then
    return nil
  end
  local ok, v = pcall(readProgValue, subIdx, attrIdx)
  if ok then
    return v
  end
  return nil
end

-- An argument is missing when it is absent or empty text.
local function missing(arg)
  return arg == nil or arg == ""
end

-- The start of most queries: raises `usage` when one of the arguments is missing.
local function requireArgs(usage, ...)
  for i = 1, select("#", ...) do
    if missing((select(i, ...))) then
      error(usage)
    end
  end
end

-- The object at an address; raises `notFound` when there is none.
local function resolveOrFail(addr, notFound)
  local obj = resolve(addr)
  if obj == nil then
    error(notFound)
  end
  return obj
end

---------------------------------------------------------------------------
-- Records
---------------------------------------------------------------------------

-- One cue; its first child is the cue part, which holds the command.
local function readCue(cue)
  local no = safeGet(cue, "No")
  if type(no) == "number" then
    no = no / 1000 -- stored in thousandths: 1500 is cue 1.5
  end
  local record = {
    no = no,
    name = safeGet(cue, "Name"),
    trigType = safeGet(cue, "TrigType"),
    trigTime = safeGet(cue, "TrigTime"),
    fade = safeGet(cue, "CueFade"),
    delay = safeGet(cue, "CueDelay"),
  }
  local part = firstChild(cue)
  if part ~= nil then
    record.command = safeGet(part, "Command")
  end
  return record
end

-- Walks the selection from SelectionFirst through SelectionNext.
local function eachSelected(visit)
  local idx = SelectionFirst()
  while idx ~= nil do
    visit(idx)
    idx = SelectionNext(idx)
  end
end

local function splitProps(list)
  local names = {}
  for piece in (list .. ","):gmatch("([^,]*),") do
    if piece ~= "" then
      names[#names + 1] = piece:match("^%s*(.-)%s*$")
    end
  end
  return names
end

---------------------------------------------------------------------------
-- Queries: each takes the list of arguments and returns the answer's data,
-- or raises an error whose message becomes the answer's error.
---------------------------------------------------------------------------

local handlers = {}

handlers.ping = function()
  return { pong = true, plugin = "Velkora", phase = 2, fingerprint = FINGERPRINT }
end

handlers.get_object = function(args)
  local addr = args[1]
  requireArgs("get_object requires an address argument", addr)
  local obj = resolveOrFail(addr, "object not found: " .. addr)
  local kids = childrenOf(obj)
  local children = {}
  for i = 1, #kids do
    children[i] = { index = i, name = safeGet(kids[i], "Name"), class = safeClass(kids[i]) }
  end
  return {
    addr = safeAddr(obj),
    class = safeClass(obj),
    name = safeGet(obj, "Name"),
    childCount = #kids,
    children = children,
  }
end

handlers.get_props = function(args)
  local addr = args[1]
  requireArgs("get_props requires an address argument", addr)
  local obj = resolveOrFail(addr, "object not found: " .. addr)
  local props = {}
  for i = 2, #args do
    props[args[i]] = safeGet(obj, args[i])
  end
  return { addr = safeAddr(obj), props = props }
end

-- One round trip for many objects: the same properties from every address.
handlers.get_props_batch = function(args)
  if #args < 2 then
    error("get_props_batch requires comma-separated props and at least one address")
  end
  local names = splitProps(args[1])
  local results = {}
  for i = 2, #args do
    local addr = args[i]
    local obj = resolve(addr)
    if obj == nil then
      results[#results + 1] = { addr = addr, ok = false, error = "not found" }
    else
      local props = {}
      for _, name in ipairs(names) do
        props[name] = safeGet(obj, name)
      end
      results[#results + 1] = { addr = addr, resolved = safeAddr(obj), ok = true, props = props }
    end
  end
  return { count = #results, results = results }
end

handlers.inspect_macro = function(args)
  local n = args[1]
  requireArgs("inspect_macro requires a macro number", n)
  local macro = resolveOrFail("Macro " .. n, "Macro " .. n .. " not found")
  local kids = childrenOf(macro)
  local lines = {}
  for i = 1, #kids do
    lines[i] = { line = i, command = safeGet(kids[i], "Command"), wait = safeGet(kids[i], "Wait") }
  end
  return { macro = tonumber(n), name = safeGet(macro, "Name"), lineCount = #kids, lines = lines }
end

handlers.list_macros = function()
  local pool = childrenOf(DataPool().Macros)
  local macros = {}
  for i = 1, #pool do
    local m = pool[i]
    macros[i] = { no = safeGet(m, "No"), name = safeGet(m, "Name"), lineCount = #childrenOf(m) }
  end
  return { count = #macros, macros = macros }
end

handlers.list_sequences = function()
  local pool = childrenOf(DataPool().Sequences)
  local sequences = {}
  for i = 1, #pool do
    local s = pool[i]
    sequences[i] = { no = safeGet(s, "No"), name = safeGet(s, "Name"), cueCount = #childrenOf(s) }
  end
  return { count = #sequences, sequences = sequences }
end

handlers.inspect_cue = function(args)
  local seq, cueNo = args[1], args[2]
  requireArgs("inspect_cue requires sequence and cue numbers", seq, cueNo)
  local addr = "Sequence " .. seq .. " Cue " .. cueNo
  return readCue(resolveOrFail(addr, addr .. " not found"))
end

handlers.inspect_cues = function(args)
  local seq = args[1]
  if missing(seq) or #args < 2 then
    error("inspect_cues requires a sequence number and at least one cue number")
  end
  local cues = {}
  for i = 2, #args do
    local cue = resolve("Sequence " .. seq .. " Cue " .. args[i])
    if cue == nil then
      cues[#cues + 1] = { no = tonumber(args[i]), error = "not found" }
    else
      cues[#cues + 1] = readCue(cue)
    end
  end
  return { sequence = tonumber(seq), count = #cues, cues = cues }
end

handlers.list_cues = function(args)
  local seq = args[1]
  requireArgs("list_cues requires a sequence number", seq)
  local sequence = resolveOrFail("Sequence " .. seq, "Sequence " .. seq .. " not found")
  local kids = childrenOf(sequence)
  local cues = {}
  for i = 1, #kids do
    cues[i] = readCue(kids[i])
  end
  return { sequence = tonumber(seq), count = #cues, cues = cues }
end

handlers.get_selection = function()
  local fixtures = {}
  eachSelected(function(idx)
    local sub = GetSubfixture(idx)
    if sub ~= nil then
      fixtures[#fixtures + 1] = { index = idx, name = safeGet(sub, "Name"), fid = safeGet(sub, "FID") }
    end
  end)
  return { count = #fixtures, fixtures = fixtures }
end

handlers.list_presets = function(args)
  local wanted = args[1]
  local pools = childrenOf(DataPool().PresetPools)
  if missing(wanted) then
    local list = {}
    for i = 1, #pools do
      list[i] = { no = safeGet(pools[i], "No"), name = safeGet(pools[i], "Name") }
    end
    return { poolCount = #pools, pools = list }
  end
  local pool
  for i = 1, #pools do
    local no = safeGet(pools[i], "No")
    if no ~= nil and tostring(no) == wanted then
      pool = pools[i]
      break
    end
  end
  if pool == nil and tonumber(wanted) ~= nil then
    pool = pools[tonumber(wanted)] -- the pool at that position
  end
  if pool == nil then
    error("preset pool " .. wanted .. " not found")
  end
  local kids = childrenOf(pool)
  local presets = {}
  for i = 1, #kids do
    presets[i] = { no = safeGet(kids[i], "No"), name = safeGet(kids[i], "Name") }
  end
  return { pool = tonumber(wanted), poolName = safeGet(pool, "Name"), count = #presets, presets = presets }
end

-- Every fixture is counted; only the first `limit` are listed.
handlers.get_patch = function(args)
  local limit = tonumber(args[1]) or 1000
  local total = 0
  local fixtures = {}
  local stages = safeField(Patch(), "Stages")
  for _, stage in ipairs(stages and childrenOf(stages) or {}) do
    local list = safeField(stage, "fixtures")
    for _, fixture in ipairs(list and childrenOf(list) or {}) do
      total = total + 1
      if #fixtures < limit then
        fixtures[#fixtures + 1] = {
          fid = safeField(fixture, "fid"),
          cid = safeField(fixture, "cid"),
          name = safeField(fixture, "name"),
          type = safeField(safeField(fixture, "fixturetype"), "name"),
          mode = safeField(fixture, "mode"),
          patch = safeField(fixture, "patch"),
        }
      end
    end
  end
  return { total = total, returned = #fixtures, limit = limit, fixtures = fixtures }
end

handlers.get_programmer = function(args)
  local attrs = {}
  for i = 1, #args do
    attrs[i] = args[i]
  end
  if #attrs == 0 then
    for i = 1, #DEFAULT_ATTRS do
      attrs[i] = DEFAULT_ATTRS[i]
    end
  end
  local indexes = attributeIndexes(attrs)
  local fixtures = {}
  eachSelected(function(idx)
    local sub = GetSubfixture(idx)
    local values = {}
    for _, name in ipairs(attrs) do
      values[name] = progValue(idx, name, indexes)
    end
    fixtures[#fixtures + 1] = { index = idx, name = safeGet(sub, "Name"), fid = safeGet(sub, "FID"), values = values }
  end)
  return { count = #fixtures, attributes = attrs, fixtures = fixtures }
end

-- The console writes the object's XML into the shared exports folder, which
-- Velkora creates beforehand and reads afterwards. The file name must stay a
-- plain name inside that folder.
handlers.export_object = function(args)
  local addr, filename = args[1], args[2]
  requireArgs("export_object requires address and filename", addr, filename)
  if filename:find("/", 1, true) or filename:find("\\", 1, true) or filename:find("..", 1, true) then
    error("export_object: invalid filename")
  end
  local obj = resolveOrFail(addr, "object not found: " .. addr)
  local dir = BASE .. EXPORTS_NAME
  local ok, result = pcall(function()
    return obj:Export(dir, filename)
  end)
  return { exported = ok and result ~= nil and result ~= false, dir = dir, filename = filename, addr = addr }
end

-- The undo folder of the exports: what a confirmed destructive command is
-- about to destroy is exported there first, and imported back from there.
local UNDO_NAME = "/undo"

local function fileExists(path)
  local f = io.open(path, "rb")
  if f == nil then
    return false
  end
  f:close()
  return true
end

local function plainName(filename)
  return not (filename:find("/", 1, true) or filename:find("\\", 1, true) or filename:find("..", 1, true))
end

-- Exports every existing object the address names into the undo folder as
-- "<address>-<stamp>.xml" (a second file of the same name and stamp gets
-- "-2", "-3", ...). An address that names nothing gives no files: an object
-- that does not exist needs no backup.
handlers.backup_objects = function(args)
  local addr, stamp = args[1], args[2]
  requireArgs("backup_objects requires address and stamp", addr, stamp)
  if not stamp:match("^%d%d%d%d%d%d%d%dT%d%d%d%d%d%dZ$") then
    error("backup_objects: invalid stamp")
  end
  local dir = BASE .. EXPORTS_NAME .. UNDO_NAME
  local ok, list = pcall(ObjectList, addr)
  local files = {}
  if not ok or type(list) ~= "table" then
    return { files = files }
  end
  for _, obj in ipairs(list) do
    local where = safeAddr(obj) or addr
    local base = where:gsub("[^%w%.]+", "_"):gsub("^_+", ""):gsub("_+$", "") .. "-" .. stamp
    local filename = base .. ".xml"
    local n = 1
    while fileExists(dir .. "/" .. filename) do
      n = n + 1
      filename = base .. "-" .. n .. ".xml"
    end
    local done, result = pcall(function()
      return obj:Export(dir, filename)
    end)
    files[#files + 1] = { addr = where, file = filename, exported = done and result ~= nil and result ~= false }
  end
  return { files = files }
end

-- The pool that holds the object at a pool address, and its number there:
-- what a deleted object is created in again before its backup is imported.
local function poolSlot(addr)
  local kind, a, b = addr:match("^(%a+) (%d+)%.?(%d*)$")
  local pools = { Sequence = "Sequences", Macro = "Macros", Group = "Groups" }
  if pools[kind] and b == "" then
    return DataPool()[pools[kind]], tonumber(a)
  end
  if kind == "Preset" and b ~= "" then
    local pool = resolve("PresetPool " .. a) or DataPool().PresetPools[tonumber(a)]
    return pool, tonumber(b)
  end
  return nil, nil
end

-- Imports a backup from the undo folder into the object at the address,
-- replacing what it holds; a deleted object is created again first.
handlers.import_object = function(args)
  local addr, filename = args[1], args[2]
  requireArgs("import_object requires address and filename", addr, filename)
  if not plainName(filename) then
    error("import_object: invalid filename")
  end
  local obj = resolve(addr)
  if obj == nil then
    local pool, no = poolSlot(addr)
    if pool == nil then
      error("object not found: " .. addr)
    end
    obj = pool:Create(no)
  end
  local dir = BASE .. EXPORTS_NAME .. UNDO_NAME
  local ok, result = pcall(function()
    return obj:Import(dir, filename)
  end)
  return { imported = ok and result ~= nil and result ~= false, addr = addr, filename = filename }
end

---------------------------------------------------------------------------
-- Entry point
---------------------------------------------------------------------------

-- Drops the position Lua puts ahead of an error ('[string "x"]:12: ') so the
-- message reads as a plain sentence.
local function stripSourceInfo(msg)
  return (msg:gsub('^%[string ".-"%]:%d+:[ \t]*', "", 1))
end

local function readFile(path)
  local f = io.open(path, "rb")
  if f == nil then
    return nil
  end
  local text = f:read("a")
  f:close()
  return text or ""
end

-- Every LF ends a line; empty lines count.
local function splitLines(text)
  local lines = {}
  local start = 1
  while true do
    local nl = text:find("\n", start, true)
    if nl == nil then
      lines[#lines + 1] = text:sub(start)
      return lines
    end
    lines[#lines + 1] = text:sub(start, nl - 1)
    start = nl + 1
  end
end

local function failure(id, message)
  return '{"id":' .. encodeString(id) .. ',"ok":false,"error":' .. encodeString(message) .. "}"
end

local function answer(id, query, args)
  local handler = handlers[query]
  if handler == nil then
    return failure(id, "unknown query: " .. query)
  end
  local ok, result = pcall(handler, args)
  if ok then
    ok, result = pcall(encode, result, '{"id":' .. encodeString(id) .. ',"ok":true,"data":', "}")
  end
  if not ok then
    return failure(id, stripSourceInfo(tostring(result)))
  end
  return result
end

local function Main()
  local requestPath = BASE .. REQUEST_NAME
  local responsePath = BASE .. RESPONSE_NAME
  local text = readFile(requestPath)
  if text == nil then
    Printf("%s", "Velkora: no request file at " .. requestPath)
    return
  end
  local lines = splitLines(text)
  local id = lines[1] or ""
  local query = lines[2] or ""
  local args = {}
  for i = 3, #lines do
    args[#args + 1] = lines[i]
  end

  local response = answer(id, query, args)

  local f = io.open(responsePath, "wb")
  if f == nil then
    ErrPrintf("%s", "Velkora: FAILED to write response at " .. responsePath)
    return
  end
  local written = f:write(response)
  f:close()
  if not written then
    ErrPrintf("%s", "Velkora: FAILED to write response at " .. responsePath)
    return
  end
  Printf("%s", "Velkora: handled '" .. query .. "' id=" .. id)
end

return Main
