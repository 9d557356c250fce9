// Content stores that tools/page_store_generator builds for the tests.
#pragma once

#include "core/content_store.h"

namespace tandrel::test {

// The pages of tests/unit/data/pages_without_start: a store without
// /index.html, so that paths can miss every key.
ContentStore pages_without_start();

}  // namespace tandrel::test
