#pragma once
// The error register of the Ecostep drives (object 0x2600/2) as the operator reads it:
// "ErrorStatus: 0x<register>: " and the text of every set bit in bit order.
#include <string>

namespace ecostep {

std::string sErrorStatusText(unsigned long errorRegister);

} // namespace ecostep
