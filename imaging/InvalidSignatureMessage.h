#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace imaging {

// The reader's text for a body that does not start with the signature of format ("PNG", "GIF"):
// "Not a PNG image (invalid signature)." When the body is printable text, a service's error line or an
// HTML page, its first non-blank line follows, so the user reads why the service refused:
// " The service answered: <line>", cut at 200 characters, control characters removed, invalid UTF-8
// shown as '?'.
std::string InvalidSignatureMessage(const char* format, std::span<const std::uint8_t> body);

}  // namespace imaging
