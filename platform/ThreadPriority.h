#pragma once
// Priority of the calling thread. Raising needs privileges; a refusal is quiet.

namespace plat {

// true: time-critical (the highest niceness the process may take), false: normal.
void setCurrentThreadTimeCritical(bool timeCritical);

} // namespace plat
