// Placeholder, to be replaced by the real conversions.
#include "files/number-text.h"

char* writeReal(char* out, float) { return out; }
std::string formatReal(float) { return {}; }
std::optional<float> parseReal(std::string_view) { return std::nullopt; }
