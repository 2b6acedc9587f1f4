/*
 * Reads a signature text in one pass from left to right: parseSignature asks for the parts in
 * their order, and a small scanner holds the only position in the text. The scanner skips blanks
 * before each part it looks for, so the grammar code needs to do so just once, before the end
 * test. The first part that does not fit ends the parse with its reason and column.
 */
#include "tools/script/ScriptSignature.h"

#include <cctype>

namespace lxscript {
namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : text(text) {}

    void skipBlanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
    }
    bool atEnd() const { return pos >= text.size(); }
    // On a mismatch only blanks are consumed, so the caller can try another character at the same
    // place.
    bool take(char c) {
        skipBlanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // An empty result means that no identifier starts here; a digit counts only after the first
    // character.
    std::string identifier() {
        skipBlanks();
        const size_t start = pos;
        auto letter = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
        if (pos < text.size() && letter(static_cast<unsigned char>(text[pos])))
            while (pos < text.size() && (letter(static_cast<unsigned char>(text[pos])) ||
                                         std::isdigit(static_cast<unsigned char>(text[pos]))))
                ++pos;
        return std::string(text.substr(start, pos - start));
    }
    size_t position() const { return pos; }

private:
    std::string_view text;
    size_t pos = 0;
};

} // namespace

std::optional<ScriptSignature> parseSignature(std::string_view text, std::string& error) {
    Scanner scan(text);
    // Columns count from 1, after skipped blanks: "VOID 3()" fails at column 6.
    auto fail = [&](const char* what) {
        error = std::string(what) + " at column " + std::to_string(scan.position() + 1);
        return std::nullopt;
    };
    ScriptSignature signature;
    signature.resultType = scan.identifier();
    if (signature.resultType.empty())
        return fail("result type expected");
    signature.name = scan.identifier();
    if (signature.name.empty())
        return fail("method name expected");
    if (!scan.take('('))
        return fail("'(' expected");
    if (!scan.take(')')) {
        do {
            std::string type = scan.identifier();
            if (type.empty())
                return fail("parameter type expected");
            signature.parameterTypes.push_back(std::move(type));
        } while (scan.take(','));
        if (!scan.take(')'))
            return fail("',' or ')' expected");
    }
    scan.skipBlanks();
    if (!scan.atEnd())
        return fail("end of signature expected");
    return signature;
}

} // namespace lxscript
