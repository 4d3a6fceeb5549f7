#pragma once

#include <string>
#include <string_view>

namespace chart {

// Form-encodes one query value, byte for byte.
//
// Takes any bytes and returns the encoded bytes. The walk stops at the first zero byte or at the end. Kept
// unchanged: A-Z, a-z, 0-9 and the ten marks ! $ ' ( ) * - . @ _ ; a space becomes "+"; every other byte
// becomes "%" and two upper-case hexadecimal digits ("%2F", "%0D", "%E9"). Never throws but std::bad_alloc.
std::string EncodeQueryValue(std::string_view bytes);

}  // namespace chart
