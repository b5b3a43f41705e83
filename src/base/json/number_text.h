#pragma once
// Text of floating-point numbers: the shortest digits that read back to the
// same value of the number's own width, laid out as plain decimals for
// moderate magnitudes and as "<d.ddd>e<exp>" otherwise (120.0, 0.000015,
// 1000000000000000.0, 1e16, 1.5e-6). Non-finite values have no JSON text;
// callers decide what to write for them.

#include <string>

namespace sorvani::json {

// Appends the text of a finite double (64-bit shortest digits).
void append_f64(std::string& out, double value);
// Appends the text of a finite float (32-bit shortest digits).
void append_f32(std::string& out, float value);

std::string f64_text(double value);
std::string f32_text(float value);

// The double that f32_text's digits read as: a float kept in a JSON value
// (which holds doubles) is then written with the same digits as its own
// 32-bit text, 0.1f as 0.1, not 0.10000000149011612. Non-finite values are
// passed on as they are.
double f32_as_decimal(float value);

// The shortest digits that read back as the same double, always written out
// in plain decimals (no exponent) and without a fraction when whole: 0.001,
// 20000, 0.0000001, 1e21 as 1000000000000000000000. Negative zero keeps its
// sign ("-0"); NaN is "NaN" and the infinities "inf" and "-inf". The form of
// numbers inside the studio's messages.
std::string plain_number_text(double value);

}  // namespace sorvani::json
