/*
 * Turns configuration keys into a ready card encoder: readEncoderKeys collects and checks the
 * values, and makeEncoder builds the encoder from them.
 */
#include "Drovan/ik220/IK220Keys.h"

#include "Drovan/ik220/encIK220.h"

#include "services/CfgKeyReader.h"

#include <cmath>

namespace ik220 {

TEncoderKeys readEncoderKeys(const lx::CfgKeyReader& keys, double& encRefPosition, const char* unit,
                             int line) {
    TEncoderKeys result;
    keys.integer("ENCODER-DEVICE", result.iDevice);
    keys.decimal("ENCODER-TRANSLATION", result.dTranslation);
    // Infinity and NaN are refused along with 0, before the value can reach an encoder as its
    // sensitivity.
    if (result.dTranslation == 0 || !std::isfinite(result.dTranslation))
        keys.throwInvalid("ENCODER-TRANSLATION", unit, line, std::to_string(result.dTranslation));
    keys.decimal("ENCODER-REFERENCEPOSITION", encRefPosition);
    keys.integer("ENCODER-RESET-AT-INITPOSITION", result.iResetAtInitPosition);
    return result;
}

std::unique_ptr<TIK220Encoder> makeEncoder(const TEncoderKeys& keys, double offset, int invers) {
    auto encoder = std::make_unique<TIK220Encoder>(nullptr, offset, keys.dTranslation);
    encoder->SetInvers(invers);
    encoder->SetResetMode(keys.iResetAtInitPosition);
    // Has to come last: SetDevice runs Init, which already resets the counter according to the
    // mode set above.
    encoder->SetDevice(keys.iDevice);
    return encoder;
}

} // namespace ik220
