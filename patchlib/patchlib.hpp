// The manifest library: document format, canonical JSON, fingerprint, builder, content types.
#pragma once

#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/json.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256.hpp"
