// Feeds arbitrary signature texts to the parser of the script runner.
#include "tools/script/ScriptSignature.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto signature =
        lxscript::parseSignature(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (signature && (signature->resultType.empty() || signature->name.empty()))
        __builtin_trap();
    if (!signature && error.empty())
        __builtin_trap();
    return 0;
}
