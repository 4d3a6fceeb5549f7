#pragma once

#include <filesystem>

#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"

namespace imaging {

// Writes the save format of Row (0 PNG from png, 1 GIF from gif, 2 and 3 JPEG from the display's bitmap view,
// 4 BMP from it; any other row writes nothing) to FileName exactly as given. The file is encoded in memory
// first and then replaces FileName atomically, so a failure leaves any existing file as it was. Throws
// base::Error when there is nothing to save ("Cannot save empty GIF", "Cannot save empty PNG", "Cannot save
// an empty picture as JPEG" / "... as BMP"; the display is then an empty bitmap) without touching the file,
// and "cannot write <FileName>: <the system's reason>" when the file could not be written.
void SaveImageAs(const std::filesystem::path& FileName, int Row, const PngImage& png, const GifImage& gif,
                 Picture& display);

}  // namespace imaging
