-- Shows the mechanics form of a motor set while one axis moves, then hides it.
--   lxscript examples/scripts/dialog.lua SETFILE [AXIS] [TARGET]
local setFile = arg[1] or error("usage: lxscript dialog.lua SETFILE [AXIS] [TARGET]")
local axisName = arg[2] or "theta"
local target = tonumber(arg[3] or 30)

local set <close> = GONIOMOTORCONTROL.new(0)
set:readIni(setFile)
set:showDlg()
for i = 0, set:getNumberMotor() - 1 do
    local axis = set:getMotor(i)
    axis:init()
    if axis:getName():lower() == axisName:lower() then
        axis:moveToAndWait(target)
        print(string.format("%s at %.3f with the form shown", axisName, axis:getPosition()))
    end
end
set:hideDlg()
