// A chart query's answer: the image, or the 400 that says why there is none.
#pragma once

#include "service/Answer.h"
#include "service/ChartQuery.h"

namespace service {

// Encodes the query's data, lays the symbol out and writes the image: 200 with the PNG or GIF, its
// Content-Type and "Cache-Control: public, max-age=86400"; or 400 when the text cannot be converted, is too
// long for the level, or the image is too small for the symbol. A library failure is a 500 with a line.
// Throws only std::bad_alloc.
Answer RenderChart(const ChartQuery& query);

}  // namespace service
