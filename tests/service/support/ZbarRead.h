// A second, independent reader for chart images: zbar, which guesses a character set where no ECI
// designator declares one, and so shows what the designator is for.
#pragma once

#include <string>

#include "tests/service/support/DecodeQr.h"

namespace servicetest {

// The text zbar reads from the first QR Code in `image` (its grey pixels), as zbar hands it out (UTF-8);
// empty when zbar finds none.
std::string ZbarReadQr(const DecodedImage& image);

}  // namespace servicetest
