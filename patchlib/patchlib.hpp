// The manifest library: document format, canonical JSON, fingerprint, builder, content types.
#pragma once

#include "patchlib/builder.hpp"
#include "patchlib/content_types.hpp"
#include "patchlib/error.hpp"
#include "patchlib/file_io.hpp"
#include "patchlib/ignore.hpp"
#include "patchlib/json.hpp"
#include "patchlib/manifest.hpp"
#include "patchlib/path_rule.hpp"
#include "patchlib/paths.hpp"
#include "patchlib/sha256.hpp"
#include "patchlib/sha256_file.hpp"
#include "patchlib/walk.hpp"
#include "patchlib/wildcard.hpp"
