// A `Data` that stands for the bytes of a `DataSource` (a file or pipe the command
// shares, the text of a JSON document made when asked): what the Linux layer adds to
// `NSData`, whose bytes the system delivers.
#pragma once

#include <memory>

#include "io/data_source.h"
#include "platform/data.h"

namespace zarvo {

// The bytes that `source` yields, read when they are first needed.
Data dataFromSource(std::shared_ptr<DataSource> source);

}  // namespace zarvo
