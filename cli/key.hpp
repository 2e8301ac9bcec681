// Where encrypt and decrypt get their key: --key-file, --key or ZORVANE_KEY.
#pragma once

#include <zorvane/zorvane.hpp>

#include "options.hpp"

namespace zorvane::cli {

// The round keys of the key the options name, built once for every record.
// Every copy of the key's bytes that this process holds (the file's bytes,
// the --key argument, the ZORVANE_KEY value) is wiped before it returns.
// Throws UsageError when no key is given, IoError when the key file cannot
// be read.
TextCipher LoadKey(const Options& options);

}  // namespace zorvane::cli
