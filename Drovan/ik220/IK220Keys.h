#pragma once
// The encoder settings of an axis measured by an IK 220 card axis ("MOTOR%d-ENCODER-..."), and
// the card encoder they describe.
#include <memory>

class TIK220Encoder;

namespace lx {
class CfgKeyReader;
}

namespace ik220 {

struct TEncoderKeys {
    int iDevice = 0;
    double dTranslation = 1.0; // card counts per axis unit
    int iResetAtInitPosition = 0;
};

// Reads the keys; ENCODER-REFERENCEPOSITION goes into encRefPosition when given. A translation of
// 0 (or no number) would divide by zero: it throws the configuration error naming the key.
TEncoderKeys readEncoderKeys(const lx::CfgKeyReader& keys, double& encRefPosition, const char* unit,
                             int line);

// The card encoder of the keys, counting from offset, mirrored when invers.
std::unique_ptr<TIK220Encoder> makeEncoder(const TEncoderKeys& keys, double offset, int invers);

} // namespace ik220
