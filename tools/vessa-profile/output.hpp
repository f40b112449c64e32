// The tool's outputs follow the output policy of vessa_io, which the Python package shares.
#pragma once

#include "vessa_io_private/output_file.hpp"

namespace vessa_cli {

using vessa_io::input_identities;
using vessa_io::InputIdentity;
using vessa_io::OutputError;
using vessa_io::OutputFile;
using vessa_io::same_input;

}  // namespace vessa_cli
