// The small content store of the fuzzers, generated from tests/fuzz/pages.
#pragma once

#include "core/content_store.h"

namespace tandrel::fuzz {

ContentStore fuzz_pages();

}  // namespace tandrel::fuzz
