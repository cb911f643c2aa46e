-- The console plugin's own cost, apart from any console: Velkora.lua runs
-- under plain Lua 5.4 against the table-backed imitation of the console's
-- objects (tests/plugin/ma3_imitation.lua), on shows of growing size.
-- Prints one line per query and size: query, fixtures, cues, median ms of
-- five runs. Usage: lua5.4 plugin_bench.lua SOURCE_DIR [SIZES...]
local root = arg[1] or "."
local sizes = {}
for i = 2, #arg do
  sizes[#sizes + 1] = tonumber(arg[i])
end
if #sizes == 0 then
  sizes = { 1000, 3000, 10000 }
end

local Imitation = dofile(root .. "/tests/plugin/ma3_imitation.lua")
local base = os.tmpname()
os.remove(base)
assert(os.execute("mkdir -p '" .. base .. "'"))

local f = assert(io.open(root .. "/src/plugin/Velkora.lua", "rb"))
local text = f:read("a")
f:close()
text = text:gsub('local BASE = "[^"\n]*"', 'local BASE = "' .. base .. '"', 1)
local Main = assert(load(text, "=Velkora.lua"))()

local function query(lines)
  local out = assert(io.open(base .. "/request.txt", "wb"))
  out:write(table.concat(lines, "\n"))
  out:close()
  os.remove(base .. "/response.json")
  local t0 = os.clock()
  Main()
  local took = os.clock() - t0
  local r = assert(io.open(base .. "/response.json", "rb"))
  local body = r:read("a")
  r:close()
  assert(body:find('"ok":true', 1, true), body:sub(1, 300))
  return took * 1000
end

local queries = {
  { "get_programmer", {} },
  { "get_selection", {} },
  { "list_cues", { "1" } },
  { "get_patch", { "100000" } },
  { "list_sequences", {} },
}

for _, n in ipairs(sizes) do
  local cues = n // 2
  Imitation.install(Imitation.largeShow(n, cues))
  for _, q in ipairs(queries) do
    local times = {}
    for run = 1, 5 do
      local lines = { "bench-" .. run, q[1] }
      for _, a in ipairs(q[2]) do
        lines[#lines + 1] = a
      end
      times[run] = query(lines)
    end
    table.sort(times)
    print(string.format("%s\t%d\t%d\t%.3f", q[1], n, cues, times[3]))
  end
end
os.remove(base .. "/request.txt")
os.remove(base .. "/response.json")
os.remove(base)
