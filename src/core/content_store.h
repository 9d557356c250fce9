// The store of the program's local pages: a read-only map from content key
// to the page's bytes, compressed as one complete Brotli stream (RFC 7932).
// tools/page_store_generator writes the entries at build time; pages are
// decompressed on every lookup and never cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// One entry of a store: "/" followed by the page's path in the folder of
// local pages, and the page's bytes as one complete Brotli stream.
struct StoredPage {
    std::string_view key;
    std::span<const std::uint8_t> stream;
};

class ContentStore {
public:
    // An empty store.
    ContentStore() = default;

    // A store over `pages`. Keys and streams are viewed, not copied, so they
    // must outlive the store; generated stores keep them in static storage.
    explicit ContentStore(std::span<const StoredPage> pages);

    // The page stored under exactly `key` (byte for byte, case included),
    // decompressed into a new buffer; nothing when the key is not stored or
    // its stream is not one complete, valid Brotli stream.
    std::optional<std::string> get(std::string_view key) const;

    std::size_t size() const noexcept { return pages_.size(); }

private:
    std::vector<StoredPage> pages_;  // sorted by key
};

}  // namespace tandrel
