#pragma once
// Line bytes for people to read: a carriage return as "<CR>", other control and non-ASCII bytes
// as "<hex>".
#include <string>

namespace iscsim {

std::string printable(const std::string& bytes);

} // namespace iscsim
