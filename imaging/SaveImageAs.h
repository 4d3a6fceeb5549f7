#pragma once

#include <filesystem>

#include "base/SaveFormat.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "imaging/WriteFileAtomically.h"

namespace imaging {

// Writes what format writes (base::WrittenAs: PNG from png, GIF from gif, JPG and JPEG as a JPEG of the
// display's bitmap view, BMP as a Windows bitmap of it) to FileName exactly as given. The file is encoded in
// memory first and then replaces FileName atomically, so a failure leaves any existing file as it was.
// Throws base::Error when there is nothing to save ("Cannot save empty GIF", "Cannot save empty PNG",
// "Cannot save an empty picture as JPEG" / "... as BMP"; the display is then an empty bitmap) without
// touching the file, "cannot write <FileName>: <the system's reason>" when the file could not be written,
// and std::invalid_argument for a value that names no save format. A symbolic link at FileName is followed
// or replaced as `link` says (WriteFileAtomically).
void SaveImageAs(const std::filesystem::path& FileName, base::SaveFormat format, const PngImage& png,
                 const GifImage& gif, Picture& display, LinkAtPath link = LinkAtPath::Follow);

}  // namespace imaging
