-- Scans one axis of a motor set through a range and writes every point as a CSV line:
-- the local time with its offset from UTC and the date-time in days (as the station program writes
-- them), then the position of every axis (named columns).
--   lxscript examples/scripts/scan.lua SETFILE [OUTPUT.csv] [AXIS] [START END STEP]
local setFile = arg[1] or error("usage: lxscript scan.lua SETFILE [OUTPUT.csv] [AXIS] [START END STEP]")
local output = arg[2] or "scan.csv"
local axisName = arg[3] or "theta"
local first, last, step = tonumber(arg[4] or 0), tonumber(arg[5] or 90), tonumber(arg[6] or 10)
assert(first and last and step and step > 0, "START, END and STEP must be numbers, STEP above 0")

local set <close> = GONIOMOTORCONTROL.new(0)
set:readIni(setFile)

local axes, names, scanned = {}, {}, nil
for i = 0, set:getNumberMotor() - 1 do
    local axis = set:getMotor(i)
    axes[#axes + 1] = axis
    names[#names + 1] = axis:getName()
    if axis:getName():lower() == axisName:lower() then scanned = axis end
end
assert(scanned, "no axis named " .. axisName .. " in " .. setFile)

for _, axis in ipairs(axes) do axis:init() end -- reference runs

local csv <close> = assert(io.open(output, "w"))
csv:write("time,daynumber,", table.concat(names, ","), "\n")

-- "+hh:mm" of os.date's "+hhmm".
local function utcOffset()
    local offset = os.date("%z")
    return offset:sub(1, 3) .. ":" .. offset:sub(4, 5)
end

local function writePoint()
    local day = now()
    local positions = {}
    for i, axis in ipairs(axes) do positions[i] = string.format("%.5f", axis:getPosition()) end
    -- Days since 1899-12-30 local time to seconds since 1970-01-01 on the local clock's face.
    local seconds = (day - 25569) * 86400
    local stamp = os.date("!%Y-%m-%dT%H:%M:%S", math.floor(seconds)) ..
                      string.format(".%03d", math.floor(seconds % 1 * 1000)) .. utcOffset()
    csv:write(stamp, ",", string.format("%.9f", day), ",", table.concat(positions, ","), "\n")
end

-- A refused move is not reported to scripts: wait for standstill and check the position reached.
local function moveAndSettle(axis, target)
    axis:moveToAndWait(target)
    local deadline = now() + 60 / 86400
    while axis:isMotorOn() ~= 0 do
        if now() > deadline then error(axisName .. " still moves 60 s after reaching " .. target) end
    end
    local reached = axis:getPosition()
    if math.abs(reached - target) > 0.1 then
        error(string.format("%s stands at %.5f instead of %.5f (move refused?)", axisName, reached, target))
    end
end

local position = first
while true do
    moveAndSettle(scanned, position)
    writePoint()
    if position >= last then break end
    position = math.min(position + step, last)
end
print(string.format("%s: %s scanned from %g to %g, %s written", setFile, axisName, first, last, output))
