#pragma once
// Signature texts of script methods: "RESULT name( TYPE, TYPE)", for example
// "VOID moveTo( FLOAT)", "MOTOR getMotor( INT)", "LITERAL getName()". Blanks may stand
// anywhere between the parts; types and names are identifiers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lxscript {

struct ScriptSignature {
    std::string resultType;
    std::string name;
    std::vector<std::string> parameterTypes;
};

// The parsed signature, or nothing with the reason in error.
std::optional<ScriptSignature> parseSignature(std::string_view text, std::string& error);

} // namespace lxscript
