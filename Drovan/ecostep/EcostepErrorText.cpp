/*
 * Turns the drive's error register into one line of text, the raw value in hex followed by the
 * table text of each set bit.
 */
#include "Drovan/ecostep/EcostepErrorText.h"

#include <cstdio>

namespace ecostep {
namespace {

// Bit 0 first.
constexpr const char* kBitTexts[] = {
    "Interner Fehler 1; ",
    "Interner Fehler 2; ",
    "Antivalenzfehler der Signale - auf Drahtbruch beim Encoder an X8 prüfen; ",
    "Encoder Zählfehler > +/-4 inc - Encoderscheibe beschädigt oder verspannt; ",
    "Masterencoder X7 Zählfenster > +/-4 inc - Encoderscheibe beschädigt oder verspannt; ",
    "Reglertemperatur > 80°C; ",
    "Logikspannung < 18V; ",
    "Überspannung X10 > 180V; ",
    "Unterspannung X10 < 24V; ",
    "Kurzschluß Phase A; ",
    "Kurzschluß Phase B; ",
    "Kurzschluß Ready oder OUT1, 2 oder Bremse; ",
    "External Enable auf low, obwohl der Regler eingeschaltet ist; ",
    "Schleppfehler zu hoch; ",
    "Drehzahl zu hoch, Regler kann Encoder nicht mehr auslesen; ",
    "Kommutierung nicht gefunden; ",
    "Busfehler CAN; ",
    "i²*t ist gekommen, Stromgrenze; ",
};

} // namespace

std::string sErrorStatusText(unsigned long errorRegister) {
    // Large enough for a 64-bit register: 15 characters, 16 hex digits, 2 characters and the
    // terminator.
    char head[48];
    std::snprintf(head, sizeof head, "ErrorStatus: 0x%lx: ", errorRegister);
    std::string text = head;
    int bit = 0;
    // A text's place in the table is its bit number, so 0x21 gives the texts of bits 0 and 5. Bits
    // above 17 have no text and show up only in the hex value.
    for (const char* bitText : kBitTexts) {
        if (errorRegister & (1ul << bit))
            text += bitText;
        ++bit;
    }
    return text;
}

} // namespace ecostep
